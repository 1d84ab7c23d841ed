#pragma once
// How the window hands the application layer its way to the cloud, without naming the cloud
// client itself: a client of the current login, and the maker of a client for an address.
#include "cloud/merchant_client_api.h"
#include "store/client_store.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantora::workflows {

// A client built from the session saved at call time.
using CloudSession = std::function<cloud::MerchantClientApi()>;
// Builds a client from a configuration; tests substitute it.
using CloudClientFactory = std::function<cloud::MerchantClientApi(cloud::ClientConfig config)>;

// A client of `session` that gives up as soon as `stop` is set.
cloud::MerchantClientApi client_for(const CloudSession& session, const std::stop_token& stop);

// The address a saved session names; the default when it names none or a legacy one.
std::string cloud_base_url(std::string_view session_base_url);

// A client of the saved login: its address and device identity, and this client's version.
cloud::MerchantClientApi session_client(const store::SessionRecord& session,
                                        const std::string& client_version, const CloudClientFactory& make);

// The update information is public: no device identity, no version header, its own time-out.
cloud::MerchantClientApi update_info_client(std::string_view session_base_url, long timeout_seconds,
                                            std::stop_token stop, const CloudClientFactory& make);

}  // namespace vantora::workflows
