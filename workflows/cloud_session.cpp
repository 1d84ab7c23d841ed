/*
 * Builds cloud clients for three needs: an existing login with a stop token added, a saved session
 * record, and the update query that needs no login. The last two go through one helper, so a
 * substituted factory serves both; client_for takes its configuration from the client the session
 * callable makes.
 */
#include "workflows/cloud_session.h"

#include "cloud/base_url.h"

namespace vantora::workflows {
namespace {

cloud::MerchantClientApi made(cloud::ClientConfig config, const CloudClientFactory& make) {
    return make ? make(std::move(config)) : cloud::MerchantClientApi(std::move(config));
}

}  // namespace

cloud::MerchantClientApi client_for(const CloudSession& session, const std::stop_token& stop) {
    // The first client serves just as the source of the configuration; the copy gets the token
    // before the second client is built from it.
    cloud::ClientConfig config = session().config();
    config.stop = stop;
    return cloud::MerchantClientApi(std::move(config));
}

std::string cloud_base_url(std::string_view session_base_url) {
    return cloud::client_base_url(session_base_url);
}

cloud::MerchantClientApi session_client(const store::SessionRecord& session,
                                        const std::string& client_version, const CloudClientFactory& make) {
    return made(cloud::session_client_config(session.base_url, session.device_id, session.device_token,
                                             client_version),
                make);
}

cloud::MerchantClientApi update_info_client(std::string_view session_base_url, long timeout_seconds,
                                            std::stop_token stop, const CloudClientFactory& make) {
    cloud::ClientConfig config;
    config.base_url = cloud_base_url(session_base_url);
    config.timeout = timeout_seconds;
    config.stop = std::move(stop);
    return made(std::move(config), make);
}

}  // namespace vantora::workflows
