// The invoicing run without a window: a real store, substitute browser and page flows, and a fake
// cloud for the hosted-mail quota.
#include "workflows/invoicing_run.h"

#include "tax_site/tax_config.h"
#include "tests/store/store_test_support.h"
#include "tests/workflows/fake_cloud.h"
#include "tests/workflows/fake_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vantora::workflows {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// What the tab would show; calls come from the run's thread and from mail threads.
struct Recorder : InvoicingRunObserver {
    // Guards the three vectors: log, progress and warn each take it before they append. The tests
    // read steps and warnings directly, after the run has returned or its thread has been joined.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> warnings;
    std::vector<tax_site::RunProgress> steps;
    int created = 0;
    int opened = 0;
    int reports = 0;

    void log(const std::string& line) override {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    void progress(const tax_site::RunProgress& step) override {
        std::lock_guard lock(mutex);
        steps.push_back(step);
    }
    void warn(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex);
        warnings.emplace_back(title, text);
    }
    void browser_created(const std::shared_ptr<tax_site::BrowserManager>&) override { ++created; }
    void browser_opened(const std::shared_ptr<tax_site::BrowserManager>&) override { ++opened; }
    void results_to_report() override { ++reports; }

    bool logged(const std::string& line) {
        // Locked as well, because a line may still arrive from another thread while the list is
        // searched. The match is on the whole line, not on a part of it.
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Runs the real InvoicingRun over a real store while the hooks set in make_run stand in for the
// browser, the page flow, the PDF pickup and the mail. A test adds its tasks, replaces the hooks
// it cares about, runs, and then reads the outcome from the store, the recorder and the machine's
// launch count.
class InvoicingRunTest : public store::testing::StoreTest {
  protected:
    testing::FakeMachine machine;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Atomic because the stop tests poll it from the test thread while the run's thread increments
    // it.
    std::atomic<int> flow_calls{0};
    // Each task's page flow; by default an invoice numbered after the task.
    std::function<tax_site::InvoiceFlowResult(const store::TaskRecord&, const tax_site::InvoiceFlowOptions&)>
        flow = [](const store::TaskRecord& task, const tax_site::InvoiceFlowOptions&) {
            // The digits of the id are appended to a fixed prefix of 19 digits, so "t2" gives
            // 24310000000000000002, a number of 20 digits that differs for each task.
            return tax_site::InvoiceFlowResult{"2431000000000000000" + task.task_id.substr(1), ""};
        };
    // The staging folder of the download-only retry.
    std::function<tax_site::InvoicePdfResult(const store::TaskRecord&)> staged =
        [](const store::TaskRecord&) { return tax_site::InvoicePdfResult{}; };
    // Handed over when make_run builds the setup, so a test has to assign it before that call. It
    // stays empty in the tests that need no cloud.
    std::function<cloud::MerchantClientApi()> build_api;
    // Gives each task a later created_at. One digit follows the "0" of the seconds, so the
    // timestamps are well formed for at most ten tasks in one test.
    int created_tasks = 0;

    void SetUp() override {
        // Without a tax site address a run ends before it opens a browser, so every test starts
        // with one saved and the test of that case blanks it again.
        tax_site::ClientStoreTaxConfig(store).save_tax_config("上海", "https://etax.example.gov.cn/");
    }

    void add_task(const std::string& id, const std::string& buyer, const std::string& email = "") {
        // The task is parsed from JSON shaped like the cloud's instead of being filled in by hand,
        // so it passes through the same reader as a pulled task. An empty email stands for a buyer
        // without a mailbox.
        store.upsert_invoice_task(records::cloud_task_from_json(
            {{"task_id", id},
             {"status", "pending"},
             {"buyer_name", buyer},
             {"buyer_email", email},
             {"total_amount", "100.00"},
             {"items", ordered_json::array({{{"product_name", "服务"}, {"amount", "100.00"}}})},
             {"invoice_subject",
              {{"id", "S1"}, {"name", "甲公司"}, {"bank_name", "工商银行"}, {"bank_account", "6222"}}},
             {"created_at", "2026-07-28T09:32:0" + std::to_string(created_tasks++) + "+00:00"}}));
    }

    // The hooks capture the fixture and look up flow and staged when they are called, so a test
    // may replace those two even after this call. The recorder is different: it is handed over
    // here, so a new one must be in place first.
    std::shared_ptr<InvoicingRun> make_run() {
        InvoicingSetup setup{{}, store, dir.path(), build_api};
        setup.make_browser_manager = [this](const std::string& url, const std::filesystem::path& profile,
                                            const std::string& choice,
                                            tax_site::BrowserManager::LogCallback log) {
            // The manager is the real class, but it acts through the fake machine's environment,
            // which is how machine.launches can count browser starts.
            return std::make_shared<tax_site::BrowserManager>(url, tax_site::DEFAULT_CHROME_PORT, profile,
                                                              choice, log, machine.environment());
        };
        setup.runner_services = [this](std::shared_ptr<tax_site::BrowserManager>) {
            tax_site::AutoInvoiceServices services;
            // Claims an attached page so that the runner goes on to run_flow without a real tab.
            services.page_attached = [] { return true; };
            services.run_flow = [this](const store::TaskRecord& task,
                                       const tax_site::InvoiceFlowOptions& options) {
                // Counted before the flow runs, so a flow that reads flow_calls sees its own
                // number: 1 during the first task and 2 during the second.
                ++flow_calls;
                return flow(task, options);
            };
            // The folder argument is ignored; what counts as staged is decided by the test's
            // function alone.
            services.adopt_pdf = [this](const store::TaskRecord& task, const std::filesystem::path&) {
                return staged(task);
            };
            services.send_invoice_mail = [](const store::TaskRecord&, const std::string&, const std::string&,
                                            const store::EmailConfig&) {
                // Accepts every mail without sending, so the mail step cannot be what fails a task
                // here.
                return mail::MailResult{true, ""};
            };
            return services;
        };
        setup.official_mail = [](const store::TaskRecord&, const std::string&) { return true; };
        return std::make_shared<InvoicingRun>(std::move(setup), recorder);
    }

    // value() throws if the task is missing, so a lost task fails the test instead of reading as
    // an empty status.
    std::string status(const std::string& id) { return store.get_task(id).value().status; }
    void stop_at_the_second_task(const std::function<void(InvoicingRun&, std::stop_source&)>& stop);
};

TEST_F(InvoicingRunTest, StartOpensTheBrowserIssuesEachTaskAndReportsTheResults) {
    add_task("t1", "甲公司");
    add_task("t2", "乙公司");
    auto run = make_run();
    // The empty stop token can never be triggered, so this run ends only by finishing its tasks.
    // The call blocks until then, which is why the results can be read straight after it.
    run->run({{}, nullptr, tax_site::BROWSER_EDGE, ""}, {});
    EXPECT_EQ(recorder->created, 1);
    EXPECT_EQ(recorder->opened, 1);
    EXPECT_EQ(machine.launches, 1);
    EXPECT_TRUE(recorder->logged("正在连接或启动税局浏览器..."));
    EXPECT_EQ(status("t1"), "success");
    EXPECT_EQ(store.get_task("t2")->invoice_number, "24310000000000000002");
    ASSERT_EQ(recorder->steps.size(), 2u);
    // The second step reads 2 of 2 with the second buyer, which shows that the tasks were taken in
    // the order they were added.
    EXPECT_EQ(recorder->steps[1], (tax_site::RunProgress{2, 2, "乙公司"}));
    EXPECT_EQ(recorder->reports, 1);
    EXPECT_TRUE(recorder->warnings.empty());
    EXPECT_FALSE(run->active());
    EXPECT_FALSE(run->stop()) << "nothing to stop once the run has ended";
}

// Each case goes through the checks that come before the browser: first the tax site address, then
// the browser version. The expected launches and issues tell whether the run got past them.
TEST_F(InvoicingRunTest, WhatEndsARunBeforeTheRunner) {
    struct Case {
        const char* name;
        bool tax_site;
        unsigned edge_major;
        bool force_old_browser;
        const char* line;
        int launches;
        bool issues;
    };
    const std::vector<Case> cases = {
        {"no tax site", false, 122, false, "未设置税局网址，无法启动税局浏览器", 0, false},
        {"old browser declined", true, 109, false, "浏览器检测：用户选择退出自动开票，已停止本次操作。", 0,
         false},
        {"old browser forced", true, 109, true, "浏览器检测：用户选择强制尝试，将继续启动税局浏览器。", 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty strings overwrite the address saved in SetUp, which is how the first case comes to
        // have no tax site.
        store.save_tax_config(c.tax_site ? "上海" : "", c.tax_site ? "https://etax.example.gov.cn/" : "");
        // The counter yields a new id for each case: t1, t2, then t3. The store is not emptied
        // between cases, so earlier tasks remain in it.
        add_task("t" + std::to_string(created_tasks + 1), "甲公司");
        // The machine is shared by all cases, so its launch state and count are cleared to let
        // each case expect its own number.
        machine.launched = false;
        machine.launches = 0;
        machine.edge_major = c.edge_major;
        // Must precede make_run, which hands over the recorder that is current at that moment;
        // otherwise lines logged by an earlier case could satisfy this one.
        recorder = std::make_shared<Recorder>();
        flow_calls = 0;
        // An old browser ends the run on the question; the operator's answer goes to the next one.
        auto run = make_run();
        InvoicingRequest request{{}, nullptr, tax_site::BROWSER_EDGE, ""};
        const auto question = run->run(request, {});
        // The question needs both a tax site and a major version below 110: 109 asks, 122 does
        // not, and without an address the run ends before it could ask.
        EXPECT_EQ(question.has_value(), c.tax_site && c.edge_major < 110);
        EXPECT_EQ(machine.launches, 0) << "nothing opens before the answer";
        if (question && c.force_old_browser) {
            // The approval travels in the request, and the same run object is started a second
            // time. That second call returns no question and carries on to the launch.
            request.old_browser_approved = true;
            EXPECT_FALSE(run->run(request, {}));
        } else if (question) {
            // Declining starts nothing; it leaves the line in the log that the case expects.
            run->old_browser_declined();
        }
        EXPECT_TRUE(recorder->logged(c.line));
        EXPECT_EQ(machine.launches, c.launches);
        // Compared with zero instead of an exact count, since tasks left pending by the first two
        // cases may be issued along with the one added for the third.
        EXPECT_EQ(flow_calls > 0, c.issues);
        EXPECT_EQ(recorder->reports, c.issues ? 1 : 0);
    }
}

TEST_F(InvoicingRunTest, AFailedTaskKeepsItsReasonAndTheRunGoesOn) {
    add_task("t1", "甲公司");
    add_task("t2", "乙公司");
    flow = [](const store::TaskRecord& task, const tax_site::InvoiceFlowOptions&) {
        // Thrown out of the page flow for the first task only. The run has to catch it, keep the
        // text with that task and still start the second one.
        if (task.task_id == "t1") throw std::runtime_error("税局页面无响应");
        return tax_site::InvoiceFlowResult{"24310000000000000002", ""};
    };
    make_run()->run({{}, nullptr, tax_site::BROWSER_EDGE, ""}, {});
    const store::TaskRecord failed = store.get_task("t1").value();
    EXPECT_NE(failed.status, "success");
    // Searched for as a part, so the stored reason may carry more text around the exception's
    // message.
    EXPECT_NE(failed.failure_reason.find("税局页面无响应"), std::string::npos) << failed.failure_reason;
    EXPECT_EQ(status("t2"), "success");
    EXPECT_EQ(recorder->reports, 1);
}

// The first invoice is issued; the second waits for `stop` to end the run.
void InvoicingRunTest::stop_at_the_second_task(
    const std::function<void(InvoicingRun&, std::stop_source&)>& stop) {
    add_task("t1", "甲公司");
    add_task("t2", "乙公司");
    flow = [this](const store::TaskRecord&, const tax_site::InvoiceFlowOptions& options) {
        // The call was already counted before this function was entered, so 1 means the first
        // task.
        if (flow_calls == 1) return tax_site::InvoiceFlowResult{"24310000000000000001", ""};
        // Waits in steps of 10 ms, at most 500 of them or about five seconds, so a stop that never
        // arrives leads to failed checks instead of a hanging test.
        for (int i = 0; i < 500 && !options.stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
        // Thrown after the wait in either case, so the second task never receives an invoice
        // number.
        throw std::runtime_error("用户手动停止");
    };
    auto run = make_run();
    std::stop_source login;
    // The run blocks its caller, so it gets a thread of its own and leaves the test thread free to
    // stop it. The lambda borrows run and login by reference, which holds because the thread is
    // joined before this function returns.
    std::thread worker([&] { run->run({{}, nullptr, tax_site::BROWSER_EDGE, ""}, login.get_token()); });
    // Stopped while the second task's flow runs.
    for (int i = 0; i < 500 && flow_calls < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(flow_calls, 2);
    EXPECT_TRUE(run->active());
    // Called only once the second flow is known to be waiting, so the stop meets a task in
    // progress and not the gap between two tasks.
    stop(*run, login);
    // The store and the recorder are read only after the join, when the run can no longer change
    // them.
    worker.join();
    EXPECT_FALSE(run->active());
    EXPECT_EQ(status("t1"), "success");
    EXPECT_NE(status("t2"), "success");
    // Two steps, because progress is reported for the stopped task as well as for the issued one.
    EXPECT_EQ(recorder->steps.size(), 2u);
}

TEST_F(InvoicingRunTest, TheOperatorsStopEndsTheRunAtTheTaskInProgress) {
    // True here because a run is active; the same call returns false once the run has ended.
    stop_at_the_second_task([](InvoicingRun& run, std::stop_source&) { EXPECT_TRUE(run.stop()); });
}

TEST_F(InvoicingRunTest, TheEndOfTheLoginEndsTheRunAtTheTaskInProgress) {
    // Nothing is called on the run itself: the request reaches the flow's options.stop through the
    // token given to run().
    stop_at_the_second_task([](InvoicingRun&, std::stop_source& login) { login.request_stop(); });
}

TEST_F(InvoicingRunTest, TheDownloadOnlyRetryTakesTheStagedPdfAndNeverIssuesAgain) {
    add_task("t1", "甲公司");
    // Puts the task in the state the retry is meant for: the invoice number is known and only the
    // file is missing.
    store.mark_task_issued_pdf_missing("t1", "26342000002239653841", "发票文件下载失败");
    auto run = make_run();
    InvoicingRequest request{{}, nullptr, tax_site::BROWSER_EDGE, ""};

    // Nothing staged and no tab: the task stays as it is.
    EXPECT_FALSE(run->retry_pdf_download(request, "t1", {}));
    EXPECT_EQ(status("t1"), "issued_pdf_missing");
    EXPECT_EQ(recorder->reports, 0);

    const auto pdf = dir.path() / "甲公司_26342000002239653841.pdf";
    // Assigned after make_run, which works because the hook looks the function up at call time.
    // The invoice number equals the one stored with the task. The test names the path but writes
    // no file there.
    staged = [pdf](const store::TaskRecord&) {
        return tax_site::InvoicePdfResult{pdf, "26342000002239653841", {}};
    };
    EXPECT_TRUE(run->retry_pdf_download(request, "t1", {}));
    EXPECT_EQ(status("t1"), "success");
    EXPECT_EQ(store.get_task("t1")->local_pdf_path, pdf.string());
    EXPECT_EQ(recorder->reports, 1);
    // The counter covers both retries, so zero shows that neither of them went through the page
    // flow that issues invoices.
    EXPECT_EQ(flow_calls, 0);
    EXPECT_EQ(machine.launches, 0) << "the retry opens no browser";
}

// The quota is checked before the browser is created. With one mailbox among two tasks the need is
// 1, so a remainder of 0 ends the run with a warning and a remainder of 3 lets it issue.
TEST_F(InvoicingRunTest, HostedMailNeedsQuotaForEveryTaskWithAMailbox) {
    struct Case {
        const char* remaining;
        const char* line;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"0", "官方邮件代发额度检查失败: 官方邮件代发剩余 0 封，本次需要 1 封，请联系客服充值", true},
        {"3", "官方邮件代发额度检查通过，本轮需要 1 封，当前剩余 3 封", false},
    };
    store::EmailConfig hosted;
    hosted.email_provider = store::OFFICIAL_EMAIL_PROVIDER;
    add_task("t1", "甲公司", "buyer@example.com");
    // Has no mailbox and so must not count towards the need; if it did, the logged lines would ask
    // for 2.
    add_task("t2", "乙公司");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining);
        // A new cloud for each case, because the quota answer differs and is registered before the
        // cloud starts.
        testing::FakeCloud cloud;
        cloud.answer("GET", "/api/client/official-email/quota/",
                     {{"quota", {{"remaining_count", c.remaining}, {"pending_delivery_count", 0}}}});
        cloud.answer("GET", "/api/client/tax-regions/", {{"regions", ordered_json::array()}});
        cloud.start();
        // Set before make_run below, which passes it on with the setup.
        build_api = cloud.build_api();
        recorder = std::make_shared<Recorder>();
        // The refused first case leaves both tasks unissued, so the second case can still issue
        // them from the same store.
        make_run()->run({hosted, nullptr, tax_site::BROWSER_EDGE, ""}, {});
        EXPECT_TRUE(recorder->logged(c.line));
        // The remaining count is kept in the store in both cases, also when it was too small for
        // the run.
        EXPECT_EQ(store.get_setting("official_email_remaining_count"), c.remaining);
        EXPECT_EQ(!recorder->warnings.empty(), c.warned);
        if (c.warned) {
            EXPECT_EQ(recorder->warnings[0].first, "官方邮件代发额度不足");
            EXPECT_EQ(recorder->created, 0) << "no browser without the quota";
        } else {
            EXPECT_EQ(status("t1"), "success");
        }
    }
}

}  // namespace
}  // namespace vantora::workflows
