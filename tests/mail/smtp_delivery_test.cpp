// Real mail to a real SMTP server on 127.0.0.1 (aiosmtpd), with certificates made by
// openssl for this run and passed to the sender as its only trust anchors.
#include "mail/email_sender.h"

#include "loopback.h"
#include "mail_test_support.h"
#include "platform/utf8_path.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace vantora::mail {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* DIGITS = "0123456789abcdef";
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 0xF];
    }
    return hex;
}

const std::string SENDER = "merchant@example.com";
const std::string PASSWORD = "auth-code-7Qx";
const std::string RECIPIENT = "buyer@example.org";

// A CA, a server certificate for 127.0.0.1, one for another host name, and an unrelated CA.
struct Certificates {
    fs::path ca, server_cert, server_key, wrong_host_cert, wrong_host_key, other_ca;
};

void run_openssl(const std::string& arguments, const fs::path& folder) {
    const std::string command =
        "cd '" + folder.string() + "' && openssl " + arguments + " >>openssl.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << read_file(folder / "openssl.log");
}

Certificates make_certificates(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string ec_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    for (const char* ca : {"ca", "other-ca"})
        run_openssl(
            std::string("req -x509 ") + ec_key + " -keyout " + ca + ".key -out " + ca +
                ".pem -days 2 -subj /CN=" + ca +
                " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
            folder);
    const std::pair<const char*, const char*> leaves[] = {{"server", "IP:127.0.0.1"},
                                                          {"wrong-host", "DNS:wrong.example"}};
    for (const auto& [name, alt_name] : leaves) {
        write_file(
            folder / (std::string(name) + ".ext"),
            std::string("subjectAltName=") + alt_name +
                "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        run_openssl(std::string("req ") + ec_key + " -keyout " + name + ".key -out " + name +
                        ".csr -subj /CN=" + name,
                    folder);
        run_openssl(std::string("x509 -req -in ") + name +
                        ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
                        ".pem -extfile " + name + ".ext",
                    folder);
    }
    return {folder / "ca.pem",         folder / "server.pem",     folder / "server.key",
            folder / "wrong-host.pem", folder / "wrong-host.key", folder / "other-ca.pem"};
}

const fs::path SCRIPT_DIR = fs::path(VANTORA_SOURCE_DIR) / "tests" / "mail";

// One aiosmtpd process, stopped with the object.
class SmtpServer {
  public:
    // Our controller: mode "tls", "starttls" or "plain-auth".
    SmtpServer(const fs::path& folder, const std::string& mode, const fs::path& cert, const fs::path& key)
        : folder_(folder), port_(free_port()) {
        const fs::path ready = folder / "ready";
        start({"/usr/bin/python3", (SCRIPT_DIR / "smtp_saver.py").string(), "--port", std::to_string(port_),
               "--folder", folder.string(), "--mode", mode, "--cert", cert.string(), "--key", key.string(),
               "--user", SENDER, "--password", PASSWORD, "--ready", ready.string()});
        wait_until([&] { return fs::exists(ready); });
    }
    // The stock server with our saving handler over implicit TLS, where it offers no login.
    SmtpServer(const fs::path& folder, const fs::path& cert, const fs::path& key)
        : folder_(folder), port_(free_port()) {
        start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_),
               "--smtpscert", cert.string(), "--smtpskey", key.string(), "-c", "smtp_saver.SavingHandler",
               folder.string()});
        wait_until([&] { return port_open(port_); });
    }
    ~SmtpServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    const fs::path& folder() const { return folder_; }

    int message_count() const {
        int count = 0;
        while (fs::exists(folder_ / ("message-" + std::to_string(count + 1) + ".json"))) ++count;
        return count;
    }
    std::string raw_message(int n) const {
        return read_file(folder_ / ("message-" + std::to_string(n) + ".eml"));
    }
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
    void start(const std::vector<std::string>& arguments) {
        fs::create_directories(folder_);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"PYTHONPATH=" + SCRIPT_DIR.string(),
                                                "PYTHONDONTWRITEBYTECODE=1"};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("PYTHONPATH=")) environment.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        log_ = folder_ / "server.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    template <class Ready>
    void wait_until(Ready ready) {
        const auto deadline = Clock::now() + 20s;
        while (!ready()) {
            ASSERT_NE(::waitpid(pid_, nullptr, WNOHANG), pid_) << "SMTP server ended: " << read_file(log_);
            ASSERT_LT(Clock::now(), deadline) << "SMTP server not ready: " << read_file(log_);
            std::this_thread::sleep_for(50ms);
        }
    }

    fs::path folder_;
    fs::path log_;
    int port_;
    pid_t pid_ = -1;
};

class SmtpDelivery : public ::testing::Test {
  protected:
    void SetUp() override { certs_ = make_certificates(dir_.path() / "certs"); }

    SmtpParameters parameters(int port, bool implicit_tls, const fs::path& anchors) const {
        SmtpParameters smtp;
        smtp.server = "127.0.0.1";
        smtp.port = port;
        smtp.sender_address = SENDER;
        smtp.sender_password = PASSWORD;
        smtp.implicit_tls = implicit_tls;
        smtp.trust_anchors_file = anchors.string();
        smtp.connect_timeout_seconds = 10;
        smtp.response_timeout_seconds = 10;
        return smtp;
    }
    fs::path write_pdf(const std::string& name) const {
        const fs::path pdf = dir_.path() / "fapiao_pdf" / "2026-01-01" / u8path(name);
        write_file(pdf, sample_pdf_bytes());
        return pdf;
    }

    TempDir dir_;
    Certificates certs_;
};

const SendControl NO_WAIT{0ms, {}};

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
        EXPECT_EQ(python["subject"], "发票请查收-咨询服务、维护费-发票金额(88.5元)");
        EXPECT_EQ(python["body"], python["subject"]);
        ASSERT_EQ(python["attachments"].size(), 1u);
        EXPECT_EQ(python["attachments"][0]["file_name"], file_name);
        EXPECT_EQ(python["attachments"][0]["type"], "application/pdf");
        EXPECT_EQ(python["attachments"][0]["sha256"], sha256_hex(sample_pdf_bytes()));

        // Without subject and body both come from the file name.
        ASSERT_TRUE(send_email(RECIPIENT, platform::utf8_of(pdf), smtp).ok);
        ASSERT_EQ(server.message_count(), 2);
        const auto plain = server.envelope(2)["python_reading"];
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
    std::string long_subject = "发票请查收-";
    for (int i = 0; i < 12; ++i) long_subject += "信息技术咨询服务费、";
    long_subject += "-发票金额(88.5元)";
    const Case cases[] = {
        {"chinese", "发票请查收-咨询服务、维护费-发票金额(88.5元)",
         "发票请查收-咨询服务、维护费-发票金额(88.5元)", "发票_购方有限公司_25312000000012345678.pdf"},
        {"ascii", "Invoice 42", "Please find the invoice attached.\nThanks", "invoice-42.pdf"},
        {"folded long subject", long_subject, "正文\n第二行\n.\n",
         "很长的文件名很长的文件名很长的文件名很长的文件名很长的文件名.pdf"},
    };
    SmtpServer server(dir_.path() / "server", "tls", certs_.server_cert, certs_.server_key);
    const SmtpParameters smtp = parameters(server.port(), true, certs_.ca);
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
        const std::string headers = header_block(raw) + "\r\n";
        EXPECT_NE(headers.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
        EXPECT_NE(headers.find("\r\nMessage-Id: <"), std::string::npos);
        EXPECT_EQ(headers.find("Mime-Version"), std::string::npos);  // curl's own, a second copy
        if (!all_ascii(c.file_name)) {
            EXPECT_NE(raw.find("filename*"), std::string::npos);
        }

        const auto python = server.envelope(n)["python_reading"];
        EXPECT_EQ(python["defects"], nlohmann::json::array());
        EXPECT_EQ(python["from"], SENDER);
        EXPECT_EQ(python["to"], RECIPIENT);
        EXPECT_EQ(python["subject"], c.subject);
        EXPECT_EQ(python["type"], "multipart/mixed");
        EXPECT_EQ(python["part_count"], 2);
        EXPECT_EQ(python["body_charset"], "utf-8");
        std::string body_crlf;  // the text part travels with CRLF line ends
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
    std::vector<MailResult> results(SENDERS);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < SENDERS; ++i)
            threads.emplace_back(
                [&, i] { results[i] = send_email(RECIPIENT, platform::utf8_of(pdfs[i]), smtp); });
    }
    for (const auto& result : results) EXPECT_TRUE(result.ok) << result.message;
    ASSERT_EQ(server.message_count(), SENDERS);
    std::set<std::string> names;
    for (int n = 1; n <= SENDERS; ++n) {
        const auto attachments = server.envelope(n)["python_reading"]["attachments"];
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0]["sha256"], sha256_hex(sample_pdf_bytes()));
        names.insert(attachments[0]["file_name"].get<std::string>());
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(SENDERS));
}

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
            const double gap = logins[i]["time"].get<double>() - logins[i - 1]["time"].get<double>();
            EXPECT_GE(gap, 4.9);
            EXPECT_LT(gap, 8.0);
        }
    }
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_EQ(tested.message, "邮箱认证失败，请检查邮箱和授权码");
    EXPECT_EQ(server.logins().size(), 4u);
    EXPECT_EQ(server.message_count(), 0);
}

TEST_F(SmtpDelivery, ServerWithoutStartTlsNeverSeesThePassword) {
    SmtpServer server(dir_.path() / "server", "plain-auth", {}, {});
    const SmtpParameters smtp = parameters(server.port(), false, certs_.ca);
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_FALSE(tested.ok);
    EXPECT_TRUE(tested.message.starts_with("SMTP 错误: ")) << tested.message;
    const MailResult sent =
        send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {}, NO_WAIT);
    EXPECT_TRUE(sent.message.starts_with("SMTP 错误（第3次）: ")) << sent.message;
    EXPECT_FALSE(fs::exists(server.folder() / "auth.jsonl"));
    EXPECT_EQ(server.message_count(), 0);
}

TEST_F(SmtpDelivery, ServerOfferingNoLoginGetsNoMail) {
    SmtpServer server(dir_.path() / "server", certs_.server_cert, certs_.server_key);
    const MailResult tested = send_test_email(RECIPIENT, parameters(server.port(), true, certs_.ca));
    EXPECT_EQ(tested.message, "SMTP 错误: 服务器不支持 SMTP 登录 (AUTH)");
    EXPECT_EQ(server.message_count(), 0);
}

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

TEST_F(SmtpDelivery, UnverifiedServerGetsNoLogin) {
    struct Case {
        const char* name;
        const char* mode;
        bool implicit_tls;
        fs::path cert, key, anchors;
    };
    const Case cases[] = {
        {"unknown authority", "tls", true, certs_.server_cert, certs_.server_key, certs_.other_ca},
        {"other host name", "tls", true, certs_.wrong_host_cert, certs_.wrong_host_key, certs_.ca},
        {"other host name after STARTTLS", "starttls", false, certs_.wrong_host_cert, certs_.wrong_host_key,
         certs_.ca},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
    const SmtpParameters smtp = parameters(free_port(), true, certs_.ca);
    const MailResult tested = send_test_email(RECIPIENT, smtp);
    EXPECT_FALSE(tested.ok);
    EXPECT_TRUE(tested.message.starts_with("发送邮件异常: ")) << tested.message;
    const MailResult sent =
        send_email(RECIPIENT, platform::utf8_of(write_pdf("a.pdf")), smtp, {}, {}, NO_WAIT);
    EXPECT_TRUE(sent.message.starts_with("发送邮件异常（第3次）: ")) << sent.message;
    EXPECT_EQ(sent.message.find(PASSWORD), std::string::npos);
}

TEST_F(SmtpDelivery, SilentServerTimesOut) {
    for (const auto& mode : MODES) {
        SCOPED_TRACE(mode.name);
        SilentServer server;
        SmtpParameters smtp = parameters(server.port(), mode.implicit_tls, certs_.ca);
        smtp.connect_timeout_seconds = 1;
        smtp.response_timeout_seconds = 1;
        const auto start = Clock::now();
        const MailResult tested = send_test_email(RECIPIENT, smtp);
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_TRUE(tested.message.starts_with("发送邮件异常: ")) << tested.message;
    }
}

TEST_F(SmtpDelivery, StopEndsTheWaitBetweenAttempts) {
    const SmtpParameters smtp = parameters(free_port(), true, certs_.ca);
    std::stop_source stop;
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

TEST_F(SmtpDelivery, StopEndsASessionInFlight) {
    SilentServer server;
    SmtpParameters smtp = parameters(server.port(), false, certs_.ca);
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
