#pragma once
// The business steps of the interface's one-off jobs: deleting and saving requests, the tasks
// section's task pull and the history's 30-day pull. They run on a job thread with the login's
// stop signal; once it is set they write nothing more to the store.
#include "cloud/merchant_client_api.h"
#include "store/client_store.h"
#include "sync/ui_messages.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantora::sync {

struct DeleteRequestsOutcome {
    int deleted = 0;
    std::string first_error;  // empty when every deletion went through
};
DeleteRequestsOutcome delete_requests(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                      const std::vector<std::string>& ids, const std::stop_token& stop);

// What a save of the request editor ended with; none when the login ended meanwhile.
using RequestSaveOutcome = std::optional<RequestSaveResult>;
// Sends the reviewed data; the local copy takes only what the cloud confirmed. With
// `approve_after_save` the request is approved right after, as the same operation as an
// approval still waiting in the queue.
RequestSaveOutcome save_request(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                const std::string& request_id, const cloud::ordered_json& payload,
                                bool approve_after_save, const std::stop_token& stop);

struct TaskEventsOutcome {
    int count = 0;    // events received
    int applied = 0;  // events that changed a task
    bool need_reconcile = false;
};
// Applies the cloud's task events after the stored cursor and moves the cursor. Cloud errors
// reach the caller.
TaskEventsOutcome apply_task_events(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                    const std::stop_token& stop);

struct TaskPullOutcome {
    long long waiting = 0;
    long long events = 0;
    long long reconciled = 0;
    bool password_changed = false;  // the device was rejected: the login must end
    std::string error;              // the operator's text of a cloud failure, else empty
    // The tasks log's line for a pull that went through.
    std::string log_line() const;
};
// The tasks section's "同步任务": task events, the waiting tasks of the subject, then the
// reconciliation of local waiting tasks the cloud no longer lists.
TaskPullOutcome pull_tasks_now(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                               const std::string& subject_id, const std::stop_token& stop);

struct HistoryPullOutcome {
    long long count = 0;
    std::string error;
};
// The history's pull of the last 30 days' tasks of a subject.
HistoryPullOutcome pull_recent_history(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                       const std::string& subject_id, const std::stop_token& stop);

}  // namespace vantora::sync
