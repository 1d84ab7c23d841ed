/*
 * Composes mails, checks the raw bytes that would be sent, then parses them back and compares each
 * field with what went in. The raw checks cover line ends, 7-bit content and header line length,
 * which parsing would hide. Separate tests cover line breaks inside a subject and the plain text
 * mail without an attachment.
 */
#include "mail/mime_message.h"

#include "mail_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantora::mail {
namespace {

using namespace testing;

struct MailCase {
    const char* name;
    std::string subject;
    std::string body;
    std::string file_name;
};

std::string long_subject() {
    std::string subject = "发票请查收-";
    // Each phrase is 10 characters or 30 UTF-8 bytes, so twelve of them add 360 bytes. That is far
    // beyond one header line and forces folding.
    for (int i = 0; i < 12; ++i) subject += "信息技术咨询服务费、";
    return subject + "-发票金额(88.5元)";
}

TEST(MimeMessage, MailWithPdfReadsBack) {
    const MailCase cases[] = {
        {"chinese", "发票请查收-咨询服务、维护费-发票金额(88.5元)",
         "发票请查收-咨询服务、维护费-发票金额(88.5元)", "发票_购方有限公司_25312000000012345678.pdf"},
        {"ascii", "Invoice 42", "Please find the invoice attached.\nThanks", "invoice-42.pdf"},
        {"folded long subject", long_subject(), "正文\n第二行\n.\n",
         "很长的文件名很长的文件名很长的文件名很长的文件名很长的文件名.pdf"},
    };
    const std::string pdf = sample_pdf_bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = compose_mail_with_pdf({"seller@example.com", "buyer@example.org", c.subject},
                                                      c.body, pdf, c.file_name);
        EXPECT_TRUE(only_crlf_line_ends(raw));
        // Everything on the wire is 7-bit: encoded words, RFC 2231 parameters, base64 parts.
        EXPECT_TRUE(all_ascii(raw));
        std::istringstream lines(header_block(raw));
        // getline cuts at LF and leaves the CR on the line, so 77 means 76 characters of text plus
        // the CR.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 77u) << line;
        const ParsedMail mail = parse_mail(raw);
        EXPECT_EQ(mail.from, "seller@example.com");
        EXPECT_EQ(mail.to, "buyer@example.org");
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.top_type, "multipart/mixed");
        EXPECT_EQ(mail.part_count, 2);
        EXPECT_EQ(mail.body_charset, "utf-8");
        std::string body_crlf;  // the text part travels with CRLF line ends
        for (char ch : c.body) body_crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        // parse_mail turns CRLF into LF before the parts are decoded. Line ends inside a base64
        // body are not touched by that and may still be CRLF, so both forms are accepted.
        EXPECT_TRUE(mail.body == c.body || mail.body == body_crlf) << mail.body;
        EXPECT_EQ(mail.attachment_type, "application/pdf");
        EXPECT_EQ(mail.attachment_disposition, "attachment");
        EXPECT_EQ(mail.attachment_file_name, c.file_name);
        EXPECT_EQ(mail.attachment_bytes, pdf);
        // A plain ASCII name needs no extended parameter, so the raw form is checked for the
        // Chinese names alone.
        if (!all_ascii(c.file_name)) {
            EXPECT_NE(raw.find("filename*"), std::string::npos);  // RFC 2231, maybe continued
        }
        EXPECT_NE(header_block(raw).find("MIME-Version: 1.0"), std::string::npos);
        EXPECT_NE(header_block(raw).find("Message-Id:"), std::string::npos);
    }
}

TEST(MimeMessage, HeaderTextCannotStartHeaders) {
    const std::string raw = compose_text_mail(
        {"seller@example.com", "buyer@example.org", "发票\r\nBcc: victim@example.net"}, "正文");
    // A line break kept in the subject would let the text after it begin a header of its own and
    // add a recipient.
    EXPECT_EQ(raw.find("\r\nBcc:"), std::string::npos);
    // CR and LF are each replaced by a blank, which is why two blanks stand before "Bcc:". The
    // rest of the text stays in the subject.
    EXPECT_EQ(parse_mail(raw).subject, "发票  Bcc: victim@example.net");
}

TEST(MimeMessage, TextMailIsOneUtf8Part) {
    const std::string raw =
        compose_text_mail({"seller@example.com", "buyer@example.org", "Vantora邮箱配置测试"},
                          "这是一封 Vantora 客户端邮箱配置测试邮件。");
    EXPECT_TRUE(only_crlf_line_ends(raw));
    EXPECT_TRUE(all_ascii(raw));
    const ParsedMail mail = parse_mail(raw);
    EXPECT_EQ(mail.top_type, "text/plain");
    EXPECT_EQ(mail.subject, "Vantora邮箱配置测试");
    EXPECT_EQ(mail.body, "这是一封 Vantora 客户端邮箱配置测试邮件。");
    EXPECT_EQ(mail.body_charset, "utf-8");
    // Without a multipart around it, the text part's encoding is declared in the mail's own header
    // block, so searching there is enough.
    EXPECT_NE(header_block(raw).find("Content-Transfer-Encoding: base64"), std::string::npos);
}

}  // namespace
}  // namespace vantora::mail
