// Real mail to a real SMTP server on 127.0.0.1 (aiosmtpd), with certificates made by
// openssl for this run and passed to the sender as its only trust anchors. The Windows build
// under Wine talks to the same server, a program of the build machine.
#include "mail/email_sender.h"

#include "loopback.h"
#include "mail_test_support.h"
#include "platform/utf8_path.h"
#include "tests/cloud/test_certs.h"
#include "tests/support/host_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace vantora::mail {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives lower-case hex, two digits for each byte, to compare with the digest that the server side
// records for a received attachment.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* DIGITS = "0123456789abcdef";
        // The high four bits come first: the byte 0x3C becomes "3" and then "c".
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 0xF];
    }
    return hex;
}

// The server is started with the same user and password that parameters() hands to the sender, so
// a login succeeds unless a test changes one side.
const std::string SENDER = "merchant@example.com";
const std::string PASSWORD = "auth-code-7Qx";
const std::string RECIPIENT = "buyer@example.org";

const fs::path SCRIPT_DIR = fs::path(VANTORA_SOURCE_DIR) / "tests" / "mail";

// One aiosmtpd process (a program of the build machine), stopped with the object.
class SmtpServer {
  public:
    // Our controller: mode "tls", "starttls" or "plain-auth".
    SmtpServer(const fs::path& folder, const std::string& mode, const std::string& cert,
               const std::string& key)
        : folder_(folder), port_(free_port()) {
        // The script is given the path of this marker file, and its appearance is what the
        // constructor waits for.
        const fs::path ready = folder / "ready";
        start({"/usr/bin/python3", (SCRIPT_DIR / "smtp_saver.py").generic_string(), "--port",
               std::to_string(port_), "--folder", folder.generic_string(), "--mode", mode, "--cert", cert,
               "--key", key, "--user", SENDER, "--password", PASSWORD, "--ready", ready.generic_string()});
        wait_until([&] { return fs::exists(ready); });
    }
    // The stock server with our saving handler over implicit TLS, where it offers no login.
    SmtpServer(const fs::path& folder, const std::string& cert, const std::string& key)
        : folder_(folder), port_(free_port()) {
        // The handler class is named as a module path, which Python can import because start()
        // puts the script folder on PYTHONPATH. The folder is the handler's own argument.
        start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_),
               "--smtpscert", cert, "--smtpskey", key, "-c", "smtp_saver.SavingHandler",
               folder.generic_string()});
        // This server is not given a marker file, so an open port is the sign that it is up.
        wait_until([&] { return port_open(port_); });
    }

    int port() const { return port_; }
    const fs::path& folder() const { return folder_; }

    // Counts up from 1 and stops at the first number without a JSON file: with message-1.json and
    // message-2.json present and message-3.json absent the result is 2. The numbering must
    // therefore have no gaps.
    int message_count() const {
        int count = 0;
        while (fs::exists(folder_ / ("message-" + std::to_string(count + 1) + ".json"))) ++count;
        return count;
    }
    // The message as the server saved it, for checks on line ends and headers that a parsed form
    // would hide.
    std::string raw_message(int n) const {
        return read_file(folder_ / ("message-" + std::to_string(n) + ".eml"));
    }
    // Holds the envelope, the login and, under "python_reading", the message as Python's email
    // package parsed it. It has the same number as the raw file.
    nlohmann::json envelope(int n) const {
        return nlohmann::json::parse(read_file(folder_ / ("message-" + std::to_string(n) + ".json")));
    }
    // One record per login attempt: time, user, ok.
    std::vector<nlohmann::json> logins() const {
        std::vector<nlohmann::json> records;
        std::istringstream lines(read_file(folder_ / "auth.jsonl"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) records.push_back(nlohmann::json::parse(line));
        return records;
    }

  private:
    // Called from the constructor bodies, when the folder and the port are already set, since the
    // arguments depend on both.
    void start(const std::vector<std::string>& arguments) {
        // The folder must exist before the process starts, as the server log lies in it.
        fs::create_directories(folder_);
        log_ = folder_ / "server.log";
        // The second variable keeps Python from leaving a __pycache__ folder in the source tree.
        process_ = std::make_unique<vantora::testing::HostProcess>(
            arguments,
            std::vector<std::string>{"PYTHONPATH=" + SCRIPT_DIR.generic_string(),
                                     "PYTHONDONTWRITEBYTECODE=1"},
            log_);
    }
    // Polls every 50 ms for at most 20 seconds. A server that has died ends the wait at once, and
    // both failures print its log. The wait is a void function of its own because the ASSERT
    // macros return from the function they stand in and can't be used in a constructor.
    template <class Ready>
    void wait_until(Ready ready) {
        const auto deadline = Clock::now() + 20s;
        while (!ready()) {
            ASSERT_TRUE(process_->running()) << "SMTP server ended: " << read_file(log_);
            ASSERT_LT(Clock::now(), deadline) << "SMTP server not ready: " << read_file(log_);
            std::this_thread::sleep_for(50ms);
        }
    }

    fs::path folder_;
    fs::path log_;
    int port_;
    // Held by pointer because the process is created in start(), after the other members. As the
    // last member it is also the first to be destroyed.
    std::unique_ptr<vantora::testing::HostProcess> process_;
};

class SmtpDelivery : public ::testing::Test {
  protected:
    // Settings for the loopback server with the given file as trust anchors. With implicit_tls
    // set, TLS starts with the connection; without it, the session has to be upgraded by STARTTLS
    // before the login. Tests about time limits lower the two timeouts on the copy they get.
    SmtpParameters parameters(int port, bool implicit_tls, const std::string& anchors) const {
        SmtpParameters smtp;
        smtp.server = "127.0.0.1";
        smtp.port = port;
        smtp.sender_address = SENDER;
        smtp.sender_password = PASSWORD;
        smtp.implicit_tls = implicit_tls;
        smtp.trust_anchors_file = anchors;
        smtp.connect_timeout_seconds = 10;
        smtp.response_timeout_seconds = 10;
        return smtp;
    }
    // Every PDF gets the same bytes, so one hash fits all attachments and only the file name tells
    // two mails apart.
    fs::path write_pdf(const std::string& name) const {
        const fs::path pdf = dir_.path() / "fapiao_pdf" / "2026-01-01" / u8path(name);
        write_file(pdf, sample_pdf_bytes());
        return pdf;
    }

    // The server, a program of the build machine, writes here too.
    vantora::testing::SharedTempDir dir_;
    const cloud::testing::TestCerts& certs_ = cloud::testing::TestCerts::get();
};

// No pause between attempts and a stop token that can never fire. The three attempts still take
// place, so messages still carry the count of the last one.
const SendControl NO_WAIT{0ms, {}};

// The name serves as the server script's mode, as the folder of that server and as the trace
// label, so it must be a mode the script knows.
struct Mode {
    const char* name;
    bool implicit_tls;
};
const Mode MODES[] = {{"tls", true}, {"starttls", false}};

TEST_F(SmtpDelivery, InvoiceMailArrivesWithItsPdf) {
    const std::string file_name = "发票_购方有限公司_25312000000012345678.pdf";
    const fs::path pdf = write_pdf(file_name);
    for (const auto& mode : MODES) {
        SCOPED_TRACE(mode.name);
        // Each mode has its own server and folder, so message numbers start again at 1.
        SmtpServer server(dir_.path() / mode.name, mode.name, certs_.server_cert, certs_.server_key);
        const SmtpParameters smtp = parameters(server.port(), mode.implicit_tls, certs_.ca);
        nlohmann::ordered_json task = {
            {"items", {{{"product_name", "咨询服务"}}, {{"product_name", "维护费"}}}},
            {"total_amount", "88.50"}};
        const InvoiceEmailText text = build_invoice_email_message(task);

        const MailResult sent = send_email(RECIPIENT, platform::utf8_of(pdf), smtp, text.subject, text.body);
        ASSERT_TRUE(sent.ok) << sent.message << read_file(server.folder() / "server.log");
        EXPECT_EQ(sent.message, "邮件已发送到 " + RECIPIENT);
        ASSERT_EQ(server.message_count(), 1);
        EXPECT_EQ(server.envelope(1)["mail_from"], SENDER);
        EXPECT_EQ(server.envelope(1)["rcpt_tos"], nlohmann::json::array({RECIPIENT}));
        EXPECT_EQ(server.envelope(1)["login"], SENDER);
        const std::string raw = server.raw_message(1);
        EXPECT_TRUE(only_crlf_line_ends(raw));
        const auto python = server.envelope(1)["python_reading"];
        EXPECT_EQ(python["from"], SENDER);
        EXPECT_EQ(python["to"], RECIPIENT);
        // Worked out from the task above: the two product names are joined with "、", and the
        // amount "88.50" loses its trailing zero to become 88.5. The body repeats the subject.
        EXPECT_EQ(python["subject"], "发票请查收-咨询服务、维护费-发票金额(88.5元)");
        EXPECT_EQ(python["body"], python["subject"]);
        ASSERT_EQ(python["attachments"].size(), 1u);
        EXPECT_EQ(python["attachments"][0]["file_name"], file_name);
        EXPECT_EQ(python["attachments"][0]["type"], "application/pdf");
        // The hash is taken from the decoded attachment, so it shows that the PDF came through the
        // transfer encoding byte for byte.
        EXPECT_EQ(python["attachments"][0]["sha256"], sha256_hex(sample_pdf_bytes()));

        // Without subject and body both come from the file name.
        ASSERT_TRUE(send_email(RECIPIENT, platform::utf8_of(pdf), smtp).ok);
        ASSERT_EQ(server.message_count(), 2);
        const auto plain = server.envelope(2)["python_reading"];
        // The subject drops the ".pdf" extension, while the body keeps the full file name.
        EXPECT_EQ(plain["subject"], "发票_购方有限公司_25312000000012345678");
        EXPECT_EQ(plain["body"], "请查收附件中的发票文件：" + file_name);
    }
}

// The multipart layout as it goes over the wire, read back by Python's email package.
TEST_F(SmtpDelivery, MailWithPdfReadsBack) {
    struct Case {
        const char* name;
        std::string subject;
        std::string body;
        std::string file_name;
    };
    // Twelve repeats of ten characters at three bytes each are 360 bytes, and with both ends the
    // subject has 398. An encoded word may be at most 75 characters long, so the header has to be
    // split and folded over several lines.
    std::string long_subject = "发票请查收-";
    for (int i = 0; i < 12; ++i) long_subject += "信息技术咨询服务费、";
    long_subject += "-发票金额(88.5元)";
    // The last body contains a line with a single dot. That is the end-of-data mark in SMTP, so
    // the text after the transfer must still have it and must not be cut there.
    const Case cases[] = {
        {"chinese", "发票请查收-咨询服务、维护费-发票金额(88.5元)",
         "发票请查收-咨询服务、维护费-发票金额(88.5元)", "发票_购方有限公司_25312000000012345678.pdf"},
        {"ascii", "Invoice 42", "Please find the invoice attached.\nThanks", "invoice-42.pdf"},
        {"folded long subject", long_subject, "正文\n第二行\n.\n",
         "很长的文件名很长的文件名很长的文件名很长的文件名很长的文件名.pdf"},
    };
    SmtpServer server(dir_.path() / "server", "tls", certs_.server_cert, certs_.server_key);
    const SmtpParameters smtp = parameters(server.port(), true, certs_.ca);
    // One server takes all the cases, so this number links a case to its saved message.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = write_pdf(c.file_name);
        const MailResult sent =
            send_email(RECIPIENT, platform::utf8_of(pdf), smtp, c.subject, c.body, NO_WAIT);
        ASSERT_TRUE(sent.ok) << sent.message;
        ASSERT_EQ(server.message_count(), ++n);
        const std::string raw = server.raw_message(n);
        EXPECT_TRUE(only_crlf_line_ends(raw));
        // Everything on the wire is 7-bit: encoded words, RFC 2231 parameters, base64 parts.
        EXPECT_TRUE(all_ascii(raw));
        expect_short_ascii_lines(header_block(raw));
        // The added line end lets the searches below match a header that stands last in the block.
        const std::string headers = header_block(raw) + "\r\n";
        EXPECT_NE(headers.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
        EXPECT_NE(headers.find("\r\nMessage-Id: <"), std::string::npos);
        EXPECT_EQ(headers.find("Mime-Version"), std::string::npos);  // curl's own, a second copy
        // RFC 2231 marks an encoded file name with an asterisk after the parameter name. A plain
        // ASCII name needs no such form, so that case is skipped.
        if (!all_ascii(c.file_name)) {
            EXPECT_NE(raw.find("filename*"), std::string::npos);
        }

        const auto python = server.envelope(n)["python_reading"];
        // Python's parser records malformed input as defects and carries on, so a successful parse
        // alone would prove little.
        EXPECT_EQ(python["defects"], nlohmann::json::array());
        EXPECT_EQ(python["from"], SENDER);
        EXPECT_EQ(python["to"], RECIPIENT);
        EXPECT_EQ(python["subject"], c.subject);
        EXPECT_EQ(python["type"], "multipart/mixed");
        // The text and the PDF, with no further part.
        EXPECT_EQ(python["part_count"], 2);
        EXPECT_EQ(python["body_charset"], "utf-8");
        std::string body_crlf;  // the text part travels with CRLF line ends
        // For the body "正文\n第二行\n.\n" the three line ends each become CRLF, so the expected text
        // is three bytes longer.
        for (char ch : c.body) body_crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(python["body"], body_crlf);
        ASSERT_EQ(python["attachments"].size(), 1u);
        EXPECT_EQ(python["attachments"][0]["type"], "application/pdf");
        EXPECT_EQ(python["attachments"][0]["disposition"], "attachment");
        EXPECT_EQ(python["attachments"][0]["file_name"], c.file_name);
        EXPECT_EQ(python["attachments"][0]["sha256"], sha256_hex(sample_pdf_bytes()));
    }
}

TEST_F(SmtpDelivery, MailsFromSeveralThreadsAtOnce) {
    SmtpServer server(dir_.path() / "server", "tls", certs_.server_cert, certs_.server_key);
    const SmtpParameters smtp = parameters(server.port(), true, certs_.ca);
    constexpr int SENDERS = 6;
    std::vector<fs::path> pdfs;
    for (int i = 0; i < SENDERS; ++i) pdfs.push_back(write_pdf("发票" + std::to_string(i) + ".pdf"));
    // Sized before the threads start, so each one writes to its own element and no lock is needed.
    std::vector<MailResult> results(SENDERS);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all the senders
        // before the results are read.
        std::vector<std::jthread> threads;
        // The index is captured by value because the loop variable changes while the threads run.
        for (int i = 0; i < SENDERS; ++i)
            threads.emplace_back(
                [&, i] { results[i] = send_email(RECIPIENT, platform::utf8_of(pdfs[i]), smtp); });
    }
    for (const auto& result : results) EXPECT_TRUE(result.ok) << result.message;
    ASSERT_EQ(server.message_count(), SENDERS);
    // The mails may arrive in any order, so the names are collected in a set. Six different names
    // among six messages mean that no mail got another one's attachment and none was sent twice.
    std::set<std::string> names;
    for (int n = 1; n <= SENDERS; ++n) {
        const auto attachments = server.envelope(n)["python_reading"]["attachments"];
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0]["sha256"], sha256_hex(sample_pdf_bytes()));
        names.insert(attachments[0]["file_name"].get<std::string>());
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(SENDERS));
}

// The configuration test sends a single text part without attachment, over the same two kinds of
// TLS as an invoice, and logs in the same way.
TEST_F(SmtpDelivery, TestMailArrives) {
    for (const auto& mode : MODES) {
        SCOPED_TRACE(mode.name);
        SmtpServer server(dir_.path() / mode.name, mode.name, certs_.server_cert, certs_.server_key);
        const MailResult sent =
            send_test_email(RECIPIENT, parameters(server.port(), mode.implicit_tls, certs_.ca));
        ASSERT_TRUE(sent.ok) << sent.message;
        EXPECT_EQ(sent.message, "测试邮件已发送到 " + RECIPIENT);
        ASSERT_EQ(server.message_count(), 1);
        EXPECT_EQ(server.envelope(1)["login"], SENDER);
        const auto python = server.envelope(1)["python_reading"];
        EXPECT_EQ(python["defects"], nlohmann::json::array());
        EXPECT_EQ(python["type"], "text/plain");
        EXPECT_EQ(python["body_charset"], "utf-8");
        EXPECT_EQ(python["subject"], "Vantora邮箱配置测试");
        EXPECT_EQ(python["body"], "这是一封 Vantora 客户端邮箱配置测试邮件。");
    }
}

// Uses the default retry control on purpose, so this test takes at least ten seconds: two waits of
// five seconds between three attempts.
TEST_F(SmtpDelivery, RejectedLoginIsTriedThreeTimesFiveSecondsApart) {
    SmtpServer server(dir_.path() / "server", "tls", certs_.server_cert, certs_.server_key);
    SmtpParameters smtp = parameters(server.port(), true, certs_.ca);
    smtp.sender_password = "wrong-code-9Zp";
    const MailResult sent = send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp);
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.message, "邮箱认证失败（第3次），请检查邮箱和授权码");
    const auto logins = server.logins();
    ASSERT_EQ(logins.size(), 3u);
    for (std::size_t i = 0; i < logins.size(); ++i) {
        EXPECT_EQ(logins[i]["user"], SENDER);
        EXPECT_FALSE(logins[i]["ok"].get<bool>());
        if (i > 0) {
            // Measured with the times in the server's own records. The lower limit leaves a tenth
            // of a second for inexact clocks, and the upper one leaves room for the connection and
            // the login itself.
            const double gap = logins[i]["time"].get<double>() - logins[i - 1]["time"].get<double>();
            EXPECT_GE(gap, 4.9);
            EXPECT_LT(gap, 8.0);
        }
    }
    // A test mail makes a single attempt: its message has no count, and the server's total goes
    // from three logins to four.
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_EQ(tested.message, "邮箱认证失败，请检查邮箱和授权码");
    EXPECT_EQ(server.logins().size(), 4u);
    EXPECT_EQ(server.message_count(), 0);
}

// The sender expects STARTTLS here and has to give up when it isn't offered. The server did
// answer, so the failure is reported as an SMTP error and not as a connection error.
TEST_F(SmtpDelivery, ServerWithoutStartTlsNeverSeesThePassword) {
    SmtpServer server(dir_.path() / "server", "plain-auth", "", "");
    const SmtpParameters smtp = parameters(server.port(), false, certs_.ca);
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_FALSE(tested.ok);
    EXPECT_TRUE(tested.message.starts_with("SMTP 错误: ")) << tested.message;
    const MailResult sent =
        send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {}, NO_WAIT);
    EXPECT_TRUE(sent.message.starts_with("SMTP 错误（第3次）: ")) << sent.message;
    // The login records are kept in this file, so its absence means that no login attempt was
    // recorded, even after four sessions.
    EXPECT_FALSE(fs::exists(server.folder() / "auth.jsonl"));
    EXPECT_EQ(server.message_count(), 0);
}

// TLS works here and only the login is missing. The sender must not fall back to sending without
// one, although this server is set up to store whatever mail it accepts.
TEST_F(SmtpDelivery, ServerOfferingNoLoginGetsNoMail) {
    SmtpServer server(dir_.path() / "server", certs_.server_cert, certs_.server_key);
    const SmtpParameters smtp = parameters(server.port(), true, certs_.ca);
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_EQ(tested.message, "SMTP 错误: 服务器不支持 SMTP 登录 (AUTH)");
    // The multipart mail stops at its first body byte, before the end of the data.
    const MailResult sent =
        send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {}, NO_WAIT);
    EXPECT_EQ(sent.message, "SMTP 错误（第3次）: 服务器不支持 SMTP 登录 (AUTH)");
    EXPECT_EQ(server.message_count(), 0);
}

// The login succeeds and the refusal comes afterwards, for the recipient. The server's reply code
// 550 has to stay in the message, so that a user can tell a bad address from bad settings.
TEST_F(SmtpDelivery, RefusedRecipientIsAnSmtpError) {
    SmtpServer server(dir_.path() / "server", "tls", certs_.server_cert, certs_.server_key);
    const SmtpParameters smtp = parameters(server.port(), true, certs_.ca);
    const MailResult sent =
        send_email("refused@example.org", platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {}, NO_WAIT);
    EXPECT_TRUE(sent.message.starts_with("SMTP 错误（第3次）: ")) << sent.message;
    EXPECT_NE(sent.message.find("550"), std::string::npos) << sent.message;
    const MailResult tested = send_test_email("refused@example.org", smtp);
    EXPECT_TRUE(tested.message.starts_with("SMTP 错误: ")) << tested.message;
    EXPECT_EQ(server.message_count(), 0);
}

// The certificate is checked before the password is sent, both with TLS from the start and after
// an upgrade. A failed check counts as a connection error, hence the different opening of the
// message compared with the SMTP errors above.
TEST_F(SmtpDelivery, UnverifiedServerGetsNoLogin) {
    struct Case {
        const char* name;
        const char* mode;
        bool implicit_tls;
        std::string cert, key, anchors;
    };
    // The first certificate comes from an authority outside the anchors. The other two fail on the
    // host name, as the sender connects to 127.0.0.1.
    const Case cases[] = {
        {"unknown authority", "tls", true, certs_.unknown_ca_cert, certs_.unknown_ca_key, certs_.ca},
        {"other host name", "tls", true, certs_.other_host_cert, certs_.other_host_key, certs_.ca},
        {"other host name after STARTTLS", "starttls", false, certs_.other_host_cert, certs_.other_host_key,
         certs_.ca},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a login file or a message of an earlier case can't
        // be mistaken for one of this case.
        SmtpServer server(dir_.path() / ("server-" + std::to_string(++n)), c.mode, c.cert, c.key);
        const MailResult tested =
            send_test_email(RECIPIENT, parameters(server.port(), c.implicit_tls, c.anchors));
        EXPECT_FALSE(tested.ok);
        EXPECT_TRUE(tested.message.starts_with("发送邮件异常: ")) << tested.message;
        EXPECT_FALSE(fs::exists(server.folder() / "auth.jsonl"));
        EXPECT_EQ(server.message_count(), 0);
    }
}

TEST_F(SmtpDelivery, RefusedConnection) {
    // The port was free a moment ago and no server is started on it, so the connection is refused
    // at once.
    const SmtpParameters smtp = parameters(free_port(), true, certs_.ca);
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_FALSE(tested.ok);
    EXPECT_TRUE(tested.message.starts_with("发送邮件异常: ")) << tested.message;
    const MailResult sent =
        send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {}, NO_WAIT);
    EXPECT_TRUE(sent.message.starts_with("发送邮件异常（第3次）: ")) << sent.message;
    // Failure messages are passed on to the log and the user, so they must not contain the
    // password.
    EXPECT_EQ(sent.message.find(PASSWORD), std::string::npos);
}

TEST_F(SmtpDelivery, SilentServerTimesOut) {
    for (const auto& mode : MODES) {
        SCOPED_TRACE(mode.name);
        SilentServer server;
        // Both kinds of session have to run into the limit: with implicit TLS the client waits for
        // the handshake, otherwise for the server's greeting.
        SmtpParameters smtp = parameters(server.port(), mode.implicit_tls, certs_.ca);
        smtp.connect_timeout_seconds = 1;
        smtp.response_timeout_seconds = 1;
        const auto start = Clock::now();
        const MailResult tested = send_test_email(RECIPIENT, smtp);
        // The limits are one second each, so five seconds leaves slack for a slow machine and
        // still fails if the usual ten seconds apply.
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_TRUE(tested.message.starts_with("发送邮件异常: ")) << tested.message;
    }
}

// The refused first attempt ends quickly, so the stop after 300 ms falls into the five-second
// pause. The send must then return well before that pause is over, with the message of the attempt
// already made and no second one.
TEST_F(SmtpDelivery, StopEndsTheWaitBetweenAttempts) {
    const SmtpParameters smtp = parameters(free_port(), true, certs_.ca);
    std::stop_source stop;
    // Declared after the stop source, so it is joined before the source is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    const MailResult sent = send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {},
                                       {5000ms, stop.get_token()});
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(sent.message.starts_with("发送邮件异常（第1次）: ")) << sent.message;
}

// Here the stop arrives while the session waits for an answer. The sender then reports the
// cancellation itself, whereas a stop between attempts keeps the last failure as the result.
TEST_F(SmtpDelivery, StopEndsASessionInFlight) {
    SilentServer server;
    SmtpParameters smtp = parameters(server.port(), false, certs_.ca);
    // Far above the two-second limit below, so only the stop request can end the session in time.
    smtp.response_timeout_seconds = 60;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    const MailResult tested = send_test_email(RECIPIENT, smtp, stop.get_token());
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(tested.message, "发送邮件异常: 已取消");
}

}  // namespace
}  // namespace vantora::mail
