// What the cloud sends back or is sent cannot grow without bound or reach another endpoint:
// oversized answers are refused, identifiers stay one path segment, uploads stream.
#include "cloud/http_transport.h"
#include "cloud/merchant_client_api.h"
#include "tests/cloud/fake_cloud.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace vantora::cloud {
namespace {

using testing::FakeCloud;
using testing::RawServer;

// Returns a marker instead of failing the test when nothing is thrown, so that a table can hold
// succeeding rows beside failing ones. `kind` is written only when an error is caught; other
// exception types pass through.
std::string error_of(const std::function<void()>& call, std::optional<CloudFailure>* kind = nullptr) {
    try {
        call();
    } catch (const MerchantClientApiError& error) {
        if (kind) *kind = error.kind();
        return error.what();
    }
    return "(no error)";
}

// A JSON text of exactly `size` bytes.
std::string json_of_size(size_t size) {
    // The fixed text takes 24 bytes: 22 before the padding and 2 after it. A size below 24 would
    // wrap around in the unsigned subtraction.
    return "{\"requests\":[],\"pad\":\"" + std::string(size - 24, 'x') + "\"}";
}

TEST(AnswerLimits, AnAnswerPastTheCapIsRefusedWithItsOwnText) {
    const std::string too_large = "服务器返回的数据过大（超过 16 MB），已停止接收";
    // The pair sits on both sides of the limit: a body of exactly the cap passes, one byte more is
    // refused.
    const std::string just_fits = json_of_size(MAX_JSON_BODY_BYTES);
    const std::string one_more = json_of_size(MAX_JSON_BODY_BYTES + 1);
    struct Case {
        const char* name;
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"declared and within", testing::http_reply(just_fits), "(no error)"},
        {"declared one byte over", testing::http_reply(one_more), too_large},
        // Without a length the answer is counted as it arrives.
        {"undeclared and over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + one_more, too_large},
        {"error status with a huge body", testing::http_reply(one_more, "500 Internal Server Error"),
         too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.reply);
        ClientConfig config;
        config.base_url = server.base_url();
        std::optional<CloudFailure> kind;
        const std::string message = error_of([&] { MerchantClientApi(config).wait_notifications(); }, &kind);
        EXPECT_EQ(message, c.expected);
        // Not a network failure: the operator is not told the server did not answer.
        if (kind) {
            EXPECT_EQ(*kind, CloudFailure::too_large);
            EXPECT_EQ(client_visible_api_error_message(MerchantClientApiError(message, *kind)), c.expected);
        }
    }
}

// A merchant's whole waiting list comes in one answer, larger than any other answer may be.
TEST(AnswerLimits, TheWaitingListMayOutgrowTheCapOfOtherAnswers) {
    // Entries are added until the body is more than 1024 bytes past the ordinary cap, so a client
    // applying that cap here would fail. The comma test reads `count` before the same round
    // increments it, which leaves the first entry, req-1, without a leading comma.
    std::string body = "{\"requests\":[";
    size_t count = 0;
    while (body.size() <= MAX_JSON_BODY_BYTES + 1024) {
        if (count) body += ',';
        body += R"({"id":"req-)" + std::to_string(++count) + R"(","buyer":{"name":"买方"},"note":")" +
                std::string(200, 'n') + "\"}";
    }
    body += "]}";
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    cloud.answer(200, body);
    const auto requests = api.pending_requests();
    ASSERT_EQ(requests.size(), count);
    // The last id shows that the end of the list was read, not just its beginning.
    EXPECT_EQ(requests.back().id, "req-" + std::to_string(count));
}

TEST(AnswerLimits, ADownloadIsCappedAtAnImagesSize) {
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    // 4 MB here means 4 * 1024 * 1024 = 4194304 bytes; that size is accepted and 4194305 is
    // refused.
    cloud.answer(200, std::string(4 * 1024 * 1024, 'p'), "image/png");
    EXPECT_EQ(api.download_qrcode_png("qr-1").size(), 4u * 1024 * 1024);
    cloud.answer(200, std::string(4 * 1024 * 1024 + 1, 'p'), "image/png");
    EXPECT_EQ(error_of([&] { api.download_qrcode_png("qr-1"); }),
              "服务器返回的数据过大（超过 4 MB），已停止接收");
}

TEST(AnswerLimits, IdentifiersStayOnePathSegment) {
    FakeCloud cloud;
    MerchantClientApi api(cloud.config());
    const std::string hostile = "../../account/profile/?a=1#x y%";
    // Slashes, the question mark, the equals sign, the hash, the space and the percent sign are
    // encoded, while dots inside a longer identifier stay as they are. An identifier that is only
    // "." or ".." has no slash to encode, so its dots are encoded instead, as the last two rows
    // expect.
    const std::string encoded = "..%2F..%2Faccount%2Fprofile%2F%3Fa%3D1%23x%20y%25";
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"save task", [&] { api.save_task(hostile, {}); }, "/api/client/tasks/" + encoded + "/save/"},
        {"update subject", [&] { api.update_subject(hostile, "b", "a"); },
         "/api/client/subjects/" + encoded + "/update/"},
        {"download QR code", [&] { api.download_qrcode_png(hostile); },
         "/api/client/qrcodes/" + encoded + "/download/"},
        {"AI job", [&] { api.manual_entry_ai_job_detail(hostile); },
         "/api/client/manual-entry/ai/jobs/" + encoded + "/"},
        {"plain identifiers are unchanged", [&] { api.save_task("task-9_a.b~", {}); },
         "/api/client/tasks/task-9_a.b~/save/"},
        {"a dot-dot segment", [&] { api.manual_entry_ai_job_detail(".."); },
         "/api/client/manual-entry/ai/jobs/%2E%2E/"},
        {"a dot segment", [&] { api.save_task(".", {}); }, "/api/client/tasks/%2E/save/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(cloud.last().target, c.target);
    }
}

TEST(FormUpload, AFileOfManyMegabytesArrivesWhole) {
    // The process id keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vantora-large-upload-" + std::to_string(::getpid()) + ".pdf");
    std::string content(5 * 1024 * 1024 + 3, '\0');
    // The pattern repeats after 251 bytes, a prime, so a block that is lost, repeated or moved by
    // a power-of-two size changes the content and fails the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the upload opens it.
    std::ofstream(path, std::ios::binary) << content;

    RawServer storage(testing::http_reply(R"({"key":"k"})"));
    ClientConfig config;
    // The upload goes to the address passed to the call. Names under .invalid never resolve, so
    // using the base address instead would fail.
    config.base_url = "http://unused.invalid";
    MerchantClientApi(config).upload_file_to_qiniu(storage.base_url(), "t", "k", path.string());
    const std::string body = storage.body();
    // The file's bytes begin right after the blank line that ends the part's headers.
    const auto start = body.find("Content-Type: application/pdf\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    const auto file_start = start + std::string("Content-Type: application/pdf\r\n\r\n").size();
    EXPECT_EQ(body.substr(file_start, content.size()), content);
    // The next multipart boundary must follow at once, so no byte was added after the content.
    EXPECT_EQ(body.substr(file_start + content.size(), 4), "\r\n--");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vantora::cloud
