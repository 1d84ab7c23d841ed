// What goes over the wire for every operation: method, exact path and query, body
// bytes and headers.
#include "cloud/merchant_client_api.h"
#include "tests/cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vantora::cloud {
namespace {

using testing::FakeCloud;
using testing::RawServer;
using testing::Tls;

// One operation with the request it has to produce. The expected values are compared as exact
// text, so parameter order, escapes and key order all count.
struct WireCase {
    const char* name;
    std::function<void(const MerchantClientApi&)> call;
    const char* method;
    // Path and query as they appear in the request line, still escaped.
    const char* target;
    const char* body;  // nullptr: no body at all
};

// Insertion order is kept by ordered_json, which makes the serialised body predictable. The amount
// is a string, so its two decimals survive; as a number 1280.00 would be written 1280.0.
const ordered_json REVIEW = {
    {"request_id", "req-1"}, {"buyer_name", "安徽青禾教育咨询有限公司"}, {"total_amount", "1280.00"}};

// Query values use form escaping, unlike identifiers in a path: the space in "主体 1&x" becomes +
// and the ampersand %26, so it cannot start a second parameter. Chinese text is percent-escaped as
// UTF-8 in an address but goes into a JSON body as it is. An empty subject leaves its parameter
// out, while an empty buyer search still sends q=. Without arguments pull_tasks asks for 30 days.
const std::vector<WireCase> WIRE_CASES = {
    {"register",
     [](auto& api) {
         // The caller's record is the whole body, with nothing added; login, by contrast, builds
         // its body from separate arguments.
         api.register_account({{"username", "demo"}, {"password", "p"}});
     },
     "POST", "/api/client/register/", R"({"username":"demo","password":"p"})"},
    {"login", [](auto& api) { api.login("demo", "demo1234", "FRONTDESK 客户端", "uid-7", "0.2.76"); }, "POST",
     "/api/client/login/",
     R"({"username":"demo","password":"demo1234","device_name":"FRONTDESK 客户端","device_uid":"uid-7","version":"0.2.76"})"},
    {"profile", [](auto& api) { api.fetch_account_profile(); }, "GET", "/api/client/account/profile/",
     nullptr},
    {"save profile",
     [](auto& api) {
         api.save_account_profile({{"phone", "13800138000"}, {"email", "a@b.cn"}});
     },
     "POST", "/api/client/account/profile/", R"({"phone":"13800138000","email":"a@b.cn"})"},
    {"change password",
     [](auto& api) {
         // A list holding one pair whose first item is a string becomes an object, not an array of
         // two strings.
         api.change_password({{"old_password", "a"}});
     },
     "POST", "/api/client/account/password/change/", R"({"old_password":"a"})"},
    {"reset request", [](auto& api) { api.request_password_reset_code("a@b.cn"); }, "POST",
     "/api/client/account/password/reset/request/", R"({"email":"a@b.cn"})"},
    {"reset confirm",
     [](auto& api) {
         api.confirm_password_reset_code({{"code", "123456"}});
     },
     "POST", "/api/client/account/password/reset/confirm/", R"({"code":"123456"})"},
    {"latest version", [](auto& api) { api.latest_version(); }, "GET", "/updates/latest.json", nullptr},
    {"pending, all subjects", [](auto& api) { api.pending_requests(); }, "GET",
     "/api/client/requests/pending/", nullptr},
    {"pending, one subject", [](auto& api) { api.pending_requests("主体 1&x"); }, "GET",
     "/api/client/requests/pending/?subject_id=%E4%B8%BB%E4%BD%93+1%26x", nullptr},
    {"wait notifications", [](auto& api) { api.wait_notifications("sub-1"); }, "GET",
     "/api/client/notifications/wait/?subject_id=sub-1", nullptr},
    {"wait notifications, no subject", [](auto& api) { api.wait_notifications(); }, "GET",
     "/api/client/notifications/wait/", nullptr},
    {"save request", [](auto& api) { api.save_request(REVIEW); }, "POST", "/api/client/requests/save/",
     R"({"request_id":"req-1","buyer_name":"安徽青禾教育咨询有限公司","total_amount":"1280.00"})"},
    {"approve request",
     [](auto& api) {
         // The count stays a JSON number, written 2 and not "2", beside string fields.
         api.approve_request({{"request_id", "req-1"}, {"local_operation_id", "op-1"}, {"attempts", 2}});
     },
     "POST", "/api/client/requests/approve/",
     R"({"request_id":"req-1","local_operation_id":"op-1","attempts":2})"},
    {"delete request", [](auto& api) { api.delete_request("req-1"); }, "POST", "/api/client/requests/delete/",
     R"({"request_id":"req-1"})"},
    {"pull tasks", [](auto& api) { api.pull_tasks(); }, "GET", "/api/client/tasks/pull/?days=30", nullptr},
    {"pull tasks of a subject", [](auto& api) { api.pull_tasks(7, "sub-1"); }, "GET",
     "/api/client/tasks/pull/?days=7&subject_id=sub-1", nullptr},
    {"pull waiting", [](auto& api) { api.pull_waiting_tasks(); }, "GET",
     "/api/client/tasks/pull/?status=waiting", nullptr},
    {"pull waiting of a subject", [](auto& api) { api.pull_waiting_tasks("sub-1"); }, "GET",
     "/api/client/tasks/pull/?status=waiting&subject_id=sub-1", nullptr},
    {"task events, no cursor", [](auto& api) { api.task_events(); }, "GET", "/api/client/tasks/events/",
     nullptr},
    {"task events", [](auto& api) { api.task_events("12-0"); }, "GET",
     "/api/client/tasks/events/?last_event_id=12-0", nullptr},
    {"reconcile",
     [](auto& api) {
         api.reconcile_tasks({"task-1", "task-2"});
     },
     "POST", "/api/client/tasks/reconcile/", R"({"task_ids":["task-1","task-2"]})"},
    {"save task",
     [](auto& api) {
         // The first argument goes into the path only; the body carries just the record.
         api.save_task("task-9", {{"note", "备注"}});
     },
     "POST", "/api/client/tasks/task-9/save/", R"({"note":"备注"})"},
    {"subjects", [](auto& api) { api.fetch_subjects(); }, "GET", "/api/client/subjects/", nullptr},
    {"save subject",
     [](auto& api) {
         // A boolean given by the caller is written as true. The update row below shows the same
         // field sent as false when the argument is left out.
         api.save_subject({{"name", "合肥星桥"}, {"bank_info_preset", true}});
     },
     "POST", "/api/client/subjects/save/", R"({"name":"合肥星桥","bank_info_preset":true})"},
    {"update subject", [](auto& api) { api.update_subject("sub-1", "现金", "0"); }, "POST",
     "/api/client/subjects/sub-1/update/",
     R"({"bank_name":"现金","bank_account":"0","bank_info_preset":false})"},
    {"set default subject", [](auto& api) { api.set_default_subject("sub-1"); }, "POST",
     "/api/client/subjects/set-default/", R"({"subject_id":"sub-1"})"},
    {"delete subject", [](auto& api) { api.delete_subject("sub-1"); }, "POST", "/api/client/subjects/delete/",
     R"({"subject_id":"sub-1"})"},
    {"products", [](auto& api) { api.fetch_products(); }, "GET", "/api/client/products/", nullptr},
    {"save product",
     [](auto& api) {
         api.save_product({{"name", "技术服务费"}});
     },
     "POST", "/api/client/products/save/", R"({"name":"技术服务费"})"},
    {"delete product", [](auto& api) { api.delete_product("prod-1"); }, "POST",
     "/api/client/products/delete/", R"({"product_id":"prod-1"})"},
    {"qrcodes", [](auto& api) { api.fetch_qrcodes(); }, "GET", "/api/client/qrcodes/", nullptr},
    {"save qrcode",
     [](auto& api) {
         api.save_qrcode({{"name", "前台"}});
     },
     "POST", "/api/client/qrcodes/save/", R"({"name":"前台"})"},
    {"delete qrcode", [](auto& api) { api.delete_qrcode("qr-1"); }, "POST", "/api/client/qrcodes/delete/",
     R"({"qrcode_id":"qr-1"})"},
    {"download qrcode", [](auto& api) { api.download_qrcode_png("qr-1"); }, "GET",
     "/api/client/qrcodes/qr-1/download/", nullptr},
    {"tax regions", [](auto& api) { api.fetch_tax_regions(); }, "GET", "/api/client/tax-regions/", nullptr},
    {"announcements", [](auto& api) { api.fetch_sidebar_announcements(); }, "GET",
     "/api/client/sidebar-announcements/", nullptr},
    {"support contact", [](auto& api) { api.fetch_support_contact(); }, "GET", "/api/client/support-contact/",
     nullptr},
    {"email configs", [](auto& api) { api.fetch_email_configs(); }, "GET", "/api/client/email-config/",
     nullptr},
    {"save email config",
     [](auto& api) {
         // Same address as the read above, told apart by the method; the port goes out as a
         // number.
         api.save_email_config({{"provider", "qq"}, {"smtp_port", 465}});
     },
     "POST", "/api/client/email-config/", R"({"provider":"qq","smtp_port":465})"},
    {"quota", [](auto& api) { api.official_email_quota(); }, "GET", "/api/client/official-email/quota/",
     nullptr},
    {"preflight", [](auto& api) { api.official_email_preflight({"task-1"}); }, "POST",
     "/api/client/official-email/preflight/", R"({"task_ids":["task-1"]})"},
    {"authorize upload",
     [](auto& api) {
         api.authorize_official_email_upload({{"task_id", "task-1"}, {"file_size", 2048}});
     },
     "POST", "/api/client/official-email/uploads/authorize/", R"({"task_id":"task-1","file_size":2048})"},
    {"complete upload", [](auto& api) { api.complete_official_email_upload("task-1", "k/1.pdf"); }, "POST",
     "/api/client/official-email/uploads/complete/", R"({"task_id":"task-1","key":"k/1.pdf"})"},
    {"prepare resend",
     [](auto& api) {
         api.prepare_official_email_resend({{"delivery_type", "resend_original"}});
     },
     "POST", "/api/client/official-email/resend/prepare/", R"({"delivery_type":"resend_original"})"},
    {"authorize resend upload",
     [](auto& api) {
         api.authorize_official_email_resend_upload({{"task_id", "task-1"}});
     },
     "POST", "/api/client/official-email/resend/uploads/authorize/", R"({"task_id":"task-1"})"},
    {"complete resend upload",
     [](auto& api) {
         // Completing a resend takes a ready record, where completing the first upload takes the
         // task id and key as separate arguments.
         api.complete_official_email_resend_upload({{"key", "k"}});
     },
     "POST", "/api/client/official-email/resend/uploads/complete/", R"({"key":"k"})"},
    {"manual bootstrap", [](auto& api) { api.manual_entry_bootstrap(); }, "GET",
     "/api/client/manual-entry/bootstrap/", nullptr},
    {"buyer search", [](auto& api) { api.manual_entry_buyer_search("青禾 教育"); }, "GET",
     "/api/client/manual-entry/buyers/search/?q=%E9%9D%92%E7%A6%BE+%E6%95%99%E8%82%B2", nullptr},
    {"buyer search, empty text", [](auto& api) { api.manual_entry_buyer_search(""); }, "GET",
     "/api/client/manual-entry/buyers/search/?q=", nullptr},
    {"ai job", [](auto& api) { api.manual_entry_ai_job_create("税号 9134"); }, "POST",
     "/api/client/manual-entry/ai/jobs/", R"({"raw_text":"税号 9134"})"},
    {"ai job detail", [](auto& api) { api.manual_entry_ai_job_detail("job-3"); }, "GET",
     "/api/client/manual-entry/ai/jobs/job-3/", nullptr},
    {"manual task",
     [](auto& api) {
         api.manual_entry_task_create({{"source", "client_manual"}});
     },
     "POST", "/api/client/manual-entry/tasks/create/", R"({"source":"client_manual"})"},
    {"task success report",
     [](auto& api) {
         // Here the caller supplies the path, so the client adds only the base address in front.
         api.post_task_result_report("/api/executor/tasks/task-1/complete/", {{"invoice_number", "2634"}});
     },
     "POST", "/api/executor/tasks/task-1/complete/", R"({"invoice_number":"2634"})"},
};

TEST(MerchantClientApiWire, EveryOperationSendsItsMethodAddressAndBody) {
    FakeCloud cloud;
    // Trailing slashes of the base URL never double the one before the path.
    ClientConfig config = cloud.config();
    // With these three slashes kept, "/api/..." would arrive as "////api/..." and every target
    // below would differ.
    config.base_url += "///";
    MerchantClientApi api(config);
    for (const auto& c : WIRE_CASES) {
        SCOPED_TRACE(c.name);
        size_t before = cloud.received().size();
        c.call(api);
        // Exactly one request per operation, so a silent retry is caught. The check has to stop
        // the test, because last() would otherwise show the previous case's request.
        ASSERT_EQ(cloud.received().size(), before + 1);
        auto sent = cloud.last();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, c.target);
        if (c.body) {
            EXPECT_EQ(sent.body, c.body);
        } else {
            EXPECT_TRUE(sent.body.empty());
            // A length header may be missing or 0; any other value would announce a body that is
            // not there.
            EXPECT_FALSE(sent.has("Content-Length") && sent.header("Content-Length") != "0");
        }
    }
}

TEST(MerchantClientApiWire, KeyedAnswersFallBackToTheirDefaults) {
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    struct Case {
        const char* answer;
        std::function<ordered_json()> call;
        ordered_json expected;
    };
    const std::vector<Case> cases = {
        {R"({"requests":[{"id":1}]})", [&] { return ordered_json(api.pending_requests().at(0).document); },
         R"({"id":1})"},
        {R"({})", [&] { return ordered_json(api.pending_requests().size()); }, 0},
        {R"({"requests":null})", [&] { return ordered_json(api.wait_notifications().size()); }, 0},
        {R"({"tasks":"oops"})", [&] { return ordered_json(api.pull_tasks().size()); }, 0},
        {R"({})", [&] { return api.fetch_account_profile(); }, ordered_json::object()},
        {R"({"contact":{"qq":"1"}})", [&] { return ordered_json(api.fetch_support_contact().qq); }, "1"},
        {R"({"upload":{"key":"k"}})", [&] { return api.authorize_official_email_upload({}); },
         ordered_json{{"key", "k"}}},
        {R"({"ok":true,"task":{"task_id":"t"}})", [&] { return api.approve_request({}); },
         ordered_json::parse(R"({"ok":true,"task":{"task_id":"t"}})")},
        {R"([1,2])", [&] { return ordered_json(api.task_events().events.size()); }, 0},
        {R"([1,2])", [&] { return ordered_json(api.fetch_subjects().size()); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        cloud.answer(200, c.answer);
        EXPECT_EQ(c.call(), c.expected);
    }
}

// One flag covers both device headers, because they are expected together or not at all; the
// version has its own.
struct HeaderCase {
    const char* name;
    std::string device_id, token, version;
    bool device_sent, version_sent;
};

TEST(MerchantClientApiWire, IdentityHeadersFollowTheConfiguration) {
    FakeCloud cloud;
    // Half an identity is not sent: an identifier without its token, or the reverse, leaves out
    // both headers, while the version still goes out.
    const std::vector<HeaderCase> cases = {
        {"full identity", "dev-1", "tok-1", "0.2.76", true, true},
        {"identifier without token", "dev-1", "", "0.2.76", false, true},
        {"token without identifier", "", "tok-1", "0.2.76", false, true},
        {"no version", "dev-1", "tok-1", "", true, false},
        {"nothing", "", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MerchantClientApi api(cloud.config(c.device_id, c.token, c.version));
        // Checks presence first and values only where a header is expected, since an absent header
        // has no value to compare.
        auto check_identity = [&](const testing::Received& sent) {
            EXPECT_EQ(sent.has("X-Device-ID"), c.device_sent);
            EXPECT_EQ(sent.has("X-Device-Token"), c.device_sent);
            if (c.device_sent) {
                EXPECT_EQ(sent.header("X-Device-ID"), c.device_id);
                EXPECT_EQ(sent.header("X-Device-Token"), c.token);
            }
            EXPECT_EQ(sent.has("X-Client-Version"), c.version_sent);
            if (c.version_sent) {
                EXPECT_EQ(sent.header("X-Client-Version"), c.version);
            }
        };
        api.fetch_subjects();
        EXPECT_EQ(cloud.last().header("Content-Type"), "application/json") << "a GET carries it too";
        check_identity(cloud.last());
        // A POST and a download follow the GET, so three ways of sending are held to the same
        // identity rule.
        api.delete_request("req-1");
        EXPECT_EQ(cloud.last().header("Content-Type"), "application/json");
        check_identity(cloud.last());
        api.download_qrcode_png("qr-1");
        EXPECT_FALSE(cloud.last().has("Content-Type")) << "a download sends no content type";
        check_identity(cloud.last());

        // The result reports send both device headers even when they are empty (the
        // raw server shows them: the httplib parser drops empty header values).
        RawServer raw(testing::http_reply(R"({"ok":true})"));
        ClientConfig report_config = cloud.config(c.device_id, c.token, c.version);
        report_config.base_url = raw.base_url();
        MerchantClientApi(report_config)
            .post_task_result_report("/api/executor/tasks/t/fail/", {{"need_manual", false}});
        std::string request = raw.request();
        // Builds a whole header line with its line breaks, so a match cannot be part of a longer
        // name or value. With dev-1 it gives "X-Device-ID: dev-1", and with an empty value
        // "X-Device-ID:" with no space after the colon.
        auto line = [](const std::string& name, const std::string& value) {
            return "\r\n" + name + ":" + (value.empty() ? "" : " " + value) + "\r\n";
        };
        // The row's flags are not consulted here: a report without a token still has to carry the
        // empty header.
        EXPECT_NE(request.find(line("X-Device-ID", c.device_id)), std::string::npos) << request;
        EXPECT_NE(request.find(line("X-Device-Token", c.token)), std::string::npos) << request;
        EXPECT_NE(request.find(line("Content-Type", "application/json")), std::string::npos) << request;
    }
}

TEST(MerchantClientApiWire, DownloadReturnsTheBytesAsSent) {
    FakeCloud cloud;
    // The length is given because the zero bytes would end the literal early: 8 signature bytes, 4
    // for the length field and 4 letters make 16. The zeros and line breaks also show that nothing
    // is converted as text.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    cloud.answer(200, png, "image/png");
    EXPECT_EQ(MerchantClientApi(cloud.config()).download_qrcode_png("qr-1"), png);
}

std::filesystem::path write_temp_file(const std::string& name, const std::string& content) {
    // Being static, the directory outlives each call, so a returned path stays usable; a second
    // file of the same name replaces the first.
    static const vantora::testing::TempDir dir;
    // The cast keeps the name as UTF-8; a plain string would be read in the system's own encoding,
    // which on Windows need not be UTF-8.
    auto path = dir.path() / std::filesystem::path(
                                 std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The way back from write_temp_file: the upload is given its path as UTF-8 text, which
// path.string() does not promise on Windows.
std::string utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(MerchantClientApiUpload, SendsTheExactMultipartLayout) {
    const std::string pdf("%PDF-1.7\r\n\0\xff binary\r\n--not-a-boundary\r\n%%EOF\0", 45);
    struct Case {
        std::string file_name;
        std::string expected_name;
        std::string content_type;
    };
    const std::vector<Case> cases = {
        {"发票_安徽青禾教育咨询有限公司.pdf", "发票_安徽青禾教育咨询有限公司.pdf", "application/pdf"},
        {"qr.PNG", "qr.PNG", "image/png"},
        {"archive.unknownext", "archive.unknownext", "application/pdf"},
#ifndef _WIN32  // Windows refuses a quote in a file name
        // A quote or line break must not end the header and smuggle in form fields.
        {"a\"b.pdf", "a%22b.pdf", "application/pdf"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        RawServer storage(testing::http_reply(R"({"key":"k","hash":"h1"})"));
        auto file = write_temp_file(c.file_name, pdf);
        ClientConfig config;
        config.base_url = "http://unused.invalid";
        config.device_id = "dev-1";
        config.device_token = "tok-1";
        config.client_version = "0.2.76";
        auto answer = MerchantClientApi(config).upload_file_to_qiniu(
            storage.base_url() + "/upload", "上传令牌", "official/task-1/a.pdf", utf8(file));
        EXPECT_EQ(answer, (ordered_json{{"key", "k"}, {"hash", "h1"}}));

        std::string raw = storage.request();
        auto marker = raw.find("Content-Type: multipart/form-data; boundary=");
        ASSERT_NE(marker, std::string::npos);
        std::string boundary = raw.substr(marker + 44, raw.find("\r\n", marker) - marker - 44);
        ASSERT_EQ(boundary.size(), 11u + 32u);
        EXPECT_EQ(boundary.substr(0, 11), "----Vantora");
        EXPECT_EQ(boundary[11 + 12], '4') << "a version-4 UUID";
        EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 11), std::string::npos);
        EXPECT_EQ(raw.find("X-Device-ID"), std::string::npos);
        EXPECT_EQ(raw.find("X-Client-Version"), std::string::npos);
        EXPECT_EQ(raw.find("application/json"), std::string::npos);
        EXPECT_EQ(raw.rfind("POST /upload HTTP/1.1\r\n", 0), 0u);

        std::string expected =
            "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"token\"\r\n\r\n" +
            "上传令牌\r\n" + "--" + boundary + "\r\n" +
            "Content-Disposition: form-data; name=\"key\"\r\n\r\n" + "official/task-1/a.pdf\r\n" + "--" +
            boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            c.expected_name + "\"\r\n" + "Content-Type: " + c.content_type + "\r\n\r\n" + pdf + "\r\n" +
            "--" + boundary + "--\r\n";
        EXPECT_EQ(storage.body(), expected);
        std::filesystem::remove(file);
    }
}

// Unlike the JSON calls, where an empty body is an error, an upload answered with nothing counts
// as done and gives an empty object. An address with only a slash for its path is accepted as
// well.
TEST(MerchantClientApiUpload, EmptyAnswerIsAnEmptyRecord) {
    RawServer storage(testing::http_reply(""));
    auto file = write_temp_file("empty-answer.pdf", "%PDF");
    ClientConfig config;
    config.base_url = "http://unused.invalid";
    auto answer =
        MerchantClientApi(config).upload_file_to_qiniu(storage.base_url() + "/", "t", "k", utf8(file));
    EXPECT_EQ(answer, ordered_json::object());
}

}  // namespace
}  // namespace vantora::cloud
