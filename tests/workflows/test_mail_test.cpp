// The settings' test mail: the form's mailbox becomes the SMTP parameters, a bad port never
// reaches the mail server.
#include "workflows/test_mail.h"

#include <gtest/gtest.h>

#include <optional>

namespace vantora::workflows {
namespace {

// The send step is a lambda that stores what it was given, so an optional still empty after the
// call proves the sender was not reached.
TEST(TestMail, TheFormBecomesTheMailServersParameters) {
    store::EmailConfig config;
    config.email_smtp_server = "smtp.corp.cn";
    config.email_address = "shop@corp.cn";
    config.email_password = "auth-code";
    // A blank port falls back to 465 and blanks around a number are dropped. 65535 is the last
    // port accepted and 65536 the first refused; "25a" must not pass as 25.
    const struct {
        const char* port;
        int used;  // 0: refused before sending
    } cases[] = {{"", 465}, {" 587 ", 587}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"25a", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        config.email_smtp_port = c.port;
        // Fresh for each case, so parameters captured by the case before cannot satisfy this one.
        std::optional<SmtpParameters> sent;
        const MailResult result =
            send_test_mail(config, "buyer@example.org",
                           [&](const std::string&, const SmtpParameters& smtp, std::stop_token) {
                               sent = smtp;
                               return MailResult{true, "ok"};
                           },
                           {});
        if (c.used == 0) {
            EXPECT_FALSE(sent);
            EXPECT_FALSE(result.ok);
            // rfind from position 0 tests for a prefix only; the text after it is left open.
            EXPECT_EQ(result.message.rfind("检测异常: SMTP端口不是有效的端口号: ", 0), 0u) << result.message;
            continue;
        }
        // ASSERT stops here when nothing was sent, since the lines below dereference the optional.
        ASSERT_TRUE(sent);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(sent->port, c.used);
        EXPECT_EQ(sent->server, "smtp.corp.cn");
        EXPECT_EQ(sent->sender_address, "shop@corp.cn");
        EXPECT_EQ(sent->sender_password, "auth-code");
        EXPECT_TRUE(sent->implicit_tls);
    }
}

}  // namespace
}  // namespace vantora::workflows
