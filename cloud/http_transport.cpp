#include "cloud/http_transport.h"

#include "cloud/transport_failure_text.h"
#include "platform/diagnostic_log.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace vantora::cloud {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at its stop token and silence timer.
constexpr int POLL_MILLISECONDS = 50;

// Lives on the stack of perform_http_request for one transfer. The flags record why a callback
// aborted, since libcurl's result code alone does not tell the cases apart.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool sink_refused = false;
    bool too_large = false;
    bool source_failed = false;
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    Clock::time_point last_activity = Clock::now();
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    transfer->last_activity = Clock::now();
    if (transfer->request->on_body) {
        if (!transfer->request->on_body(std::string_view(data, n))) {
            transfer->sink_refused = true;
            // Returning fewer bytes than were offered makes libcurl end the transfer with a write
            // error.
            return 0;
        }
    } else {
        // Catches bodies that announce no length or send more than they announced. A body of
        // exactly the limit is accepted.
        if (transfer->response.body.size() + n > transfer->request->max_body_bytes) {
            transfer->too_large = true;
            return 0;
        }
        transfer->response.body.append(data, n);
    }
    return n;
}

bool starts_with_lower(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

// A kept body that announces more than it may hold is refused before a byte of it arrives.
bool declares_too_much(std::string_view line, size_t limit) {
    constexpr std::string_view NAME = "content-length:";
    if (!starts_with_lower(line, NAME)) return false;
    unsigned long long declared = 0;
    bool any_digit = false;
    // Skips blanks before the number and stops at the first other character after it. With a limit
    // of 1000, "25000" is read as 2, 25, 250 and 2500, then the loop stops and the answer is true.
    for (char c : line.substr(NAME.size())) {
        if (c == ' ' || c == '\t') {
            if (any_digit) break;
            continue;
        }
        if (c < '0' || c > '9') break;
        any_digit = true;
        // Once over the limit, further digits cannot change the answer, and stopping keeps a long
        // run of them from growing the number.
        if (declared > limit) break;
        declared = declared * 10 + static_cast<unsigned>(c - '0');
    }
    return any_digit && declared > limit;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // The source returns a negative number on failure and 0 at its end, which libcurl takes as the
    // end of the upload.
    const std::int64_t n = transfer->request->streamed_body->read(buffer, size * count);
    if (n < 0) {
        transfer->source_failed = true;
        return CURL_READFUNC_ABORT;
    }
    transfer->last_activity = Clock::now();
    return static_cast<size_t>(n);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    transfer->last_activity = Clock::now();
    // Each status line (a 100 Continue comes first) starts a new header block.
    if (line.rfind("HTTP/", 0) == 0) {
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
        // A status line without a second space gives an empty reason, and a later status line
        // replaces an earlier one.
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        std::string_view reason =
            second == std::string_view::npos ? std::string_view{} : line.substr(second + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
        transfer->response.reason = std::string(reason);
    } else if (!transfer->request->on_body && declares_too_much(line, transfer->request->max_body_bytes)) {
        transfer->too_large = true;
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* transfer = static_cast<Transfer*>(user);
    // libcurl also calls this while nothing moves, so only a changed counter counts as activity.
    // Otherwise the silence limit would never be reached.
    if (dlnow != transfer->last_down || ulnow != transfer->last_up) {
        transfer->last_down = dlnow;
        transfer->last_up = ulnow;
        transfer->last_activity = Clock::now();
    }
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which is reported as a
    // cancellation below.
    return transfer->request->stop.stop_requested() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string too_large_text(size_t limit) {
    // Whole megabytes, rounded down.
    return "服务器返回的数据过大（超过 " + std::to_string(limit / (1024 * 1024)) + " MB），已停止接收";
}

// What libcurl said goes to the log; the operator reads the Chinese line.
HttpTransportError network_error(const HttpRequest& request, CURLcode code, const char* curl_text) {
    platform::diagnostic_warning("cloud", request.method + " " + request.url + ": " + curl_text + " (curl " +
                                              std::to_string(static_cast<int>(code)) + ")");
    return HttpTransportError(describe_transport_failure(code, request.url), code == CURLE_OPERATION_TIMEDOUT
                                                                                 ? TransportFailure::timed_out
                                                                                 : TransportFailure::network);
}

// A zero or negative time-out would give up at once; the usual 30 seconds is meant.
long effective_timeout(const HttpRequest& request) {
    return request.timeout_seconds > 0 ? request.timeout_seconds : 30;
}

}  // namespace

std::chrono::seconds overall_limit(const HttpRequest& request) {
    std::uint64_t bytes = request.download_size_limit.value_or(0);
    if (request.streamed_body) bytes += request.streamed_body->size;
    const auto transfer =
        static_cast<long long>((bytes + MIN_TRANSFER_BYTES_PER_SECOND - 1) / MIN_TRANSFER_BYTES_PER_SECOND);
    return std::chrono::seconds(2LL * effective_timeout(request) + transfer);
}

HttpResponse perform_http_request(const HttpRequest& request) {
    ensure_curl_initialised();
    if (request.stop.stop_requested()) throw HttpTransportError("请求已取消", TransportFailure::cancelled);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw HttpTransportError("无法初始化网络组件", TransportFailure::local);
    CURL* h = easy.get();

    const long timeout = effective_timeout(request);
    const auto limit = overall_limit(request);
    const auto deadline = Clock::now() + limit;
    Transfer transfer;
    transfer.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw HttpTransportError("无法初始化网络组件", TransportFailure::local);
        // `next` heads the whole list (the same head after the first line): hand it over whole.
        headers.release();  // NOLINT(bugprone-unused-return-value)
        headers.reset(next);
    };
    // libcurl drops "Name:" with nothing after it; "Name;" is how an empty value is sent.
    for (const auto& [name, value] : request.headers)
        add_header(value.empty() ? name + ";" : name + ": " + value);
    // libcurl would wait for a "100 Continue" before larger bodies: one round trip lost.
    add_header("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Addresses come from settings and from the cloud (upload URLs): nothing but HTTP(S)
    // may be reached through them, never a local file or another protocol.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.streamed_body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.streamed_body->size));
    } else if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    apply_tls_trust(h, request.trust, request.trust_anchors_file);

    curl_multi_add_handle(multi.get(), h);
    // A stop request wakes the wait at once instead of at the next poll.
    std::stop_callback wake(request.stop, [m = multi.get()] { curl_multi_wakeup(m); });

    const auto silence_limit = std::chrono::seconds(timeout);
    bool timed_out = false;
    bool overran = false;
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), h);
            platform::diagnostic_warning("cloud", request.url + ": " + curl_multi_strerror(mc));
            throw HttpTransportError("网络组件内部错误", TransportFailure::local);
        }
        if (running == 0) {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi.get(), &left);
            result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
            break;
        }
        if (request.stop.stop_requested()) {
            cancelled = true;
            break;
        }
        const auto now = Clock::now();
        if (now - transfer.last_activity > silence_limit) {
            timed_out = true;
            break;
        }
        if (now > deadline) {
            overran = true;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, POLL_MILLISECONDS, nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);

    if (transfer.source_failed) throw HttpTransportError("读取要上传的文件失败", TransportFailure::local);
    if (cancelled || result == CURLE_ABORTED_BY_CALLBACK)
        throw HttpTransportError("请求已取消", TransportFailure::cancelled);
    if (timed_out) {
        platform::diagnostic_warning("cloud", request.method + " " + request.url + ": no data for " +
                                                  std::to_string(timeout) + " seconds");
        throw HttpTransportError(describe_silence_timeout(timeout, request.url), TransportFailure::timed_out);
    }
    if (overran) {
        platform::diagnostic_warning("cloud", request.method + " " + request.url + ": not done after " +
                                                  std::to_string(limit.count()) + " seconds");
        throw HttpTransportError(describe_overall_timeout(limit.count(), request.url),
                                 TransportFailure::timed_out);
    }
    if (result != CURLE_OK) {
        if (transfer.too_large)
            throw HttpTransportError(too_large_text(request.max_body_bytes), TransportFailure::too_large);
        if (transfer.sink_refused) throw HttpTransportError("下载已中止", TransportFailure::local);
        throw network_error(request, result, error_buffer[0] ? error_buffer : curl_easy_strerror(result));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace vantora::cloud
