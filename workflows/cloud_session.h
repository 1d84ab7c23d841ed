#pragma once
// How the window hands the application layer its way to the cloud, without naming the cloud
// client itself: a client of the current login, and the maker of a client for an address.
#include "cloud/merchant_client_api.h"

#include <functional>
#include <stop_token>

namespace vantora::workflows {

// A client built from the session saved at call time.
using CloudSession = std::function<cloud::MerchantClientApi()>;
// Builds a client from a configuration; tests substitute it.
using CloudClientFactory = std::function<cloud::MerchantClientApi(cloud::ClientConfig config)>;

// A client of `session` that gives up as soon as `stop` is set.
cloud::MerchantClientApi client_for(const CloudSession& session, const std::stop_token& stop);

}  // namespace vantora::workflows
