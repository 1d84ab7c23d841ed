// The real workers and steps against tools/devcloud.
#include "sync/sync_engine.h"
#include "sync/ui_messages.h"
#include "sync/worker_control.h"
#include "tests/sync/devcloud_process.h"
#include "tests/sync/sync_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace vantora::sync {
namespace {

using namespace std::chrono_literals;
using cloud::ordered_json;
using testing::DevCloud;
using testing::QueueLog;
using testing::TempDir;

const std::string SEED = std::string(VANTORA_SOURCE_DIR) + "/tests/sync/e2e_seed.json";

// Flattens the nested buyer into the fields of a review, as if the user had approved without
// changing anything. Missing text fields become "", but "buyer" and "items" must exist, since
// operator[] on a const json cannot add them.
ordered_json review_payload_of(const ordered_json& request) {
    const auto& buyer = request["buyer"];
    return {{"buyer_name", buyer.value("name", "")},
            {"buyer_tax_id", buyer.value("tax_id", "")},
            {"buyer_email", buyer.value("email", "")},
            {"buyer_phone", buyer.value("phone", "")},
            {"total_amount", request.value("total_amount", "")},
            {"note", request.value("note", "")},
            {"items", request["items"]}};
}

// Each test gets its own cloud process, database and logged-in device. Engines are made on demand
// by engine(), so one test can run several with different time-outs over the same store and queue.
class SyncE2E : public ::testing::Test {
  protected:
    TempDir dir;
    DevCloud cloud{SEED};
    store::ClientStore store{dir.path() / "client.db"};
    std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
    QueueLog log{*queue};
    StopSignal stop;

    // The login needs the running cloud, and the engines' API factory reads the saved session, so
    // this must come before any step.
    void SetUp() override {
        auto session = login_device();
        store.save_session(cloud.base_url(), "merchant", "", session.first, session.second, "merchant",
                           false);
    }

    // Each call sends a fresh uuid, so a second login counts as another device of the same
    // account. The password test relies on that.
    std::pair<std::string, std::string> login_device() {
        cloud::ClientConfig config;
        config.base_url = cloud.base_url();
        auto answer = cloud::MerchantClientApi(config).login("merchant", "secret-pass-1", "测试机 客户端",
                                                             store::new_uuid4(), client_version());
        return {answer["device_id"].get<std::string>(), answer["device_token"].get<std::string>()};
    }

    // Clients with a short time-out, so a frozen cloud fails a call in seconds.
    std::shared_ptr<SyncEngine> engine(long timeout_seconds = 30, Clock clock = {}) {
        // The factory loads the session when it is called, not when the engine is made, and
        // changes only the time-out of the resulting configuration. It captures the fixture, so
        // the engine must not be used after the test ends.
        ApiFactory factory = [this, timeout_seconds] {
            cloud::ClientConfig config = build_api(store.load_session()).config();
            config.timeout = timeout_seconds;
            return cloud::MerchantClientApi(config);
        };
        SyncEngineOptions options;
        options.clock = std::move(clock);
        return std::make_shared<SyncEngine>(store, queue, factory, std::move(options));
    }

    // A request created on the cloud, approved here and sent: returns the task id.
    std::string approved_task(SyncEngine& sync, const std::string& buyer) {
        // The steps build on each other: the refresh brings the request into the local store, the
        // approval is queued against that row, and the sync turns it into a task.
        auto request = cloud.create_request({{"buyer", {{"name", buyer}}}, {"total_amount", "120.00"}});
        sync.refresh_pending_direct(stop);
        store.queue_approval(request["id"].get<std::string>(), review_payload_of(request));
        sync.sync_queued_approvals(stop);
        // The task is found by buyer name, so a test that calls this more than once must use
        // different names.
        for (const auto& task : store.list_all_tasks()) {
            if (task.buyer_name == buyer) return task.task_id;
        }
        // The failure is recorded but does not stop the test, which goes on with an empty task id.
        ADD_FAILURE() << "no task for " << buyer;
        return {};
    }
};

// Follows one request from the cloud through the long poll into the store and the UI queue, then
// checks that a waiting poll does not delay shutdown.
TEST_F(SyncE2E, ARequestCreatedOnTheCloudArrivesThroughTheLongPoll) {
    WorkerControl control(engine(), queue, true, WorkerTimings{30s, 3s});
    ASSERT_TRUE(control.start_workers());
    // Both first passes have refreshed the pending list, so only the long poll can bring what comes next.
    ASSERT_TRUE(log.wait_for<WaitingTasksPulled>(10s, 2));
    auto created = cloud.create_request({{"buyer", {{"name", "安徽乙公司"}}}, {"total_amount", "66.00"}});
    const std::string id = created["id"].get<std::string>();

    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<records::InvoiceRequest> delivered;
    while (delivered.empty() && std::chrono::steady_clock::now() < deadline) {
        // Refreshes with an empty list are skipped, since passes made before the request existed
        // may have posted some.
        for (const auto& message : log.of<Refreshed>()) {
            if (!message.requests.empty()) delivered = message.requests;
        }
        std::this_thread::sleep_for(5ms);
    }
    // An assertion, because delivered[0] is read next and the loop may have ended by its deadline
    // with nothing.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].id, id);
    EXPECT_EQ(delivered[0].buyer_name, "安徽乙公司");
    auto stored = store.get_request(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["local_status"], "submitted");
    EXPECT_TRUE(log.of<ErrorText>().empty());

    // Closing the window while the next long poll waits ends the workers at once.
    std::this_thread::sleep_for(200ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(control.shutdown(2s));
    // shutdown() returning true only shows that it kept within its 2 s allowance. The tighter
    // bound shows that the waiting poll was interrupted and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// One failed poll must give one visible error, a pause and then normal delivery, without anyone
// stepping in.
TEST_F(SyncE2E, AFailedLongPollReconnectsAfterItsPause) {
    // times = 1 uses the failure up on the first poll, so the reconnect meets a healthy cloud.
    cloud.inject_failure({{"path", "/api/client/notifications/wait/"}, {"status", 500}, {"times", 1}});
    WorkerControl control(engine(), queue, true, WorkerTimings{30s, 3s});
    control.start_workers();
    ASSERT_TRUE(log.wait_for<ErrorText>());
    auto failed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(log.of<ErrorText>()[0].text, "等待通知异常（会自动重连）: injected failure");
    // As in the test above, both first passes must be over before the request is created.
    // Otherwise a plain refresh could deliver it during the pause and hide a poll that never
    // reconnects.
    ASSERT_TRUE(log.wait_for<WaitingTasksPulled>(10s, 2));
    auto created = cloud.create_request({{"buyer", {{"name", "重连公司"}}}});

    // Compares ids, so that only a refresh carrying this very request ends the wait.
    auto delivered = [&] {
        for (const auto& message : log.of<Refreshed>())
            if (!message.requests.empty() && message.requests[0].id == created["id"].get<std::string>())
                return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!delivered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(delivered());
    // The pause is 3 s, but failed_at is taken only once the error has been seen in the log, a
    // little after the pause began. The measured time can fall slightly short, hence 2900 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - failed_at, 2900ms);
    EXPECT_EQ(log.of<ErrorText>().size(), 1u);
    EXPECT_TRUE(control.shutdown(2s));
}

// The operation id is what makes a repeated approval harmless: both sends carry the same one, and
// the cloud answers them with a single task.
TEST_F(SyncE2E, AnApprovalSentTwiceReachesTheCloudOnce) {
    auto sync = engine();
    auto request = cloud.create_request({{"buyer", {{"name", "南京丙公司"}}}, {"total_amount", "88.00"}});
    const std::string id = request["id"].get<std::string>();
    sync->refresh_pending_direct(stop);
    ASSERT_EQ(log.of<Toast>().size(), 1u);

    const std::string op = store.queue_approval(id, review_payload_of(request));
    // Queueing the same request again returns the existing operation id. A new id would look like
    // a second approval to the cloud.
    EXPECT_EQ(store.queue_approval(id, review_payload_of(request)), op);
    // An earlier send whose answer was lost.
    build_api(store.load_session()).approve_request(store.queued_approvals().at(0));
    // The direct call above did not touch the store, so the approval is still queued and this pass
    // sends it a second time.
    sync->sync_queued_approvals(stop);

    auto approvals = cloud.received("/api/client/requests/approve/");
    ASSERT_EQ(approvals.size(), 2u);
    for (const auto& call : approvals) {
        // Checks both bodies, the direct one and the engine's, since a retry under another id
        // could create a second invoice task.
        EXPECT_EQ(ordered_json::parse(call["body"].get<std::string>())["local_operation_id"], op);
    }
    auto cloud_tasks = cloud.account("merchant")["tasks"];
    ASSERT_EQ(cloud_tasks.size(), 1u);
    const std::string task_id = cloud_tasks[0]["task_id"].get<std::string>();

    auto local = store.list_all_tasks();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].task_id, task_id);
    // One task means one notice: the repeated send must not announce the task or the completed
    // sync twice.
    auto task_new = log.of<TaskNew>();
    ASSERT_EQ(task_new.size(), 1u);
    EXPECT_EQ(task_new[0].task_id, task_id);
    auto synced = log.of<Synced>();
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].local_operation_id, op);
    EXPECT_TRUE(store.list_requests().empty());
    EXPECT_TRUE(store.queued_approvals().empty());
    EXPECT_TRUE(log.of<ErrorText>().empty());
}

// Sends one result twice, first into a failure and then successfully, and checks the exact request
// that the cloud received.
TEST_F(SyncE2E, ASuccessTaskIsReportedWithItsPathAndBody) {
    auto sync = engine();
    const std::string task_id = approved_task(*sync, "杭州丁公司");
    // A Windows path on purpose: the report must find the file name after the last backslash,
    // giving "invoice.pdf", and still send the full path unchanged.
    store.mark_task_success(task_id, "26342000000000000000", "D:\\fapiao_pdf\\invoice.pdf");
    const std::string path = "/api/executor/tasks/" + task_id + "/complete/";

    // A refused report keeps the result and names the HTTP status.
    cloud.inject_failure({{"path", path}, {"status", 503}, {"times", 1}});
    // The injected 503 makes this report fail. The next call of the same step sends it again with
    // nothing queued anew, so "sync_failed" still means owed.
    sync->sync_task_results(stop);
    auto failed = store.get_task(task_id);
    EXPECT_EQ(failed->sync_status, "sync_failed");
    // This reason is the HTTP status line, while the client endpoints in the other tests show the
    // body's message, "injected failure".
    EXPECT_EQ(failed->failure_reason, "HTTP Error 503: Service Unavailable");
    EXPECT_TRUE(log.of<TaskSynced>().empty());

    sync->sync_task_results(stop);
    auto reports = cloud.received(path);
    // The cloud records failed calls too, so index 0 is the refused report and index 1 the
    // accepted one.
    ASSERT_EQ(reports.size(), 2u);
    const auto& report = reports[1];
    EXPECT_EQ(report["method"], "POST");
    // ordered_json keeps its members in sequence and compares them that way, so this fixes the
    // order of the keys as well as their values.
    EXPECT_EQ(ordered_json::parse(report["body"].get<std::string>()),
              (ordered_json{{"invoice_number", "26342000000000000000"},
                            {"local_path", "D:\\fapiao_pdf\\invoice.pdf"},
                            {"file_name", "invoice.pdf"},
                            {"logs", {{{"level", "info"}, {"message", "开票客户端上报开票成功"}}}}}));
    const auto& headers = report["headers"];
    auto session = store.load_session();
    // value() with a default turns a missing header into a plain mismatch against "".
    EXPECT_EQ(headers.value("X-Device-ID", ""), session.device_id);
    EXPECT_EQ(headers.value("X-Device-Token", ""), session.device_token);
    EXPECT_EQ(headers.value("X-Client-Version", ""), client_version());
    EXPECT_EQ(headers.value("Content-Type", ""), "application/json");

    EXPECT_EQ(store.get_task(task_id)->sync_status, "synced");
    auto synced = log.of<TaskSynced>();
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].task_id, task_id);
    EXPECT_EQ(cloud.account("merchant")["tasks"][0]["status"], "success");
    EXPECT_TRUE(log.of<ErrorText>().empty());
}

// Covers both directions of a task's life after approval: local edits going up, a refused edit,
// and a task the client has never seen coming down.
TEST_F(SyncE2E, EditsGoUpAsEditsAndTasksApprovedOnTheWebComeDown) {
    auto sync = engine();
    const std::string edited = approved_task(*sync, "苏州壬公司");
    store.update_task_fields(edited, {{"buyer_email", "caiwu@renco.cn"}, {"note", "改开"}}, true);
    // The same step that reports results also sends edits. This task has no result yet, so its
    // change goes to the save address.
    sync->sync_task_results(stop);
    auto saves = cloud.received("/api/client/tasks/" + edited + "/save/");
    ASSERT_EQ(saves.size(), 1u);
    auto body = ordered_json::parse(saves[0]["body"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // The exact list also proves what is left out: buyer_phone is part of the review payload but
    // not of an edit.
    EXPECT_EQ(keys, (std::vector<std::string>{"buyer_name", "buyer_tax_id", "buyer_email", "total_amount",
                                              "note", "items"}));
    EXPECT_EQ(body["buyer_email"], "caiwu@renco.cn");
    // The request was created without items, so this line comes from a default and must survive
    // the round trip.
    EXPECT_EQ(body["items"][0]["unit"], "项");
    EXPECT_EQ(store.get_task(edited)->sync_status, "synced");
    EXPECT_EQ(log.of<TaskSynced>().back().task_id, edited);

    // The cloud refuses an edit of a task it has finished: the refusal is kept as the reason.
    cloud.admin("POST", "/__admin/tasks/" + edited + "/status", {{"status", "cancelled"}});
    store.update_task_fields(edited, {{"note", "再改"}}, true);
    sync->sync_task_results(stop);
    // A refused edit has a status of its own, apart from the "sync_failed" of a refused result.
    EXPECT_EQ(store.get_task(edited)->sync_status, "edit_sync_failed");
    EXPECT_EQ(store.get_task(edited)->failure_reason, "任务已结束，不能修改");

    // A second waiting task approved on the web reaches this client through the pull.
    approved_task(*sync, "苏州癸公司");
    auto web = cloud.create_request({{"buyer", {{"name", "网页审核公司"}}}});
    // Approving through the API directly, with a fresh operation id, leaves the local store
    // unaware of the task, just as an approval on the web would.
    build_api(store.load_session())
        .approve_request({{"request_id", web["id"]},
                          {"local_operation_id", store::new_uuid4()},
                          {"buyer_name", "网页审核公司"}});
    sync->pull_waiting_tasks(stop);
    auto pulled = log.of<WaitingTasksPulled>();
    ASSERT_EQ(pulled.size(), 1u);
    // The cloud holds three tasks and the first is cancelled, which leaves two waiting. One of
    // those was approved here and is already stored, so only one is new.
    EXPECT_EQ(pulled[0], (WaitingTasksPulled{2, 1}));
    // The comparison adds 1 or 0, so the sum counts the matching tasks and would show a duplicate
    // as 2.
    std::size_t from_web = 0;
    for (const auto& task : store.list_pending_tasks()) from_web += task.buyer_name == "网页审核公司";
    EXPECT_EQ(from_web, 1u);
    EXPECT_TRUE(log.of<ErrorText>().empty());
}

// Normally the client reads task events from a stored cursor. When the cloud does not know that
// cursor, the client must ask about its waiting tasks instead and end up with a usable cursor
// again.
TEST_F(SyncE2E, TaskEventsMoveTheCursorAndReconcileWhenAsked) {
    auto sync = engine();
    const std::string first = approved_task(*sync, "合肥戊公司");
    sync->sync_task_events(stop);  // catches up with the stream
    // Kept so that the later check can show that the applied event moved the cursor on.
    const std::string caught_up = store.get_setting("last_task_event_id");
    ASSERT_FALSE(caught_up.empty());

    // An event for the waiting task is applied.
    cloud.admin("POST", "/__admin/tasks/" + first + "/status",
                {{"status", "success"}, {"invoice_number", "INV-1"}});
    sync->sync_task_events(stop);
    EXPECT_EQ(store.get_task(first)->status, "success");
    EXPECT_EQ(store.get_task(first)->invoice_number, "INV-1");
    EXPECT_NE(store.get_setting("last_task_event_id"), caught_up);
    EXPECT_EQ(log.of<TaskEventsSynced>().back().applied, 1);

    // A cursor the cloud does not know: no events, a reconcile of the waiting tasks instead.
    const std::string second = approved_task(*sync, "合肥己公司");
    // The status changes on the cloud only. With the cursor broken below, the event for it cannot
    // be read from the stream, so just the reconcile can bring it here.
    cloud.admin("POST", "/__admin/tasks/" + second + "/status",
                {{"status", "failed"}, {"failure_reason", "税号有误"}});
    store.set_setting("last_task_event_id", "999-0");
    sync->sync_task_events(stop);
    auto reconciled = log.of<TaskEventsSynced>().back();
    // Nothing came from the stream, and one task was settled by the reconcile.
    EXPECT_EQ(reconciled, (TaskEventsSynced{0, 0, 1}));
    EXPECT_EQ(store.get_task(second)->status, "failed");
    EXPECT_EQ(store.get_task(second)->failure_reason, "税号有误");
    EXPECT_TRUE(store.list_pending_tasks().empty());
    // The unknown cursor must be replaced, or the next pass would start from it again.
    EXPECT_NE(store.get_setting("last_task_event_id"), "999-0");
    auto reconcile_calls = cloud.received("/api/client/tasks/reconcile/");
    ASSERT_EQ(reconcile_calls.size(), 1u);
    // The first task succeeded earlier and is no longer waiting, so only the second is asked
    // about.
    EXPECT_EQ(ordered_json::parse(reconcile_calls[0]["body"].get<std::string>())["task_ids"],
              ordered_json::array({second}));
    EXPECT_TRUE(log.of<ErrorText>().empty());
}

TEST_F(SyncE2E, APasswordChangedElsewhereLogsTheWorkersOut) {
    // Another device of the account changes the password; this device is rejected from now on.
    auto other = login_device();
    // This client uses the other device's credentials, so the session saved in SetUp stays
    // untouched and is the one that gets rejected.
    cloud::ClientConfig config;
    config.base_url = cloud.base_url();
    config.device_id = other.first;
    config.device_token = other.second;
    cloud::MerchantClientApi(config).change_password({{"old_password", "secret-pass-1"},
                                                      {"new_password", "secret-pass-2"},
                                                      {"new_password_confirm", "secret-pass-2"}});
    // Gives the rejected device something it could download, so the empty request list at the end
    // means that it was refused and not that there was nothing to fetch.
    cloud.create_request({{"buyer", {{"name", "上海庚公司"}}}});

    WorkerControl control(engine(), queue, true, WorkerTimings{30s, 3s});
    control.start_workers();
    ASSERT_TRUE(log.wait_for<PasswordChanged>());
    EXPECT_NE(log.of<PasswordChanged>()[0].message.find("重新登录"), std::string::npos);
    // Checked before shutdown(): the workers have to stop by themselves on the rejection.
    EXPECT_FALSE(control.workers_running());
    // Shutting down workers that have already stopped must still succeed.
    EXPECT_TRUE(control.shutdown(2s));
    // The streamed text is evaluated only when the expectation fails, so indexing [0] is not
    // reached with an empty list.
    EXPECT_TRUE(log.of<ErrorText>().empty()) << log.of<ErrorText>()[0].text;
    EXPECT_TRUE(store.list_requests().empty());
}

// Three kinds of failure in turn: an error answer, a broken connection and a time-out. After each,
// the unsent work must still be in the store and the next pass must deliver it.
TEST_F(SyncE2E, AFailingCloudLosesNothingAndTheNextPassRetries) {
    auto sync = engine();
    auto request = cloud.create_request({{"buyer", {{"name", "武汉辛公司"}}}, {"total_amount", "300.00"}});
    const std::string id = request["id"].get<std::string>();
    sync->refresh_pending_direct(stop);
    const std::string op = store.queue_approval(id, review_payload_of(request));

    // A 500 for the approval, a reset connection for the pending list.
    cloud.inject_failure({{"path", "/api/client/requests/approve/"}, {"status", 500}, {"times", 1}});
    cloud.inject_failure({{"path", "/api/client/requests/pending/"}, {"status", 0}, {"times", 1}});
    // Both failures are met in a single pass. Two errors below show that the failed approval did
    // not keep the pending list from being tried.
    run_background_sync_once(*sync, stop, *queue);
    EXPECT_EQ((*store.get_request(id))["local_status"], "sync_failed");
    ASSERT_EQ(store.queued_approvals().size(), 1u);
    // The failed send is counted, yet the approval stays queued for the next pass.
    EXPECT_EQ(store.queued_approvals()[0]["attempts"], 1);
    EXPECT_TRUE(store.list_all_tasks().empty());
    auto errors = log.of<ErrorText>();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text, "同步失败: injected failure");
    // rfind with position 0 matches only at the start, so this checks the prefix. The rest
    // describes the connection error and is left open.
    EXPECT_EQ(errors[1].text.rfind("刷新失败: 网络连接失败: ", 0), 0u) << errors[1].text;

    run_background_sync_once(*sync, stop, *queue);
    ASSERT_EQ(store.list_all_tasks().size(), 1u);
    EXPECT_TRUE(store.queued_approvals().empty());
    // The retry carries the operation id from before the failure, so the cloud can recognise the
    // approval if it had already taken it.
    EXPECT_EQ(log.of<Synced>().back().local_operation_id, op);

    // A frozen cloud: the report times out, the result stays owed and goes out once it answers.
    const std::string task_id = store.list_all_tasks()[0].task_id;
    store.mark_task_success(task_id, "INV-9", "/pdf/INV-9.pdf");
    cloud.freeze();
    // A second engine with a 2 s time-out works on the same store and queue, so the frozen call
    // ends quickly. Running just the results step keeps other calls from waiting on the frozen
    // cloud as well.
    run_step_guarded(*engine(2), PassStep::task_results, stop, *queue);
    cloud.thaw();
    EXPECT_EQ(store.get_task(task_id)->sync_status, "sync_failed");
    EXPECT_EQ(store.get_task(task_id)->failure_reason.rfind("网络连接失败: ", 0), 0u)
        << store.get_task(task_id)->failure_reason;
    // The failed report changes only the sync state. The invoice number must survive, since the
    // next report is built from the stored task.
    EXPECT_EQ(store.get_task(task_id)->invoice_number, "INV-9");

    run_background_sync_once(*sync, stop, *queue);
    EXPECT_EQ(store.get_task(task_id)->sync_status, "synced");
    auto cloud_task = cloud.account("merchant")["tasks"][0];
    EXPECT_EQ(cloud_task["status"], "success");
    EXPECT_EQ(cloud_task["invoice_number"], "INV-9");
}

// These steps fetch or upload side data, so their failures must not reach the user as error texts.
// Each section makes one fail, checks that nothing stored was lost, and lets it succeed later.
TEST_F(SyncE2E, ReferenceStepsStayQuietAndTryAgainLater) {
    auto clock_now = std::make_shared<std::atomic<store::SystemTime>>(std::chrono::system_clock::now());
    // The engine takes its time from this lambda, so the test can jump past a back-off by moving
    // the shared value instead of sleeping.
    auto sync = engine(30, [clock_now] { return clock_now->load(); });
    // Counts the calls of a path. An empty method counts them all, which matters where one address
    // serves both reads and uploads.
    auto calls = [&](const std::string& path, const std::string& method = "") {
        std::size_t n = 0;
        for (const auto& call : cloud.received(path)) n += method.empty() || call["method"] == method;
        return n;
    };

    // An SMTP mailbox: no quota call; its upload fails once and then waits for its back-off.
    store.save_email_config("126", "shop@126.com", "mail-secret", "smtp.126.com", "465", true);
    sync->sync_official_email_quota(stop);
    EXPECT_EQ(calls("/api/client/official-email/quota/"), 0u);
    // Limited to POST, so a GET of the same address would not use the failure up.
    cloud.inject_failure(
        {{"path", "/api/client/email-config/"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    sync->sync_email_config(stop);
    // This second run falls inside the back-off and must send nothing, so the count stays at 1.
    sync->sync_email_config(stop);
    EXPECT_EQ(calls("/api/client/email-config/", "POST"), 1u);
    EXPECT_EQ(store.get_setting("email_sync_status"), "sync_failed");
    clock_now->store(clock_now->load() + 61s);  // the first back-off is 60 s
    sync->sync_email_config(stop);
    EXPECT_EQ(calls("/api/client/email-config/", "POST"), 2u);
    EXPECT_EQ(store.get_setting("email_sync_status"), "synced");

    // Hosted mail: the configuration goes up without any password, then the quota comes down.
    store.save_email_config("official", "", "", "", "", true);
    // Saving the new configuration makes it due for upload at once, with no need to move the
    // clock.
    sync->sync_email_config(stop);
    auto uploads = cloud.received("/api/client/email-config/");
    auto body = ordered_json::parse(uploads.back()["body"].get<std::string>());
    EXPECT_EQ(body["provider"], "official");
    // Searches the raw text and not one key, so a password field would be found under any name
    // containing the word and at any depth.
    EXPECT_EQ(uploads.back()["body"].get<std::string>().find("password"), std::string::npos);
    EXPECT_EQ(store.get_setting("email_sync_status"), "synced");
    sync->sync_official_email_quota(stop);
    EXPECT_EQ(store.get_setting("official_email_remaining_count"), "7");
    EXPECT_EQ(store.get_setting("official_email_pending_delivery_count"), "0");
    EXPECT_EQ(store.get_setting("official_email_pdf_max_bytes"), "5242880");
    // Exactly one message for two quota runs: the earlier one, with an SMTP mailbox, posted
    // nothing.
    ASSERT_EQ(log.of<OfficialEmailStatus>().size(), 1u);

    // Bank details typed here stay pending until an upload succeeds.
    store.sync_subject_cache(
        records::subjects_from_json(ordered_json::array({{{"public_id", "sub-a"}, {"name", "合肥甲公司"}}})));
    // The subject must already be in the cache, which the call above fills. The values given here,
    // including the false, are what the upload body must hold.
    store.update_subject_cache("sub-a", "建设银行合肥分行", "6222000011112222", false);
    cloud.inject_failure({{"path", "/api/client/subjects/sub-a/update/"}, {"status", 500}, {"times", 1}});
    sync->sync_subject_updates(stop);
    // The entry leaves the pending list only after a successful upload, so the failed one leaves
    // it in place for the next run.
    EXPECT_EQ(store.get_pending_subject_updates().size(), 1u);
    sync->sync_subject_updates(stop);
    EXPECT_TRUE(store.get_pending_subject_updates().empty());
    EXPECT_EQ(ordered_json::parse(
                  cloud.received("/api/client/subjects/sub-a/update/").back()["body"].get<std::string>()),
              (ordered_json{{"bank_name", "建设银行合肥分行"},
                            {"bank_account", "6222000011112222"},
                            {"bank_info_preset", false}}));

    // Announcements: a failed download keeps the cache.
    sync->sync_sidebar_announcements(stop);
    EXPECT_EQ(store.list_sidebar_announcements().size(), 1u);
    cloud.inject_failure({{"path", "/api/client/sidebar-announcements/"}, {"status", 500}, {"times", 1}});
    sync->sync_sidebar_announcements(stop);
    EXPECT_EQ(store.list_sidebar_announcements().size(), 1u);
    // Two runs but one message: the failed download leaves the cache alone and does not announce a
    // change.
    EXPECT_EQ(log.of<SidebarAnnouncementsSynced>().size(), 1u);

    // Support contact: the QR image is fetched once per address and version.
    const auto qr = support_contact_qr_cache_path(store.data_dir());
    sync->sync_support_contact(stop);
    ASSERT_TRUE(std::filesystem::exists(qr));
    EXPECT_EQ(store.get_setting("support_wechat_qr_cache_version"), "2");
    EXPECT_EQ(store.get_setting("support_wechat_qr_cache_url"),
              cloud.base_url() + "/static/support/wechat_qr.png");
    sync->sync_support_contact(stop);
    // The stored version and address both match, so the second run takes the image from the cache.
    EXPECT_EQ(calls("/static/support/wechat_qr.png"), 1u);
    // The version goes into the query, so a new image also gets a new address.
    EXPECT_EQ(cloud.received("/static/support/wechat_qr.png")[0]["query"], "v=2");
    // Cached for an older version: fetched again, but a failed fetch keeps image and settings.
    store.set_setting("support_wechat_qr_cache_version", "1");
    cloud.inject_failure({{"path", "/static/support/wechat_qr.png"}, {"status", 500}, {"times", 1}});
    // The stored "1" differs from the cloud's version 2, which forces a fetch, and that fetch
    // fails. The version must stay at "1": storing 2 now would make the old image look current and
    // stop the retry.
    sync->sync_support_contact(stop);
    EXPECT_EQ(store.get_setting("support_wechat_qr_cache_version"), "1");
    EXPECT_TRUE(std::filesystem::exists(qr));
    sync->sync_support_contact(stop);
    // One first fetch, one that failed and one retry make three. The run served from the cache
    // adds none.
    EXPECT_EQ(calls("/static/support/wechat_qr.png"), 3u);
    EXPECT_EQ(store.get_setting("support_wechat_qr_cache_version"), "2");
    // All four runs post the message, even the one whose image could not be fetched.
    EXPECT_EQ(log.of<SupportContactSynced>().size(), 4u);

    // Checked last, so it covers every failure injected in this test.
    EXPECT_TRUE(log.of<ErrorText>().empty());
}

}  // namespace
}  // namespace vantora::sync
