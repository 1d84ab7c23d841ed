#include "workflows/request_review.h"

namespace vantora::workflows {

RequestReview::RequestReview(store::ClientStore store, CloudSession session)
    : store_(std::move(store)), session_(std::move(session)) {}

sync::RequestSaveOutcome RequestReview::save(const std::string& request_id,
                                             const nlohmann::ordered_json& payload, bool approve_after_save,
                                             const std::stop_token& stop) const {
    return sync::save_request(store_, client_for(session_, stop), request_id, payload, approve_after_save,
                              stop);
}

sync::DeleteRequestsOutcome RequestReview::remove(const std::vector<std::string>& ids,
                                                  const std::stop_token& stop) const {
    return sync::delete_requests(store_, client_for(session_, stop), ids, stop);
}

sync::HistoryPullOutcome pull_recent_history(const store::ClientStore& store, const CloudSession& session,
                                             const std::string& subject_id, const std::stop_token& stop) {
    try {
        return sync::pull_recent_history(store, client_for(session, stop), subject_id, stop);
    } catch (const std::exception& error) {
        return {0, error.what()};
    }
}

sync::TaskPullOutcome pull_tasks_now(const store::ClientStore& store, const CloudSession& session,
                                     const std::string& subject_id, const std::stop_token& stop) {
    return sync::pull_tasks_now(store, client_for(session, stop), subject_id, stop);
}

}  // namespace vantora::workflows
