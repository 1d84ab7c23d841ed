// The client library against tools/devcloud started as a process.
#include "cloud/merchant_client_api.h"
#include "platform/json_fields.h"
#include "tests/cloud/test_certs.h"
#include "tests/support/devcloud_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace vantora::cloud {
namespace {

using platform::text_of;
using testing::TestCerts;
using vantora::testing::DevcloudProcess;

// What log_in hands to a test: a client that already carries the device identity, next to the id
// the login answered with.
struct Session {
    MerchantClientApi api;
    std::string device_id;
};

// Logs in with a client that has no identity, copies device_id and device_token from the answer
// into the same config, and builds a second client from it. The checks are EXPECT rather than
// ASSERT because a fatal gtest assertion returns void and cannot stand in a function that returns
// a Session.
Session log_in(const std::string& base_url, const std::string& anchors = {}) {
    ClientConfig config;
    config.base_url = base_url;
    config.client_version = "0.2.76";
    config.trust_anchors_file = anchors;
    auto answer = MerchantClientApi(config).login("demo", "demo1234", "E2E 客户端", "uid-e2e", "0.2.76");
    config.device_id = text_of(answer, "device_id");
    config.device_token = text_of(answer, "device_token");
    EXPECT_FALSE(config.device_id.empty());
    EXPECT_FALSE(config.device_token.empty());
    EXPECT_EQ(text_of(platform::object_of(answer, "account"), "username"), "demo");
    // A new client is needed here: the one that logged in was built before the config had an id
    // and a token.
    return {MerchantClientApi(config), config.device_id};
}

// Admin calls go through the same transport: a plain JSON POST without identity.
ordered_json admin_post(const std::string& base_url, const std::string& path, const ordered_json& body) {
    ClientConfig config;
    config.base_url = base_url;
    return MerchantClientApi(config).request_json("POST", path, body);
}

TEST(Devcloud, LoginAndTheSeededPendingRequests) {
    DevcloudProcess devcloud;
    auto session = log_in(devcloud.base_url());
    auto requests = session.api.pending_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].buyer_name, "安徽青禾教育咨询有限公司");
    EXPECT_EQ(session.api.pending_requests("no-such-subject").size(), 0u);

    ClientConfig wrong = session.api.config();
    wrong.device_token = "forged";
    try {
        MerchantClientApi(wrong).fetch_subjects();
        ADD_FAILURE() << "a forged token was accepted";
    } catch (const MerchantClientApiError& error) {
        EXPECT_STREQ(error.what(), "设备未登录或登录已失效，请重新登录");
    }
    try {
        ClientConfig config;
        config.base_url = devcloud.base_url();
        MerchantClientApi(config).login("demo", "wrong", "x", "y", "0.2.76");
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const MerchantClientApiError& error) {
        EXPECT_STREQ(error.what(), "账号或密码错误");
    }
}

// Runs the 13 calls below with two configs, 26 attempts in all, and expects a refusal for both.
// One config has neither id nor token, the other pairs a real device id with a forged token.
TEST(Devcloud, DeviceEndpointsRefuseAMissingOrForgedToken) {
    DevcloudProcess devcloud;
    auto session = log_in(devcloud.base_url());
    ClientConfig missing;
    missing.base_url = devcloud.base_url();
    ClientConfig forged = session.api.config();
    forged.device_token = "forged";
    // Wrapping the calls in std::function lets one loop drive methods with different parameters
    // and results. A new device endpoint is covered by adding one lambda; the results are dropped
    // because the call should throw.
    const std::vector<std::function<void(const MerchantClientApi&)>> calls = {
        [](auto& api) { api.fetch_account_profile(); },
        [](auto& api) {
            api.change_password({{"old_password", "demo1234"}});
        },
        [](auto& api) { api.pending_requests(); },
        [](auto& api) { api.wait_notifications(); },
        [](auto& api) {
            api.approve_request({{"request_id", "req-1"}});
        },
        [](auto& api) { api.pull_tasks(); },
        [](auto& api) { api.task_events(); },
        [](auto& api) { api.post_task_result_report("/api/executor/tasks/task-1/complete/", {}); },
        [](auto& api) { api.fetch_subjects(); },
        [](auto& api) { api.download_qrcode_png("qr-demo-1"); },
        [](auto& api) { api.fetch_email_configs(); },
        [](auto& api) { api.official_email_quota(); },
        [](auto& api) { api.manual_entry_bootstrap(); },
    };
    for (const auto& config : {missing, forged}) {
        for (size_t i = 0; i < calls.size(); ++i) {
            // Adds the index to a failure message, since the lambdas have no names: 3, for
            // example, is wait_notifications. Inserting an entry shifts the numbers after it.
            SCOPED_TRACE(i);
            try {
                // A client per call. An exception of another type is not caught here and ends the
                // whole test, leaving the remaining calls untried.
                calls[i](MerchantClientApi(config));
                ADD_FAILURE() << "accepted without a valid device";
            } catch (const MerchantClientApiError& error) {
                std::string message = error.what();
                // The result report names only the status line.
                EXPECT_TRUE(message.find("设备未登录或登录已失效") != std::string::npos ||
                            message == "HTTP Error 401: Unauthorized")
                    << message;
            }
        }
    }
}

// Two devices share one account under different uids. The second changes the password and keeps
// its own token, while the first must be refused with an error that is_password_changed_error
// recognises, not just with some failure.
TEST(Devcloud, PasswordChangeLogsOutTheOtherDevices) {
    DevcloudProcess devcloud;
    auto first = log_in(devcloud.base_url());
    ClientConfig config;
    config.base_url = devcloud.base_url();
    auto answer = MerchantClientApi(config).login("demo", "demo1234", "另一台", "uid-other", "0.2.76");
    config.device_id = text_of(answer, "device_id");
    config.device_token = text_of(answer, "device_token");
    MerchantClientApi(config).change_password({{"old_password", "demo1234"},
                                               {"new_password", "new-pass-1"},
                                               {"new_password_confirm", "new-pass-1"}});
    // The token issued before the change must still work for the device that made it.
    EXPECT_NO_THROW(MerchantClientApi(config).task_events());
    try {
        first.api.task_events();
        ADD_FAILURE() << "the old device still works";
    } catch (const MerchantClientApiError& error) {
        EXPECT_TRUE(is_password_changed_error(error)) << error.what();
    }
}

TEST(Devcloud, LongPollAnswersWhenARequestArrives) {
    DevcloudProcess devcloud({.arguments = {"--long-poll-seconds", "10"}});
    auto session = log_in(devcloud.base_url());
    auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] { return session.api.wait_notifications(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the poll is held";
    admin_post(devcloud.base_url(), "/__admin/requests",
               {{"buyer", {{"name", "杭州云帆网络科技有限公司"}, {"tax_id", "91330106MA2H4W9E1X"}}},
                {"total_amount", "88.00"}});
    auto fresh = waiting.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].buyer_name, "杭州云帆网络科技有限公司");
}

TEST(Devcloud, RepeatedApprovalGetsTheSameTaskAndEventsFollow) {
    DevcloudProcess devcloud;
    auto session = log_in(devcloud.base_url());
    auto request = ordered_json::parse(session.api.pending_requests().at(0).document);
    ordered_json approval = {{"request_id", text_of(request, "id")},
                             {"buyer_name", "安徽青禾教育咨询有限公司"},
                             {"total_amount", "1280.00"},
                             {"items", request["items"]},
                             {"local_operation_id", "op-e2e-1"},
                             {"attempts", 0}};
    auto first = session.api.approve_request(approval);
    approval["attempts"] = 1;
    auto again = session.api.approve_request(approval);
    std::string task_id = text_of(platform::object_of(first, "task"), "task_id");
    ASSERT_FALSE(task_id.empty());
    EXPECT_EQ(text_of(platform::object_of(again, "task"), "task_id"), task_id);
    EXPECT_EQ(session.api.pending_requests().size(), 1u);

    auto events = session.api.task_events();
    EXPECT_EQ(events.events.size(), 1u);
    std::string cursor = events.latest_event_id;
    auto report = session.api.post_task_result_report(
        "/api/executor/tasks/" + task_id + "/complete/",
        {{"invoice_number", "26342000000000000000"},
         {"local_path", "D:\\fapiao_pdf\\invoice.pdf"},
         {"file_name", "invoice.pdf"},
         {"logs", {{{"level", "info"}, {"message", "开票客户端上报开票成功"}}}}});
    EXPECT_EQ(report.value("ok", false), true);
    auto later = session.api.task_events(cursor);
    ASSERT_EQ(later.events.size(), 1u);
    EXPECT_EQ(later.events[0].status, "success");
    EXPECT_EQ(later.events[0].invoice_number, "26342000000000000000");
}

// Queues one failure on each of two paths and checks the texts the client makes of them, then
// calls both again to see normal answers. The failures are set after log_in, whose own requests
// stay undisturbed.
TEST(Devcloud, InjectedFailuresReachTheClientAsTheirTexts) {
    DevcloudProcess devcloud;
    auto session = log_in(devcloud.base_url());
    admin_post(devcloud.base_url(), "/__admin/failures",
               {{"path", "/api/client/subjects/"},
                {"status", 500},
                {"body", "<html>Server Error (500)</html>"},
                {"content_type", "text/html"}});
    // Status 0 is no HTTP status: it asks for a dropped connection, so the client has no answer to
    // read and must report a network failure.
    admin_post(devcloud.base_url(), "/__admin/failures", {{"path", "/api/client/products/"}, {"status", 0}});
    // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees the exception
    // and fails if none came. The expected text is the client's fixed message, not the HTML body
    // injected above.
    EXPECT_THROW(
        {
            try {
                session.api.fetch_subjects();
            } catch (const MerchantClientApiError& error) {
                EXPECT_STREQ(error.what(), SERVER_INTERNAL_ERROR_MESSAGE);
                throw;
            }
        },
        MerchantClientApiError);
    try {
        session.api.fetch_products();
        ADD_FAILURE() << "the dropped connection went unnoticed";
    } catch (const MerchantClientApiError& error) {
        // rfind with position 0 matches at the very start or not at all, so 0 means the text
        // begins with the prefix. What follows the prefix is left open.
        EXPECT_EQ(std::string(error.what()).rfind(NETWORK_FAILURE_PREFIX, 0), 0u) << error.what();
    }
    // Each failure was injected once.
    EXPECT_EQ(session.api.fetch_subjects().size(), 1u);
    EXPECT_EQ(session.api.fetch_products().size(), 3u);
}

TEST(Devcloud, HostedMailUploadRoundTrip) {
    DevcloudProcess devcloud;
    auto session = log_in(devcloud.base_url());
    auto request = session.api.pending_requests().at(0);
    auto approved = session.api.approve_request({{"request_id", request.id}, {"local_operation_id", "op-m"}});
    std::string task_id = text_of(platform::object_of(approved, "task"), "task_id");
    auto reservation = session.api.official_email_preflight({task_id});
    auto file =
        std::filesystem::temp_directory_path() / ("vantora-e2e-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << "%PDF-1.7 e2e";
    auto upload = session.api.authorize_official_email_upload(
        {{"task_id", task_id},
         {"file_name", "发票.pdf"},
         {"file_size", 12},
         {"sha256", std::string(64, 'a')},
         {"reservation_id", text_of(reservation, "reservation_id")}});
    session.api.upload_file_to_qiniu(text_of(upload, "upload_url"), text_of(upload, "upload_token"),
                                     text_of(upload, "key"), file.string());
    auto done = session.api.complete_official_email_upload(task_id, text_of(upload, "key"));
    EXPECT_EQ(text_of(platform::object_of(done, "quota"), "pending_delivery_count"), "1");
    std::filesystem::remove(file);
}

TEST(Devcloud, ManualEntryRecognitionAndTaskCreation) {
    DevcloudProcess devcloud;
    auto session = log_in(devcloud.base_url());
    auto boot = session.api.manual_entry_bootstrap();
    EXPECT_EQ(platform::array_of(boot, "subjects").size(), 1u);
    auto job = session.api.manual_entry_ai_job_create(
        "公司名称：杭州云帆网络科技有限公司\n税号：91330106MA2H4W9E1X\n邮箱 "
        "invoice@yunfan.net\n金额：88.88元");
    std::string job_id = text_of(job, "job_id");
    ordered_json detail;
    for (int poll = 0; poll < 5 && text_of(platform::object_of(detail, "job"), "status") != "succeeded";
         ++poll)
        detail = session.api.manual_entry_ai_job_detail(job_id);
    auto result = platform::object_of(platform::object_of(detail, "job"), "result");
    EXPECT_EQ(text_of(result, "buyer_name"), "杭州云帆网络科技有限公司");
    EXPECT_EQ(text_of(result, "buyer_tax_id"), "91330106MA2H4W9E1X");
    EXPECT_EQ(text_of(result, "buyer_email"), "invoice@yunfan.net");
    EXPECT_EQ(text_of(result, "total_amount"), "88.88");

    auto buyers = session.api.manual_entry_buyer_search("云帆");
    ASSERT_EQ(buyers.size(), 1u);
    auto created = session.api.manual_entry_task_create(
        {{"invoice_subject_id", "sub-demo-1"},
         {"buyer_name", "杭州云帆网络科技有限公司"},
         {"total_amount", "88.88"},
         {"items", {{{"product_name", "技术服务费"}, {"amount", "88.88"}}}},
         {"source", "client_ai"},
         {"ai_log_id", job_id}});
    std::string task_id = text_of(platform::object_of(created, "task"), "task_id");
    ASSERT_FALSE(task_id.empty());
    auto waiting = session.api.pull_waiting_tasks("sub-demo-1");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].task_id, task_id);
    // A cursor the cloud never issued asks for a reconcile.
    auto events = session.api.task_events("999-0");
    EXPECT_TRUE(events.need_reconcile);
    EXPECT_EQ(session.api.reconcile_tasks({task_id, "task-unknown"}).size(), 1u);
}

// The folder is filled before the server starts with it as --static-dir. Its index.html must come
// back unchanged under /taxsite/, to a client without identity and through download, which returns
// the body as text.
TEST(Devcloud, ServesAStaticFolderUnderItsPrefix) {
    auto dir = std::filesystem::temp_directory_path() / ("vantora-static-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "index.html") << "<html>电子税务局</html>";
    DevcloudProcess devcloud({.arguments = {"--static-dir", dir.string()}});
    ClientConfig config;
    config.base_url = devcloud.base_url();
    EXPECT_EQ(MerchantClientApi(config).download("/taxsite/index.html"), "<html>电子税务局</html>");
    std::filesystem::remove_all(dir);
}

// The server gets its certificate and key as arguments, and the client gets the CA file. log_in
// keeps that file in the config of both its clients, so the login and the later fetch_subjects run
// over HTTPS with the same anchor.
TEST(Devcloud, LoginOverHttpsWithTheTestCa) {
    const auto& certs = TestCerts::get();
    DevcloudProcess devcloud(
        {.arguments = {"--tls-cert", certs.server_cert, "--tls-key", certs.server_key}, .tls = true});
    auto session = log_in(devcloud.base_url(), certs.ca);
    EXPECT_EQ(session.api.fetch_subjects().size(), 1u);
}

}  // namespace
}  // namespace vantora::cloud
