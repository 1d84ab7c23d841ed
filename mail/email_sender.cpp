/*
 * Sends an invoice PDF, or a short test message, through the merchant's own SMTP mailbox. Settings
 * are first turned into SmtpParameters, and both senders check recipient, server and login before
 * any session starts. For an invoice, the PDF is then read and handed to deliver_smtp_message in
 * up to SEND_ATTEMPTS rounds with a wait between them; the test message gets one round. Failures
 * end up as a MailResult with a Chinese message, because exceptions are caught at each public send
 * function.
 */
#include "mail/email_sender.h"
#include "platform/text.h"

#include "mail/mime_message.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace vantora::mail {
namespace {

// A rough filter, not an address parser: "a@" passes and the mail server decides the rest. Control
// characters are refused because the address goes into the message header and is handed to the
// SMTP session.
bool plausible_recipient(const std::string& recipient) {
    return !recipient.empty() && recipient.find('@') != std::string::npos &&
           !has_control_character(recipient);
}

// `shown` is the path as the caller wrote it, used only in the error text.
std::string read_pdf(const std::filesystem::path& path, const std::string& shown) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    // The size is used only after this check, because file_size returns the largest possible value
    // when it sets ec.
    if (ec || !in) throw std::runtime_error("无法读取 PDF 文件: " + shown);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that became shorter since its size was taken ends the read early and counts as
    // unreadable, so no half-filled buffer is mailed. An empty file passes, as reading zero bytes
    // succeeds.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("无法读取 PDF 文件: " + shown);
    return bytes;
}

// Waits, or returns early when the stop is requested.
void pause(std::chrono::milliseconds delay, std::stop_token stop) {
    // Nothing notifies this private condition variable and its predicate is always false, so only
    // the delay or the stop token ends the wait; a spurious wake-up does not shorten it.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, delay, [] { return false; });
}

// Turns every exception into other_error, so a PDF that cannot be read uses up one attempt like a
// failed session and can succeed on the next. The file is read again each time for that reason.
SmtpDelivery attempt_with_pdf(const std::string& recipient, const std::filesystem::path& pdf,
                              const std::string& pdf_text, const SmtpParameters& smtp,
                              const std::string& subject, const std::string& body, std::stop_token stop) {
    try {
        const OutgoingMail mail{{smtp.sender_address, recipient, subject},
                                body,
                                read_pdf(pdf, pdf_text),
                                platform::utf8_of(pdf.filename())};
        return deliver_smtp_message(smtp, recipient, mail, stop);
    } catch (const std::exception& e) {
        return {SmtpOutcome::other_error, e.what()};
    } catch (...) {
        return {SmtpOutcome::other_error, "未知错误"};
    }
}

// Success never reaches this, as send_email returns first; the default branch takes the outcomes
// without wording of their own.
std::string attempt_message(const SmtpDelivery& delivery, int attempt) {
    const std::string n = std::to_string(attempt);
    switch (delivery.outcome) {
        case SmtpOutcome::login_rejected:
            return "邮箱认证失败（第" + n + "次），请检查邮箱和授权码";
        case SmtpOutcome::protocol_error:
            return "SMTP 错误（第" + n + "次）: " + delivery.error;
        default:
            return "发送邮件异常（第" + n + "次）: " + delivery.error;
    }
}

}  // namespace

SmtpParameters smtp_parameters_from_config(const store::EmailConfig& config) {
    SmtpParameters smtp;
    smtp.server = config.email_smtp_server;
    smtp.sender_address = config.email_address;
    smtp.sender_password = config.email_password;
    // Anything but "0" means TLS from the first byte, an empty setting included.
    smtp.implicit_tls = config.email_use_ssl != "0";
    // The local dry run and its test trust their own mail server's authority, for this process
    // only; verification stays on.
    if (const auto anchors = platform::environment_variable("VANTORA_SMTP_CA_BUNDLE");
        anchors && !anchors->empty())
        smtp.trust_anchors_file = *anchors;
    const std::string port = platform::trim_blanks(config.email_smtp_port);
    if (port.empty()) {
        smtp.port = DEFAULT_SMTP_PORT;
    } else {
        // Zero stays in place unless the text is one to five ASCII digits: "587" gives 587, while
        // "58a", "-1" and "100000" give 0. The length limit also keeps std::stoi within the range
        // of int.
        smtp.port = 0;
        if (port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos)
            smtp.port = std::stoi(port);
    }
    return smtp;
}

MailResult send_email(const std::string& recipient, const std::string& pdf_path, const SmtpParameters& smtp,
                      const std::string& subject, const std::string& body, const SendControl& control) {
    try {
        // The checks up to the login fail at once, since repeating them after a wait would not
        // change the settings or the address.
        if (!plausible_recipient(recipient)) return {false, "收件人邮箱地址格式不正确"};
        const std::filesystem::path pdf = platform::path_from_utf8(pdf_path);
        std::error_code ec;
        if (pdf_path.empty() || !std::filesystem::is_regular_file(pdf, ec))
            return {false, "PDF 文件不存在: " + pdf_path};
        if (smtp.server.empty()) return {false, "SMTP 服务器未配置"};
        if (smtp.sender_address.empty() || smtp.sender_password.empty()) return {false, "邮箱或授权码未配置"};

        const std::string file_name = platform::utf8_of(pdf.filename());
        // The stem drops the extension, so "A12.pdf" gives the subject "A12", while the default
        // body names the whole file.
        const std::string mail_subject = subject.empty() ? platform::utf8_of(pdf.stem()) : subject;
        const std::string mail_body = body.empty() ? "请查收附件中的发票文件：" + file_name : body;

        std::string message;
        // Every outcome but `sent` is tried again, a rejected login included, and only the last
        // attempt's message is kept. With the default control that means at most three sessions
        // and two waits of 5 seconds.
        for (int attempt = 1; attempt <= SEND_ATTEMPTS; ++attempt) {
            const SmtpDelivery delivery =
                attempt_with_pdf(recipient, pdf, pdf_path, smtp, mail_subject, mail_body, control.stop);
            if (delivery.outcome == SmtpOutcome::sent) return {true, "邮件已发送到 " + recipient};
            message = attempt_message(delivery, attempt);
            if (attempt < SEND_ATTEMPTS) pause(control.retry_delay, control.stop);
            // Checked after the wait, so a stop that cuts the wait short also prevents another
            // session. The message of the failed attempt is still returned.
            if (control.stop.stop_requested()) break;
        }
        return {false, message};
    } catch (const std::exception& e) {
        return {false, std::string("发送邮件异常: ") + e.what()};
    } catch (...) {
        return {false, "发送邮件异常: 未知错误"};
    }
}

MailResult send_test_email(const std::string& recipient, const SmtpParameters& smtp, std::stop_token stop) {
    try {
        if (!plausible_recipient(recipient)) return {false, "测试收件邮箱地址格式不正确"};
        if (smtp.server.empty()) return {false, "SMTP 服务器未配置"};
        if (smtp.sender_address.empty() || smtp.sender_password.empty()) return {false, "邮箱或授权码未配置"};

        // The last two members, the attachment's bytes and name, stay empty because this mail
        // carries no file.
        const OutgoingMail mail{{smtp.sender_address, recipient, "Vantora邮箱配置测试"},
                                "这是一封 Vantora 客户端邮箱配置测试邮件。",
                                {},
                                {}};
        const SmtpDelivery delivery = deliver_smtp_message(smtp, recipient, mail, stop);
        switch (delivery.outcome) {
            case SmtpOutcome::sent:
                return {true, "测试邮件已发送到 " + recipient};
            case SmtpOutcome::login_rejected:
                return {false, "邮箱认证失败，请检查邮箱和授权码"};
            case SmtpOutcome::protocol_error:
                return {false, "SMTP 错误: " + delivery.error};
            default:
                return {false, "发送邮件异常: " + delivery.error};
        }
    } catch (const std::exception& e) {
        return {false, std::string("发送邮件异常: ") + e.what()};
    } catch (...) {
        return {false, "发送邮件异常: 未知错误"};
    }
}

}  // namespace vantora::mail
