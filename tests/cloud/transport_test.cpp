// The transport below the API: streamed bodies and the status line.
#include "cloud/http_transport.h"
#include "tests/cloud/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::cloud {
namespace {

using testing::FakeCloud;

// Sends requests to a local FakeCloud and checks how each outcome reaches the caller. A body goes
// either to the on_body sink or into response.body, an HTTP error status is still a normal
// response, and a transfer that cannot finish throws HttpTransportError. The later tests check
// which address schemes are refused, how the API client rewraps that exception, and that a CA
// bundle can be found.
TEST(HttpTransport, StreamsTheBodyAndStopsWhenTheSinkRefuses) {
    FakeCloud cloud;
    // 3 MiB plus 7 bytes is 3145735, an odd length, so a lost or repeated tail would show up.
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    cloud.answer(200, big, "application/octet-stream");

    HttpRequest request;
    request.url = cloud.base_url() + "/release/file.bin";
    std::string streamed;
    int pieces = 0;
    request.on_body = [&](std::string_view piece) {
        streamed.append(piece);
        ++pieces;
        return true;
    };
    auto response = perform_http_request(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_TRUE(response.body.empty()) << "a streamed body is not also kept";
    EXPECT_EQ(streamed, big);
    EXPECT_GT(pieces, 1);

    // A full disk, say: the sink says no and the transfer ends with an error.
    request.on_body = [](std::string_view) { return false; };
    try {
        perform_http_request(request);
        ADD_FAILURE() << "a refused body went unnoticed";
    } catch (const HttpTransportError& error) {
        // A refusing sink ends the transfer as an error, not as a cancellation, so callers can
        // tell the two apart.
        EXPECT_FALSE(error.cancelled());
        EXPECT_STREQ(error.what(), "下载已中止");
    }
}

// A 503 does not throw, so callers must check the status themselves. Without a sink the body is
// kept.
TEST(HttpTransport, ErrorStatusIsAResponseWithItsReason) {
    FakeCloud cloud;
    cloud.answer(503, "busy", "text/plain");
    HttpRequest request;
    request.url = cloud.base_url() + "/";
    auto response = perform_http_request(request);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.reason, "Service Unavailable");
    EXPECT_EQ(response.body, "busy");
}

}  // namespace
}  // namespace vantora::cloud

namespace vantora::cloud {
namespace {

TEST(HttpTransport, ReachesNothingButHttp) {
    for (const char* url :
         {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        HttpRequest request;
        request.url = url;
        EXPECT_THROW(perform_http_request(request), HttpTransportError);
    }
    ClientConfig config;
    // Names under .invalid never resolve; the upload is given its own full address.
    config.base_url = "http://unused.invalid";
    try {
        MerchantClientApi(config).upload_file_to_qiniu("file:///tmp/stolen.pdf", "t", "k", "/etc/hostname");
        ADD_FAILURE() << "a file address was accepted";
    } catch (const MerchantClientApiError& error) {
        // rfind with position 0 tests for a prefix, leaving the transport's own wording after it
        // open.
        EXPECT_EQ(std::string(error.what()).rfind("七牛上传网络失败: ", 0), 0u) << error.what();
    }
}

TEST(TlsTrust, ShippedBundleIsFoundInTheBuild) {
    // The build copies the system bundle into its resource folder; a development run finds it there.
    EXPECT_FALSE(shipped_ca_bundle().empty());
    EXPECT_EQ(shipped_ca_bundle().filename(), "cacert.pem");
}

}  // namespace
}  // namespace vantora::cloud
