// Resending from the history: the checks, the SMTP path and the hosted path.
#include "mail/resend.h"

#include "mail/pdf_archive.h"
#include "tests/mail/hosted_cloud_fake.h"
#include "tests/mail/mail_test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace vantora::mail {
namespace {

using namespace std::chrono_literals;
using testing::HostedCloudFake;
using testing::ordered_json;
using testing::RESEND_AUTHORIZE;
using testing::RESEND_COMPLETE;
using testing::RESEND_PREPARE;
using testing::STORAGE;
using testing::TempDir;

TEST(ResendAddress, Normalisation) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"  Buyer.Name@Example.COM \t", "Buyer.Name@Example.COM"},
        {"a@b.cn", "a@b.cn"},
        {"\xE3\x80\x80x@y.com\xE3\x80\x80", "x@y.com"},  // full-width blanks around
        {"a@b@c.com", "a@b@c.com"},                      // the last "@" splits
        {"no-at.example.com", ""},
        {"@example.com", ""},
        {"a@localhost", ""},
        {"a@.example.com", ""},
        {"a@example.com.", ""},
        {"a@exa\r\nmple.com", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_resend_email(c.value), c.expected) << c.value;
    // The JSON form applies the same trimming to a string. A number or a null yields the empty
    // string instead of an exception.
    EXPECT_EQ(normalize_resend_email(ordered_json(" q@w.cn ")), "q@w.cn");
    EXPECT_EQ(normalize_resend_email(ordered_json(42)), "");
    EXPECT_EQ(normalize_resend_email(ordered_json()), "");

    store::TaskRecord task;
    task.task_id = "t";
    task.buyer_email = "old@a.cn";
    // The new address goes through the same normalisation, and the record passed in keeps its old
    // one, so a resend to another address leaves the caller's task as it was.
    auto copy = task_with_resend_email(task, " new@b.cn ");
    EXPECT_EQ(copy.buyer_email, "new@b.cn");
    EXPECT_EQ(copy.task_id, "t");
    EXPECT_EQ(task.buyer_email, "old@a.cn");
}

// Each test gets its own data directory, database, hosted fake and log. The store is declared
// after the directory because its path is built from it, and members are destroyed in reverse
// order, so the store goes first.
class Resend : public ::testing::Test {
  protected:
    TempDir dir;
    store::ClientStore store{dir.path() / "client.db"};
    HostedCloudFake cloud;
    std::vector<std::string> log;
    std::string pdf_path;

    // The PDF is put under fapiao_pdf inside the data directory because a path outside the archive
    // counts as a missing file. In C++20 u8string() returns char8_t text, so its bytes are copied
    // into the plain string that a task record holds.
    void SetUp() override {
        auto path = dir.path() / "fapiao_pdf" / "2026-12-20" / testing::u8path("发票_甲.pdf");
        testing::write_file(path, testing::sample_pdf_bytes());
        auto text = path.u8string();
        pdf_path.assign(text.begin(), text.end());
    }

    // Contexts made in one test share the fixture's store, log and fake. The lambdas capture the
    // fixture, so a context must not be used after the test has ended.
    ResendContext context(const std::string& provider) {
        ResendContext c{store};
        c.data_dir = dir.path();
        c.log = [this](const std::string& line) { log.push_back(line); };
        c.api_factory = [this] { return cloud::MerchantClientApi(cloud.config()); };
        c.config.email_provider = provider;
        // "official" selects the hosted path and needs no SMTP settings. Another provider name,
        // such as "126", gets a complete set that points to this machine.
        if (provider != "official") {
            c.config.email_smtp_server = "127.0.0.1";
            c.config.email_smtp_port = "1";  // nothing listens: the send fails at once
            c.config.email_address = "me@shop.cn";
            c.config.email_password = "pw";
        }
        // A failing send makes three attempts, and a zero delay keeps them from slowing the test.
        c.smtp.retry_delay = 0ms;
        // Running the body in place means the completion callback has already run when
        // send_history_invoice_email returns, so a test can read its results without waiting.
        c.spawn = [](std::function<void()> body) { body(); };
        return c;
    }
    // The fixed values turn up again in the expectations: the buyer name opens the log lines, and
    // the task id goes into the hosted request bodies.
    store::TaskRecord task(const std::string& email, const std::string& pdf) {
        store::TaskRecord task;
        task.task_id = "task-9";
        task.buyer_name = "甲公司";
        task.buyer_email = email;
        task.total_amount = "88.50";
        task.local_pdf_path = pdf;
        return task;
    }
    // The data directory is a temporary one, so the folder line of the missing-PDF texts has to be
    // built at run time.
    std::string folder_line() {
        auto root = invoice_pdf_root(dir.path()).u8string();
        return "发票文件目录：" + std::string(root.begin(), root.end());
    }
};

// A refusal is decided before any work starts: the caller gets a notice to show, while the
// callback, the log and the hosted service stay untouched.
TEST_F(Resend, RefusalsNameTheBoxToShow) {
    struct Case {
        std::string name;
        std::string provider;
        std::string email;
        std::optional<std::string> recipient;
        bool with_pdf;
        bool no_server;
        ResendNotice::Level level;
        std::string title, text;
    };
    const std::vector<Case> cases = {
        {"no address", "126", "", std::nullopt, true, false, ResendNotice::Level::warning, "缺少邮箱",
         "该订单未设置有效邮箱，无法发送"},
        {"invalid typed address", "official", "ok@a.cn", "typo@nowhere", true, false,
         ResendNotice::Level::warning, "缺少邮箱", "该订单未设置有效邮箱，无法发送"},
        {"no SMTP server", "126", "b@c.cn", std::nullopt, true, true, ResendNotice::Level::warning, "未配置",
         "请先在设置中配置邮箱"},
        {"no PDF", "126", "b@c.cn", std::nullopt, false, false, ResendNotice::Level::error, "未找到发票文件",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = context(c.provider);
        // A server name made of blanks must count as not configured.
        if (c.no_server) ctx.config.email_smtp_server = " ";
        bool called = false;
        auto start = send_history_invoice_email(
            ctx, task(c.email, c.with_pdf ? pdf_path : pdf_path + ".gone"), c.recipient, RESEND_ORIGINAL,
            [&](bool, const std::string&, const std::string&) { called = true; });
        EXPECT_FALSE(start.started);
        ASSERT_TRUE(start.notice);
        EXPECT_EQ(start.notice->level, c.level);
        EXPECT_EQ(start.notice->title, c.title);
        // An empty text in the table stands for the message that ends with the archive folder,
        // which isn't known until the fixture exists.
        EXPECT_EQ(start.notice->text,
                  c.text.empty() ? "未找到该订单的发票文件。\n\n" + folder_line() : c.text);
        EXPECT_FALSE(called);
    }
    EXPECT_TRUE(cloud.paths().empty());
    EXPECT_TRUE(log.empty());
}

// With nothing listening, all three attempts fail and the callback reports the last one. It also
// receives the trimmed address that was really used, not the one in the task.
TEST_F(Resend, SmtpResendGoesToTheTrimmedAddressOnACopy) {
    auto original = task("old@buyer.cn", pdf_path);
    std::string done_address, done_message;
    // Starts as true so that the false expected below can only come from the callback.
    bool done_ok = true;
    auto start =
        send_history_invoice_email(context("126"), original, std::string("  new@buyer.cn "), RESEND_CHANGED,
                                   [&](bool ok, const std::string& m, const std::string& a) {
                                       done_ok = ok;
                                       done_message = m;
                                       done_address = a;
                                   });
    EXPECT_TRUE(start.started);
    EXPECT_FALSE(done_ok);
    EXPECT_EQ(done_address, "new@buyer.cn");
    // rfind with position 0 tests for a prefix. The rest of the message is the connection error
    // and isn't fixed here.
    EXPECT_EQ(done_message.rfind("发送邮件异常（第3次）: ", 0), 0u) << done_message;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[甲公司] 正在补发邮件...");
    EXPECT_EQ(log[1], "[甲公司] 邮件补发失败: " + done_message);
    EXPECT_EQ(original.buyer_email, "old@buyer.cn");
    EXPECT_TRUE(cloud.paths().empty()) << "SMTP settings never ask the hosted service";
}

// The status returned by the prepare request decides the path. "queued" finishes after that one
// request, "upload_required" needs the local PDF and three more requests, and another status is
// reported as an error.
TEST_F(Resend, HostedResendReusesOrUploadsThePdf) {
    struct Case {
        std::string name;
        std::string status;
        bool with_pdf;
        bool ok;
        // An empty message stands for the missing-PDF text with the archive folder, as that can't
        // be written in a static table.
        std::string message;
        std::string last_line;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {"queued: no file is read",
         "queued",
         false,
         true,
         "官方代发已加入发送队列",
         "[甲公司] 官方代发已复用云端PDF并加入邮件发送队列：x@y.cn",
         {RESEND_PREPARE}},
        {"upload required",
         "upload_required",
         true,
         true,
         "官方代发已加入发送队列",
         "[甲公司] 官方代发已重新上传PDF并加入邮件发送队列：x@y.cn",
         {RESEND_PREPARE, RESEND_AUTHORIZE, STORAGE, RESEND_COMPLETE}},
        {"upload required without a PDF",
         "upload_required",
         false,
         false,
         "",
         "[甲公司] 官方代发补发失败：本机未找到历史PDF",
         {RESEND_PREPARE}},
        {"unknown status",
         "later",
         true,
         false,
         "官方代发返回未知状态: later",
         "[甲公司] 官方代发补发异常: 官方代发返回未知状态: later",
         {RESEND_PREPARE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.set_resend_status(c.status);
        log.clear();
        // Cleared for each case, so the "8" checked below must have been stored by this very
        // resend. It is expected in the two failing cases as well.
        store.set_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY, "");
        // The fake keeps its requests across the cases, so each case compares only what was added.
        // The first case adds one request; the second therefore starts at 1 and checks the four
        // that follow.
        const auto before = cloud.paths().size();
        std::promise<std::tuple<bool, std::string, std::string>> finished;
        auto ctx = context("official");
        ctx.spawn = {};  // the real detached thread
        auto start = send_history_invoice_email(ctx, task("x@y.cn", c.with_pdf ? pdf_path : "/nowhere/a.pdf"),
                                                std::nullopt, RESEND_ORIGINAL,
                                                [&](bool ok, const std::string& m, const std::string& a) {
                                                    finished.set_value({ok, m, a});
                                                });
        EXPECT_TRUE(start.started);
        // The worker may have finished already. The promise keeps its value, so taking the future
        // after the start loses nothing.
        auto future = finished.get_future();
        // The limit turns a callback that never comes into a failure instead of a hang.
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        auto [ok, message, address] = future.get();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(message,
                  c.message.empty()
                      ? "云端发票PDF已失效或不存在，本机也未找到历史PDF，无法代发。\n\n" + folder_line()
                      : c.message);
        EXPECT_EQ(address, "x@y.cn");
        // The log is read once the future is ready, so the worker has to write its last line
        // before it calls back.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "[甲公司] 正在处理官方代发补发...");
        EXPECT_EQ(log[1], c.last_line);
        const auto paths = cloud.paths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(before), paths.end()), c.paths);
        EXPECT_EQ(cloud.arrived(RESEND_PREPARE).back().body,
                  (ordered_json{
                      {"task_id", "task-9"}, {"recipient", "x@y.cn"}, {"delivery_type", "resend_original"}}));
        EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY), "8");
    }
    // Only the "upload required" case got past prepare, so the last authorise, storage and
    // complete requests all belong to it. The hash of the local file must appear both in the
    // authorisation and in the key of the completion, and both carry the same reservation id.
    const auto sha = *sha256_file(testing::u8path(pdf_path));
    EXPECT_EQ(cloud.arrived(RESEND_AUTHORIZE).back().body,
              (ordered_json{{"task_id", "task-9"},
                            {"file_name", "发票_甲.pdf"},
                            {"file_size", testing::sample_pdf_bytes().size()},
                            {"sha256", sha},
                            {"reservation_id", "rsv-resend"}}));
    EXPECT_EQ(cloud.arrived(STORAGE).back().file_bytes, testing::sample_pdf_bytes());
    EXPECT_EQ(cloud.arrived(RESEND_COMPLETE).back().body,
              (ordered_json{{"task_id", "task-9"},
                            {"key", "official/task-9/" + sha + ".pdf"},
                            {"recipient", "x@y.cn"},
                            {"reservation_id", "rsv-resend"},
                            {"delivery_type", "resend_original"}}));
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0) << "the resend never uses the queue";
}

// A stored path that came from the cloud may name any file: neither resend reads or sends one
// outside this data directory's archive, and both say the file is missing.
TEST_F(Resend, APathOutsideTheArchiveIsAMissingFile) {
    testing::write_file(dir.path() / "SECRET.pdf", "device token");
    testing::write_file(dir.path() / "SECRET.txt", "device token");
    const auto day = dir.path() / "fapiao_pdf" / "2026-12-20";
    testing::write_file(day / "notes.txt", "x");
    // Wine, and Windows without the privilege, make no symbolic links.
    std::error_code no_links;
    // The error_code overload reports a failure without throwing, and the link case is then left
    // out below.
    std::filesystem::create_symlink(dir.path() / "SECRET.txt", day / "link.pdf", no_links);
    const auto utf8 = [](const std::filesystem::path& path) {
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    // Each path defeats a simpler check. The first has the right extension but the wrong folder.
    // The second begins with the archive folder and leaves it through "..". The third lies inside
    // but isn't a PDF, and the link looks right until it is followed.
    std::vector<std::string> outside = {
        utf8(dir.path() / "SECRET.pdf"),
        utf8(dir.path() / "fapiao_pdf" / ".." / "SECRET.pdf"),
        utf8(day / "notes.txt"),
    };
    if (!no_links) outside.push_back(utf8(day / "link.pdf"));
    // This status makes the hosted path look for the local PDF. With "queued" it would succeed
    // without touching the file.
    cloud.set_resend_status("upload_required");
    for (const auto& path : outside) {
        SCOPED_TRACE(path);
        const auto before = cloud.paths().size();
        auto smtp =
            send_history_invoice_email(context("126"), task("x@y.cn", path), std::nullopt, RESEND_ORIGINAL,
                                       [](bool, const std::string&, const std::string&) {});
        EXPECT_FALSE(smtp.started);
        ASSERT_TRUE(smtp.notice);
        EXPECT_EQ(smtp.notice->title, "未找到发票文件");
        // Called directly, past the checks of send_history_invoice_email, to show that the worker
        // function refuses the path by itself.
        EXPECT_FALSE(run_smtp_resend(context("126"), task("x@y.cn", path)).ok);

        const MailResult hosted =
            run_official_resend(context("official"), task("x@y.cn", path), "x@y.cn", RESEND_ORIGINAL);
        EXPECT_FALSE(hosted.ok);
        EXPECT_EQ(hosted.message,
                  "云端发票PDF已失效或不存在，本机也未找到历史PDF，无法代发。\n\n" + folder_line());
        const auto paths = cloud.paths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(before), paths.end()),
                  std::vector<std::string>{RESEND_PREPARE})
            << "nothing is authorised or uploaded";
    }
}

// The reason given by the hosted service becomes the result's message word for word. Only one line
// is logged because the opening line of a resend comes from send_history_invoice_email, which
// isn't involved here.
TEST_F(Resend, HostedCloudErrorEndsWithItsText) {
    cloud.script(RESEND_PREPARE, 400, R"({"message":"官方代发剩余额度不足"})");
    MailResult result =
        run_official_resend(context("official"), task("x@y.cn", pdf_path), "x@y.cn", RESEND_CHANGED);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "官方代发剩余额度不足");
    EXPECT_EQ(log, std::vector<std::string>{"[甲公司] 官方代发补发异常: 官方代发剩余额度不足"});
}

}  // namespace
}  // namespace vantora::mail
