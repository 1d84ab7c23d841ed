/*
 * Turns a failed transfer's libcurl code and URL into a Chinese sentence that names the server
 * where that helps. The URL goes through libcurl's own parser, and a part that cannot be read
 * becomes an empty string, so the message loses its address instead of failing. Only host and port
 * are taken, which keeps paths, queries and credentials in the URL out of the text. Nothing is
 * kept between calls.
 */
#include "cloud/transport_failure_text.h"

#include <memory>

namespace vantora::cloud {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::string url_part(CURLU* url, CURLUPart part, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return {};
    // libcurl allocated this text, so it must go back through curl_free; owning it before the copy
    // frees it even if std::string throws.
    std::unique_ptr<char, CurlTextDeleter> text(raw);
    return text ? std::string(text.get()) : std::string{};
}

std::unique_ptr<CURLU, UrlDeleter> parsed_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) parsed.reset();
    return parsed;
}

std::string host_of(const std::string& url) {
    auto parsed = parsed_url(url);
    return parsed ? url_part(parsed.get(), CURLUPART_HOST, 0) : std::string{};
}

// "（host:port）" after a text, nothing when the address cannot be read.
std::string at_server(const std::string& url) {
    const std::string where = host_and_port(url);
    return where.empty() ? std::string{} : "（" + where + "）";
}

}  // namespace

std::string host_and_port(const std::string& url) {
    auto parsed = parsed_url(url);
    if (!parsed) return {};
    const std::string host = url_part(parsed.get(), CURLUPART_HOST, 0);
    if (host.empty()) return {};
    const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return port.empty() ? host : host + ":" + port;
}

std::string describe_transport_failure(CURLcode code, const std::string& url) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: {
            const std::string host = host_of(url);
            return host.empty() ? "无法解析服务器地址" : "无法解析服务器地址 " + host;
        }
        // The URL names the target server, not the proxy, so no address is added here.
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "无法解析代理服务器地址";
        case CURLE_COULDNT_CONNECT:
            return "无法连接到服务器" + at_server(url);
        case CURLE_OPERATION_TIMEDOUT:
            return "连接超时" + at_server(url);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return "服务器证书校验失败" + at_server(url);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        // Concerns the local client certificate, hence grouped with handshake failures rather than
        // server verification.
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return "与服务器建立加密连接失败" + at_server(url);
        case CURLE_SEND_ERROR:
            return "向服务器发送数据失败，连接已断开" + at_server(url);
        case CURLE_RECV_ERROR:
            return "接收服务器数据失败，连接已断开" + at_server(url);
        case CURLE_GOT_NOTHING:
            return "服务器关闭了连接，没有返回数据" + at_server(url);
        case CURLE_PARTIAL_FILE:
            return "服务器数据没有完整收到" + at_server(url);
        case CURLE_WEIRD_SERVER_REPLY:
            return "服务器的回复无法识别" + at_server(url);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "不支持的服务器地址，只能使用 http 或 https";
        case CURLE_URL_MALFORMAT:
            return "服务器地址格式不正确";
        case CURLE_READ_ERROR:
            return "读取要上传的数据失败";
        case CURLE_OUT_OF_MEMORY:
            return "内存不足，无法完成网络请求";
        // The number keeps unlisted codes distinguishable. CURLE_OK would land here too, so pass
        // only failures.
        default:
            return "网络请求失败（错误码 " + std::to_string(static_cast<int>(code)) + "）" + at_server(url);
    }
}

std::string describe_silence_timeout(long seconds, const std::string& url) {
    return "连接超时" + at_server(url) + "，" + std::to_string(seconds) + " 秒内没有收到数据";
}

// Unlike the silence text, this says the answer was not completed within the limit; data may have
// been arriving.
std::string describe_overall_timeout(long long seconds, const std::string& url) {
    return "连接超时" + at_server(url) + "，" + std::to_string(seconds) + " 秒内没有收完数据";
}

}  // namespace vantora::cloud
