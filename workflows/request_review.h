#pragma once
// Request review: the reviewed data of a buyer's request saved (and approved) in the cloud,
// and requests deleted, the local copies following the cloud's answers. The calls wait for the
// cloud and end with the login's stop signal; run them off the interface thread.
#include "store/client_store.h"
#include "sync/section_jobs.h"
#include "workflows/cloud_session.h"

#include <stop_token>
#include <string>
#include <vector>

namespace vantora::workflows {

class RequestReview {
  public:
    RequestReview(store::ClientStore store, CloudSession session);

    sync::RequestSaveOutcome save(const std::string& request_id, const nlohmann::ordered_json& payload,
                                  bool approve_after_save, const std::stop_token& stop) const;
    sync::DeleteRequestsOutcome remove(const std::vector<std::string>& ids,
                                       const std::stop_token& stop) const;

  private:
    store::ClientStore store_;
    CloudSession session_;
};

// The history's "同步最近30天": the cloud's tasks of the last 30 days into the store; a failure
// is the outcome's error.
sync::HistoryPullOutcome pull_recent_history(const store::ClientStore& store, const CloudSession& session,
                                             const std::string& subject_id, const std::stop_token& stop);

// The tasks tab's "同步任务".
sync::TaskPullOutcome pull_tasks_now(const store::ClientStore& store, const CloudSession& session,
                                     const std::string& subject_id, const std::stop_token& stop);

}  // namespace vantora::workflows
