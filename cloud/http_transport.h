#pragma once
// One HTTP(S) exchange over libcurl: a fresh handle and connection per request,
// the process-wide TLS trust, time-outs, and a stop token that aborts a blocking call.
#include "cloud/tls_trust.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::cloud {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Connecting (TCP and TLS) may take this long, and so may any silence after it.
    long timeout_seconds = 30;
    TrustStore trust = TrustStore::shipped_bundle;
    std::string trust_anchors_file;  // non-empty: these anchors instead (tests)
    std::stop_token stop;
    // When set, the body is handed over piece by piece instead of kept (downloads to
    // disk); returning false aborts the transfer.
    std::function<bool(std::string_view)> on_body;
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // reason phrase of the status line
    std::string body;
};

// A failure below HTTP: no answer, a broken connection, TLS, a time-out or a stop.
class HttpTransportError : public std::runtime_error {
  public:
    HttpTransportError(const std::string& description, bool cancelled)
        : std::runtime_error(description), cancelled_(cancelled) {}
    bool cancelled() const { return cancelled_; }

  private:
    bool cancelled_;
};

// Performs the request; any HTTP status is a response, everything else throws.
HttpResponse perform_http_request(const HttpRequest& request);

}  // namespace vantora::cloud
