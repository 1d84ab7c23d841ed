// The transport below the API: streamed bodies and the status line.
#include "cloud/http_transport.h"
#include "tests/cloud/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::cloud {
namespace {

using testing::FakeCloud;

TEST(HttpTransport, StreamsTheBodyAndStopsWhenTheSinkRefuses) {
    FakeCloud cloud;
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
        EXPECT_FALSE(error.cancelled());
        EXPECT_STREQ(error.what(), "下载已中止");
    }
}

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
