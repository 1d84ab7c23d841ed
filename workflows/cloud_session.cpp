#include "workflows/cloud_session.h"

namespace vantora::workflows {

cloud::MerchantClientApi client_for(const CloudSession& session, const std::stop_token& stop) {
    cloud::ClientConfig config = session().config();
    config.stop = stop;
    return cloud::MerchantClientApi(std::move(config));
}

}  // namespace vantora::workflows
