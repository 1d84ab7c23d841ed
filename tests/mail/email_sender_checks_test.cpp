// The checks that end a send before any connection is made.
#include "mail/email_sender.h"

#include "loopback.h"
#include "mail_test_support.h"

#include <gtest/gtest.h>

namespace vantora::mail {
namespace {

using namespace testing;

// One row drives both send_email and send_test_email with the same recipient and SMTP settings.
// The two have separate expected texts because the test mail carries no PDF, so a row about the
// file can only fail in the first.
struct CheckCase {
    const char* name;
    std::string recipient;
    bool pdf_exists;
    std::string server;
    std::string address;
    std::string password;
    std::string message;  // "{pdf}" stands for the PDF path
    std::string test_message;
};

TEST(EmailSenderChecks, FailBeforeConnecting) {
    TempDir dir;
    const auto pdf = dir.path() / "发票.pdf";
    write_file(pdf, sample_pdf_bytes());
    const std::string missing = (dir.path() / "缺少.pdf").string();
    // The rows pin the order of the checks as well as their texts: recipient, then PDF, then
    // server, then account. The empty recipient row has everything else wrong too and still
    // reports the recipient. With a missing file and no server, send_email names the file while
    // send_test_email goes straight on to the server.
    const CheckCase cases[] = {
        {"no at sign", "buyer.example.com", true, "127.0.0.1", "s@example.com", "pw",
         "收件人邮箱地址格式不正确", "测试收件邮箱地址格式不正确"},
        {"empty recipient", "", false, "", "", "", "收件人邮箱地址格式不正确", "测试收件邮箱地址格式不正确"},
        {"line break smuggles a command", "a@example.com\r\nRCPT TO:<x@evil.example>", true, "127.0.0.1",
         "s@example.com", "pw", "收件人邮箱地址格式不正确", "测试收件邮箱地址格式不正确"},
        {"missing PDF before the server", "b@example.com", false, "", "", "", "PDF 文件不存在: {pdf}",
         "SMTP 服务器未配置"},
        {"no server", "b@example.com", true, "", "s@example.com", "pw", "SMTP 服务器未配置",
         "SMTP 服务器未配置"},
        {"no sender", "b@example.com", true, "127.0.0.1", "", "pw", "邮箱或授权码未配置",
         "邮箱或授权码未配置"},
        {"no password", "b@example.com", true, "127.0.0.1", "s@example.com", "", "邮箱或授权码未配置",
         "邮箱或授权码未配置"},
    };
    SilentServer listener;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpParameters smtp;
        smtp.server = c.server;
        smtp.port = listener.port();
        smtp.sender_address = c.address;
        smtp.sender_password = c.password;
        smtp.implicit_tls = false;
        const std::string path = c.pdf_exists ? pdf.string() : missing;
        std::string expected = c.message;
        // The temporary path is known only at run time, so the row holds a placeholder; 5 is the
        // length of "{pdf}".
        if (auto at = expected.find("{pdf}"); at != std::string::npos) expected.replace(at, 5, path);

        const MailResult sent =
            send_email(c.recipient, path, smtp, {}, {}, {std::chrono::milliseconds(0), {}});
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.message, expected);
        const MailResult tested = send_test_email(c.recipient, smtp);
        EXPECT_FALSE(tested.ok);
        EXPECT_EQ(tested.message, c.test_message);
        // Asked after both sends, so it covers the pair. Each call waits 50 ms before looking.
        EXPECT_FALSE(listener.knocked());
    }
}

// Stored settings are text. An empty port becomes 465, blanks around a number are dropped, and
// text that is no number or a value beyond the port range becomes 0. Of the use_ssl values here
// only "0" turns implicit TLS off; empty and "yes" leave it on.
TEST(EmailSenderChecks, ParametersFromSettings) {
    struct Case {
        const char* port;
        const char* use_ssl;
        int expected_port;
        bool implicit_tls;
    };
    const Case cases[] = {
        {"", "1", 465, true},    {"587", "0", 587, false},   {" 25 ", "", 25, true},
        {"abc", "yes", 0, true}, {"99999999", "1", 0, true},
    };
    for (const auto& c : cases) {
        store::EmailConfig config;
        config.email_provider = "126";
        config.email_address = "s@126.com";
        config.email_password = "code";
        config.email_smtp_server = "smtp.126.com";
        config.email_smtp_port = c.port;
        config.email_use_ssl = c.use_ssl;
        const SmtpParameters smtp = smtp_parameters_from_config(config);
        EXPECT_EQ(smtp.port, c.expected_port) << c.port;
        EXPECT_EQ(smtp.implicit_tls, c.implicit_tls) << c.use_ssl;
        EXPECT_EQ(smtp.server, "smtp.126.com");
        EXPECT_EQ(smtp.sender_address, "s@126.com");
        EXPECT_EQ(smtp.sender_password, "code");
    }
}

TEST(EmailSenderChecks, EnvelopeCannotCarryCommands) {
    SilentServer listener;
    SmtpParameters smtp;
    smtp.server = "127.0.0.1";
    smtp.port = listener.port();
    smtp.sender_address = "s@example.com\r\nRCPT TO:<x@evil.example>";
    smtp.sender_password = "pw";
    EXPECT_EQ(send_test_email("b@example.com", smtp).message, "发送邮件异常: 发件邮箱地址无效");
    // Both addresses are bad here and the sender is named, so the sender is checked first. The
    // call goes to deliver_smtp_message directly because send_test_email would reject this
    // recipient earlier, with its own text.
    EXPECT_EQ(deliver_smtp_message(smtp, "b@example.com\nDATA", {{}, "x", {}, {}}).error, "发件邮箱地址无效");
    smtp.sender_address = "s@example.com";
    EXPECT_EQ(deliver_smtp_message(smtp, "b@example.com\nDATA", {{}, "x", {}, {}}).error,
              "收件人邮箱地址无效");
    EXPECT_FALSE(listener.knocked());
}

TEST(EmailSenderChecks, InvalidPortIsReportedNotTried) {
    TempDir dir;
    const auto pdf = dir.path() / "a.pdf";
    write_file(pdf, sample_pdf_bytes());
    SmtpParameters smtp;
    smtp.server = "127.0.0.1";
    // Port 0 is what smtp_parameters_from_config yields for "abc" or "99999999".
    smtp.port = 0;
    smtp.sender_address = "s@example.com";
    smtp.sender_password = "pw";
    const MailResult tested = send_test_email("b@example.com", smtp);
    EXPECT_FALSE(tested.ok);
    EXPECT_TRUE(tested.message.starts_with("发送邮件异常: SMTP 端口无效")) << tested.message;
    const MailResult sent =
        send_email("b@example.com", pdf.string(), smtp, {}, {}, {std::chrono::milliseconds(0), {}});
    // The count in the text shows that send_email reports the port error from its third attempt,
    // whereas send_test_email gives no count.
    EXPECT_TRUE(sent.message.starts_with("发送邮件异常（第3次）: SMTP 端口无效")) << sent.message;
}

}  // namespace
}  // namespace vantora::mail
