#pragma once
// The e-mail settings' test mail from the merchant's own mailbox: the form's server, port and
// mailbox over implicit TLS, to the address the operator typed. It waits for the mail server;
// run it off the interface thread.
#include "mail/mail_result.h"
#include "mail/smtp_transport.h"
#include "store/email_records.h"

#include <functional>
#include <stop_token>
#include <string>

namespace vantora::workflows {

using MailResult = mail::MailResult;
using SmtpParameters = mail::SmtpParameters;

// Sends the mail; replaceable so tests can give the sender their own trust anchors.
using TestMailSender =
    std::function<MailResult(const std::string& recipient, const SmtpParameters& smtp, std::stop_token stop)>;

// The port of a test mail: 465 when empty; anything but a port number throws with the reason.
int test_mail_port(const std::string& port_text);

// Never throws: what went wrong is the result's message ("检测异常: …"). Without `sender` the
// mail goes out through the mail client.
MailResult send_test_mail(const store::EmailConfig& config, const std::string& recipient,
                          const TestMailSender& sender, std::stop_token stop);

}  // namespace vantora::workflows
