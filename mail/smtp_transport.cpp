/*
 * Checks the parameters, sets up one libcurl handle, runs it and sorts the result into an
 * SmtpOutcome. The callbacks share a Session: on_debug notes from the protocol trace whether a
 * login went out and which refusal came last, logged_in holds the message back without a login,
 * and on_progress carries a stop request into the transfer. A text mail is fed by read_message, a
 * mail with a PDF by curl's MIME support. After the transfer deliver_smtp_message reads the
 * Session again to tell apart failures that the curl code alone would mix up.
 */
#include "mail/smtp_transport.h"

#include "cloud/tls_trust.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

namespace vantora::mail {
namespace {

// An upper bound for a whole session, so that a server feeding bytes slowly cannot hold a
// worker for ever; large PDFs over a slow uplink still fit.
constexpr long SESSION_TIMEOUT_SECONDS = 600;
// Bounds how much of a server's reply can end up in the error text.
constexpr std::size_t MAX_REPLY_CHARS = 300;

struct Session {
    std::string message;  // the whole text mail; a mail with a PDF goes as curl MIME
    // Bytes already handed to curl; 0 also means that the login check is still due.
    std::size_t offset = 0;
    std::stop_token stop;
    std::string error_reply;  // the server's last reply before QUIT, when a refusal
    bool quitting = false;
    bool auth_sent = false;     // a login was attempted before the message
    bool auth_missing = false;  // the message was about to go out without a login
};

// True for "535 rejected", false for "250 OK" or "5x". The casts are needed because isdigit is
// undefined for negative char values.
bool is_error_reply(std::string_view reply) {
    return reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') &&
           std::isdigit(static_cast<unsigned char>(reply[1])) &&
           std::isdigit(static_cast<unsigned char>(reply[2]));
}

// libcurl skips the login when the server offers none; the mail must not go out
// unauthenticated through whatever relay answers.
bool logged_in(void* user) {
    auto* session = static_cast<Session*>(user);
    // Lets deliver_smtp_message tell this abort from one caused by a stop request.
    if (!session->auth_sent) session->auth_missing = true;
    return session->auth_sent;
}

// Called repeatedly until it returns 0, which ends the message. With 100000 bytes and a buffer of
// 65536 it returns 65536, then 34464, then 0.
size_t read_message(char* buffer, size_t size, size_t count, void* user) {
    auto* session = static_cast<Session*>(user);
    if (session->offset == 0 && !logged_in(session)) return CURL_READFUNC_ABORT;
    const std::size_t left = session->message.size() - session->offset;
    const std::size_t n = std::min(left, size * count);
    std::memcpy(buffer, session->message.data() + session->offset, n);
    session->offset += n;
    return n;
}

// A non-zero return makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Session*>(user)->stop.stop_requested() ? 1 : 0;
}

// Only the server's replies are kept, and the fact that a login went out: the
// outgoing lines carry the credentials and are dropped unread.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* session = static_cast<Session*>(user);
    // The trace data is not zero-terminated, so its length must come from size.
    std::string_view line(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // Marks the attempt, not its success; a rejected login ends the transfer with an error of
        // its own.
        if (line.starts_with("AUTH ")) session->auth_sent = true;
        if (line.starts_with("QUIT")) session->quitting = true;
    } else if (type == CURLINFO_HEADER_IN && !session->quitting) {
        // The reply to the QUIT that follows a refusal must not hide it.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        // Each reply replaces the one before, and a success clears it: "550 no" followed by "250
        // OK" leaves nothing, the reverse order leaves "550 no".
        session->error_reply =
            is_error_reply(line) ? std::string(line.substr(0, MAX_REPLY_CHARS)) : std::string();
    }
    return 0;
}

bool valid_host(const std::string& host) {
    if (host.empty()) return false;
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and count as control
    // characters. The listed characters could end the host part of the URL or change its meaning.
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || std::strchr("/\\?#@[]<>\"'`", c)) return false;
    return true;
}

// The scheme decides when TLS starts: at once with smtps, by a later upgrade with smtp. "::1"
// becomes "[::1]", as its colons would otherwise run into the port.
std::string url_of(const SmtpParameters& parameters) {
    std::string host = parameters.server;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 literal
    return std::string(parameters.implicit_tls ? "smtps://" : "smtp://") + host + ":" +
           std::to_string(parameters.port);
}

std::string trimmed_host(const std::string& server) {
    const auto first = server.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For "  mail " the first index is 2 and the last 5, so 4 characters are kept. The last index
    // exists because the first was found.
    return server.substr(first, server.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

SmtpDelivery deliver_smtp_message(const SmtpParameters& given, const std::string& recipient,
                                  const OutgoingMail& mail, std::stop_token stop) {
    // Copied so that the trimmed server name can replace the given one for both the check and the
    // URL.
    SmtpParameters parameters = given;
    parameters.server = trimmed_host(given.server);
    if (!valid_host(parameters.server))
        return {SmtpOutcome::other_error, "SMTP 服务器地址无效: " + parameters.server};
    if (parameters.port < 1 || parameters.port > 65535)
        return {SmtpOutcome::other_error, "SMTP 端口无效（应为 1-65535）"};
    if (has_control_character(parameters.sender_address))
        return {SmtpOutcome::other_error, "发件邮箱地址无效"};
    if (has_control_character(recipient)) return {SmtpOutcome::other_error, "收件人邮箱地址无效"};
    if (stop.stop_requested()) return {SmtpOutcome::other_error, "已取消"};

    cloud::ensure_curl_initialised();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return {SmtpOutcome::other_error, "无法创建 SMTP 连接"};
    CURL* h = easy.get();

    Session session;
    session.stop = stop;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url = url_of(parameters);
    const std::string from = "<" + parameters.sender_address + ">";
    const std::string to = "<" + recipient + ">";
    // curl does not copy this list, so it has to stay alive through the transfer.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
        curl_slist_append(nullptr, to.c_str()), &curl_slist_free_all);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps curl from using signals for time-outs, which is unsafe in a program that sends from
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // With CURLUSESSL_ALL the session fails when the server cannot upgrade to TLS, before the
    // password is sent in clear.
    if (!parameters.implicit_tls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    cloud::apply_tls_trust(h, cloud::TrustStore::system, parameters.trust_anchors_file);
    curl_easy_setopt(h, CURLOPT_USERNAME, parameters.sender_address.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, parameters.sender_password.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    // Declared outside the try block because curl uses the headers and parts during the transfer
    // without copying them.
    CurlMail multipart;
    try {
        if (mail.pdf_file_name.empty()) {
            session.message = compose_text_mail(mail.headers, mail.body);
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, read_message);
            curl_easy_setopt(h, CURLOPT_READDATA, &session);
            // The cast matters: the option is read through variable arguments and must be exactly
            // a curl_off_t.
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(session.message.size()));
        } else {
            // Takes the same login check that read_message makes for a text mail.
            multipart = mail_with_pdf(h, mail, logged_in, &session);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, multipart.headers.get());
            curl_easy_setopt(h, CURLOPT_MIMEPOST, multipart.parts.get());
        }
    } catch (const std::exception& e) {
        return {SmtpOutcome::other_error, e.what()};
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, parameters.connect_timeout_seconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, parameters.response_timeout_seconds);
    // Together with the next option: less than 1 byte per second for the response time-out, 60
    // seconds by default, ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, parameters.response_timeout_seconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, SESSION_TIMEOUT_SECONDS);
    // Progress calls are off by default, and without them a stop request would go unnoticed during
    // the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &session);
    // The debug hook sees the server's replies; nothing is printed.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    // Called only while CURLOPT_VERBOSE is on. Without it auth_sent would stay false and logged_in
    // would hold back the message.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &session);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) return {SmtpOutcome::sent, {}};

    std::string error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    // The dot goes so that the server's reply can follow in brackets; line breaks are removed
    // first because they would hide it.
    if (!error.empty() && error.back() == '.') error.pop_back();
    // Tested before the curl code, since this abort comes from a callback and would otherwise pass
    // for a general error.
    if (session.auth_missing) return {SmtpOutcome::protocol_error, "服务器不支持 SMTP 登录 (AUTH)"};
    if (code == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested())
        return {SmtpOutcome::other_error, "已取消"};
    // Tested before the server's reply, because a refusal such as "535 rejected" also fills
    // error_reply and would turn a wrong password into a protocol error.
    if (code == CURLE_LOGIN_DENIED) return {SmtpOutcome::login_rejected, error};

    // A recorded refusal makes it a protocol error whatever the curl code: "failed" with "550 no"
    // becomes "failed (550 no)". Failures without one, such as a lost connection, mostly fall
    // through to other_error.
    const bool server_refused = !session.error_reply.empty();
    if (code == CURLE_USE_SSL_FAILED || code == CURLE_AUTH_ERROR || code == CURLE_WEIRD_SERVER_REPLY ||
        server_refused) {
        if (server_refused) error += " (" + session.error_reply + ")";
        return {SmtpOutcome::protocol_error, error};
    }
    return {SmtpOutcome::other_error, error};
}

}  // namespace vantora::mail
