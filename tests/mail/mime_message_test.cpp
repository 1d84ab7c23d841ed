// The parts of a mail this client writes itself: the message headers, the file name
// parameter and the single-part text mail. The multipart mail is read back by a second
// MIME reader in the SMTP tests.
#include "mail/mime_message.h"

#include "mail_test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantora::mail {
namespace {

using namespace testing;

// Puts CRLF after each line, the last included, as in a finished mail. A stray CR or LF inside a
// line is kept, so the checks on the joined text can find it.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The loop alone adds 12 times 10 characters, which is 360 bytes in UTF-8, far beyond the 77
// allowed per line. The subject therefore has to be folded over several lines.
std::string long_subject() {
    std::string subject = "发票请查收-";
    for (int i = 0; i < 12; ++i) subject += "信息技术咨询服务费、";
    return subject + "-发票金额(88.5元)";
}

TEST(MimeMessage, HeadersAreShortSevenBitLines) {
    const std::string subjects[] = {"发票请查收-咨询服务、维护费-发票金额(88.5元)", "Invoice 42",
                                    long_subject()};
    for (const auto& subject : subjects) {
        SCOPED_TRACE(subject);
        const std::string headers =
            joined(message_header_lines({"seller@example.com", "buyer@example.org", subject}));
        expect_short_ascii_lines(headers);
        EXPECT_TRUE(only_crlf_line_ends(headers));
        EXPECT_TRUE(headers.starts_with("From: seller@example.com\r\nTo: buyer@example.org\r\nSubject:"));
        EXPECT_NE(headers.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
        // 36 hex digits and hyphens is the length of a UUID in text form. The part after the at
        // sign is the domain of the sender's address.
        EXPECT_TRUE(
            std::regex_search(headers, std::regex("\r\nMessage-Id: <[0-9a-f-]{36}@example\\.com>\r\n")));
        // Weekday names must be English and the zone a numeric offset, so a date written in the
        // user's language would fail here.
        EXPECT_TRUE(std::regex_search(
            headers, std::regex("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n")));
    }
}

TEST(MimeMessage, HeaderTextCannotStartHeaders) {
    const auto lines = message_header_lines(
        {"seller@example.com\nX: 1", "buyer@example.org", "发票\r\nBcc: victim@example.net"});
    const std::string headers = joined(lines);
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(headers.find("\r\nX:"), std::string::npos);
    // The search above needs a CRLF before the name; this one also catches a bare LF carried over
    // from the sender text.
    EXPECT_EQ(headers.find("\nX: 1"), std::string::npos);
    const std::string text =
        compose_text_mail({"s@example.com", "b@example.org", "Hi\r\nBcc: v@example.net"}, "x");
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    // CR and LF each become one space, hence the two spaces after "Hi". The rest stays as harmless
    // subject text on the same line.
    EXPECT_NE(text.find("Subject: Hi  Bcc: v@example.net\r\n"), std::string::npos);
}

// Covers three forms: a quoted name for short ASCII, with inner quotes escaped; one
// percent-encoded value for a short Chinese name; and numbered segments for names too long for one
// line, even when they are plain ASCII.
TEST(MimeMessage, FileNameParameter) {
    struct Case {
        std::string name;
        std::string expected;  // empty: only the general form is checked
    };
    const Case cases[] = {
        {"invoice-42.pdf", "Content-Disposition: attachment;\r\n filename=\"invoice-42.pdf\""},
        {"a \"b\".pdf", "Content-Disposition: attachment;\r\n filename=\"a \\\"b\\\".pdf\""},
        {"发票.pdf", "Content-Disposition: attachment;\r\n filename*=utf-8''%E5%8F%91%E7%A5%A8.pdf"},
        {"很长的文件名很长的文件名很长的文件名很长的文件名很长的文件名.pdf", ""},
        {std::string(80, 'x') + ".pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header = attachment_disposition(c.name);
        expect_short_ascii_lines(header);
        if (!c.expected.empty()) {
            EXPECT_EQ(header, c.expected);
            continue;
        }
        // Continued: filename*0*=utf-8''..., filename*1*=..., joined they are the name.
        std::string joined_value;
        // Group 1 is the segment number, group 2 its text up to the semicolon or the line end.
        const std::regex segment(" filename\\*([0-9]+)\\*=([^;\r]*)");
        int expected_index = 0;
        for (std::sregex_iterator it(header.begin(), header.end(), segment), end; it != end; ++it) {
            // Numbers must run 0, 1, 2 without gaps or swaps. After the loop the counter equals
            // the number of segments, so the check for more than one proves the name was really
            // split.
            EXPECT_EQ(std::stoi((*it)[1]), expected_index++);
            joined_value += (*it)[2];
        }
        EXPECT_GT(expected_index, 1);
        ASSERT_TRUE(joined_value.starts_with("utf-8''"));
        std::string decoded;
        // Starts after the 7 characters of "utf-8''". For "%E5" the two digits give 229, one byte
        // of a UTF-8 character; i += 2 and the loop's own step pass all three characters. Decoding
        // after joining rebuilds characters whose bytes lie in different segments.
        for (std::size_t i = 7; i < joined_value.size(); ++i) {
            if (joined_value[i] == '%') {
                decoded += static_cast<char>(std::stoi(joined_value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += joined_value[i];
            }
        }
        EXPECT_EQ(decoded, c.name);
    }
}

TEST(MimeMessage, TextMailIsOneBase64Utf8Part) {
    const std::string raw = compose_text_mail(
        {"seller@example.com", "buyer@example.org", "Vantora邮箱配置测试"}, "第一行\n第二行");
    EXPECT_TRUE(only_crlf_line_ends(raw));
    EXPECT_TRUE(all_ascii(raw));
    expect_short_ascii_lines(raw);
    const std::string headers = header_block(raw);
    EXPECT_NE(headers.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    // header_block stops before the empty line, so the last header has no CRLF of its own.
    EXPECT_TRUE(headers.ends_with("\r\nContent-Transfer-Encoding: base64"));
    // "第一行\r\n第二行" in base64: the text travels with CRLF line ends.
    EXPECT_EQ(raw.substr(headers.size() + 4), "56ys5LiA6KGMDQrnrKzkuozooYw=\r\n");
}

}  // namespace
}  // namespace vantora::mail
