// Every way a call fails, and the text the operator gets for it.
#include "cloud/http_transport.h"
#include "cloud/merchant_client_api.h"
#include "tests/cloud/fake_cloud.h"
#include "tests/support/trickling_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace vantora::cloud {
namespace {

using testing::FakeCloud;
using testing::RawServer;
using testing::Tls;
using Clock = std::chrono::steady_clock;

// A call that does not throw fails the test here, so callers need not check for an empty text to
// notice it.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const MerchantClientApiError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no MerchantClientApiError";
    return {};
}

// What one failed call looks like from outside: the exception's text, its kind, the operator's
// text and whether the refusal is final. `kind` stays empty when nothing was thrown, so comparing
// it with an expected kind fails as well.
struct Failure {
    std::string text;
    std::optional<CloudFailure> kind;
    std::string visible;
    bool final = false;
};

Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const MerchantClientApiError& error) {
        return {error.what(), error.kind(), client_visible_api_error_message(error), is_final_refusal(error)};
    }
    ADD_FAILURE() << "no MerchantClientApiError";
    return {};
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A port that was free a moment ago and has nobody listening now.
int closed_port() {
    // The probe is destroyed on return, which gives up the port. Nothing reserves it afterwards,
    // so callers should use the number soon.
    RawServer probe(testing::http_reply(""));
    auto url = probe.base_url();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// What callers switch on, decided where the failure is raised, and what the operator reads.
TEST(MerchantClientApiErrors, EachFailureHasAKindAndTheOperatorsText) {
    using K = CloudFailure;
    // This text stands for a changed password even without the code field: one row below sends it
    // as the message alone and still expects password_changed.
    const std::string changed = "账号密码已修改，请重新登录。";
    struct Answer {
        const char* name;
        int status;
        std::string body;
        K kind;
        std::string visible;
        bool final;
    };
    // The status alone does not decide the kind. A 403 with the password_changed code is
    // password_changed even though its message speaks of something else, and that message is still
    // what the operator sees. Of these rows only the 404 is final; 429 counts as a server failure
    // that may pass. For 408 and 504 the body is dropped in favour of the common no-response text.
    // A 200 can fail too, when its body is malformed, lacks a subject's public_id or is one byte
    // over the cap.
    const std::vector<Answer> answers = {
        {"login lost", 401, R"({"message":"设备未登录或登录已失效，请重新登录"})", K::session_lost,
         "设备未登录或登录已失效，请重新登录", false},
        {"password changed, 401", 401, R"({"code":"password_changed","message":")" + changed + R"("})",
         K::password_changed, changed, false},
        {"password changed, 403", 403, R"({"code":"password_changed","message":"设备已停用"})",
         K::password_changed, "设备已停用", false},
        {"password changed in the message only", 403, R"({"message":")" + changed + R"("})",
         K::password_changed, changed, false},
        {"not found", 404, R"({"message":"无此申请"})", K::refused, "无此申请", true},
        {"too many requests", 429, R"({"message":"请求过于频繁"})", K::server, "请求过于频繁", false},
        {"request time-out", 408, R"({"message":"请求超时"})", K::timed_out, SERVER_NO_RESPONSE_MESSAGE,
         false},
        {"gateway time-out", 504, "<html><body>504 Gateway Time-out</body></html>", K::timed_out,
         SERVER_NO_RESPONSE_MESSAGE, false},
        {"server error page", 500, "<html><body>Server Error (500)</body></html>", K::server,
         SERVER_INTERNAL_ERROR_MESSAGE, false},
        {"bad JSON", 200, R"({"truncated":)", K::bad_answer, "服务器返回的数据格式不正确，请稍后重试", false},
        {"a list the client cannot take", 200, R"({"subjects":[{"name":"无编号"}]})", K::bad_answer,
         "开票主体缺少 public_id，本次主体同步未保存", false},
        {"oversize", 200, std::string(MAX_JSON_BODY_BYTES + 1, 'x'), K::too_large,
         "服务器返回的数据过大（超过 16 MB），已停止接收", false},
    };
    // One client serves all the rows, so a failure must not leave state behind that changes how
    // the next answer is read.
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    for (const auto& c : answers) {
        SCOPED_TRACE(c.name);
        cloud.answer(c.status, c.body);
        const Failure failure = failure_of([&] { api.fetch_subjects(); });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.visible, c.visible);
        EXPECT_EQ(failure.final, c.final);
    }

    FakeCloud hanging;
    hanging.hang();
    std::stop_source stopped;
    // Stopped before any call is made, so the cancelled row needs no second thread and no timing.
    stopped.request_stop();
    struct NoAnswer {
        const char* name;
        ClientConfig config;
        K kind;
    };
    // Takes the configuration by value and returns the changed copy, so a row can alter one field
    // without touching the server's own configuration.
    const auto with = [](ClientConfig config, const std::function<void(ClientConfig&)>& change) {
        change(config);
        return config;
    };
    const std::vector<NoAnswer> no_answers = {
        {"connection refused",
         with({}, [](ClientConfig& c) { c.base_url = "http://127.0.0.1:" + std::to_string(closed_port()); }),
         K::network},
        {"time-out", with(hanging.config(), [](ClientConfig& c) { c.timeout = 1; }), K::timed_out},
        {"cancelled", with(cloud.config(), [&](ClientConfig& c) { c.stop = stopped.get_token(); }),
         K::cancelled},
    };
    for (const auto& c : no_answers) {
        SCOPED_TRACE(c.name);
        // The rows differ in their configuration, so each one builds its own client.
        const Failure failure = failure_of([&] { MerchantClientApi(c.config).fetch_subjects(); });
        EXPECT_EQ(failure.kind, c.kind);
        // The exception's text keeps the prefix and the detail, while the operator's text is the
        // same for all three kinds, the cancelled call included.
        EXPECT_TRUE(starts_with(failure.text, NETWORK_FAILURE_PREFIX)) << failure.text;
        EXPECT_EQ(failure.visible, SERVER_NO_RESPONSE_MESSAGE);
        EXPECT_FALSE(failure.final);
    }
}

TEST(MerchantClientApiErrors, HttpErrorStatusesGiveTheCloudsMessage) {
    struct Case {
        int status;
        const char* content_type;
        std::string body;
        std::string expected;
    };
    // The same kind of page is treated differently by status: the 500 page is replaced by the
    // general server text, while the 404 page comes through unchanged.
    const std::string html500 =
        "<html><head><title>Server Error (500)</title></head><body>Server Error (500)</body></html>";
    const std::string html404 = "<html><body><h1>Not Found</h1></body></html>";
    // The rows fix an order: a non-empty message, then error, then the raw body. So
    // {"message":"","error":"bad_request"} gives bad_request, and an object with neither field, or
    // an array, is quoted whole. HTML is recognised in capitals too, as the 502 row shows. An
    // empty body gives an empty text, and a byte that is not valid UTF-8 becomes U+FFFD, so the
    // text remains valid UTF-8.
    const std::vector<Case> cases = {
        {400, "application/json", R"({"message":"账号或密码错误","error":"ignored"})", "账号或密码错误"},
        {400, "application/json", R"({"message":"","error":"bad_request"})", "bad_request"},
        {400, "application/json", R"({"detail":"x"})", R"({"detail":"x"})"},
        {400, "text/plain", "请求参数错误", "请求参数错误"},
        {401, "application/json", R"({"message":"账号密码已修改，请重新登录。","code":"password_changed"})",
         "账号密码已修改，请重新登录。"},
        {404, "text/html", html404, html404},
        {500, "text/html", html500, SERVER_INTERNAL_ERROR_MESSAGE},
        {502, "text/html", "<HTML><BODY>Bad Gateway</BODY></HTML>", SERVER_INTERNAL_ERROR_MESSAGE},
        {500, "application/json", R"({"message":"数据库繁忙"})", "数据库繁忙"},
        {503, "text/plain", "", ""},
        {400, "text/plain", std::string("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
        {400, "application/json", R"(["not","an","object"])", R"(["not","an","object"])"},
    };
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        cloud.answer(c.status, c.body, c.content_type);
        EXPECT_EQ(error_of([&] { api.fetch_subjects(); }), c.expected);
        // A deletion must report the same text as a fetch, so the rule is not tied to one
        // operation.
        EXPECT_EQ(error_of([&] { api.delete_request("req-1"); }), c.expected);
    }
}

TEST(MerchantClientApiErrors, OtherOperationsNameTheStatus) {
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    cloud.answer(404, R"({"message":"二维码不存在"})");
    // A download puts the status before the body and quotes the JSON as it came, without taking
    // the message out of it.
    EXPECT_EQ(error_of([&] { api.download_qrcode_png("qr-9"); }), R"(HTTP 404: {"message":"二维码不存在"})");
    // The result report names the status line and does not read the body.
    cloud.answer(500, R"({"message":"hidden"})");
    EXPECT_EQ(error_of([&] { api.post_task_result_report("/api/executor/tasks/t/complete/", {}); }),
              "HTTP Error 500: Internal Server Error");
}

TEST(MerchantClientApiErrors, SuccessThatIsNotJsonIsAnApiError) {
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    // An empty body under status 200 is a format error too, not an empty list of subjects.
    for (const std::string body : {"<html>maintenance</html>", "", "{\"truncated\":"}) {
        SCOPED_TRACE(body);
        cloud.answer(200, body, "text/html");
        EXPECT_EQ(error_of([&] { api.fetch_subjects(); }), "服务器返回的数据格式不正确，请稍后重试");
    }
}

// The text after the prefix is the operator's: plain Chinese naming the server, never libcurl's
// English (which goes to the diagnostic log).
TEST(MerchantClientApiErrors, TransportFailuresAreNetworkFailuresInPlainChinese) {
    RawServer dropping("");  // answers every request with a reset
    FakeCloud hanging;
    hanging.hang();
    // The number is kept because the address and the expected text must name the same port.
    const int closed = closed_port();
    const std::string hanging_port = hanging.base_url().substr(hanging.base_url().rfind(':') + 1);
    const std::string dropping_port = dropping.base_url().substr(dropping.base_url().rfind(':') + 1);
    struct Case {
        const char* name;
        std::string base_url;
        long timeout;
        std::vector<std::string> expected;  // the text after the prefix, one of these
    };
    const std::vector<Case> cases = {
        {"refused",
         "http://127.0.0.1:" + std::to_string(closed),
         5,
         {"无法连接到服务器（127.0.0.1:" + std::to_string(closed) + "）"}},
        // Whether the reset reaches the reader as a failed read or as an empty answer depends on
        // the system's timing; both are plain texts.
        {"reset",
         dropping.base_url(),
         5,
         {"接收服务器数据失败，连接已断开（127.0.0.1:" + dropping_port + "）",
          "服务器关闭了连接，没有返回数据（127.0.0.1:" + dropping_port + "）"}},
        {"no answer within the time-out",
         hanging.base_url(),
         1,
         {"连接超时（127.0.0.1:" + hanging_port + "），1 秒内没有收到数据"}},
        // A resolver that cannot reach its server answers nothing: the time-out text then.
        {"unknown host",
         "http://host.invalid",
         5,
         {"无法解析服务器地址 host.invalid", "连接超时（host.invalid:80）"}},
    };
    // Compares whole texts, prefix included, so any extra wording from the transport library fails
    // the test.
    const auto one_of = [](const std::string& message, const std::vector<std::string>& texts) {
        for (const auto& text : texts)
            if (message == NETWORK_FAILURE_PREFIX + text) return true;
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfig config;
        config.base_url = c.base_url;
        config.timeout = c.timeout;
        // Only the first call is timed. The row with a 1 s time-out must therefore end within 16
        // s, and the others within 20 s.
        auto started = Clock::now();
        const Failure failure = failure_of([&] { MerchantClientApi(config).fetch_subjects(); });
        std::string message = failure.text;
        EXPECT_TRUE(one_of(message, c.expected)) << message;
        EXPECT_EQ(failure.visible, SERVER_NO_RESPONSE_MESSAGE);
        EXPECT_LT(Clock::now() - started,
                  std::chrono::seconds(c.timeout + 15));  // slack for a loaded machine
        // A download that fails below HTTP carries the same prefix and text as a JSON call, unlike
        // its HTTP errors, which name the status.
        message = error_of([&] { MerchantClientApi(config).download_qrcode_png("qr-1"); });
        EXPECT_TRUE(one_of(message, c.expected)) << message;
    }
}

// A server that sends a byte every 2 s never lets a 3 s silence pass: the call still ends, at its
// overall limit, with the time-out text. A download's limit grows with the size it may bring.
TEST(MerchantClientApiErrors, ATricklingAnswerEndsAtTheOverallLimit) {
    vantora::testing::TricklingServer trickling;
    // Without the limit the calls would run for ever; the test stops them and fails instead.
    std::stop_source give_up;
    // Part of the expected texts, which name host and port but not the scheme.
    const std::string server = "127.0.0.1:" + std::to_string(trickling.port());
    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string expected;
        int seconds;  // the overall limit
    };
    // Both calls tolerate 3 s of silence, yet the JSON call must end after 6 s and the download
    // after 8 s. These texts speak of data not fully received, which sets them apart from the
    // silence time-out, where no data came at all.
    const std::vector<Case> cases = {
        {"JSON call",
         [&] {
             ClientConfig config;
             config.base_url = trickling.base_url();
             config.timeout = 3;
             config.stop = give_up.get_token();
             // The check runs on the worker's thread; the text goes back through the future and is
             // compared on the test's thread.
             const Failure failure = failure_of([&] { MerchantClientApi(config).fetch_subjects(); });
             EXPECT_EQ(failure.kind, CloudFailure::timed_out);
             return failure.text;
         },
         std::string(NETWORK_FAILURE_PREFIX) + "连接超时（" + server + "），6 秒内没有收完数据", 6},
        {"download of at most 20000 bytes",
         [&] {
             HttpRequest request;
             request.url = trickling.base_url() + "/files/a.bin";
             request.timeout_seconds = 3;
             request.download_size_limit = 20000;
             request.stop = give_up.get_token();
             request.on_body = [](std::string_view) { return true; };
             // This row calls the transport directly, below the client class. The error is
             // therefore HttpTransportError with its own kind, and the expected text has no
             // network prefix.
             try {
                 perform_http_request(request);
             } catch (const HttpTransportError& error) {
                 EXPECT_EQ(error.kind(), TransportFailure::timed_out);
                 // The explicit string gives both return statements the same type, which the
                 // lambda's deduced return type requires.
                 return std::string(error.what());
             }
             return std::string("(no error)");
         },
         "连接超时（" + server + "），8 秒内没有收完数据", 8},
    };
    // Separate threads let the two waits overlap, so the test takes about 8 s instead of 14 s. The
    // async policy matters: a deferred call would not start by itself, and wait_for would not
    // report it ready. Each task refers to its row, so `cases` must outlive the futures; it is
    // declared first and therefore destroyed last.
    std::vector<std::future<std::pair<std::string, Clock::duration>>> running;
    for (const auto& c : cases)
        running.push_back(std::async(std::launch::async, [&c] {
            // Measured inside the task, so the time spent waiting for the other row does not
            // count.
            const auto started = Clock::now();
            std::string message = c.call();
            return std::make_pair(message, Clock::now() - started);
        }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The first row is given 6 + 10 = 16 s, by which time the second should long be done. The
        // stop source is shared, so giving up ends both calls; without it the get() below would
        // block on a call that never returns.
        if (running[i].wait_for(std::chrono::seconds(cases[i].seconds + 10)) != std::future_status::ready) {
            ADD_FAILURE() << "still running";
            give_up.request_stop();
        }
        const auto [message, elapsed] = running[i].get();
        EXPECT_EQ(message, cases[i].expected);
        // The lower bound shows that the call was not cut off early, for example after the 3 s
        // meant for silence.
        EXPECT_GE(elapsed, std::chrono::seconds(cases[i].seconds));
        EXPECT_LT(elapsed, std::chrono::seconds(cases[i].seconds + 5));  // slack for a loaded machine
    }
}

TEST(MerchantClientApiErrors, UploadFailuresHaveTheirOwnTexts) {
    auto file = std::filesystem::temp_directory_path() /
                ("vantora-upload-error-" + std::to_string(::getpid()) + ".pdf");
    // The file must exist and be closed before the first upload, or the calls would fail on
    // reading it and not on the server.
    std::ofstream(file) << "%PDF";
    ClientConfig config;
    // An address that never resolves: the uploads must use the one passed to the call.
    config.base_url = "http://unused.invalid";
    MerchantClientApi api(config);

    RawServer refusing(testing::http_reply(R"({"error":"expired token"})", "401 Unauthorized"));
    // The storage's answer is quoted whole after the status; its error field is not taken out as
    // it would be for the cloud's own calls.
    EXPECT_EQ(error_of([&] { api.upload_file_to_qiniu(refusing.base_url(), "t", "k", file.string()); }),
              R"(七牛上传失败 HTTP 401: {"error":"expired token"})");

    std::string message = error_of([&] {
        api.upload_file_to_qiniu("http://127.0.0.1:" + std::to_string(closed_port()), "t", "k",
                                 file.string());
    });
    // Only the beginning is compared, since the port changes from run to run. The prefix differs
    // from that of the cloud's calls, so the operator can tell which transfer failed.
    EXPECT_TRUE(starts_with(message, "七牛上传网络失败: ")) << message;

    // The server is the one that answered above, so the failure can only come from the missing
    // file. The name with Chinese characters also takes the text through a non-ASCII path.
    message =
        error_of([&] { api.upload_file_to_qiniu(refusing.base_url(), "t", "k", "/nonexistent/发票.pdf"); });
    EXPECT_TRUE(starts_with(message, "无法读取上传文件: ")) << message;
    std::filesystem::remove(file);
}

TEST(MerchantClientApiTls, VerifiesTheCertificateAndTheHostName) {
    struct Case {
        const char* name;
        Tls server;
        bool trust_test_ca;
        bool accepted;
    };
    // Each refused row changes one thing from the accepted one: the signer, the host name or the
    // trusted bundle. A client that skipped any one of these checks would therefore fail exactly
    // one row.
    const std::vector<Case> cases = {
        {"test CA trusted", Tls::trusted, true, true},
        {"signed by an unknown CA", Tls::unknown_ca, true, false},
        {"issued for another host", Tls::other_host, true, false},
        // The shipped bundle does not hold the test CA: no silent fallback to "accept".
        {"shipped bundle only", Tls::trusted, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCloud cloud(c.server);
        // One body serves both accepted calls: the JSON call reads one subject from it, and the
        // download returns the same bytes unread.
        cloud.answer(200, R"({"subjects":[{"public_id":"s"}]})");
        ClientConfig config = cloud.config();
        // With no file named, the client is left with its shipped bundle.
        if (!c.trust_test_ca) config.trust_anchors_file.clear();
        MerchantClientApi api(config);
        if (c.accepted) {
            EXPECT_EQ(api.fetch_subjects().size(), 1u);
            // The download has to work over the verified connection as well, not just the JSON
            // call.
            EXPECT_EQ(api.download_qrcode_png("q"), R"({"subjects":[{"public_id":"s"}]})");
        } else {
            std::string message = error_of([&] { api.fetch_subjects(); });
            // The port is part of the text, so it is taken from the server's address at run time.
            EXPECT_EQ(message, NETWORK_FAILURE_PREFIX + std::string("服务器证书校验失败（127.0.0.1:") +
                                   cloud.base_url().substr(cloud.base_url().rfind(':') + 1) + "）");
            EXPECT_TRUE(cloud.received().empty()) << "nothing reaches a server that failed verification";
        }
    }
}

// Eight threads each build a client and make a TLS call, so any set-up done on first use can be
// entered by several at once.
TEST(MerchantClientApiTls, FirstUseFromManyThreadsAtOnce) {
    FakeCloud cloud(Tls::trusted);
    cloud.answer(200, R"({"products":[{"public_id":"p1"}]})");
    std::vector<std::future<size_t>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(
            std::launch::async, [&] { return MerchantClientApi(cloud.config()).fetch_products().size(); }));
    for (auto& call : calls) EXPECT_EQ(call.get(), 1u);
    // Eight requests for eight calls: none was lost and none was sent twice.
    EXPECT_EQ(cloud.received().size(), 8u);
}

// Whether the cloud answered, as the workers' reachability hears it: any status of the cloud's
// own is an answer, a gateway's 502-504 and a failure below HTTP are none, a stopped call and the
// object storage upload say nothing.
TEST(MerchantClientApiContact, EachCallTellsWhetherTheCloudAnswered) {
    struct Contact {
        bool answered;
        std::string failure;
    };
    // Declared before the clients because their callbacks hold a reference to it.
    std::vector<Contact> heard;
    // Wraps a configuration so that each report is appended to the shared list. Rows clear that
    // list before calling, and its size then tells how often the call reported.
    auto listening = [&heard](ClientConfig config) {
        config.on_contact = [&heard](bool answered, const std::string& failure) {
            heard.push_back({answered, failure});
        };
        return MerchantClientApi(std::move(config));
    };

    FakeCloud cloud;
    const MerchantClientApi api = listening(cloud.config());
    struct Case {
        int status;
        std::string body;
        bool answered;
    };
    // Being reached is not the same as succeeding: the 500 and the 200 with a body that is not
    // JSON both make the call fail, yet they count as answers. 502, 503 and 504 do not, whatever
    // the body, even an empty one.
    const std::vector<Case> cases = {
        {200, "{}", true},
        {404, R"({"message":"无此申请"})", true},
        {500, R"({"message":"x"})", true},
        {200, "<html>", true},
        {502, "<html>Bad Gateway</html>", false},
        {503, "", false},
        {504, "Gateway Timeout", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        cloud.answer(c.status, c.body, "text/html");
        heard.clear();
        // Whether the call throws does not matter here; only the report it made is checked.
        try {
            api.fetch_subjects();
        } catch (const MerchantClientApiError&) {
        }
        // Exactly one report for each call. The assertion stops the test here because the next
        // lines read the first element.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].answered, c.answered);
        // The failure text is empty exactly when the cloud answered, so the 503 row needs a text
        // although its body is empty.
        EXPECT_EQ(heard[0].failure.empty(), c.answered);
    }
    cloud.answer(200, "PNG", "image/png");
    heard.clear();
    api.download_qrcode_png("qr-1");
    cloud.answer(200, "{}");
    api.post_task_result_report("/api/executor/tasks/t/complete/", {});
    // The list was not cleared between the download and the result report, so two entries mean one
    // from each.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].answered && heard[1].answered);

    ClientConfig gone = cloud.config();
    gone.base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    gone.timeout = 5;
    heard.clear();
    const std::string message = error_of([&] { listening(gone).fetch_subjects(); });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].answered);
    // The listener gets the same text that the exception carries.
    EXPECT_EQ(heard[0].failure, message);

    auto file =
        std::filesystem::temp_directory_path() / ("vantora-contact-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file) << "%PDF";
    heard.clear();
    // The upload fails at the closed port, which error_of confirms by requiring an exception, yet
    // it must not be reported as the cloud being out of reach.
    error_of([&] { listening(gone).upload_file_to_qiniu(gone.base_url, "t", "k", file.string()); });
    std::filesystem::remove(file);
    std::stop_source stop;
    stop.request_stop();
    ClientConfig stopped = cloud.config();
    stopped.stop = stop.get_token();
    error_of([&] { listening(stopped).fetch_subjects(); });
    // Covers both calls since the last clear: the failed upload and the call that was stopped
    // before it began.
    EXPECT_TRUE(heard.empty());
}

TEST(MerchantClientApiStop, StopTokenAbortsAHangingCallQuickly) {
    FakeCloud cloud;
    cloud.hang();
    std::stop_source stop;
    ClientConfig config = cloud.config();
    // Far above the limits checked below, so a quick return can come only from the stop request.
    config.timeout = 30;
    config.stop = stop.get_token();
    MerchantClientApi api(config);

    std::thread stopper([&] {
        // The delay gives the call time to be waiting for its answer before the stop arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    auto started = Clock::now();
    bool cancelled = false;
    try {
        api.wait_notifications();
    } catch (const MerchantClientApiError& error) {
        cancelled = error.cancelled();
    }
    auto elapsed = Clock::now() - started;
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    stopper.join();
    EXPECT_TRUE(cancelled);
    // 200 ms pass before the stop is requested, which leaves the call 300 ms to notice it and
    // return.
    EXPECT_LT(elapsed, std::chrono::milliseconds(200 + 300));

    // Already stopped: nothing is sent at all.
    size_t before = cloud.received().size();
    // The same client is used again: a stop request cannot be withdrawn, so its token still reads
    // as stopped. The unchanged request count below shows that the call ended before reaching the
    // server.
    started = Clock::now();
    EXPECT_THROW(api.fetch_subjects(), MerchantClientApiError);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(50));
    EXPECT_EQ(cloud.received().size(), before);
}

}  // namespace
}  // namespace vantora::cloud
