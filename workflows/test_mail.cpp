#include "workflows/test_mail.h"

#include "mail/email_sender.h"
#include "platform/text.h"

#include <stdexcept>

namespace vantora::workflows {

int test_mail_port(const std::string& port_text) {
    const std::string port = platform::trim_blanks(port_text);
    if (port.empty()) return mail::DEFAULT_SMTP_PORT;
    if (port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
        const int value = std::stoi(port);
        if (value >= 1 && value <= 65535) return value;
    }
    throw std::invalid_argument("SMTP端口不是有效的端口号: " + port);
}

MailResult send_test_mail(const store::EmailConfig& config, const std::string& recipient,
                          const TestMailSender& sender, std::stop_token stop) {
    try {
        SmtpParameters smtp;
        smtp.server = config.email_smtp_server;
        smtp.port = test_mail_port(config.email_smtp_port);
        smtp.sender_address = config.email_address;
        smtp.sender_password = config.email_password;
        smtp.implicit_tls = true;
        return sender ? sender(recipient, smtp, stop) : mail::send_test_email(recipient, smtp, stop);
    } catch (const std::exception& error) {
        return {false, std::string("检测异常: ") + error.what()};
    }
}

}  // namespace vantora::workflows
