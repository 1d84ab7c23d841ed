#pragma once
// Invoice mail over the merchant's own SMTP mailbox. Every operation blocks its worker
// thread, answers (ok, message) and never throws.
#include "mail/invoice_email_text.h"
#include "mail/mail_result.h"
#include "mail/smtp_transport.h"
#include "store/email_records.h"

#include <chrono>
#include <stop_token>
#include <string>

namespace vantora::mail {

inline constexpr int SEND_ATTEMPTS = 3;
inline constexpr int DEFAULT_SMTP_PORT = 465;

struct SendControl {
    std::chrono::milliseconds retry_delay{5000};  // after each failed attempt but the last
    std::stop_token stop;                         // ends the waits and the session early
};

// The SMTP parameters of the active settings: port 465 when empty, "0" selects STARTTLS.
// A port that is not a number gives 0, which every send reports as invalid.
SmtpParameters smtp_parameters_from_config(const store::EmailConfig& config);

// The PDF as an attachment; an empty subject or body is derived from the file name.
MailResult send_email(const std::string& recipient, const std::string& pdf_path, const SmtpParameters& smtp,
                      const std::string& subject = {}, const std::string& body = {},
                      const SendControl& control = {});

// One attempt, no attachment, for the settings page.
MailResult send_test_email(const std::string& recipient, const SmtpParameters& smtp,
                           std::stop_token stop = {});

}  // namespace vantora::mail
