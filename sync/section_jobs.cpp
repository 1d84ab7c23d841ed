/*
 * Carries out jobs that talk to the cloud first and change the local store only afterwards, with
 * the stop token read between the two. Failures come back inside the outcome structs, except in
 * apply_task_events, which lets them through because its callers treat a rejected device
 * differently. That function is shared by pull_tasks_now and the engine's task-event step, so both
 * move the same stored event cursor. Within a pull the order is events, then waiting tasks, then
 * reconciliation, since the last compares local tasks with the list just received.
 */
#include "sync/section_jobs.h"

#include "cloud/api_errors.h"
#include "invoice_rules/review_payload.h"
#include "platform/json_fields.h"

#include <limits>
#include <set>

namespace vantora::sync {

using cloud::MerchantClientApiError;
using cloud::ordered_json;
using platform::text_of;

namespace {

std::string visible(const std::exception& error) { return cloud::client_visible_api_error_message(error); }

// The entry of the request's approval still waiting in the queue, if any.
std::string open_approval_operation_id(const store::ClientStore& store, const std::string& request_id) {
    // The largest limit makes the search cover the whole queue; with a smaller one an approval
    // further back would be missed and sent as a second operation.
    for (const auto& body : store.queued_approvals(std::numeric_limits<int>::max())) {
        if (text_of(body, "request_id") == request_id) return text_of(body, "local_operation_id");
    }
    return {};
}

// Returns how many tasks the cloud sent, not how many rows changed. `ids` may be null when the
// caller has no use for the task ids.
long long upsert_tasks(const store::ClientStore& store, const std::vector<store::CloudTask>& tasks,
                       std::set<std::string>* ids) {
    for (const auto& task : tasks) {
        store.upsert_invoice_task(task);
        if (ids) ids->insert(task.task_id);
    }
    return static_cast<long long>(tasks.size());
}

}  // namespace

// Deletes one by one and carries on after a failure, keeping only the first error text. With ids
// a, b and c where b fails, the outcome is deleted = 2 and the text for b.
DeleteRequestsOutcome delete_requests(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                      const std::vector<std::string>& ids, const std::stop_token& stop) {
    DeleteRequestsOutcome outcome;
    for (const auto& id : ids) {
        if (stop.stop_requested()) break;
        try {
            api.delete_request(id);
            // The login may have ended during the call, and from then on the store must not be
            // written, even for a deletion the cloud accepted.
            if (stop.stop_requested()) break;
            store.mark_request_synced(id);
            ++outcome.deleted;
        } catch (const std::exception& error) {
            // Store exceptions are caught here as well as cloud ones, so one bad row does not end
            // the loop.
            if (outcome.first_error.empty()) outcome.first_error = visible(error);
        }
    }
    return outcome;
}

// Works in two stages with separate try blocks, so the outcome tells a save that failed from an
// approval that failed after a good save. In the second case the saved data is already in the
// local store and stays there.
RequestSaveOutcome save_request(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                const std::string& request_id, const ordered_json& payload,
                                bool approve_after_save, const std::stop_token& stop) {
    // The id argument overrides whatever id the payload may carry, and the same body is later
    // compared with the answer and used for the approval.
    ordered_json body = payload;
    body["request_id"] = request_id;
    try {
        const ordered_json answer = api.save_request(body);
        const ordered_json* returned = platform::field_of(answer, "request");
        if (!returned || !returned->is_object())
            return RequestSaveFailed{request_id, cloud::SERVER_NO_RESPONSE_MESSAGE};
        // The local copy only takes what the server really holds.
        if (!invoice_rules::request_matches_review_payload(*returned, body))
            return RequestSaveMismatch{request_id};
        // An empty optional means the login ended meanwhile; the store is left alone and there is
        // no result to show.
        if (stop.stop_requested()) return {};
        store.update_request_payload(request_id, *returned);
        // A queued approval holds its own copy of the data. Without this update the queue could
        // later send the values from before the edit.
        store.update_queued_approval_payload(request_id, payload);
    } catch (const std::exception& error) {
        return RequestSaveFailed{request_id, visible(error)};
    }
    if (!approve_after_save) return RequestSaved{request_id};
    try {
        // An approval of this request still waiting in the queue is the same approval: the
        // cloud must see it as one, and the queue must not send it again afterwards.
        const std::string operation_id = open_approval_operation_id(store, request_id);
        ordered_json approval = body;
        if (!operation_id.empty()) approval["local_operation_id"] = operation_id;
        const ordered_json answer = api.approve_request(approval);
        const ordered_json* task = platform::field_of(answer, "task");
        if (!task || !task->is_object())
            return RequestApproveFailed{request_id, cloud::SERVER_NO_RESPONSE_MESSAGE};
        if (stop.stop_requested()) return {};
        // The queue entry is closed only after the task is stored. If storing throws, the entry
        // and the request both stay open and the outcome is RequestApproveFailed.
        store.upsert_invoice_task(records::cloud_task_from_json(*task));
        if (!operation_id.empty()) store.mark_synced(operation_id);
        store.mark_request_synced(request_id);
    } catch (const std::exception& error) {
        return RequestApproveFailed{request_id, visible(error)};
    }
    return RequestApproved{request_id};
}

TaskEventsOutcome apply_task_events(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                    const std::stop_token& stop) {
    const records::TaskEvents answer = api.task_events(store.get_setting("last_task_event_id"));
    TaskEventsOutcome outcome;
    // A stop yields zero counts and leaves the cursor where it was, so the same events are fetched
    // again next time.
    if (stop.stop_requested()) return outcome;
    outcome.count = static_cast<int>(answer.events.size());
    for (const auto& event : answer.events) {
        if (store.apply_task_event(event)) ++outcome.applied;
    }
    // The cursor moves only after every event has been applied. If one throws, it stays put and
    // the whole batch is asked for again; an answer without a latest id leaves it unchanged too.
    if (!answer.latest_event_id.empty()) store.set_setting("last_task_event_id", answer.latest_event_id);
    outcome.need_reconcile = answer.need_reconcile;
    return outcome;
}

std::string TaskPullOutcome::log_line() const {
    std::string line = "已从服务器同步 " + std::to_string(waiting) + " 条等待开票任务";
    // The second half appears if either count is above zero, so 3 waiting, 0 events and 1
    // reconciled gives "已从服务器同步 3 条等待开票任务，任务事件 0 条，修正 1 条".
    if (events > 0 || reconciled > 0)
        line += "，任务事件 " + std::to_string(events) + " 条，修正 " + std::to_string(reconciled) + " 条";
    return line;
}

// Stops between calls return the counts reached so far with no error. Only cloud API errors become
// part of the outcome; other exceptions, such as those of the store, go to the caller.
TaskPullOutcome pull_tasks_now(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                               const std::string& subject_id, const std::stop_token& stop) {
    TaskPullOutcome outcome;
    try {
        const TaskEventsOutcome events = apply_task_events(store, api, stop);
        outcome.events = events.count;
        if (stop.stop_requested()) return outcome;
        const auto waiting = api.pull_waiting_tasks(subject_id);
        if (stop.stop_requested()) return outcome;
        std::set<std::string> server_ids;
        // Must run before the local list is read below, so that the comparison already includes
        // the tasks just received.
        outcome.waiting = upsert_tasks(store, waiting, &server_ids);
        std::vector<std::string> stale, all_pending;
        for (const auto& task : store.list_pending_tasks(subject_id)) {
            // A task without a cloud id cannot be looked up there and is left out of the
            // comparison.
            if (task.task_id.empty()) continue;
            all_pending.push_back(task.task_id);
            if (!server_ids.count(task.task_id)) stale.push_back(task.task_id);
        }
        // If the cloud lists A and B while A, B and C wait locally, only C is sent for
        // reconciliation. If nothing is stale but the events asked for a reconciliation, all local
        // waiting tasks are sent.
        if (!stale.empty() || events.need_reconcile) {
            const auto fixed = api.reconcile_tasks(stale.empty() ? all_pending : stale);
            if (stop.stop_requested()) return outcome;
            outcome.reconciled = upsert_tasks(store, fixed, nullptr);
        }
    } catch (const MerchantClientApiError& error) {
        // The same rule as the passes' task-event step: a device rejected for a changed
        // password ends the login instead of showing an error.
        outcome.password_changed = cloud::is_password_changed_error(error);
        if (!outcome.password_changed) outcome.error = visible(error);
    }
    return outcome;
}

HistoryPullOutcome pull_recent_history(const store::ClientStore& store, const cloud::MerchantClientApi& api,
                                       const std::string& subject_id, const std::stop_token& stop) {
    HistoryPullOutcome outcome;
    try {
        const auto tasks = api.pull_tasks(30, subject_id);
        if (stop.stop_requested()) return outcome;
        // Set only once all tasks are stored. A stopped pull returns a count of 0 with an empty
        // error, the same as a pull that found nothing.
        outcome.count = upsert_tasks(store, tasks, nullptr);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace vantora::sync
