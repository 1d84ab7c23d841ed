/*
 * Implements the sync steps that move data between the local store and the cloud. A step builds a
 * client through api(), calls the cloud, checks whether the login has been stopped, writes to the
 * store and then posts a message, so the interface finds the new state when it reads. Calls cut
 * off by the stop signal are neither recorded nor reported. The long poll and the full refresh can
 * overlap on the same pending requests, which is why both take care over what they knew before
 * asking the cloud. A changed password is announced by the task-event step alone.
 */
#include "sync/sync_engine.h"

#include "cloud/api_errors.h"
#include "platform/diagnostic_log.h"
#include "platform/heap_release.h"
#include "platform/json_fields.h"
#include "sync/section_jobs.h"
#include "sync/ui_messages.h"

#include <set>
#include <utility>

#ifndef VANTORA_VERSION
#error "VANTORA_VERSION must be defined by the build"
#endif

namespace vantora::sync {

using cloud::MerchantClientApiError;
using cloud::ordered_json;
using platform::object_of;
using platform::text_of;

namespace {

inline constexpr const char* SUBJECT_FILTER_ALL = "__all__";
inline constexpr const char* PENDING_LIST_MALFORMED_MESSAGE =
    "服务器返回的待审核列表格式不正确，本地列表保持不变";

// An answer without an `ok` field counts as refused.
bool response_ok(const ordered_json& response) {
    const ordered_json* ok = platform::field_of(response, "ok");
    return ok && store::truthy(*ok);
}

std::string response_error(const ordered_json& response) {
    std::string error = text_of(response, "error");
    return error.empty() ? "未知错误" : error;
}

// These are the two states for which build_task_result_sync_request returns a report.
// sync_task_results relies on that when it uses the report unchecked, so the two must change
// together.
bool is_finished(const store::TaskRecord& task) {
    return task.status == "success" || task.status == "failed";
}

// A call ended by the stop signal is no failure of the cloud: nothing is marked or reported.
bool stopped(const MerchantClientApiError& error, const StopSignal& stop) {
    return error.cancelled() || stop.stop_requested();
}

}  // namespace

void SyncEngine::report_cloud_error(std::string_view prefix, const MerchantClientApiError& error) const {
    // A changed password fails every call of this device; the task-event step of the same pass
    // tells the interface once, instead of every step showing the rejection.
    if (cloud::is_password_changed_error(error)) return;
    // The flag lets the receiver of the message tell a lost session from an ordinary failure.
    post(ErrorText{std::string(prefix) + error.what(), cloud::is_session_lost_error(error)});
}

std::string client_version() { return VANTORA_VERSION; }

cloud::MerchantClientApi build_api(const store::SessionRecord& session, std::stop_token stop) {
    return cloud::MerchantClientApi(cloud::session_client_config(
        session.base_url, session.device_id, session.device_token, client_version(), std::move(stop)));
}

// An empty result means no filter. A missing or empty setting, the "__all__" mark and the id of a
// deleted subject all end that way; the stored setting itself is not changed.
std::string subject_filter_setting(const store::ClientStore& store, const std::string& setting_key) {
    std::string value = store.get_setting(setting_key, SUBJECT_FILTER_ALL);
    if (value.empty() || value == SUBJECT_FILTER_ALL) return {};
    // A filter on a subject deleted since means every subject, as the tabs show it.
    for (const auto& subject : store.list_cached_subjects()) {
        if (subject.id == value) return value;
    }
    return {};
}

// Sends the whole set of these fields each time, not just the ones that were edited.
ordered_json build_task_edit_sync_payload(const store::TaskRecord& task) {
    return ordered_json{{"buyer_name", task.buyer_name},
                        {"buyer_tax_id", task.buyer_tax_id},
                        {"buyer_email", task.buyer_email},
                        {"total_amount", task.total_amount},
                        {"note", task.note},
                        {"items", task.items}};
}

// Chooses the endpoint and body by the task's final state. A task in another state has no result
// to report and gives nullopt; its edits go through build_task_edit_sync_payload.
std::optional<TaskResultReport> build_task_result_sync_request(const store::TaskRecord& task) {
    if (task.status == "success") {
        const std::string& path = task.local_pdf_path;
        // The path may come in Windows or POSIX form, so the separator is read from the text
        // itself: "C:\out\a.pdf" and "/out/a.pdf" both give "a.pdf". A path without a separator is
        // already the name.
        const char separator = path.find('\\') != std::string::npos ? '\\' : '/';
        const auto cut = path.rfind(separator);
        std::string file_name = cut == std::string::npos ? path : path.substr(cut + 1);
        return TaskResultReport{
            "/api/executor/tasks/" + cloud::path_segment(task.task_id) + "/complete/",
            ordered_json{
                {"invoice_number", task.invoice_number},
                {"local_path", path},
                {"file_name", file_name},
                {"logs", ordered_json::array({{{"level", "info"}, {"message", "开票客户端上报开票成功"}}})}}};
    }
    if (task.status == "failed") {
        // The same text is used as the reason and as the log entry, so a task without a stored
        // reason still reports one.
        std::string reason = task.failure_reason.empty() ? "开票客户端上报开票失败" : task.failure_reason;
        return TaskResultReport{
            "/api/executor/tasks/" + cloud::path_segment(task.task_id) + "/fail/",
            ordered_json{{"failure_reason", reason},
                         {"need_manual", false},
                         {"logs", ordered_json::array({{{"level", "error"}, {"message", reason}}})}}};
    }
    return std::nullopt;
}

// The reachability object is built from queue_ and options_, so both members must be declared
// before reachability_ in the class: members are initialised in declaration order. The clock is
// copied into the lambda, which therefore does not depend on the engine's lifetime.
SyncEngine::SyncEngine(store::ClientStore store, std::shared_ptr<UiQueue> queue, ApiFactory api_factory,
                       SyncEngineOptions options)
    : store_(std::move(store)),
      queue_(std::move(queue)),
      api_factory_(std::move(api_factory)),
      options_(std::move(options)),
      reachability_(std::make_shared<CloudReachability>(
          queue_, [clock = options_.clock] { return clock ? clock() : std::chrono::system_clock::now(); })) {}

// Clients are built anew for each use, so without a factory the session is read from the store
// every time and a new login's device token is picked up.
cloud::MerchantClientApi SyncEngine::api(const StopSignal& stop) const {
    cloud::ClientConfig config =
        api_factory_ ? api_factory_().config() : build_api(store_.load_session(), stop.get_token()).config();
    // Set after the configuration is obtained, so a client from the factory also obeys this
    // login's stop signal and reports its contacts.
    config.stop = stop.get_token();
    // Holds its own shared pointer, so a client that outlives the engine can still record an
    // answer.
    config.on_contact = [reachability = reachability_](bool answered, const std::string& failure) {
        reachability->record(answered, failure);
    };
    return cloud::MerchantClientApi(std::move(config));
}

// A callback in the options takes precedence over the stored setting; the same holds for
// tasks_filter.
std::string SyncEngine::review_filter() const {
    return options_.review_subject_filter ? options_.review_subject_filter()
                                          : subject_filter_setting(store_, "review_subject_filter_id");
}

std::string SyncEngine::tasks_filter() const {
    return options_.tasks_subject_filter ? options_.tasks_subject_filter()
                                         : subject_filter_setting(store_, "tasks_subject_filter_id");
}

store::SystemTime SyncEngine::now() const {
    return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

void SyncEngine::post(UiMessage message) const { queue_->post(std::move(message)); }

// Only a cloud failure returns `failed`. A stop, an empty answer and an answer dropped because the
// filter changed all return `stored`, as none of them is a connection problem.
LongPollOutcome SyncEngine::long_poll_round(StopSignal& stop) {
    const std::string filter = review_filter();
    std::vector<records::InvoiceRequest> requests;
    try {
        requests = api(stop).wait_notifications(filter);
    } catch (const MerchantClientApiError& e) {
        if (stopped(e, stop)) return LongPollOutcome::stored;
        report_cloud_error("等待通知异常（会自动重连）: ", e);
        return LongPollOutcome::failed;
    }
    // A stopped login's answer may belong to an account that has logged out since.
    if (stop.stop_requested()) return LongPollOutcome::stored;
    // The wait can be long, and the operator may have picked another subject meanwhile. The answer
    // belongs to the old filter and is dropped; the next round asks with the new one.
    if (review_filter() != filter) return LongPollOutcome::stored;
    if (requests.empty()) return LongPollOutcome::stored;
    std::vector<records::InvoiceRequest> fresh;
    // The store returns the positions of requests it did not have before, and only those travel in
    // the message. Moving them out is fine because the store call has finished before the loop
    // body runs.
    for (size_t at : store_.upsert_pending_requests(requests)) fresh.push_back(std::move(requests[at]));
    post(Refreshed{std::move(fresh)});
    return LongPollOutcome::stored;
}

// Replaces the local view of waiting requests with the cloud's full list: listed ones are stored,
// and known ones no longer listed are hidden. The client is built before the busy bar is
// announced, so a failure there leaves no bar standing.
void SyncEngine::refresh_pending_direct(StopSignal& stop) {
    const auto client = api(stop);
    // The review tab shows a busy bar while the whole list downloads.
    post(PendingRefreshStarted{});
    // Its destructor posts the end on each way out, early returns and exceptions included, so the
    // busy bar cannot stay on. The destructor must not throw, since that would end the program, so
    // a failed post is only logged.
    struct Finished {
        const SyncEngine* engine;
        ~Finished() {
            try {
                engine->post(PendingRefreshFinished{});
            } catch (...) {
                platform::diagnostic_caught("sync", "pending refresh end not posted");
            }
        }
    } finished{this};
    const std::string filter = review_filter();
    // The list is the cloud's state when it answered: a request the long poll stores while the
    // download runs may be missing from it, and only requests known before may be hidden.
    const std::set<std::string> known_before = store_.submitted_request_ids(filter);
    std::optional<std::vector<records::InvoiceRequest>> list;
    try {
        list = client.pending_request_list(filter);
    } catch (const MerchantClientApiError& e) {
        if (stopped(e, stop)) return;
        report_cloud_error("刷新失败: ", e);
        return;
    }
    if (stop.stop_requested()) return;
    // An answer without a list says nothing about what waits: hiding on it would hide everything.
    if (!list) {
        post(ErrorText{std::string("刷新失败: ") + PENDING_LIST_MALFORMED_MESSAGE});
        return;
    }
    std::vector<records::InvoiceRequest>& requests = *list;
    const auto fresh = store_.upsert_pending_requests(requests);
    // Collected before the toast below moves a request out of the list.
    std::set<std::string> ids;
    for (const auto& request : requests) ids.insert(request.id);
    store_.mark_missing_pending_requests_synced(ids, filter, known_before);
    // The review list reloads from the store: the message carries the count, not a copy of the list.
    post(RefreshedFull{requests.size()});
    // One toast per refresh, showing the first new request, however many arrived.
    if (!fresh.empty()) post(Toast{std::move(requests[fresh.front()])});
    // The list has to be destroyed before the heap is asked to give memory back; otherwise its
    // blocks would still be in use. `requests` refers into it and is invalid from here on.
    list.reset();
    platform::release_free_heap();
}

// Sends the queued approvals in turn. A refusal is recorded on its entry and the loop goes on, so
// one bad approval does not hold up those behind it.
void SyncEngine::sync_queued_approvals(StopSignal& stop) {
    const auto client = api(stop);
    for (const auto& body : store_.queued_approvals()) {
        if (stop.stop_requested()) return;
        const std::string operation_id = text_of(body, "local_operation_id");
        ordered_json response;
        try {
            response = client.approve_request(body);
        } catch (const MerchantClientApiError& e) {
            if (stopped(e, stop)) return;
            // The last argument tells the store whether the cloud's refusal is final.
            store_.mark_failed(operation_id, e.what(), cloud::is_final_refusal(e));
            report_cloud_error("同步失败: ", e);
            continue;
        }
        // An answer that arrives after the login ended is not written to the store; the entry
        // stays in the queue.
        if (stop.stop_requested()) return;
        // The cloud has the approval now: it is marked sent even when its task cannot be
        // stored, or every later pass would send it again.
        ordered_json task = object_of(response, "task");
        // An approval answered without a task is still closed below, only without a TaskNew
        // message.
        if (!task.empty()) {
            try {
                const records::CloudTask record = records::cloud_task_from_json(task);
                store_.upsert_invoice_task(record);
                post(TaskNew{record.task_id});
            } catch (const std::exception& e) {
                post(ErrorText{std::string("审核同步异常: ") + e.what()});
            }
        }
        store_.mark_synced(operation_id);
        post(Synced{operation_id});
    }
}

// Reports finished tasks with their result and the others with their edited fields. Failures are
// stored on the task and not posted to the interface. After a stop the current task is left
// unmarked and therefore still unsynced.
void SyncEngine::sync_task_results(StopSignal& stop) {
    const auto client = api(stop);
    for (const auto& task : store_.list_unsynced_tasks()) {
        if (stop.stop_requested()) return;
        // Decided once, so that the call made and the kind of failure recorded below agree.
        const bool finished = is_finished(task);
        try {
            if (finished) {
                auto report = build_task_result_sync_request(task);
                ordered_json response = client.post_task_result_report(report->path, report->body);
                // The cloud can answer normally and still refuse. That is stored like a thrown
                // error, with the text from the answer.
                if (response_ok(response)) {
                    store_.mark_task_synced(task.task_id);
                    post(TaskSynced{task.task_id});
                } else {
                    store_.mark_task_sync_failed(task.task_id, response_error(response));
                }
            } else {
                ordered_json response = client.save_task(task.task_id, build_task_edit_sync_payload(task));
                // Edits have their own failure mark, so a rejected edit is not recorded as a
                // failed result report.
                if (response_ok(response)) {
                    store_.mark_task_synced(task.task_id);
                    post(TaskSynced{task.task_id});
                } else {
                    store_.mark_task_edit_sync_failed(task.task_id, response_error(response));
                }
            }
        } catch (const MerchantClientApiError& e) {
            if (stopped(e, stop)) return;
            if (finished) {
                store_.mark_task_sync_failed(task.task_id, e.what());
            } else {
                store_.mark_task_edit_sync_failed(task.task_id, e.what());
            }
        }
    }
}

// A handler in the options replaces the built-in upload pass completely.
void SyncEngine::process_official_pdf_uploads(StopSignal& stop) {
    if (options_.official_pdf_uploads) {
        options_.official_pdf_uploads(stop);
        return;
    }
    const mail::HostedMailReport report = [this](const mail::HostedMailEvent& event) {
        switch (event.kind) {
            case mail::HostedMailEvent::Kind::status:
                post(OfficialEmailStatus{});
                break;
            case mail::HostedMailEvent::Kind::uploaded:
                post(OfficialEmailUploaded{event.text});
                break;
            case mail::HostedMailEvent::Kind::error:
                // The task-event step tells of a changed password once.
                if (!event.password_changed) post(ErrorText{event.text, event.session_lost});
                break;
        }
    };
    // The uploader gets a function that builds a client, not a finished one. These lambdas refer
    // to the engine and to the caller's stop signal, so they must not be kept beyond this call.
    official_uploads_->run_pass(
        store_, [this, &stop] { return api(stop); }, report, [this] { return now(); }, stop.get_token());
}

// Asks the cloud about the subject's local waiting tasks and stores its answers. The result counts
// the tasks returned, not the ids sent. Cloud errors go to sync_task_events, which reports them.
int SyncEngine::reconcile_waiting_tasks(const cloud::MerchantClientApi& client,
                                        const std::string& subject_id) {
    std::vector<std::string> ids;
    for (const auto& task : store_.list_pending_tasks(subject_id)) {
        if (!task.task_id.empty()) ids.push_back(task.task_id);
    }
    // With nothing waiting locally there is no call at all.
    if (ids.empty()) return 0;
    const auto tasks = client.reconcile_tasks(ids);
    for (const auto& task : tasks) store_.upsert_invoice_task(task);
    return static_cast<int>(tasks.size());
}

// Applies new task events and reconciles if the cloud asks for it. It is also the one place that
// tells the interface of a changed password, which report_cloud_error and the upload step keep
// silent about.
void SyncEngine::sync_task_events(StopSignal& stop) {
    const auto client = api(stop);
    try {
        const TaskEventsOutcome events = apply_task_events(store_, client, stop.get_token());
        if (stop.stop_requested()) return;
        int reconciled = 0;
        if (events.need_reconcile) reconciled = reconcile_waiting_tasks(client, tasks_filter());
        post(TaskEventsSynced{events.count, events.applied, reconciled});
    } catch (const MerchantClientApiError& e) {
        // Comes before the password check, so once this login has been stopped below, a further
        // rejection is not announced again.
        if (stopped(e, stop)) return;
        if (cloud::is_password_changed_error(e)) {
            post(PasswordChanged{"账号密码已修改，请重新登录。"});
            // This login's device is rejected from now on: its workers begin no further round.
            stop.request_stop();
            return;
        }
        // Posted directly, because the changed password that report_cloud_error would filter out
        // has been handled above.
        post(ErrorText{std::string("同步任务事件失败: ") + e.what(), cloud::is_session_lost_error(e)});
    }
}

void SyncEngine::pull_waiting_tasks(StopSignal& stop) {
    const auto client = api(stop);
    const std::string filter = tasks_filter();
    std::set<std::string> known;
    // Taken before the download and over tasks in every state, so a task that is already known
    // locally is not counted as new.
    for (const auto& task : store_.list_all_tasks(filter)) known.insert(task.task_id);
    std::vector<store::CloudTask> tasks;
    try {
        tasks = client.pull_waiting_tasks(filter);
    } catch (const MerchantClientApiError& e) {
        if (stopped(e, stop)) return;
        report_cloud_error("同步等待开票任务失败: ", e);
        return;
    }
    int new_count = 0;
    // Each comparison adds 1 or 0. With t1 and t2 known and t2 and t3 received, the message says 2
    // pulled and 1 new.
    for (const auto& task : tasks) new_count += known.count(task.task_id) == 0;
    for (const auto& task : tasks) store_.upsert_invoice_task(task);
    post(WaitingTasksPulled{static_cast<long long>(tasks.size()), new_count});
}

}  // namespace vantora::sync
