#pragma once
// One HTTP(S) exchange over libcurl: a fresh handle and connection per request,
// the process-wide TLS trust, time-outs, and a stop token that aborts a blocking call.
#include "cloud/tls_trust.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::cloud {

// A body kept in memory is never allowed to grow past this: a JSON answer of the cloud is a
// few hundred kilobytes even for a month of busy invoicing.
inline constexpr std::size_t MAX_JSON_BODY_BYTES = 16u * 1024u * 1024u;
// The slowest transfer a download or an upload may make on average before it is given up: a
// crawling mobile link does far better, a server that sends a byte now and then does not.
inline constexpr std::uint64_t MIN_TRANSFER_BYTES_PER_SECOND = 16u * 1024u;

// A request body read piece by piece (a file upload) instead of held in memory. `read` fills
// at most `capacity` bytes and returns how many, 0 at the end, or -1 when the source failed.
struct StreamedBody {
    std::uint64_t size = 0;
    std::function<std::int64_t(char* buffer, std::size_t capacity)> read;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<StreamedBody> streamed_body;  // instead of `body`
    // Connecting (TCP and TLS) may take this long, and so may any silence after it.
    long timeout_seconds = 30;
    TrustStore trust = TrustStore::shipped_bundle;
    std::string trust_anchors_file;  // non-empty: these anchors instead (tests)
    std::stop_token stop;
    // When set, the body is handed over piece by piece instead of kept (downloads to
    // disk); returning false aborts the transfer.
    std::function<bool(std::string_view)> on_body;
    // A body that is kept (no `on_body`) larger than this, declared or received, is refused.
    std::size_t max_body_bytes = MAX_JSON_BODY_BYTES;
    // Set for a download: the most it may bring. See overall_limit.
    std::optional<std::uint64_t> download_size_limit;
};

// However the server trickles, the whole exchange ends within this: twice the time-out (one for
// connecting, one for the answer), plus, for a download and an upload, the time their size needs
// at MIN_TRANSFER_BYTES_PER_SECOND.
std::chrono::seconds overall_limit(const HttpRequest& request);

struct HttpResponse {
    long status = 0;
    std::string reason;  // reason phrase of the status line
    std::string body;
};

enum class TransportFailure {
    network,    // no answer, a broken connection, TLS
    timed_out,  // no answer within the time-out or the overall limit
    cancelled,  // the stop token was set
    too_large,  // the answer exceeded `max_body_bytes`
    local,      // the body source or the body sink failed on this machine
};

// A failure below HTTP. The text is plain Chinese for the operator, naming the server's host
// and port; libcurl's own text goes to the diagnostic log.
class HttpTransportError : public std::runtime_error {
  public:
    HttpTransportError(const std::string& description, TransportFailure kind)
        : std::runtime_error(description), kind_(kind) {}
    TransportFailure kind() const { return kind_; }
    bool cancelled() const { return kind_ == TransportFailure::cancelled; }

  private:
    TransportFailure kind_;
};

// Performs the request; any HTTP status is a response, everything else throws.
HttpResponse perform_http_request(const HttpRequest& request);

}  // namespace vantora::cloud
