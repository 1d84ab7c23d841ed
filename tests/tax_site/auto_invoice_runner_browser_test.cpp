// Automatic invoicing end to end: the runner with the real page flows in headless Chromium on
// the replica's issuing page, with a real store and the downloaded PDFs in the day folder.
#include "mail/pdf_archive.h"
#include "tax_site/auto_invoice_runner.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/pdf_text.h"
#include "tests/store/store_test_support.h"
#include "tests/tax_site/chromium_process.h"
#include "tests/tax_site/replica_task.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

// POSIX leaves the declaration of environ to the program; spawn_client copies it into the child's
// environment.
extern char** environ;

namespace vantora::tax_site {
namespace {

using nlohmann::ordered_json;

// A missing or short file leaves NUL bytes in the result, so the comparison with the five
// characters of "%PDF-" fails without an exception.
std::string file_head(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(5, '\0');
    file.read(head.data(), 5);
    return head;
}

TEST(AutoInvoiceRunnerInBrowser, IssuesEveryWaitingTaskAndQueuesItsMail) {
    testing::ChromiumProcess chromium;
    taxsite::TaxSiteServer site;
    store::testing::TempDir dir;
    store::ClientStore store(dir.path() / "client.db");
    testing::open_issuing_page(chromium.port(),
                               site.base_url() + "/blue-invoice-makeout/invoice-makeout?bank=1");
    // Only the first task has a mail address, so both are issued and downloaded but just one PDF
    // may reach the mail queue.
    store.upsert_invoice_task(
        records::cloud_task_from_json(testing::replica_task("1", "测试购方甲", "a@example.cn")));
    store.upsert_invoice_task(records::cloud_task_from_json(testing::replica_task("2", "测试购方乙")));

    // The issuing page has to be open before this point, because the manager attaches to a tab
    // that the browser already has.
    auto manager = std::make_shared<BrowserManager>("http://127.0.0.1/unused", chromium.port());
    manager->open_browser();
    ASSERT_TRUE(manager->page());

    // Shared ownership lets the callbacks keep these alive for as long as the runner holds them.
    // The mutex is needed because mail is handled in the background while the run adds its log
    // lines.
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto queued = std::make_shared<std::vector<std::string>>();
    flows::Pacing pacing = flows::Pacing::real();
    // Cuts the pauses to a twentieth and leaves wait_scale as it is, so the test gets faster
    // without giving the page less time to answer.
    pacing.pause_scale = 0.05;
    const auto pdf_dir = dir.path() / "fapiao_pdf" / "2026-12-20";
    store::EmailConfig hosted_mail;
    // With this provider the runner passes mail to the callback below, which records the task and
    // its PDF instead of sending anything.
    hosted_mail.email_provider = store::OFFICIAL_EMAIL_PROVIDER;
    AutoInvoiceRunner runner(
        manager, store, hosted_mail, pdf_dir,
        [lines, mutex](const std::string& line) {
            std::lock_guard lock(*mutex);
            lines->push_back(line);
        },
        {}, "S1",
        [queued, mutex](const store::TaskRecord& task, const std::string& pdf) {
            std::lock_guard lock(*mutex);
            queued->push_back(task.task_id + " " + pdf);
            return true;
        },
        AutoInvoiceServices::standard(manager, pacing));

    EXPECT_EQ(runner.run_all_pending(), (RunOutcome{true, ""}));
    // The run may return before its mail has been handed over, so the checks on the queue have to
    // wait for this.
    ASSERT_TRUE(runner.wait_for_background_mail(std::chrono::seconds(5)));
    // Taken only after the wait: the callbacks lock the same mutex, and holding it earlier would
    // block the very work being waited for.
    std::lock_guard lock(*mutex);

    for (const std::string id : {"1", "2"}) {
        SCOPED_TRACE(id);
        const store::TaskRecord task = store.get_task(id).value();
        EXPECT_EQ(task.status, "success") << task.failure_reason;
        // An issued task must also be marked as still to be reported to the cloud.
        EXPECT_EQ(task.sync_status, "pending_sync");
        EXPECT_EQ(task.invoice_number.size(), 20u);
        EXPECT_EQ(std::filesystem::path(task.local_pdf_path).parent_path(), pdf_dir);
        EXPECT_EQ(file_head(task.local_pdf_path), "%PDF-");
        EXPECT_NE(std::find(lines->begin(), lines->end(),
                            "[" + task.buyer_name + "] 开票成功 #" + task.invoice_number),
                  lines->end());
    }
    EXPECT_EQ(site.pdf_downloads(), 2);
    ASSERT_EQ(queued->size(), 1u);
    // The entry is the task id, a space and the path, so this also ties the queued PDF to the one
    // stored for task 1.
    EXPECT_EQ(queued->front(), "1 " + store.get_task("1")->local_pdf_path);
    EXPECT_NE(std::find(lines->begin(), lines->end(), "[测试购方甲] 已加入官方邮件代发上传队列"),
              lines->end());
    EXPECT_NE(std::find(lines->begin(), lines->end(), "自动开票完成，共处理 2 个任务"), lines->end());
    // The bank-account prompt is looked for in the first flow only.
    auto has_line = [&](const std::string& prefix) {
        // rfind with position 0 matches only at the start of the line, which makes it a prefix
        // test.
        return std::any_of(lines->begin(), lines->end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has_line("[测试购方甲] [银行账号提示] 已勾选本周不再提示并点击我知道了"));
    EXPECT_FALSE(has_line("[测试购方乙] [银行账号提示]"));
    if (HasFailure())
        for (const auto& line : *lines) std::cout << line << "\n";
}

// Three tasks in one run on a replica that makes one of the choices the site leaves open.
class RunnerOnVariants : public ::testing::Test {
  protected:
    // One browser and one site serve a whole suite, so the site's counters keep growing from test
    // to test; that is why the tests compare differences with a count taken beforehand.
    // RunnerOnEachVariant is a suite of its own to gtest and sets these same pointers anew.
    static void SetUpTestSuite() {
        chromium_ = new testing::ChromiumProcess();
        site_ = new taxsite::TaxSiteServer();
    }
    static void TearDownTestSuite() {
        delete chromium_;
        delete site_;
    }
    // Each test gets a fresh store and log, while the browser and the site carry on from the test
    // before.
    void SetUp() override {
        store_ = std::make_unique<store::ClientStore>(dir_.path() / "client.db");
        pdf_dir_ = dir_.path() / "fapiao_pdf" / "2026-12-21";
        lines_ = std::make_shared<std::vector<std::string>>();
        mutex_ = std::make_shared<std::mutex>();
    }
    // The manager attaches to an issuing tab only; the tab then goes where the case starts.
    void start_at(const std::string& path, const std::string& control) {
        // Set first, so that both page loads below already happen under this variant.
        site_->set_control(control);
        testing::open_issuing_page(chromium_->port(),
                                   site_->base_url() + "/blue-invoice-makeout/invoice-makeout?drawer=0");
        manager_ = std::make_shared<BrowserManager>("http://127.0.0.1/unused", chromium_->port());
        manager_->open_browser();
        ASSERT_TRUE(manager_->page());
        testing::navigate(*manager_->page(), site_->base_url() + path);
    }
    // The prefix keeps the rounds apart in a store they share: prefix "V2-" with count 3 gives the
    // ids V2-1 to V2-3 and the buyers 测试购方V2-1 to 测试购方V2-3.
    void add_tasks(const std::string& prefix, int count, const std::string& email = "") {
        for (int i = 1; i <= count; ++i) {
            auto form =
                testing::replica_task(std::to_string(i), "测试购方" + prefix + std::to_string(i), email);
            // replica_task was given the bare number, so the prefix has to be put on the id before
            // the form becomes a record.
            form["task_id"] = prefix + std::to_string(i);
            store_->upsert_invoice_task(records::cloud_task_from_json(form));
        }
    }
    // Each call builds a new runner on the current manager, so a second run knows of the first
    // only what the store, the files and the page still hold. A wait_scale below 1 makes the
    // runner give up sooner on something the site holds back.
    std::unique_ptr<AutoInvoiceRunner> runner(
        double wait_scale = 1.0, store::EmailConfig mail = {},
        AutoInvoiceRunner::OfficialMailCallback official_mail = nullptr) {
        flows::Pacing pacing = flows::Pacing::real();
        pacing.pause_scale = 0.05;
        pacing.wait_scale = wait_scale;
        return std::make_unique<AutoInvoiceRunner>(
            manager_, *store_, std::move(mail), pdf_dir_,
            [lines = lines_, mutex = mutex_](const std::string& line) {
                std::lock_guard lock(*mutex);
                lines->push_back(line);
            },
            nullptr, "S1", std::move(official_mail), AutoInvoiceServices::standard(manager_, pacing));
    }
    // Issued once, under "<buyer>_<number>.pdf" with the number the replica gave it.
    void expect_issued_with_its_pdf(const std::string& id) {
        const store::TaskRecord task = store_->get_task(id).value();
        EXPECT_EQ(task.status, "success") << id << ": " << task.failure_reason;
        EXPECT_TRUE(flows::is_digital_invoice_number(task.invoice_number)) << task.invoice_number;
        // A well-formed number is not enough: it must also begin with the digits that the replica
        // gives its invoices.
        EXPECT_EQ(task.invoice_number.rfind("2634200000223965", 0), 0u) << task.invoice_number;
        EXPECT_EQ(std::filesystem::path(task.local_pdf_path),
                  pdf_dir_ / (task.buyer_name + "_" + task.invoice_number + ".pdf"));
        EXPECT_EQ(file_head(task.local_pdf_path), "%PDF-");
        std::ifstream pdf(task.local_pdf_path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(pdf)), std::istreambuf_iterator<char>());
        // The client chose the file name, so the name proves nothing about the content; the number
        // printed in the PDF shows which invoice it is.
        EXPECT_NE(pdf_visible_text(content).find(task.invoice_number), std::string::npos)
            << "the PDF is another invoice's";
    }
    // Joins the lines under the lock, since a runner's callback may still be adding to them.
    std::string log_text() const {
        std::lock_guard lock(*mutex_);
        std::string all;
        for (const auto& line : *lines_) all += line + "\n";
        return all;
    }
    void expect_each_task_mails_its_own_invoice(const std::string& prefix);
    struct Variant {
        const char* what;
        std::string path;
        std::string control;
    };
    // Three tasks in one run on each variant, each submitted once with its own PDF.
    void expect_three_issued_on_each(const std::vector<Variant>& variants) {
        int round = 0;
        for (const auto& v : variants) {
            SCOPED_TRACE(v.what);
            // The rounds share one store, so each needs ids of its own; repeated ids would meet
            // tasks that are already issued.
            const std::string prefix = "V" + std::to_string(++round) + "-";
            start_at(v.path, v.control);
            add_tasks(prefix, 3);
            const int issued_before = site_->issued_invoices();
            EXPECT_EQ(runner()->run_all_pending(false), (RunOutcome{true, ""}));
            // Fewer than 3 means that a task was passed over, more than 3 that one was submitted
            // twice.
            EXPECT_EQ(site_->issued_invoices() - issued_before, 3) << log_text();
            for (int i = 1; i <= 3; ++i) expect_issued_with_its_pdf(prefix + std::to_string(i));
            // Each download has to leave the inbox for the day folder; a file still here was never
            // matched to its task.
            EXPECT_EQ(staged_files(), 0u);
            if (HasFailure()) {
                std::cout << log_text();
                break;
            }
            // Locked only after the log may have been printed, because log_text takes the same
            // mutex.
            std::lock_guard lock(*mutex_);
            lines_->clear();
        }
    }
    // The client as a process of its own on this store and browser (CrashChild below).
    pid_t spawn_client() const {
        const std::string db = (dir_.path() / "client.db").string();
        const std::string port = std::to_string(chromium_->port());
        const std::string pdf = pdf_dir_.string();
        // The child's own variables come before the copied environment, so a lookup that takes the
        // first match finds these even if the parent has the same names set.
        std::vector<std::string> env_text = {"VANTORA_CRASH_CHILD_DB=" + db,
                                             "VANTORA_CRASH_CHILD_PORT=" + port,
                                             "VANTORA_CRASH_CHILD_PDF_DIR=" + pdf};
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        std::vector<char*> env;
        // The pointers are taken only once env_text is complete: a growing vector moves its
        // strings, and the text of a short string can lie inside the string object itself.
        for (auto& e : env_text) env.push_back(e.data());
        // posix_spawn finds the end of the environment, like that of argv, by a null pointer.
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=CrashChild.*";
        // The child is this same test program, narrowed by the filter to the CrashChild test.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        // posix_spawn returns an error number rather than setting errno. Failure is passed on as
        // pid 0, which callers must rule out before they signal or wait; reaping the child is also
        // left to them.
        if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return 0;
        return child;
    }
    std::size_t staged_files() const {
        const auto inbox = dir_.path() / "fapiao_pdf" / ".download_inbox";
        std::size_t files = 0;
        // The inbox may not exist yet, and iterating over a missing folder would throw; it counts
        // as holding no files.
        if (std::filesystem::exists(inbox))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(inbox))
                files += entry.is_regular_file();
        return files;
    }

    static testing::ChromiumProcess* chromium_;
    static taxsite::TaxSiteServer* site_;
    // Declared before store_, so that the store is destroyed first and its directory object only
    // after it.
    store::testing::TempDir dir_;
    std::unique_ptr<store::ClientStore> store_;
    std::filesystem::path pdf_dir_;
    std::shared_ptr<BrowserManager> manager_;
    std::shared_ptr<std::vector<std::string>> lines_;
    std::shared_ptr<std::mutex> mutex_;
};

testing::ChromiumProcess* RunnerOnVariants::chromium_ = nullptr;
taxsite::TaxSiteServer* RunnerOnVariants::site_ = nullptr;

const std::string FORM = "/blue-invoice-makeout/invoice-makeout";

// One page variant per test: each starts its own browser, so the variants run side by side.
struct PageVariant {
    // Becomes part of the gtest name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* what;
    // An empty path stands for the issuing form; the test puts FORM in its place.
    const char* path;
    const char* control;
};

// The entries ending in _ms are delays in milliseconds: the 4500 of LateBankPrompt is the 4.5 s in
// its description.
const PageVariant PAGE_VARIANTS[] = {
    {"InlineNumber", "number inline with the issuing time below", "", R"({"result_layout": "inline"})"},
    {"ResultTable", "result as a table", "", R"({"result_layout": "table"})"},
    {"NativeBankCheckbox", "native checkbox in the bank prompt", "", R"({"bank": 1, "native_checkbox": 1})"},
    {"LateBankPrompt", "bank prompt 4.5 s after the form", "", R"({"bank": 1, "bank_ms": 4500})"},
    {"LateDrawer", "drawer after its look", "", R"({"drawer_ms": 3800})"},
    {"LateSuggestions", "late suggestions", "", R"({"suggest_ms": 1500})"},
    {"LoadingMask", "a loading mask over the form", "", R"({"mask_ms": 2500, "drawer": 0})"},
    {"LateBareSubmitPrompt", "late submit prompt without its wrapper", "",
     R"({"confirm": 1, "confirm_wrapper": 0, "confirm_ms": 1500})"},
    {"HallDetail", "hall detail with its own input and a slow way to the form", "/invoice-business/",
     R"({"hall_input": 1, "nav_ms": 1000})"},
    {"LatePromptsInFrame", "drawer, bank prompt and submit prompt late inside a frame", "",
     R"({"prompts_in_frame": 1, "drawer_ms": 1500, "bank": 1, "bank_ms": 2000, "confirm": 1, "confirm_ms": 1500})"},
};

// gtest finds this through the parameter's namespace when it prints a failing case; without it the
// message would show the struct's raw bytes.
void PrintTo(const PageVariant& v, std::ostream* os) { *os << v.what; }

class RunnerOnEachVariant : public RunnerOnVariants, public ::testing::WithParamInterface<PageVariant> {};

TEST_P(RunnerOnEachVariant, ThreeTasksAreEachIssuedExactlyOnceWithTheirOwnPdf) {
    const PageVariant& v = GetParam();
    expect_three_issued_on_each({{v.what, *v.path ? v.path : FORM, v.control}});
}

INSTANTIATE_TEST_SUITE_P(Pages, RunnerOnEachVariant, ::testing::ValuesIn(PAGE_VARIANTS),
                         [](const ::testing::TestParamInfo<PageVariant>& info) { return info.param.name; });

// Each task is recorded with the number the site issued it, whatever else the result page holds.
TEST_F(RunnerOnVariants, LiteralsNobodySeesAsTheNumberNeverBecomeIt) {
    // The rows get harder. In the first two the page itself can settle the number; in the third a
    // serial is visible next to it, so the number printed in the PDF has to decide. In the last
    // the PDF's text is compressed and in a subset font, so it must be decoded before it can be
    // compared.
    expect_three_issued_on_each({
        {"a column of request serials and literals nobody sees beside the table", FORM,
         R"({"result_layout": "table", "decoys": "serial,script,json,hidden,data"})"},
        {"the number in a label with the issuing time and a tax id, literals in scripts", FORM,
         R"({"result_layout": "combined", "decoys": "script,json,hidden,data"})"},
        {"the same with a request serial on show: the PDF tells the number", FORM,
         R"({"result_layout": "combined", "decoys": "serial,script,json,hidden,data"})"},
        {"the same with the PDF drawn in a subset font on a compressed page", FORM,
         R"({"result_layout": "combined", "decoys": "serial,script,json,hidden,data", "pdf_font": "subset"})"},
    });
}

TEST_F(RunnerOnVariants, ASlowFirstPdfNeitherBlocksTheRunNorGetsIssuedAgainAndTheRetryFetchesIt) {
    start_at("/blue-invoice-makeout/invoice-makeout", R"({"hold_pdf": 1})");
    add_tasks("S-", 3);
    const int issued_before = site_->issued_invoices();
    // Waits cut to 0.3 let the runner give up on the held PDF soon and go on to S-2 and S-3; the
    // run as a whole still counts as a success.
    EXPECT_EQ(runner(0.3)->run_all_pending(false), (RunOutcome{true, ""}));
    EXPECT_EQ(site_->issued_invoices() - issued_before, 3) << log_text();
    const store::TaskRecord first = store_->get_task("S-1").value();
    EXPECT_EQ(first.status, "issued_pdf_missing") << log_text();
    // The number is known without the PDF, and the retry further down must keep this same one.
    EXPECT_TRUE(flows::is_digital_invoice_number(first.invoice_number)) << first.invoice_number;
    EXPECT_NE(log_text().find("[测试购方S-1] 已开具但未取得发票PDF（步骤：下载发票PDF）"), std::string::npos)
        << log_text();
    expect_issued_with_its_pdf("S-2");
    expect_issued_with_its_pdf("S-3");

    // Out of the next run; the cloud hears nothing of it yet.
    EXPECT_EQ(runner()->run_all_pending(false), (RunOutcome{true, "没有待开票任务"}));
    EXPECT_EQ(site_->issued_invoices() - issued_before, 3);
    for (const auto& task : store_->list_unsynced_tasks()) EXPECT_NE(task.task_id, "S-1");

    // The replica now serves the PDF; the retry only downloads.
    site_->release_held_pdfs();
    auto retry = runner();
    // The loop relies on a default outcome not being a success; otherwise it would end before the
    // first retry.
    RunOutcome outcome;
    // The released PDF may not be there at the first try. Up to 100 tries with 200 ms between them
    // allow about 20 s of pauses, besides the time the tries take.
    for (int i = 0; i < 100 && !outcome.success; ++i) {
        outcome = retry->retry_pdf_download("S-1");
        if (!outcome.success) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(outcome.success) << outcome.message << "\n" << log_text();
    expect_issued_with_its_pdf("S-1");
    EXPECT_EQ(store_->get_task("S-1")->invoice_number, first.invoice_number);
    // Still 3 after all the retries: none of them submitted the form again.
    EXPECT_EQ(site_->issued_invoices() - issued_before, 3);
    EXPECT_EQ(staged_files(), 0u);
}

// The browser's download folder is one for the whole browser: a first PDF whose answer comes only
// once the next task's download starts lands where that task waits. Each task still archives and
// mails its own invoice.
TEST_F(RunnerOnVariants, AFirstPdfThatBeginsDuringTheNextDownloadIsItsOwnTasksAlone) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        // A link's request is never seen: the file's own number tells its click, whatever begins first.
        {"a link download that begins before the next one", R"({"hold_first_pdf": 1, "pdf_link": 1})"},
        {"a link download that begins after the next one", R"({"hold_first_pdf": 2, "pdf_link": 1})"},
        // A frame's request ties it to its click.
        {"a frame download that begins after the next one", R"({"hold_first_pdf": 2, "pdf_link": "frame"})"},
    };
    int round = 0;
    for (const auto& [what, control] : cases) {
        SCOPED_TRACE(what);
        const std::string prefix = "H" + std::to_string(++round) + "-";
        start_at("/blue-invoice-makeout/invoice-makeout", control);
        expect_each_task_mails_its_own_invoice(prefix);
        if (HasFailure()) break;
        std::lock_guard lock(*mutex_);
        lines_->clear();
    }
}

// The body of the test above: three tasks, the first one's PDF late.
void RunnerOnVariants::expect_each_task_mails_its_own_invoice(const std::string& prefix) {
    // Every task gets an address, so a mix-up between PDFs would show in the mail as well as in
    // the archive.
    add_tasks(prefix, 3, "buyer@example.cn");
    auto mailed = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    store::EmailConfig hosted;
    hosted.email_provider = store::OFFICIAL_EMAIL_PROVIDER;
    // The short waits make the runner treat the first PDF as late and start the next download
    // while the site still holds the first.
    auto run =
        runner(0.3, hosted, [mailed, mutex = mutex_](const store::TaskRecord& task, const std::string& pdf) {
            std::lock_guard lock(*mutex);
            mailed->emplace_back(task.task_id, pdf);
            return true;
        });
    const int issued_before = site_->issued_invoices();
    const int held_before = site_->held_pdfs();
    EXPECT_EQ(run->run_all_pending(false), (RunOutcome{true, ""}));
    // The late PDF can be filed and mailed after the other tasks are done, so the files and the
    // mail list are checked only once this has ended.
    ASSERT_TRUE(run->wait_for_background_mail(std::chrono::seconds(10)));
    EXPECT_EQ(site_->issued_invoices() - issued_before, 3) << log_text();
    // Shows that the site did hold one PDF back; without it the round could pass without ever
    // meeting the late case.
    EXPECT_EQ(site_->held_pdfs() - held_before, 1);
    EXPECT_NE(log_text().find("[测试购方" + prefix + "1] 迟到的发票PDF已落地"), std::string::npos)
        << log_text();
    for (int i = 1; i <= 3; ++i) expect_issued_with_its_pdf(prefix + std::to_string(i));
    EXPECT_EQ(staged_files(), 0u);
    std::lock_guard lock(*mutex_);
    ASSERT_EQ(mailed->size(), 3u);
    for (const auto& [id, pdf] : *mailed) {
        SCOPED_TRACE(id);
        const store::TaskRecord task = store_->get_task(id).value();
        EXPECT_EQ(pdf, task.local_pdf_path);
        std::ifstream file(pdf, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Searching the raw bytes is enough here, because these cases do not ask for the PDF with
        // the subset font, whose text would first have to be decoded.
        EXPECT_NE(content.find(task.invoice_number), std::string::npos) << "mailed another invoice's PDF";
    }
    if (HasFailure()) std::cout << log_text();
}

// The client as a process of its own, for the test that kills it: it runs what waits in the given
// store on the given browser and is never expected to end by itself.
TEST(CrashChild, RunsTheWaitingTasksUntilKilled) {
    // spawn_client sets this variable. An ordinary run of the test program does not have it, and
    // the test then skips itself.
    const char* db = std::getenv("VANTORA_CRASH_CHILD_DB");
    if (!db) GTEST_SKIP() << "started only by the crash test";
    store::ClientStore store{std::filesystem::path(db)};
    auto manager = std::make_shared<BrowserManager>("http://127.0.0.1/unused",
                                                    std::atoi(std::getenv("VANTORA_CRASH_CHILD_PORT")));
    manager->open_browser();
    flows::Pacing pacing = flows::Pacing::real();
    pacing.pause_scale = 0.05;
    AutoInvoiceRunner runner(manager, store, {}, std::getenv("VANTORA_CRASH_CHILD_PDF_DIR"), {}, {}, "S1",
                             nullptr, AutoInvoiceServices::standard(manager, pacing));
    runner.run_all_pending(false);
}

TEST_F(RunnerOnVariants, AClientKilledDuringTheDownloadLeavesNoStrayFileAndNoIssuedTaskWaiting) {
    start_at("/blue-invoice-makeout/invoice-makeout", R"({"hold_pdf": 1})");
    add_tasks("K-", 1);
    const int issued_before = site_->issued_invoices();
    const int held_before = site_->held_pdfs();
    const pid_t child = spawn_client();
    ASSERT_NE(child, 0);
    bool downloading = false;
    // A newly held PDF is the sign that the child has submitted the invoice and asked for its
    // file. 600 looks 100 ms apart give it about 60 s to get there.
    for (int i = 0; i < 600 && !downloading; ++i) {
        downloading = site_->held_pdfs() > held_before;
        if (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the kill and the waitpid, since a failed ASSERT returns at once and would
    // leave the child at work on this store and browser.
    ASSERT_TRUE(downloading) << "the child never reached the download";
    EXPECT_EQ(site_->issued_invoices() - issued_before, 1);
    // The browser finishes the download on its own; nobody is left to name it.
    site_->release_held_pdfs();
    // Time for the browser to write the released file to disk, so that the clean-up below has a
    // stray file to deal with.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // The next start: the clean-up of the archive, then a run.
    mail::cleanup_history_pdfs(*store_);
    // The killed task must not be found waiting, because running it again would issue a second
    // invoice for the same task.
    EXPECT_EQ(runner()->run_all_pending(false), (RunOutcome{true, "没有待开票任务"}));
    const store::TaskRecord task = store_->get_task("K-1").value();
    EXPECT_NE(task.status, "pending");
    EXPECT_NE(task.status, "running");
    // Both ends are accepted: either the stray file was matched to its task, or the PDF is still
    // missing and can be fetched later. A return to pending or running is not.
    if (task.status == "success")
        expect_issued_with_its_pdf("K-1");
    else
        EXPECT_EQ(task.status, "issued_pdf_missing");
    EXPECT_EQ(staged_files(), 0u);
    EXPECT_EQ(site_->issued_invoices() - issued_before, 1);
}

TEST_F(RunnerOnVariants, AClientKilledRightAfterTheSubmitIsFinishedFromTheResultViewAtTheNextRun) {
    start_at("/blue-invoice-makeout/invoice-makeout", "{}");
    add_tasks("R-", 2);
    const int issued_before = site_->issued_invoices();
    std::atomic<pid_t> child{0};
    // Guards the moment between the start of the child and the storing of its pid, which the hook
    // needs.
    std::mutex spawned;
    // The kill comes while the site answers the submit: the client never saw the result.
    site_->set_event_hook([&](const std::string& event) {
        std::lock_guard lock(spawned);
        // With pid 0 kill would signal the test's own process group, hence the check.
        if (event == "issued" && child != 0) ::kill(child, SIGKILL);
    });
    {
        // Held across the spawn, so a submit that arrives very early makes the hook wait until
        // child has its value instead of missing the kill.
        std::lock_guard lock(spawned);
        child = spawn_client();
    }
    ASSERT_NE(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Removed before the next run, which issues an invoice too: the hook would then signal a pid
    // that has already been reaped and may belong to another process.
    site_->set_event_hook({});
    // A child that ended in any other way was not killed by the hook, and the state checked below
    // would mean nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the client never submitted";
    EXPECT_EQ(site_->issued_invoices() - issued_before, 1);
    const store::TaskRecord killed = store_->get_task("R-1").value();
    // The store already has this status although the client never saw the result, so it is written
    // before the site's answer is known. A client that dies in between therefore leaves a task
    // that will not simply be submitted again.
    ASSERT_EQ(killed.status, "issued_pdf_missing");
    ASSERT_EQ(killed.invoice_number, "");

    EXPECT_EQ(runner()->run_all_pending(false), (RunOutcome{true, ""}));
    // The child issued R-1 and this run issues R-2, which makes 2; submitting R-1 again would make
    // it 3.
    EXPECT_EQ(site_->issued_invoices() - issued_before, 2) << log_text();
    expect_issued_with_its_pdf("R-1");
    expect_issued_with_its_pdf("R-2");
    // R-1's result is still on the page when the run begins, so R-2 must not be recorded with the
    // number shown there.
    EXPECT_NE(store_->get_task("R-1")->invoice_number, store_->get_task("R-2")->invoice_number);
    EXPECT_NE(log_text().find("[测试购方R-1] 税局页面上仍有这张已开具发票的结果"), std::string::npos)
        << log_text();
}

TEST_F(RunnerOnVariants, EveryPlaceTheTabWasLeftLeadsToAFreshFormOrOneLineForTheOperator) {
    struct Case {
        const char* what;
        std::string path;
        std::string setup;  // run in the tab before the run
        bool issues;
        std::string line;  // the one line that ends the run when only the operator can go on
    };
    const std::string form = "/blue-invoice-makeout/invoice-makeout";
    // The first case leaves the result of a foreign invoice on the page, which must not be taken
    // for the result of a waiting task. The third leaves another buyer and project in the form,
    // which must not end up in a task's invoice.
    const std::vector<Case> cases = {
        {"the result view of an invoice issued by hand", form,
         "show('drawer', false); show('drawer-mask', false); document.getElementById('buyer-name').value = "
         "'手工开票购方'; issue(); return true;",
         true, ""},
        {"a submit prompt left open", form, "show('confirm-prompt', true); return true;", true, ""},
        {"a half-filled form", form,
         "document.getElementById('buyer-name').value = '别的购方'; document.getElementById('project').value "
         "= "
         "'蔬菜'; return true;",
         true, ""},
        {"the business hall", "/invoice-business/", "", true, ""},
        {"the front page of a logged-out site", "/", "", false,
         "已停止自动开票：税局网站未登录或登录已失效，请在税局浏览器中扫码登录后再开始自动开票"},
        {"the site's error page", "/error/busy", "", false, "已停止自动开票：税局页面出错"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "T" + std::to_string(++round) + "-";
        start_at(c.path, "{}");
        if (!c.setup.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the fresh form's drawer is up
            manager_->page()->run_script(c.setup);
            // Lets the effect of the script, such as the result view after issue(), settle before
            // the run looks at the page.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        add_tasks(prefix, 2);
        // Read after the setup, so the invoice issued by hand in the first case is not counted
        // among the run's two.
        const int issued_before = site_->issued_invoices();
        // True also when the run stops for the operator; only the log line tells the two ends
        // apart.
        EXPECT_EQ(runner()->run_all_pending(false).success, true);
        if (c.issues) {
            EXPECT_EQ(site_->issued_invoices() - issued_before, 2) << log_text();
            expect_issued_with_its_pdf(prefix + "1");
            expect_issued_with_its_pdf(prefix + "2");
        } else {
            EXPECT_EQ(site_->issued_invoices(), issued_before);
            const store::TaskRecord first = store_->get_task(prefix + "1").value();
            // The stop leaves the task waiting, so a run after the operator has acted can still
            // take it.
            EXPECT_EQ(first.status, "pending");
            EXPECT_EQ(store_->get_task(prefix + "2")->failure_reason, "") << "the run went on";
            std::lock_guard lock(*mutex_);
            // Counted first by the beginning that stop lines share and then by the case's own
            // text: together they show that there was one stop line and that it was the expected
            // one.
            EXPECT_EQ(std::count_if(lines_->begin(), lines_->end(),
                                    [](const std::string& l) { return l.rfind("已停止自动开票", 0) == 0; }),
                      1);
            EXPECT_EQ(std::count_if(lines_->begin(), lines_->end(),
                                    [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }),
                      1);
        }
        if (HasFailure()) {
            std::cout << log_text();
            break;
        }
        std::lock_guard lock(*mutex_);
        lines_->clear();
        // Whatever waits of this case is no concern of the next.
        for (const auto& task : store_->list_pending_tasks())
            store_->update_task_status(task.task_id, "success");
    }
}

}  // namespace
}  // namespace vantora::tax_site
