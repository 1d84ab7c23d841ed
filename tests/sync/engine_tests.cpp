/*
 * Checks the request builders and support QR functions by their output, and runs the sync engine
 * against small HTTP servers on 127.0.0.1. In the engine tests the server's address is saved into
 * the store's session before a round runs, which is how the engine finds it. The result is then
 * read from two places: the store, and the messages left in the UiQueue, which QueueLog sorts by
 * type. The loops that run the engine make a fresh folder, store and queue for each case, so no
 * setting or message carries over to the next.
 */
#include "sync/sync_engine.h"

#include "cloud/base_url.h"
#include "cloud/deployment.h"
#include "sync/ui_messages.h"
#include "tests/sync/sync_test_support.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace vantora::sync {
namespace {

using namespace std::chrono_literals;
using cloud::ordered_json;
using testing::QueueLog;
using testing::TempDir;

// The invoice number is filled in for each status, so a missing report can't be put down to a
// missing number. The defaults give a task with neither a PDF nor a failure reason.
store::TaskRecord task_with(std::string id, std::string status, std::string pdf = {},
                            std::string reason = {}) {
    store::TaskRecord task;
    task.task_id = std::move(id);
    task.status = std::move(status);
    task.invoice_number = "26342000000000000000";
    task.local_pdf_path = std::move(pdf);
    task.failure_reason = std::move(reason);
    return task;
}

// Success is posted to the complete path and failure to the fail path, while pending and cancelled
// give no report. The file name is the last part of the path under either separator, so a Windows
// path gives invoice.pdf whatever system runs the test. A success without a PDF is still reported,
// with both file fields empty. A failure without a reason gets a fixed text, used for the reason
// and the log entry alike.
TEST(TaskResultReport, IsBuiltFromTheTaskStatus) {
    struct Case {
        store::TaskRecord task;
        std::string path;  // empty: no report
        ordered_json body;
    };
    const std::vector<Case> cases = {
        {task_with("task-1", "success", "D:\\fapiao_pdf\\invoice.pdf"),
         "/api/executor/tasks/task-1/complete/",
         {{"invoice_number", "26342000000000000000"},
          {"local_path", "D:\\fapiao_pdf\\invoice.pdf"},
          {"file_name", "invoice.pdf"},
          {"logs", {{{"level", "info"}, {"message", "开票客户端上报开票成功"}}}}}},
        {task_with("t", "success", "/data/fapiao_pdf/2026-07-10/发票.pdf"),
         "/api/executor/tasks/t/complete/",
         {{"invoice_number", "26342000000000000000"},
          {"local_path", "/data/fapiao_pdf/2026-07-10/发票.pdf"},
          {"file_name", "发票.pdf"},
          {"logs", {{{"level", "info"}, {"message", "开票客户端上报开票成功"}}}}}},
        {task_with("t", "success", ""),
         "/api/executor/tasks/t/complete/",
         {{"invoice_number", "26342000000000000000"},
          {"local_path", ""},
          {"file_name", ""},
          {"logs", {{{"level", "info"}, {"message", "开票客户端上报开票成功"}}}}}},
        {task_with("task-2", "failed", "", "页面元素未找到"),
         "/api/executor/tasks/task-2/fail/",
         {{"failure_reason", "页面元素未找到"},
          {"need_manual", false},
          {"logs", {{{"level", "error"}, {"message", "页面元素未找到"}}}}}},
        {task_with("t", "failed"),
         "/api/executor/tasks/t/fail/",
         {{"failure_reason", "开票客户端上报开票失败"},
          {"need_manual", false},
          {"logs", {{{"level", "error"}, {"message", "开票客户端上报开票失败"}}}}}},
        {task_with("t", "pending"), "", nullptr},
        {task_with("t", "cancelled"), "", nullptr},
    };
    for (const auto& c : cases) {
        auto report = build_task_result_sync_request(c.task);
        if (c.path.empty()) {
            EXPECT_FALSE(report) << c.task.status;
            continue;
        }
        // Has to be an ASSERT: the lines below read through the report, which is undefined when it
        // is empty.
        ASSERT_TRUE(report) << c.task.status;
        EXPECT_EQ(report->path, c.path);
        EXPECT_EQ(report->body, c.body) << report->body.dump();
    }
}

// Only the buyer's name and the items are set, so the other four keys show that unset fields are
// sent too. The id, status and invoice number that task_with fills in must stay out of the
// payload.
TEST(TaskEditPayload, HoldsExactlyTheSixEditableKeys) {
    auto task = task_with("t", "pending");
    task.buyer_name = "买方";
    task.items = ordered_json::array({{{"product_name", "服务"}, {"unit", "项"}, {"amount", "10.00"}}});
    auto payload = build_task_edit_sync_payload(task);
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    // Comparing whole vectors fixes the order of the keys as well as their names, and an extra key
    // fails the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"buyer_name", "buyer_tax_id", "buyer_email", "total_amount",
                                              "note", "items"}));
    EXPECT_EQ(payload["items"], task.items);
}

// Each old `v` parameter is dropped and the new one goes at the end: `?v=1&a=&v=2&b=x+y` with
// version 4 becomes `?a=&b=x+y&v=4`. The other parameters keep their exact spelling, including
// empty values, plus signs and percent escapes, since decoding and encoding them again could
// change the address. Spaces around the address are trimmed, an empty version adds no `v`, and an
// empty address stays empty.
TEST(SupportQr, DownloadAddressCarriesTheConfigurationVersion) {
    struct Case {
        std::string url, version, expected;
    };
    const std::vector<Case> cases = {
        {"https://img.example/qr.png?old=1&v=1", "8", "https://img.example/qr.png?old=1&v=8"},
        {"https://img.example/qr.png", "3", "https://img.example/qr.png?v=3"},
        {"https://img.example/qr.png?v=1&a=&v=2&b=x+y", "4", "https://img.example/qr.png?a=&b=x+y&v=4"},
        {"https://img.example/qr.png?name=%E4%B8%AD", "2", "https://img.example/qr.png?name=%E4%B8%AD&v=2"},
        {"  https://img.example/qr.png?x=1  ", "", "https://img.example/qr.png?x=1"},
        {"", "5", ""},
    };
    for (const auto& c : cases) {
        store::SupportContactRecord contact;
        contact.wechat_qr_url = c.url;
        contact.config_version = c.version;
        EXPECT_EQ(support_contact_qr_download_url(contact), c.expected) << c.url;
    }
}

// The cached picture counts as fresh only while the file exists and the settings stored beside it
// match the contact. The steps build up that state one after another and then break it by raising
// the version, so their order matters.
TEST(SupportQr, NeedsRefreshWhenTheCacheIsMissingOrStale) {
    TempDir dir;
    store::ClientStore store(dir.path() / "client.db");
    store::SupportContactRecord contact;
    contact.wechat_qr_url = "https://img.example/qr.png";
    contact.config_version = "2";

    EXPECT_TRUE(support_contact_qr_needs_refresh(store, contact, dir.path()));
    // Without an address there is nothing to fetch, so no refresh is wanted even though the cache
    // is missing.
    store::SupportContactRecord without_address = contact;
    without_address.wechat_qr_url.clear();
    EXPECT_FALSE(support_contact_qr_needs_refresh(store, without_address, dir.path()));

    // An ofstream makes no directories, so the folder has to exist before the cache file is
    // written.
    std::filesystem::create_directories(dir.path() / "support");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // check. Its three letters are no picture, and the check still accepts them: it does not
    // validate the content.
    std::ofstream(support_contact_qr_cache_path(dir.path())) << "png";
    store.set_setting("support_wechat_qr_cache_url", contact.wechat_qr_url);
    store.set_setting("support_wechat_qr_cache_version", "2");
    EXPECT_FALSE(support_contact_qr_needs_refresh(store, contact, dir.path()));
    contact.config_version = "3";
    EXPECT_TRUE(support_contact_qr_needs_refresh(store, contact, dir.path()));
}

// A session without an address of its own falls back to the default cloud, and one that has an
// address uses it unchanged.
TEST(Session, ClientsCarryTheSessionIdentity) {
    store::SessionRecord session;
    session.device_id = "device-1";
    session.device_token = "token-1";
    // `auto` copies the configuration, so it stays valid after the temporary client is gone.
    auto config = build_api(session).config();
    EXPECT_EQ(config.base_url, cloud::default_api_base_url());
    EXPECT_EQ(config.device_id, "device-1");
    EXPECT_EQ(config.device_token, "token-1");
    EXPECT_EQ(config.client_version, client_version());
    EXPECT_FALSE(client_version().empty());
    session.base_url = "http://127.0.0.1:1";
    EXPECT_EQ(build_api(session).config().base_url, "http://127.0.0.1:1");
}

// A cloud whose notification wait is held open until the test lets it answer.
class HeldLongPoll {
  public:
    // The port is bound before the thread starts, so base_url() is right as soon as the
    // constructor returns. The handler marks the request as arrived, then blocks until release()
    // supplies the answer.
    HeldLongPoll() {
        server_.set_tcp_nodelay(true);
        server_.Get("/api/client/notifications/wait/",
                    [this](const httplib::Request&, httplib::Response& res) {
                        std::unique_lock lock(mutex_);
                        waiting_ = true;
                        changed_.notify_all();
                        // Waiting gives up the mutex, which lets release() take it. If the answer
                        // was released before the request came, the predicate already holds and
                        // the handler replies at once.
                        changed_.wait(lock, [this] { return released_; });
                        res.set_content(answer_.dump(), "application/json");
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // The release must come first: a handler still waiting would keep the server from finishing
    // and join() from returning. If the test has already released an answer, this call changes
    // nothing.
    ~HeldLongPoll() {
        release(ordered_json::object());
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns false if no request arrives within five seconds, so a round that never calls the
    // cloud fails the test instead of hanging it.
    bool wait_until_waiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return waiting_; });
    }
    // The first answer wins; later calls, such as the destructor's, return early. The answer is
    // set under the same mutex the handler holds when it reads it.
    void release(ordered_json answer) {
        std::lock_guard lock(mutex_);
        if (released_) return;
        answer_ = std::move(answer);
        released_ = true;
        changed_.notify_all();
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    // Shared by the handler and the test thread, which wait for different flags, hence notify_all
    // with a predicate on each wait.
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
    ordered_json answer_;
};

// Changes the state while a request is in flight. The round starts on another thread, the server
// reports its arrival, the filter or stop signal is changed, and only then is the answer released.
// An answer that was asked for under another filter, or for a login that has ended, must leave
// neither a stored request nor a message.
TEST(LongPoll, StoresWhatArrivesUnlessTheReviewFilterChanged) {
    struct Case {
        const char* name;
        bool change_filter;
        bool stop_login;
        bool stored;
    };
    for (const Case& c : {Case{"same filter", false, false, true}, Case{"filter changed", true, false, false},
                          Case{"logged out meanwhile", false, true, false}}) {
        TempDir dir;
        store::ClientStore store(dir.path() / "client.db");
        HeldLongPoll cloud;
        store.save_session(cloud.base_url(), "merchant", "", "device-1", "token-1", "merchant", false);
        // Both subjects are cached because a filter that names an unknown subject reads as no
        // filter, and then setting it to subject-b would change nothing.
        store.sync_subject_cache(records::subjects_from_json(
            ordered_json::array({{{"public_id", "subject-a"}, {"name", "甲公司"}},
                                 {{"public_id", "subject-b"}, {"name", "乙公司"}}})));
        auto queue = std::make_shared<UiQueue>();
        SyncEngine engine(store, queue);
        StopSignal stop;

        auto round = std::async(std::launch::async, [&] { return engine.long_poll_round(stop); });
        ASSERT_TRUE(cloud.wait_until_waiting()) << c.name;
        if (c.change_filter) store.set_setting("review_subject_filter_id", "subject-b");
        if (c.stop_login) stop.request_stop();
        // The request belongs to subject-a, and its numeric id 101 is expected back as the text
        // "101".
        ordered_json request = {{"id", 101},
                                {"buyer", {{"name", "买方甲"}}},
                                {"total_amount", "88.00"},
                                {"invoice_subject", {{"id", "subject-a"}}}};
        cloud.release({{"requests", ordered_json::array({request})}});
        // get() waits for the round to end, so the store and queue are read only after the engine
        // has finished with them. The outcome is `stored` even when the answer was discarded, so
        // it tells that the call went through, not that anything was kept.
        EXPECT_EQ(round.get(), LongPollOutcome::stored) << c.name;

        QueueLog log(*queue);
        if (c.stored) {
            ASSERT_EQ(store.list_requests().size(), 1u) << c.name;
            auto refreshed = log.of<Refreshed>();
            ASSERT_EQ(refreshed.size(), 1u) << c.name;
            ASSERT_EQ(refreshed[0].requests.size(), 1u) << c.name;
            EXPECT_EQ(refreshed[0].requests[0].id, "101") << c.name;
        } else {
            EXPECT_TRUE(store.list_requests().empty()) << c.name;
            EXPECT_TRUE(log.all().empty()) << c.name;
        }
    }
}

// A cached subject's id is returned as it is. The `__all__` marker, an empty setting and the id of
// a subject no longer in the cache all read as empty, so a deleted subject can't leave the list
// filtered by something that doesn't exist.
TEST(SubjectFilter, NamesACachedSubjectOrAll) {
    TempDir dir;
    store::ClientStore store(dir.path() / "client.db");
    store.sync_subject_cache(
        records::subjects_from_json(ordered_json::array({{{"public_id", "subject-a"}, {"name", "甲公司"}}})));
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, std::string>>{
             {"subject-a", "subject-a"}, {"__all__", ""}, {"", ""}, {"deleted-subject", ""}}) {
        store.set_setting("review_subject_filter_id", stored);
        EXPECT_EQ(subject_filter_setting(store, "review_subject_filter_id"), expected) << stored;
    }
}

// The same request is put in the store and in the cloud's answer, so the round finds nothing new.
// It must still post one Refreshed message, with an empty list, rather than stay silent.
TEST(LongPoll, KnownRequestsPostAnEmptyRefresh) {
    TempDir dir;
    store::ClientStore store(dir.path() / "client.db");
    ordered_json request = {{"id", "r-1"}, {"buyer", {{"name", "买方"}}}};
    store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array({request})));
    HeldLongPoll cloud;
    store.save_session(cloud.base_url(), "merchant", "", "device-1", "token-1", "merchant", false);
    auto queue = std::make_shared<UiQueue>();
    SyncEngine engine(store, queue);
    StopSignal stop;
    // Released before the round starts, so the handler never blocks and the round can run on the
    // test's own thread.
    cloud.release({{"requests", ordered_json::array({request})}});
    EXPECT_EQ(engine.long_poll_round(stop), LongPollOutcome::stored);
    QueueLog log(*queue);
    auto refreshed = log.of<Refreshed>();
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_TRUE(refreshed[0].requests.empty());
}

// Either status makes the round return `failed` and post one error: a fixed prefix followed by the
// message from the cloud's JSON body. Only the 401 also marks the session as lost; a 502 leaves
// the login alone.
TEST(LongPoll, ACloudErrorIsReportedAndAsksForThePause) {
    struct Case {
        int status;
        const char* body;
        const char* text;
        bool session_lost;
    };
    const Case cases[] = {
        {502, R"({"message": "网关暂不可用"})", "等待通知异常（会自动重连）: 网关暂不可用", false},
        {401, R"({"message": "设备未登录或登录已失效，请重新登录"})",
         "等待通知异常（会自动重连）: 设备未登录或登录已失效，请重新登录", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TempDir dir;
        store::ClientStore store(dir.path() / "client.db");
        httplib::Server cloud;
        cloud.Get("/api/client/notifications/wait/", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        int port = cloud.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { cloud.listen_after_bind(); });
        store.save_session("http://127.0.0.1:" + std::to_string(port), "m", "", "d", "t", "m", false);
        auto queue = std::make_shared<UiQueue>();
        SyncEngine engine(store, queue);
        StopSignal stop;
        EXPECT_EQ(engine.long_poll_round(stop), LongPollOutcome::failed);
        // Stopped and joined before the first ASSERT, because a failing ASSERT returns from the
        // test and destroying a thread that is still joinable terminates the program.
        cloud.stop();
        serving.join();
        QueueLog log(*queue);
        auto errors = log.of<ErrorText>();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, c.text);
        EXPECT_EQ(errors[0].session_lost, c.session_lost);
    }
}

// A cloud on 127.0.0.1 that answers one GET path with a fixed status and body.
class FixedAnswer {
  public:
    FixedAnswer(const std::string& path, int status, std::string body,
                std::string type = "application/json") {
        server_.set_tcp_nodelay(true);
        // Captures by value, since the handler runs long after the constructor's parameters are
        // gone.
        server_.Get(path, [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FixedAnswer() {
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Missing and null values are treated alike: the remaining count and the size limit become empty
// text, while the pending count becomes "0". Numbers are stored as text, so 1048576 is read back
// as "1048576", and a value that is already text, such as "2048", is kept.
TEST(OfficialEmailQuota, MissingValuesGetTheirDefaults) {
    struct Case {
        std::string answer;
        std::string remaining, pending, max_bytes;
    };
    const std::vector<Case> cases = {
        {R"({"quota": {"remaining_count": 12, "pending_delivery_count": 2, "pdf_max_bytes": 1048576}})", "12",
         "2", "1048576"},
        {R"({"quota": {}})", "", "0", ""},
        {R"({"quota": {"remaining_count": null, "pending_delivery_count": null, "pdf_max_bytes": "2048"}})",
         "", "0", "2048"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        store::ClientStore store(dir.path() / "client.db");
        FixedAnswer cloud("/api/client/official-email/quota/", 200, c.answer);
        store.save_session(cloud.base_url(), "m", "", "d", "t", "m", false);
        store.save_email_config("official", "", "", "", "", true);
        auto queue = std::make_shared<UiQueue>();
        SyncEngine engine(store, queue);
        StopSignal stop;
        engine.sync_official_email_quota(stop);
        // The "unset" fallback tells a setting that was written as empty from one that was never
        // written.
        EXPECT_EQ(store.get_setting("official_email_remaining_count", "unset"), c.remaining) << c.answer;
        EXPECT_EQ(store.get_setting("official_email_pending_delivery_count", "unset"), c.pending) << c.answer;
        EXPECT_EQ(store.get_setting("official_email_pdf_max_bytes", "unset"), c.max_bytes) << c.answer;
        QueueLog log(*queue);
        ASSERT_EQ(log.of<OfficialEmailStatus>().size(), 1u) << c.answer;
    }
}

// Each refused body fails for one reason only. The 404 carries the same bytes as the accepted
// case, and the oversized body begins with them and passes the limit by 33 bytes.
TEST(SupportQr, OnlyAnImageWithinTheSizeLimitIsCached) {
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first one.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\0\0\0\0", 33);
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool cached;
    };
    const std::vector<Case> cases = {
        {"png", 200, png, true},
        {"error page", 404, png, false},
        {"not an image", 200, "<html>moved</html>", false},
        {"too large", 200, png + std::string(SUPPORT_QR_MAX_BYTES, '\0'), false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The HTML page is also served as image/png, so the declared type can't be what decides;
        // the content has to be looked at.
        FixedAnswer host("/qr.png", c.status, c.body, "image/png");
        store::SupportContactRecord contact;
        contact.wechat_qr_url = host.base_url() + "/qr.png";
        contact.config_version = "1";
        auto cached = download_support_contact_qr(contact, dir.path());
        EXPECT_EQ(cached.has_value(), c.cached) << c.name;
        EXPECT_EQ(std::filesystem::exists(support_contact_qr_cache_path(dir.path())), c.cached) << c.name;
        // The name with `.part` added must be gone after success and failure alike, so no partial
        // download stays beside the cache.
        EXPECT_FALSE(std::filesystem::exists(support_contact_qr_cache_path(dir.path()).string() + ".part"))
            << c.name;
    }
}

TEST(SupportQr, OnlyWebAddressesAreFetched) {
    TempDir dir;
    const auto local_png = dir.path() / "local.png";
    std::ofstream(local_png, std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\0\0\0\0", 33);
    for (const std::string& url : std::vector<std::string>{
             "file://" + local_png.string(), "FILE://" + local_png.string(), "ftp://127.0.0.1/qr.png"}) {
        store::SupportContactRecord contact;
        contact.wechat_qr_url = url;
        EXPECT_FALSE(download_support_contact_qr(contact, dir.path())) << url;
        EXPECT_FALSE(std::filesystem::exists(support_contact_qr_cache_path(dir.path()))) << url;
    }
}

}  // namespace
}  // namespace vantora::sync
