// The page flows against the tax-site replica in a real headless Chromium: whole invoices from
// each starting page, the prompts after the submit, the read-back that refuses to submit, and
// the operator's stop.
#include "tax_site/flows/invoice_data.h"
#include "tax_site/flows/invoice_pdf.h"
#include "tax_site/flows/issuance_dialogs.h"
#include "tax_site/flows/tax_site_flow.h"
#include "tests/tax_site/chromium_process.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace vantora::tax_site::flows {
namespace {

namespace fs = std::filesystem;
using tax_site::testing::ChromiumProcess;
using tax_site::testing::navigate;

// BUYER starts every log line and every PDF name that the tests look for. SELLER is the company
// the tasks issue for by default; OTHER_SELLER is set as the site's current company to make a
// switch necessary.
const std::string BUYER = "测试购方";
const std::string SELLER = "上海测试商贸有限公司";
const std::string OTHER_SELLER = "杭州示例科技有限公司";

// A task with one item, filled afresh on each call so that a test can change its copy. The amount
// stands on its own and cannot be worked out from the other two figures: 160 × 0.32 is 51.20,
// while the item and the total both say 51.85.
store::TaskRecord vegetable_task(const std::string& subject = SELLER) {
    store::TaskRecord task;
    task.task_id = "T-1";
    task.buyer_name = BUYER;
    task.buyer_tax_id = "91310000MA1BUYER01";
    task.total_amount = "51.85";
    task.invoice_subject_name = subject;
    task.invoice_subject_bank_name = "招商银行上海分行";
    task.invoice_subject_bank_account = "6214830000000001";
    task.items = nlohmann::ordered_json::array({{{"product_name", "蔬菜"},
                                                 {"search_keyword", "*蔬菜*蔬菜"},
                                                 {"unit", "斤"},
                                                 {"quantity", "160.0000"},
                                                 {"unit_price", "0.32"},
                                                 {"amount", "51.85"}}});
    return task;
}

// The tax site's own pace is kept where the page needs it; the human-like pauses are cut short.
Pacing test_pacing() {
    // Starting from the real pacing keeps every value that is not scaled here as in production.
    // Pauses shrink to a twentieth and waits to a half, so a wait of 1.5 seconds becomes 0.75.
    Pacing pacing = Pacing::real();
    pacing.pause_scale = 0.05;
    pacing.wait_scale = 0.5;
    return pacing;
}

// Gives the index of the first line that contains part, or lines.size() when none does. Callers
// therefore compare the result with the size before they use it as an index.
std::size_t position_of(const std::vector<std::string>& lines, const std::string& part) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

// Browser, site and page are shared by the whole suite, while folder, log and pacing belong to one
// test, because GoogleTest builds a new fixture object for each. SetUp does not clear the
// browser's localStorage, so company and invoice sequence can carry over from test to test. That
// is why the tests compare issued counts with a value taken beforehand and read the sequence
// instead of assuming it.
class TaxSiteFlows : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The order matters: attaching needs a debugging port that answers, which the
        // ChromiumProcess constructor has waited for, and the page needs a tab id read through the
        // attached browser.
        chromium_ = new ChromiumProcess();
        site_ = new taxsite::TaxSiteServer();
        browser_ = new Browser(Browser::attach(chromium_->port()));
        page_ = new Page(browser_->page(tax_site::testing::first_page_id(*browser_)));
    }
    static void TearDownTestSuite() {
        // Page and browser use the connection to Chromium, so they go before the process that
        // serves it.
        delete page_;
        delete browser_;
        delete chromium_;
        delete site_;
    }
    void SetUp() override {
        // Process id and test name together keep test programs that run side by side out of each
        // other's folders. A folder left by an aborted run with the same name is removed first.
        root_ = fs::temp_directory_path() / ("vantora-flows-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // The day folder is only named here, not created. Tests can then take a missing or empty
        // folder as proof that no PDF was saved.
        day_ = root_ / "fapiao_pdf" / "2026-12-20";
        site_->set_control("{}");
    }
    void TearDown() override { fs::remove_all(root_); }

    void start_at(const std::string& path, const std::string& control = "{}") {
        // The control is set before the page loads, so that the document is served and started
        // under it. Every call replaces the whole control, and the default "{}" drops what an
        // earlier case asked for.
        site_->set_control(control);
        navigate(page(), site_->base_url() + path);
    }
    TaxSiteFlowResult run(const store::TaskRecord& task, const StopQuery& stop = {}, bool bank = false) {
        // Log lines are appended to lines_ and errors pass through to the caller. A test that runs
        // the flow several times has to clear lines_ in between, or logged() would find lines of
        // an earlier run.
        return run_tax_site_flow(
            page(), task, day_, [this](const std::string& line) { lines_.push_back(line); }, stop, bank,
            pacing_);
    }
    // A run that must succeed; a failure shows the operator's log.
    TaxSiteFlowResult must_run(const store::TaskRecord& task, bool bank = false) {
        try {
            return run(task, {}, bank);
        } catch (const std::exception& error) {
            // The failure is recorded without ending the test, and the empty result makes the
            // caller's later checks, such as the 20-digit number, fail as well.
            ADD_FAILURE() << error.what() << "\n" << log_text();
            return {};
        }
    }
    // The flow's error text, or empty when it succeeded.
    std::string failure_of(const store::TaskRecord& task, const StopQuery& stop = {},
                           bool* was_stop = nullptr) {
        // Only TaxSiteFlowError is turned into text; any other exception leaves this method and
        // fails the test. was_stop is written only when the flow fails, so the caller must give it
        // a starting value.
        try {
            run(task, stop);
        } catch (const TaxSiteFlowError& error) {
            if (was_stop) *was_stop = error.stopped();
            return error.what();
        }
        return {};
    }
    bool logged(const std::string& part) const { return position_of(lines_, part) < lines_.size(); }
    std::string log_text() const {
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all;
    }
    void expect_issued(const TaxSiteFlowResult& result, bool inbox_clear = true) {
        EXPECT_EQ(result.invoice_number.size(), 20u);
        // The path is checked against the number in the same result, so file name and reported
        // number cannot drift apart.
        EXPECT_EQ(fs::path(result.pdf_path),
                  fs::absolute(day_ / (BUYER + "_" + result.invoice_number + ".pdf")));
        std::ifstream pdf(result.pdf_path, std::ios::binary);
        // The buffer starts as five zero bytes, so a missing or shorter file compares unequal to
        // the PDF signature instead of leaving old content to match.
        std::string head(5, '\0');
        pdf.read(head.data(), 5);
        EXPECT_EQ(head, "%PDF-");
        if (inbox_clear) {
            // fs::is_empty throws when the folder does not exist, so this also requires the inbox
            // itself to be left in place after the task's staging folder is gone.
            EXPECT_TRUE(fs::is_empty(root_ / "fapiao_pdf" / ".download_inbox"));
        }
    }
    const Page& page() { return *page_; }
    // Issues on the replica's form without the flows and gives the number it issued, once its
    // result page shows; empty when it does not.
    std::string issue_straight_away() {
        // The sequence is read before the click, since it stands for the invoice about to be
        // issued. Without a stored value the count begins at 3841.
        const std::string next = page().run_script(R"JS(
document.getElementById('buyer-name').value = '测试购方';
document.getElementById('project').value = '*蔬菜*蔬菜';
return localStorage.getItem('invoiceSequence') || '3841';)JS");
        page().find(Locator::css("#issue")).click();
        if (!page().find(Locator::text_contains("发票下载PDF"), 5)) return {};
        // Sixteen fixed digits and a sequence padded to four make the 20-digit number: "3841" is
        // added as it is, "42" would become "0042". std::min keeps the unsigned subtraction from
        // wrapping when the sequence is longer than four digits.
        return "2634200000223965" + std::string(4 - std::min<std::size_t>(4, next.size()), '0') + next;
    }

    static ChromiumProcess* chromium_;
    static taxsite::TaxSiteServer* site_;
    static Browser* browser_;
    static Page* page_;
    fs::path root_, day_;
    std::vector<std::string> lines_;
    // Tests may change their own copy; the next test starts from test_pacing() again.
    Pacing pacing_ = test_pacing();
};

ChromiumProcess* TaxSiteFlows::chromium_ = nullptr;
taxsite::TaxSiteServer* TaxSiteFlows::site_ = nullptr;
Browser* TaxSiteFlows::browser_ = nullptr;
Page* TaxSiteFlows::page_ = nullptr;

TEST_F(TaxSiteFlows, AWholeInvoiceFromAnUnknownPageThroughTheIdentitySwitch) {
    // Another current company forces the identity switch, and the two flags bring up the bank
    // prompt and the confirmation, so that one run passes through all the optional steps.
    start_at("/portal/", R"({"company": ")" + OTHER_SELLER + R"(", "bank": 1, "confirm": 1})");
    const int issued_before = site_->issued_invoices();
    const TaxSiteFlowResult result = must_run(vegetable_task(), true);
    expect_issued(result);
    // The site's own count shows that exactly one invoice was issued, whatever the flow logged
    // about it.
    EXPECT_EQ(site_->issued_invoices(), issued_before + 1);

    const std::string p = "[" + BUYER + "] ";
    const std::vector<std::string> in_order = {
        p + "页面分支：未知页面，尝试从当前页进入开票流程",
        p + "🔄 当前企业未匹配，开始执行切换操作至 [" + SELLER + "]...",
        p + "✅ 完美！身份切换操作全部执行成功！并且已完美清除自动化标识！",
        p + "👉 点击主菜单【发票业务】...",
        p + "✅ 页面跳转成功，进入发票表单页面",
        p + "[票类选择] 已选择【普通发票】并点击确定",
        p + "[银行账号提示] 已勾选本周不再提示并点击我知道了",
        p + "✅ 发票开具前最终校验通过",
        p + "表单填写完成，等待发票下载按钮...",
        p + "检测到开具确认提示弹窗，已点击确定，等待3秒后继续等待发票下载PDF按钮...",
        p + "已检测到发票下载PDF按钮，开始获取发票号码...",
        p + "发票 PDF 已稳定落地：" + BUYER + "_" + result.invoice_number + ".pdf，下载确认用时 ",
        p + "已点击继续开票，等待下一张开票页面就绪...",
        p + "下一张开票页面已就绪",
    };
    // Each expected line must first appear no earlier than the one before it. Other lines may lie
    // between them, and because position_of finds the first match, a line logged again later does
    // not disturb the order.
    std::size_t last = 0;
    for (const auto& line : in_order) {
        const std::size_t at = position_of(lines_, line);
        ASSERT_LT(at, lines_.size()) << line << "\n" << log_text();
        EXPECT_GE(at, last) << line << "\n" << log_text();
        last = at;
    }
    // rfind with start 0 can only match at the beginning, so this checks that every line names the
    // buyer it belongs to.
    for (const auto& line : lines_) EXPECT_EQ(line.rfind(p, 0), 0u) << line;
    EXPECT_EQ(page().run_script("return localStorage.getItem('company');"), SELLER);
    // The site kept what the form said.
    EXPECT_TRUE(page().wait_until_displayed(Locator::exact_text("选择开具信息"), 3));
}

TEST_F(TaxSiteFlows, EachStartingPageTakesItsBranchAndTwoTasksFollowEachOther) {
    // Each case names the log line that proves the branch and a text from an earlier step that
    // must be missing, so a flow that reached the form by a longer way round would fail.
    struct Case {
        std::string path;
        std::string control;
        std::string branch;
        std::string not_run;  // a step the branch must skip
        double wait_scale;    // a slow site needs the full look times
    };
    const std::vector<Case> cases = {
        {"/loginb/", "{}", "页面分支：税局登录后工作台", "进入发票业务", 0.5},
        {"/invoice-business/", R"({"slow_ms": 1000})", "页面分支：发票业务大厅", "身份检测及切换", 1.0},
        {"/blue-invoice-makeout/invoice-makeout", "{}", "页面分支：已在蓝字发票开具页面",
         "开始【开具发票】第一阶段", 0.5},
    };
    for (const auto& c : cases) {
        lines_.clear();
        // With slow_ms at 1000 the pages answer later, so that case runs with unscaled waits while
        // the others keep the factor 0.5.
        pacing_.wait_scale = c.wait_scale;
        start_at(c.path, c.control);
        const TaxSiteFlowResult result = must_run(vegetable_task());
        expect_issued(result);
        EXPECT_TRUE(logged("[" + BUYER + "] " + c.branch)) << c.path << "\n" << log_text();
        EXPECT_FALSE(logged(c.not_run)) << c.path;
        // Only this case checks the company: the task's seller is already the current one, and the
        // flow must say so and leave it alone.
        if (c.path == "/loginb/") {
            EXPECT_TRUE(
                logged("✅ 检测到当前界面已激活正确的开票企业：[" + SELLER + "]，跳过切换操作以防风控！"));
        }
        EXPECT_FALSE(logged("银行账号提示")) << "the bank prompt is looked for only when asked";
    }
    // "继续开票" left the tab on the next form: the next task starts from there.
    pacing_ = test_pacing();
    lines_.clear();
    store::TaskRecord second = vegetable_task();
    // A task id of its own gives the second task its own staging folder.
    second.task_id = "T-2";
    second.items[0]["amount"] = "120.00";
    second.items[0]["quantity"] = "3";
    const TaxSiteFlowResult result = must_run(second);
    expect_issued(result);
    EXPECT_TRUE(logged("页面分支：已在蓝字发票开具页面")) << log_text();
    EXPECT_EQ(fs::path(result.pdf_path).parent_path(), fs::absolute(day_));
    std::size_t pdfs = 0;
    for (const auto& entry : fs::directory_iterator(day_)) pdfs += entry.path().extension() == ".pdf";
    // Three cases and the follow-up task leave four PDFs in one day folder. Fewer would mean that
    // an invoice was saved over another one.
    EXPECT_EQ(pdfs, cases.size() + 1);
}

TEST_F(TaxSiteFlows, AFormThatStillDiffersAfterRepairIsNeverSubmitted) {
    // The site forces its own unit for the product; the repair cannot win against it.
    start_at("/blue-invoice-makeout/invoice-makeout", R"({"force_unit": "次"})");
    // The count is taken from the site, so the test would notice a submit even if the flow's log
    // did not mention it.
    const int issued_before = site_->issued_invoices();
    EXPECT_EQ(failure_of(vegetable_task()), "发票表单填写失败");
    EXPECT_EQ(site_->issued_invoices(), issued_before);
    const std::string p = "[" + BUYER + "] ";
    // These lines follow the repair from the first failed check through the retyped unit to the
    // final refusal, which shows that the flow did try before it gave up.
    for (const std::string& line :
         {p + "⚠️ 发票开具前校验未通过，按字段类型尝试修复",
          p + "- 单位不匹配：当前 次，预期 斤", p + "✅ 已重新录入单位",
          p + "❌ 发票开具前最终校验失败，已停止点击【发票开具】", p + "填写发票表单未完成",
          p + "表单填写流程未完成，当前 title=蓝字发票开具"})
        EXPECT_TRUE(logged(line)) << line << "\n" << log_text();
    EXPECT_FALSE(logged("成功点击'发票开具'按钮"));
    EXPECT_FALSE(page().find(Locator::text_contains("发票下载PDF"), 0));
}

TEST_F(TaxSiteFlows, TheOperatorsStopEndsTheTaskBeforeTheSubmitAndWaitsForThePdfAfterIt) {
    struct Case {
        const char* what;
        int stop_from_query;     // the stop query's n-th answer is the first yes (0: see after_line)
        std::string after_line;  // or: yes once the operator's log shows this
        bool submitted;
    };
    // The flow asks at the start, then the filler once before its submit; after it nobody asks.
    const std::vector<Case> cases = {
        {"before anything", 1, "", false},
        {"before the submit", 2, "", false},
        {"after the submit", 0, "成功点击'发票开具'按钮", true},
    };
    for (const auto& c : cases) {
        lines_.clear();
        start_at("/blue-invoice-makeout/invoice-makeout");
        const int issued_before = site_->issued_invoices();
        int queries = 0;
        auto stop_query = [&] {
            ++queries;
            // The answer stays yes once the count is reached. With 1 the first question stops the
            // task; with 2 the first is answered no and the second, just before the submit, yes.
            if (c.stop_from_query > 0) return queries >= c.stop_from_query;
            // The log is read back while the flow is still writing it, so the answer turns to yes
            // as soon as the submit has been reported.
            return logged(c.after_line);
        };
        bool was_stop = false;
        const std::string failure = failure_of(vegetable_task(), stop_query, &was_stop);
        // A difference is compared because the site goes on counting over all cases and tests.
        EXPECT_EQ(site_->issued_invoices() - issued_before, c.submitted ? 1 : 0) << c.what;
        if (c.submitted) {
            // The issued invoice comes with its PDF; the page stays for the operator.
            EXPECT_EQ(failure, "") << log_text();
            EXPECT_TRUE(logged("发票 PDF 已稳定落地")) << log_text();
        } else {
            EXPECT_EQ(failure, "用户手动停止") << c.what;
            EXPECT_TRUE(was_stop) << c.what;
            // The folder may be missing or empty. Testing exists first matters, because is_empty
            // throws on a missing folder.
            EXPECT_FALSE(fs::exists(day_) && !fs::is_empty(day_)) << c.what;
        }
        // The first question comes before the first log line, so a task stopped there leaves no
        // trace in the log.
        if (c.stop_from_query == 1) {
            EXPECT_TRUE(lines_.empty()) << log_text();
        }
        if (std::string(c.what) == "before the submit") {
            EXPECT_TRUE(logged("⚠️ 用户手动停止，已取消点击【发票开具】"))
                << log_text();
        }
        // This holds after the submit too: the PDF is still fetched, but the flow does not move
        // the page on to another form.
        EXPECT_FALSE(logged("准备点击继续开票")) << c.what;
        // A PDF saved in one case would break the empty-folder check of a later one.
        fs::remove_all(day_);
    }
}

TEST_F(TaxSiteFlows, WhatFollowsTheSubmitDecidesTheOutcome) {
    struct Case {
        // failure_start is compared only with the beginning of the error text, so the flow may add
        // details after it.
        std::string control;
        std::string failure_start;
        bool issued;  // the submit went through: the task must never be issued again
    };
    const std::vector<Case> cases = {
        {R"({"confirm": "unknown"})", "检测到未配置关键词的开具提示弹窗: 提示 是否放弃享受减税优惠？", false},
        // In a frame the prompt holds the submit back just the same: nothing was issued.
        {R"({"prompts_in_frame": 1, "confirm": "unknown"})",
         "检测到未配置关键词的开具提示弹窗: 提示 是否放弃享受减税优惠？", false},
        {R"({"confirm": "no_button"})",
         "检测到开具确认提示弹窗但未找到确定按钮: 提示 当前未查询到购买方纳税人信息", false},
        {R"({"submit_error": "系统繁忙，请稍后再试"})", "等待发票下载按钮超时，税局提示：系统繁忙", false},
        {R"({"confirm": "1", "confirm_wrapper": 0, "confirm_ms": 1500, "no_number": 1, "hold_pdf": 1})",
         "发票文件下载失败：等待发票PDF下载超时", true},
    };
    for (const auto& c : cases) {
        lines_.clear();
        start_at("/blue-invoice-makeout/invoice-makeout", c.control);
        bool issued = false;
        std::string failure;
        try {
            // If the run succeeds, failure stays empty. An empty text does not begin with the
            // expected one, so an unexpected success fails the case without a separate check.
            run(vegetable_task());
        } catch (const TaxSiteFlowError& error) {
            failure = error.what();
            // failure_of() does not pass this flag on, which is why the error is caught here
            // directly.
            issued = error.issued();
        }
        EXPECT_EQ(failure.rfind(c.failure_start, 0), 0u) << c.control << " gave " << failure;
        EXPECT_EQ(issued, c.issued) << c.control;
        EXPECT_FALSE(fs::exists(day_) && !fs::is_empty(day_)) << c.control;
    }
    // The last case made the site hold its PDF back; it is let go only after the outcome has been
    // checked.
    site_->release_held_pdfs();
}

TEST_F(TaxSiteFlows, ANumberThePageHidesComesFromThePdf) {
    start_at("/blue-invoice-makeout/invoice-makeout", R"({"no_number": 1})");
    // expect_issued wants 20 digits and a file named after them, so a run that left the number
    // empty would fail here.
    expect_issued(must_run(vegetable_task()));
}

TEST_F(TaxSiteFlows, APageWithoutTheIdentityMenuEndsInTheIdentityStep) {
    start_at("/portal/notice");
    // This is the same text that a failed form repair gives, so only the log tells which step
    // ended the task.
    EXPECT_EQ(failure_of(vegetable_task()), "发票表单填写失败");
    const std::string p = "[" + BUYER + "] ";
    const std::size_t missing =
        position_of(lines_, p + "❌ 未在页面找到身份切换下拉菜单，可能当前不在主工作台！");
    const std::size_t unfinished = position_of(lines_, p + "身份检测及切换未完成");
    ASSERT_LT(missing, lines_.size()) << log_text();
    EXPECT_LT(missing, unfinished) << log_text();
    // A failed identity step must end the run there, before the flow goes on to the invoice menu.
    EXPECT_FALSE(logged("进入发票业务"));
}

TEST_F(TaxSiteFlows, WhatOtherDownloadsLeftInStagingNeverBlocksOrMixes) {
    start_at("/blue-invoice-makeout/invoice-makeout");
    const fs::path inbox = root_ / "fapiao_pdf" / ".download_inbox";
    const fs::path other = task_staging_folder(day_, "T-other");
    // Creating the other task's staging folder also creates the inbox above it, into which
    // leftover.pdf is then written.
    fs::create_directories(other);
    std::ofstream(inbox / "leftover.pdf") << "%PDF-1.4";
    // A complete PDF for the same buyer is the hardest case to tell apart: only the folder and the
    // number show that it belongs to another task. The next file stands for a download still under
    // way, without an extension.
    std::ofstream(other / "测试购方_26342000002239659999.pdf") << "%PDF-1.4\n%%EOF\n";
    std::ofstream(other / "8f14e45f-ceea-467a-9575-9a3c1bb2f0a1") << "%PDF-1.4 half";
    const TaxSiteFlowResult result = must_run(vegetable_task());
    // The inbox is not expected to be empty here, because the files of others must survive; the
    // task's own folder is checked separately below.
    expect_issued(result, false);
    EXPECT_FALSE(fs::exists(task_staging_folder(day_, "T-1")));
    EXPECT_NE(result.invoice_number, "26342000002239659999");
    EXPECT_TRUE(fs::exists(inbox / "leftover.pdf"));
    EXPECT_TRUE(fs::exists(other / "测试购方_26342000002239659999.pdf"));
}

TEST_F(TaxSiteFlows, AFailedMoveOutOfTheBrowsersNameIsADownloadFailureNotAFile) {
    start_at("/blue-invoice-makeout/invoice-makeout");
    // A folder under the name the download is to get: the rename of the finished file fails.
    store::TaskRecord task = vegetable_task();
    task.task_id = "T-move";
    // Reading the sequence before the run tells which number the site will give out next, and so
    // the exact file name that has to be blocked.
    const std::string next = page().run_script("return localStorage.getItem('invoiceSequence') || '3841';");
    const std::string number =
        "2634200000223965" + std::string(4 - std::min<std::size_t>(4, next.size()), '0') + next;
    fs::create_directories(task_staging_folder(day_, task.task_id) / (BUYER + "_" + number + ".pdf"));
    try {
        run(task);
        ADD_FAILURE() << "a download that cannot be moved must not count as a PDF";
    } catch (const TaxSiteFlowError& error) {
        // The invoice exists at the site although its PDF could not be kept, so the error must
        // carry the issued flag and the number along with the failed step.
        EXPECT_TRUE(error.issued());
        EXPECT_EQ(error.step(), "下载发票PDF");
        EXPECT_EQ(error.invoice_number(), number);
        // Only the beginning is fixed, since the reason for the failed move follows it.
        EXPECT_EQ(std::string(error.what()).rfind("发票文件下载失败：发票PDF已下载但无法移入暂存目录：", 0),
                  0u)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(day_ / (BUYER + "_" + number + ".pdf")));
}

TEST_F(TaxSiteFlows, TheDialogsAnswerOnlyWhatIsThere) {
    // No drawer, no prompt: both flows go on at once.
    start_at("/blue-invoice-makeout/invoice-makeout?drawer=0");
    std::vector<std::string> lines;
    auto log = [&](const std::string& line) { lines.push_back(line); };
    // The same missing drawer gives true or false depending on the third argument: with false the
    // form may go on without it, with true its absence is a failure.
    EXPECT_TRUE(ensure_ordinary_invoice_ticket_type(page(), 1, false, log, test_pacing()));
    EXPECT_FALSE(ensure_ordinary_invoice_ticket_type(page(), 1, true, log, test_pacing()));
    EXPECT_TRUE(handle_missing_bank_account_prompt(page(), 2, 0, log, test_pacing()));
    // The whole list is compared, two lines for each of the three calls, so an extra line fails as
    // well as a missing one.
    EXPECT_EQ(lines, (std::vector<std::string>{"[票类选择] 检查是否出现【选择开具信息】弹窗...",
                                               "[票类选择] 未发现【选择开具信息】弹窗，继续开票",
                                               "[票类选择] 检查是否出现【选择开具信息】弹窗...",
                                               "[票类选择] 未检测到【选择开具信息】弹窗",
                                               "[银行账号提示] 等待开票信息录入页面加载完成...",
                                               "[银行账号提示] 未发现银行账号提示弹窗"}));
    // A page that is no issuing form is never ready.
    navigate(page(), site_->base_url() + "/invoice-business/");
    lines.clear();
    EXPECT_FALSE(handle_missing_bank_account_prompt(page(), 1, 0, log, test_pacing()));
    EXPECT_EQ(lines.back(), "[银行账号提示] 未检测到开票信息录入页面底部按钮");
    // A drawer already showing ordinary invoice only needs its confirmation.
    start_at("/blue-invoice-makeout/invoice-makeout");
    ASSERT_TRUE(page().wait_until_displayed(Locator::exact_text("选择开具信息"), 3));
    // The kind is chosen by script beforehand, so the function finds it already set and has only
    // the confirmation left to click.
    page().run_script("document.getElementById('ticket-kind').value = '普通发票'; return true;");
    lines.clear();
    EXPECT_TRUE(ensure_ordinary_invoice_ticket_type(page(), 3, true, log, test_pacing()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[票类选择] 票类已显示为普通发票"), lines.end());
    // A true return is not enough: the drawer must really have closed, or it would still cover the
    // form.
    EXPECT_FALSE(page().find(Locator::css("#drawer")).is_displayed());
}

TEST_F(TaxSiteFlows, TheResultPageIsReadWhateverItsLayout) {
    struct Case {
        const char* body;
        // std::nullopt means that nothing may be read from this body; a wrong guess fails just
        // like a missed value.
        std::optional<std::string> number;
        std::optional<std::string> buyer;
    };
    const std::vector<Case> cases = {
        {"<div><span>数电发票号码：</span><span>26342000002239653841</span></div>"
         "<div><span>购方名称：</span><span>测试购方</span></div>",
         "26342000002239653841", "测试购方"},
        // Label and value in one element; the buyer's piece is cut at the first blank.
        {"<div><p>数电发票号码: 2634 2000 0022 3965 3842</p></div><div><p>购方名称：上海某某 "
         "有限公司</p></div>",
         "26342000002239653842", "上海某某"},
        // No label at all: the first 20-digit run, and a plausible "名称" line.
        {"<p>发票 26342000002239653843 已开具</p><p>购买方名称：杭州买方</p>", "26342000002239653843",
         "杭州买方"},
        {"<p>数电发票号码 12345</p><p>开票人 张三</p>", std::nullopt, std::nullopt},
        // The issuing time beside the number is no number; a time joined to more digits neither.
        {"<div><span>数电发票号码：26342000002239653844</span><span>20261221102233</span></div>",
         "26342000002239653844", std::nullopt},
        {"<div><span>数电发票号码：</span><span>20261221102233</span></div><p>2026122110223300001234</p>",
         std::nullopt, std::nullopt},
        {"<table><tr><th>开票日期</th><th>数电发票号码</th><th>购方名称</th><th>价税合计</th></tr>"
         "<tr><td>20261221102233</td><td>26342000002239653845</td><td>测试购方</td><td>51.85</td></tr></"
         "table>",
         "26342000002239653845", "价税合计"},
        // A column of request serials before the number's: the number is its own column's.
        {"<table><tr><th>申请流水号</th><th>数电发票号码</th></tr>"
         "<tr><td>20261221102233000001</td><td>26342000002239655020</td></tr></table>",
         "26342000002239655020", std::nullopt},
        // Literals nobody sees beside the label: sources, a hidden input, an attribute, a hidden line.
        {"<div data-fphm=\"90000000000000000004\"><span>数电发票号码：</span>"
         "<script type=\"application/json\">{\"fphm\": \"90000000000000000002\"}</script>"
         "<input type=\"hidden\" value=\"90000000000000000003\"><span>26342000002239655021</span></div>",
         "26342000002239655021", std::nullopt},
        {"<div>数电发票号码 / 开票时间 / 销方识别号：2634 2000 0022 3965 5022 / 20261221102233 / "
         "91340100MA2T0X1234</div><script>var trace = \"90000000000000000001\";</script>"
         "<p style=\"display:none\">90000000000000000006</p><template>90000000000000000007</template>",
         "26342000002239655022", std::nullopt},
        // Two numbers shown and no label bound to either: none is guessed.
        {"<p>申请流水号 20261221102233000001</p><p>发票 26342000002239655023</p>", std::nullopt,
         std::nullopt},
    };
    start_at("/blue-invoice-makeout/invoice-makeout?drawer=0");
    for (const auto& c : cases) {
        // Replacing the body spares a page load per case. dump() escapes the quotes in the markup,
        // and script elements inserted through innerHTML do not run, so they remain as plain text
        // in the document.
        page().run_script("document.body.innerHTML = " + nlohmann::json(c.body).dump() + "; return true;");
        EXPECT_EQ(get_invoice_number(page()), c.number) << c.body;
        EXPECT_EQ(get_buyer_name(page()), c.buyer) << c.body;
    }
}

// Each result layout of the replica with 20-digit literals beside the number, read as issued.
TEST_F(TaxSiteFlows, TheIssuedNumberIsReadPastLiteralsNobodySees) {
    struct Case {
        const char* layout;
        const char* decoys;
        bool shown;  // false: two numbers on show and no label bound to one
    };
    // The "combined" layout comes twice and differs only in "serial". Without it the number is
    // found; with it a second 20-digit number is in sight and the reader must give none.
    const std::vector<Case> cases = {
        {"", "serial,script,json,hidden,data", true},
        {"inline", "serial,script,json,hidden,data", true},
        {"table", "serial,script,json,hidden,data", true},
        {"combined", "script,json,hidden,data", true},
        {"combined", "serial,script,json,hidden,data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.decoys);
        start_at("/blue-invoice-makeout/invoice-makeout?drawer=0",
                 nlohmann::json{{"result_layout", c.layout}, {"decoys", c.decoys}}.dump());
        // Issuing without the flow gives the expected number from the site's sequence, independent
        // of the reader under test.
        const std::string issued = issue_straight_away();
        ASSERT_FALSE(issued.empty());
        EXPECT_EQ(get_invoice_number(page()), c.shown ? std::optional<std::string>(issued) : std::nullopt);
    }
}

// The page shows another number than the PDF holds.
TEST_F(TaxSiteFlows, ThePdfsOwnNumberDecidesOnlyWhatNothingElseDid) {
    struct Case {
        const char* what;
        const char* control;
        bool recorded;            // the task already has the page's number on record
        const char* refused_for;  // empty: taken under the PDF's number
    };
    const std::vector<Case> cases = {
        {"a recorded number the PDF does not hold", "{}", true, "任务"},
        {"nothing recorded, the download tied to the click's request", "{}", false, ""},
        {"nothing recorded, a link download only the next to begin", R"({"pdf_link": 1})", false, "页面上"},
    };
    // This number is well formed, with 20 digits, so it cannot be turned down for its shape but
    // only because the PDF disagrees.
    const std::string other = "26342000002239659999";
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_at("/blue-invoice-makeout/invoice-makeout?drawer=0", c.control);
        const std::string issued = issue_straight_away();
        ASSERT_FALSE(issued.empty());
        // The page is changed after the invoice was issued, so the PDF still holds the real number
        // while the page shows the other.
        page().run_script("document.getElementById('result-number').textContent = '" + other +
                          "'; return true;");
        // The ids T-1 to T-3 keep the rounds' staging folders apart. An empty number means that
        // nothing is on record yet.
        const InvoicePdfTarget target{"T-" + std::to_string(++round), BUYER, c.recorded ? other : ""};
        const InvoicePdfResult pdf = download_invoice_pdf(page(), day_, target, pacing_);
        if (std::string(c.refused_for).empty()) {
            ASSERT_TRUE(pdf.path) << pdf.failure;
            EXPECT_EQ(pdf.invoice_number, issued);
            EXPECT_EQ(*pdf.path, fs::absolute(day_ / (BUYER + "_" + issued + ".pdf")));
        } else {
            EXPECT_FALSE(pdf.path);
            // refused_for completes the message and tells which source lost: the task's record
            // ("任务") or the number on the page ("页面上").
            EXPECT_NE(pdf.failure.find("发票PDF中的号码 " + issued + " 与" + c.refused_for + "的发票号码 " +
                                       other + " 不一致"),
                      std::string::npos)
                << pdf.failure;
        }
        // In every case, refused or taken, no file may carry the number that the PDF does not
        // hold.
        EXPECT_FALSE(fs::exists(day_ / (BUYER + "_" + other + ".pdf")));
    }
}

TEST_F(TaxSiteFlows, WaitsReportTheirRealLengthAndTheNextFormNeedsAStillPage) {
    start_at("/");
    Pacing quick = test_pacing();
    // A tenth of the real waits keeps the test short and moves the true duration well away from
    // the nominal one.
    quick.wait_scale = 0.1;
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(navigate_to_invoice_form(
        page(), [&](const std::string& l) { lines.push_back(l); }, quick));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "❌ 实际等待 ";
    ASSERT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
    // std::stod reads the figure after the prefix and stops at the blank before the unit. The
    // ASSERT above makes sure the prefix is there before it is cut off.
    const double reported = std::stod(lines.back().substr(prefix.size()));
    EXPECT_NEAR(reported, elapsed, 0.5);
    // With waits this short, a reported 30.0 seconds would be the configured limit and not the
    // measured time.
    EXPECT_NE(lines.back(), prefix + "30.0 秒，未能找到【蓝字发票开具】且其处于可见状态！");

    // A form without the drawer is ready once it has stood still for the settle time.
    start_at("/blue-invoice-makeout/invoice-makeout?drawer=0");
    // The clock starts after start_at has returned, so loading does not count towards the settle
    // time. With a wait_scale of 0.5 the form must stand still for at least 0.75 seconds.
    const auto form_start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_next_invoice_form_ready(page(), 6, pacing_));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - form_start).count(),
              1.5 * pacing_.wait_scale);
    // The workbench is no issuing form.
    start_at("/loginb/");
    EXPECT_FALSE(wait_for_next_invoice_form_ready(page(), 1, pacing_));
    EXPECT_FALSE(click_continue_invoice_if_available(page(), 0.5, {}, pacing_));
}

}  // namespace
}  // namespace vantora::tax_site::flows
