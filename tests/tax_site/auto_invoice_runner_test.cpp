// The invoicing runner on a real store with substitute page flows and mail.
#include "tax_site/auto_invoice_runner.h"
#include "platform/utf8_path.h"

#include "tests/store/store_test_support.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

namespace vantora::tax_site {
namespace {

using nlohmann::ordered_json;
using store::TaskRecord;
using namespace std::chrono_literals;

// Lines and notifications arrive from the runner's thread and from mail threads.
struct Recorder {
    // Held by the methods below whenever they touch lines or updates, because a mail thread may
    // log while the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::string> updates;
    // Optional hook, empty by default, that runs on whichever thread logged the line. A test can
    // use it to act at an exact point of a run, such as stopping the runner right after a task's
    // start line.
    std::function<void(const std::string&)> on_line;

    // Stores the line and wakes wait_for while holding the lock, but calls a copy of the hook only
    // after releasing it. The mutex is not recursive, so a hook that read the recorder or logged
    // another line from inside the lock would deadlock.
    void line(const std::string& text) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex);
            lines.push_back(text);
            hook = on_line;
            changed.notify_all();
        }
        if (hook) hook(text);
    }
    // Leaves the condition variable alone, since wait_for looks only at lines.
    void update(const std::string& id) {
        std::lock_guard lock(mutex);
        updates.push_back(id);
    }
    // Returns a copy, so a test can search or reorder the result while other threads keep logging.
    std::vector<std::string> all_lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::vector<std::string> all_updates() {
        std::lock_guard lock(mutex);
        return updates;
    }
    // Matches a whole line, not a part of one. The predicate is checked before sleeping, so a line
    // logged earlier returns true at once; false means the line did not appear within the timeout.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout,
                                [&] { return std::find(lines.begin(), lines.end(), text) != lines.end(); });
    }
};

// Follow-up mail of either kind; a closed gate holds every mail until it opens.
struct MailFake {
    // One recorded mail. For hosted mail the provider is the fixed text "official" and the
    // recipient is the task's buyer_email as it stands, because that callback receives neither a
    // recipient nor a config.
    struct Sent {
        std::string task_id;
        std::string recipient;
        std::string pdf_path;
        std::string provider;
    };
    std::mutex mutex;
    std::condition_variable gate_changed;
    // Open by default, so mail passes straight through. A test that wants to hold mail back must
    // close it before the run starts.
    bool gate_open = true;
    std::vector<Sent> smtp;
    std::vector<Sent> official;
    // Both answers may be replaced per test and may throw. They are asked after the mail has been
    // recorded, so a refused or failing mail still counts as one attempt.
    std::function<MailOutcome()> smtp_answer = [] { return MailOutcome{true, "ok"}; };
    std::function<bool()> official_answer = [] { return true; };

    // Waiting releases the mutex, so the test can still call sent_count or open_gate while mail
    // threads are parked here. The lock is dropped on return and the callers take it again to
    // record the mail.
    void pass_gate() {
        std::unique_lock lock(mutex);
        gate_changed.wait(lock, [this] { return gate_open; });
    }
    // Wakes every waiter, since several mail threads can be held at the same time. The gate then
    // stays open for later mail too.
    void open_gate() {
        std::lock_guard lock(mutex);
        gate_open = true;
        gate_changed.notify_all();
    }
    // Passes the gate before recording anything, which is why sent_count stays at 0 while the gate
    // is closed. The answer is copied under the lock and called outside it, so a slow or throwing
    // answer never holds the mutex.
    MailOutcome send(const TaskRecord& task, const std::string& recipient, const std::string& pdf,
                     const store::EmailConfig& config) {
        pass_gate();
        std::function<MailOutcome()> answer;
        {
            std::lock_guard lock(mutex);
            smtp.push_back({task.task_id, recipient, pdf, config.email_provider});
            answer = smtp_answer;
        }
        return answer();
    }
    // The hosted counterpart of send, with the same order of gate, record and answer. Its result
    // stands for the upload queue accepting (true) or refusing (false) the PDF.
    bool queue(const TaskRecord& task, const std::string& pdf) {
        pass_gate();
        std::function<bool()> answer;
        {
            std::lock_guard lock(mutex);
            official.push_back({task.task_id, task.buyer_email, pdf, "official"});
            answer = official_answer;
        }
        return answer();
    }
    std::size_t sent_count() {
        std::lock_guard lock(mutex);
        return smtp.size() + official.size();
    }
};

// What one call of the page flow received. The task is a copy taken at that moment, so it shows
// bank details completed in memory that the stored task does not have.
struct FlowCall {
    TaskRecord task;
    bool check_bank_prompt = false;
    std::filesystem::path pdf_dir;
};

// A complete SMTP setup. An empty password gives the half-configured variant, for which the runner
// is expected neither to send nor to log anything about mail.
store::EmailConfig smtp_config(const std::string& password = "auth-code") {
    store::EmailConfig config;
    config.email_provider = "126";
    config.email_address = "shop@126.com";
    config.email_password = password;
    config.email_smtp_server = "smtp.126.com";
    config.email_smtp_port = "465";
    return config;
}

// Only the provider is set: hosted mail goes through the runner's callback and needs no account or
// server here.
store::EmailConfig official_config() {
    store::EmailConfig config;
    config.email_provider = store::OFFICIAL_EMAIL_PROVIDER;
    return config;
}

class RunnerTest : public store::testing::StoreTest {
  protected:
    // Recorder and mail fake are shared because mail threads can outlive the runner. The callbacks
    // hold their own copies of these pointers, so a test may swap in fresh objects per case, but
    // it must do so before make_runner.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<MailFake> mail = std::make_shared<MailFake>();
    // Built from the base fixture's directory, which exists by the time this member is
    // initialised. The folder itself is not created here; one of the tests checks that it exists
    // even after a run that stopped early.
    std::filesystem::path pdf_dir = dir.path() / "fapiao_pdf" / "2026-12-20";
    std::vector<FlowCall> flow_calls;
    // Answers for successive page checks, taken from the front. With {true, false} the check at
    // the start of the run passes and the one for the first task fails.
    std::deque<bool> page_answers;  // then true
    // Stands for the tax site's pages. By default T1 is issued as "2532T1" with the path T1.pdf
    // under pdf_dir, and no file is written. The services look this member up at each call, so
    // replacing it also affects a runner that already exists.
    std::function<InvoiceFlowResult(const TaskRecord&, const InvoiceFlowOptions&)> flow =
        [this](const TaskRecord& task, const InvoiceFlowOptions&) {
            return InvoiceFlowResult{"2532" + task.task_id, (pdf_dir / (task.task_id + ".pdf")).string()};
        };
    std::unique_ptr<AutoInvoiceRunner> runner;
    // Number of tasks added so far in this test; it supplies the seconds of created_at.
    int created = 0;

    // Fails a test whose mail threads are still busy five seconds after its body ended. A test
    // that has reset the runner itself skips this and has to wait in another way.
    void TearDown() override {
        if (runner) {
            EXPECT_TRUE(runner->wait_for_background_mail(5s));
        }
    }

    // Stores a waiting task that would pass the bank and amount checks, with the given changes
    // laid over it as a JSON merge patch. Nested objects merge key by key, so {"invoice_subject":
    // {"bank_name": ""}} blanks the bank name and keeps the id, name and account, while an array
    // such as items is replaced as a whole.
    void add_task(const std::string& id, const ordered_json& changes = ordered_json::object()) {
        // The rising second in created_at makes the order of adding the order of age: a first task
        // gets 10:00:00 and the next 10:00:01, which the tests on processing order rely on.
        ordered_json form = {
            {"task_id", id},
            {"status", "pending"},
            {"buyer_name", "买方" + id},
            {"buyer_tax_id", "91310000MA1FL0000X"},
            {"total_amount", "2.00"},
            {"items", ordered_json::array({{{"product_name", "咨询服务"}, {"amount", "2.00"}}})},
            {"invoice_subject",
             {{"id", "S1"}, {"name", "甲公司"}, {"bank_name", "工商银行"}, {"bank_account", "6222"}}},
            {"created_at", "2026-12-20T10:00:0" + std::to_string(created++) + "+00:00"}};
        // A case written as {} arrives here as JSON null, not as an empty object. Merging null
        // would replace the whole form with null, so anything but an object is skipped.
        if (changes.is_object()) form.merge_patch(changes);
        store.upsert_invoice_task(records::cloud_task_from_json(form));
    }

    // Replaces the page check, the page flow and SMTP sending. The services for late PDFs and for
    // the result view are left as they are by default; tests that need them add them to the
    // returned value.
    AutoInvoiceServices services() {
        AutoInvoiceServices s;
        s.page_attached = [this] {
            if (page_answers.empty()) return true;
            const bool answer = page_answers.front();
            page_answers.pop_front();
            return answer;
        };
        // Records the call before running the flow, so a flow that throws is still counted in
        // flow_calls.
        s.run_flow = [this](const TaskRecord& task, const InvoiceFlowOptions& options) {
            flow_calls.push_back({task, options.check_bank_account_prompt, options.pdf_dir});
            return flow(task, options);
        };
        // Captures its own copy of the shared pointer instead of this, because it is called from
        // mail threads that may still run after the runner is gone.
        s.send_invoice_mail = [mail = mail](const TaskRecord& task, const std::string& recipient,
                                            const std::string& pdf, const store::EmailConfig& config) {
            return mail->send(task, recipient, pdf, config);
        };
        return s;
    }

    // Builds the runner under test and keeps it in the fixture, destroying the previous one. The
    // browser manager is null because the page check comes from services(). Recorder and mail are
    // captured as they are now, so objects swapped in later are not seen by this runner.
    AutoInvoiceRunner& make_runner(store::EmailConfig config = {}, std::string subject_filter = {},
                                   bool with_official_callback = true) {
        // Stays an empty function when the callback is switched off, which is how the runner sees
        // that no upload queue is available.
        AutoInvoiceRunner::OfficialMailCallback official;
        if (with_official_callback)
            official = [mail = mail](const TaskRecord& task, const std::string& pdf) {
                return mail->queue(task, pdf);
            };
        runner = std::make_unique<AutoInvoiceRunner>(
            nullptr, store, std::move(config), pdf_dir,
            [recorder = recorder](const std::string& line) { recorder->line(line); },
            [recorder = recorder](const std::string& id) { recorder->update(id); }, std::move(subject_filter),
            std::move(official), services());
        return *runner;
    }

    TaskRecord stored(const std::string& id) { return store.get_task(id).value(); }
};

// The check works on a bare task without store or runner. An empty result means the task may go
// on; any other text is the reason for skipping it.
TEST(AmountConsistency, LinesMustAddUpToTheTotal) {
    struct Case {
        std::string total;
        ordered_json items;
        std::string expected;
    };
    // Values may be JSON strings, numbers or null, so one helper covers all the forms in which a
    // line amount can arrive.
    auto amounts = [](std::initializer_list<ordered_json> values) {
        ordered_json items = ordered_json::array();
        for (const auto& value : values) items.push_back({{"product_name", "服务"}, {"amount", value}});
        return items;
    };
    // Only the line amounts count: 160 × 0.32 is 51.20, yet the line passes because its amount
    // 51.85 equals the total. Three lines of 33.33 make 99.99 and fail against 100. Spaces around
    // the total and plain numbers are accepted. A bad line is named by its position counted from
    // 1, and that comes before any comparison of sums. An empty or unreadable total, or items that
    // are empty or not an array, gives no complaint.
    const std::vector<Case> cases = {
        {"3.00", amounts({"1.00", "1.00"}), "商品明细金额合计 2.00 与任务总金额 3.00 不一致"},
        {"51.85", ordered_json::array({{{"quantity", "160"}, {"unit_price", "0.32"}, {"amount", "51.85"}}}),
         ""},
        {"100", amounts({"33.33", "33.33", "33.33"}), "商品明细金额合计 99.99 与任务总金额 100.00 不一致"},
        {" 3 ", amounts({1, 2}), ""},
        {"3", amounts({1.5, "1.50"}), ""},
        {"0.125", amounts({"0.12"}), ""},  // both sides round half to even
        {"0.135", amounts({"0.13"}), "商品明细金额合计 0.13 与任务总金额 0.14 不一致"},
        {"10", ordered_json::array({{{"amount", "5"}}, "x"}), "第 2 条商品明细格式无效"},
        {"10", amounts({""}), "第 1 条商品明细金额小计无效"},
        {"10", amounts({"abc"}), "第 1 条商品明细金额小计无效"},
        {"10", amounts({nullptr}), "第 1 条商品明细金额小计无效"},
        {"10", ordered_json::array({ordered_json::object()}), "第 1 条商品明细金额小计无效"},
        {"", amounts({"1.00"}), ""},
        {"abc", amounts({"1.00"}), ""},
        {"10", ordered_json::array(), ""},
        {"10", ordered_json::object(), ""},
    };
    for (const auto& c : cases) {
        TaskRecord task;
        task.total_amount = c.total;
        task.items = c.items;
        EXPECT_EQ(AutoInvoiceRunner::validate_task_amount_consistency(task), c.expected)
            << c.total << " " << c.items.dump();
    }
}

// A finished task does not count as waiting. The same text goes both to the outcome and to the
// log, and no page flow is started.
TEST_F(RunnerTest, NothingWaitingIsASuccessWithItsMessage) {
    add_task("T1", {{"status", "success"}});
    EXPECT_EQ(make_runner().run_all_pending(), (RunOutcome{true, "没有待开票任务"}));
    EXPECT_EQ(recorder->all_lines(), std::vector<std::string>{"没有待开票任务"});
    EXPECT_TRUE(flow_calls.empty());
}

// Covers a missing browser manager and one that has been constructed but has no page. No services
// are passed, so the runner's own page check decides. The outcome is still a success, with a short
// message that differs from the log line.
TEST_F(RunnerTest, WithoutAnAttachedPageNoTaskIsTouched) {
    add_task("T1");
    // Kept to compare updated_at afterwards: an unchanged value shows that the run did not write
    // to the task, not even to put back the same status.
    const TaskRecord before = stored("T1");
    for (auto manager :
         {std::shared_ptr<BrowserManager>(), std::make_shared<BrowserManager>("https://etax.example/")}) {
        // The recorder is shared by both rounds, so the first round's line has to go before the
        // second is compared.
        recorder->lines.clear();
        AutoInvoiceRunner runner(
            manager, store, smtp_config(), pdf_dir,
            [rec = recorder](const std::string& line) { rec->line(line); },
            [rec = recorder](const std::string& id) { rec->update(id); });
        EXPECT_EQ(runner.run_all_pending(), (RunOutcome{true, "浏览器未就绪"}));
        EXPECT_EQ(recorder->all_lines(),
                  std::vector<std::string>{"没有可用的税局浏览器页面，已停止本次自动开票"});
    }
    const TaskRecord after = stored("T1");
    EXPECT_EQ(after.status, "pending");
    EXPECT_EQ(after.updated_at, before.updated_at);
    EXPECT_TRUE(recorder->all_updates().empty());
    EXPECT_TRUE(std::filesystem::is_directory(pdf_dir));
}

// Each case changes the bank details on the task, in the cache or in both, and checks what the
// flow receives as well as that the stored task keeps its own values.
TEST_F(RunnerTest, BankDetailsComeFromTheTaskThePresetOrTheSubjectCache) {
    struct Case {
        std::string name;
        ordered_json subject;                // the task's subject as the cloud sent it
        std::optional<ordered_json> cached;  // the cached subject of that name
        bool passes;
        std::string bank_name;  // what the flow sees
        std::string bank_account;
        bool preset;
    };
    // Blanks both fields. Leaving them out would not do, since add_task would then keep its
    // defaults 工商银行 and 6222.
    const ordered_json empty_bank = {{"bank_name", ""}, {"bank_account", ""}};
    // Values on the task win field by field: in "filled from the cache" the blank bank name is
    // taken from the cache with its spaces trimmed, while the account stays 6222 and not the
    // cached 9999. A preset flag on either side is enough without any details, and the number 1
    // counts as set. An account of one space counts as missing. A task without a subject name
    // passes, even with both fields blank.
    const std::vector<Case> cases = {
        {"complete on the task", ordered_json::object(), std::nullopt, true, "工商银行", "6222", false},
        {"preset on the task",
         {{"bank_name", ""}, {"bank_account", ""}, {"bank_info_preset", true}},
         std::nullopt,
         true,
         "",
         "",
         true},
        {"preset in the cache", empty_bank, ordered_json{{"bank_info_preset", 1}}, true, "", "", true},
        {"filled from the cache",
         {{"bank_name", ""}},
         ordered_json{{"bank_name", " 建设银行 "}, {"bank_account", "9999"}},
         true,
         "建设银行",
         "6222",
         false},
        {"not cached", empty_bank, std::nullopt, false, "", "", false},
        {"cache lacks the account",
         {{"bank_account", " "}},
         ordered_json{{"bank_name", "建设银行"}},
         false,
         "",
         "",
         false},
        {"no subject name",
         {{"name", ""}, {"bank_name", ""}, {"bank_account", ""}},
         std::nullopt,
         true,
         "",
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::testing::TempDir case_dir;
        // A fresh database per case, so neither the task nor the cached subject of an earlier case
        // can decide this one.
        store = store::ClientStore(case_dir.path() / "client.db");
        flow_calls.clear();
        recorder->lines.clear();
        if (c.cached) {
            // A subject id of its own, so the refresh does not copy the values into the task.
            ordered_json cached = {{"public_id", "cache-1"}, {"name", "甲公司"}};
            cached.merge_patch(*c.cached);
            store.sync_subject_cache(records::subjects_from_json(ordered_json::array({cached})));
        }
        add_task("T1", {{"invoice_subject", c.subject}});
        const TaskRecord before = stored("T1");

        const RunOutcome outcome = make_runner().run_all_pending();
        // The bank check comes before the run's first log line and before any write, so a refusal
        // shows up only in the outcome: nothing logged, no flow call, and the task's updated_at
        // unchanged.
        if (!c.passes) {
            EXPECT_EQ(
                outcome,
                (RunOutcome{false,
                            "以下开票主体的银行信息不完整，无法自动开票：\n\n甲公司\n\n"
                            "请先在【设置】→【开票主体银行信息】中获取并保存完整的开户银行和银行账号。"}));
            EXPECT_TRUE(recorder->all_lines().empty());
            EXPECT_TRUE(flow_calls.empty());
            EXPECT_EQ(stored("T1").updated_at, before.updated_at);
            continue;
        }
        EXPECT_EQ(outcome, (RunOutcome{true, ""}));
        ASSERT_EQ(flow_calls.size(), 1u);
        EXPECT_EQ(flow_calls[0].task.invoice_subject_bank_name, c.bank_name);
        EXPECT_EQ(flow_calls[0].task.invoice_subject_bank_account, c.bank_account);
        EXPECT_EQ(flow_calls[0].task.invoice_subject_bank_info_preset, c.preset);
        // The completion stays in memory.
        const TaskRecord after = stored("T1");
        // Compared with the task as it was before the run. If the completed details were saved,
        // "filled from the cache" would show 建设银行 here in place of the blank name.
        EXPECT_EQ(after.invoice_subject_bank_name, before.invoice_subject_bank_name);
        EXPECT_EQ(after.invoice_subject_bank_account, before.invoice_subject_bank_account);
        EXPECT_EQ(after.invoice_subject_bank_info_preset, before.invoice_subject_bank_info_preset);
        EXPECT_EQ(after.status, "success");
    }
}

// Three tasks share two subjects. 甲公司 is named once although two tasks lack its bank name, and 乙公司
// comes first although its task was added second, because the names are sorted and not listed in
// task order.
TEST_F(RunnerTest, BankCheckNamesEverySubjectSortedAndCanBeSkipped) {
    add_task("T1", {{"invoice_subject", {{"id", "S2"}, {"name", "甲公司"}, {"bank_name", ""}}}});
    add_task("T2", {{"invoice_subject", {{"id", "S3"}, {"name", "乙公司"}, {"bank_account", ""}}}});
    add_task("T3", {{"invoice_subject", {{"id", "S2"}, {"name", "甲公司"}, {"bank_name", ""}}}});
    EXPECT_EQ(make_runner().run_all_pending(),
              (RunOutcome{false,
                          "以下开票主体的银行信息不完整，无法自动开票：\n\n乙公司、甲公司\n\n"
                          "请先在【设置】→【开票主体银行信息】中获取并保存完整的开户银行和银行账号。"}));
    EXPECT_TRUE(flow_calls.empty());

    // Passing false skips the bank check, so all three tasks reach the flow with their blank
    // fields. This also shows that the refused run left them waiting.
    EXPECT_EQ(make_runner().run_all_pending(false), (RunOutcome{true, ""}));
    EXPECT_EQ(flow_calls.size(), 3u);
}

// The outcomes of one task: what the store holds, what the log says and how often the tab hears.
TEST_F(RunnerTest, EachTaskEndsAsSuccessOrBackToWaitingWithItsReason) {
    std::string long_reason;
    // Each 错 takes three bytes in UTF-8, so the text has 1500 characters in 4500 bytes. The
    // expected substr(0, 3000) is exactly 1000 characters: the limit counts characters, and a cut
    // at 1000 bytes would split one of them.
    for (int i = 0; i < 1500; ++i) long_reason += "错";
    struct Case {
        std::string name;
        ordered_json task;
        std::function<InvoiceFlowResult(AutoInvoiceRunner&, const InvoiceFlowOptions&)>
            flow;  // empty: issued
        std::deque<bool> page_answers;
        // Stops the runner from the log hook as soon as the task's start line appears, which is
        // after the loop has taken the task but before its flow.
        bool stop_on_start = false;
        std::string status;
        std::string sync_status;
        std::string reason;
        // 1 when the task ends before its flow, 2 when the flow ran, and 3 when the flow also
        // called before_submit, since that step changes the stored task as well.
        std::size_t notifications;
        std::vector<std::string> lines;  // after "[买方T1] 开始开票..."
        bool flow_runs;
    };
    // Makes a flow that throws the given text. The inner return type has to be spelled out,
    // because a body that only throws would be deduced as returning void.
    auto failing = [](std::string text) {
        return [text](AutoInvoiceRunner&, const InvoiceFlowOptions&) -> InvoiceFlowResult {
            throw std::runtime_error(text);
        };
    };
    // The dividing line is before_submit. Errors before it send the task back to waiting. After it
    // a plain exception or an issued() error leaves "issued_pdf_missing", and only a flow error
    // not marked as issued sends the task back. For a waiting task the step name appears in the
    // log but not in the stored reason; for an issued one it appears in both. An error text that
    // contains 用户手动停止 counts as a stop, and only those words are stored.
    const std::vector<Case> cases = {
        {"issued",
         {},
         {},
         {},
         false,
         "success",
         "pending_sync",
         "",
         2,
         {"[买方T1] 开票成功 #2532T1",
          "[买方T1] 开票任务没有设置邮箱，发票PDF文件保存路径是 " + (pdf_dir / "T1.pdf").string(),
          "自动开票完成，共处理 1 个任务"},
         true},
        {"amount inconsistent",
         {{"total_amount", "3.00"},
          {"items", ordered_json::array({{{"amount", "1.00"}}, {{"amount", "1.00"}}})}},
         {},
         {},
         false,
         "pending",
         "local",
         "商品明细金额合计 2.00 与任务总金额 3.00 不一致",
         1,
         {"[买方T1] 跳过：商品明细金额合计 2.00 与任务总金额 3.00 不一致", "自动开票完成，共处理 1 个任务"},
         false},
        {"page gone",
         {},
         {},
         {true, false},
         false,
         "pending",
         "local",
         "浏览器未打开",
         1,
         {"[买方T1] 失败：浏览器未打开", "自动开票完成，共处理 1 个任务"},
         false},
        {"stopped before the flow",
         {},
         {},
         {},
         true,
         "pending",
         "local",
         "用户手动停止",
         1,
         {"[买方T1] 跳过：用户手动停止"},
         false},
        // The flow returned its invoice: a stop meanwhile does not send it back to waiting.
        {"stopped during the flow",
         {},
         [this](AutoInvoiceRunner& runner, const InvoiceFlowOptions& options) {
             // Stops from inside the flow; the check on the next line shows that the flow's own
             // stop token reports it at once.
             runner.stop();
             EXPECT_TRUE(options.stop.stop_requested());
             return InvoiceFlowResult{"2532T1", (pdf_dir / "T1.pdf").string()};
         },
         {},
         false,
         "success",
         "pending_sync",
         "",
         2,
         {"[买方T1] 开票成功 #2532T1",
          "[买方T1] 开票任务没有设置邮箱，发票PDF文件保存路径是 " + (pdf_dir / "T1.pdf").string()},
         true},
        // After the submit the invoice exists: whatever goes wrong, the task never waits again.
        {"PDF missing after the submit",
         {},
         [](AutoInvoiceRunner&, const InvoiceFlowOptions& options) -> InvoiceFlowResult {
             // Announces the submit first, as the real order requires: from here on the runner has
             // to assume that an invoice may exist. The error thrown next carries the step and the
             // invoice number, and both end up in the stored reason.
             options.before_submit();
             throw flows::TaxSiteFlowError::issued("发票文件下载失败：等待发票PDF下载超时", "下载发票PDF",
                                                   "26342000002239653841");
         },
         {},
         false,
         "issued_pdf_missing",
         "local",
         "已开具，未取得发票PDF（步骤：下载发票PDF）：发票文件下载失败：等待发票PDF下载超时，发票号码 "
         "26342000002239653841",
         3,
         {"[买方T1] 已开具但未取得发票PDF（步骤：下载发票PDF）：发票文件下载失败：等待发票PDF下载超时，"
          "发票号码 26342000002239653841；不会再次开票，请在任务列表中重新下载PDF",
          "自动开票完成，共处理 1 个任务"},
         true},
        {"page error after the submit",
         {},
         [](AutoInvoiceRunner&, const InvoiceFlowOptions& options) -> InvoiceFlowResult {
             // A plain exception says nothing about the invoice, so after the submit was announced
             // the runner takes it as issued and does not return the task to waiting.
             options.before_submit();
             throw std::runtime_error("页面已关闭");
         },
         {},
         false,
         "issued_pdf_missing",
         "local",
         "已开具，未取得发票PDF：页面已关闭",
         3,
         {"[买方T1] 已开具但未取得发票PDF：页面已关闭；不会再次开票，请在任务列表中重新下载PDF",
          "自动开票完成，共处理 1 个任务"},
         true},
        {"a prompt held the submit back",
         {},
         [](AutoInvoiceRunner&, const InvoiceFlowOptions& options) -> InvoiceFlowResult {
             // The submit was announced but a prompt kept it from happening. The flow error is not
             // made with issued(), and that is what lets the runner put the task back to waiting.
             options.before_submit();
             throw flows::TaxSiteFlowError("检测到未配置关键词的开具提示弹窗: 提示").in_step("提交开具");
         },
         {},
         false,
         "pending",
         "local",
         "检测到未配置关键词的开具提示弹窗: 提示",
         3,
         {"[买方T1] 开票失败（步骤：提交开具）: 检测到未配置关键词的开具提示弹窗: 提示",
          "自动开票完成，共处理 1 个任务"},
         true},
        {"flow stopped at a check point",
         {},
         failing("用户手动停止"),
         {},
         false,
         "pending",
         "local",
         "用户手动停止",
         2,
         {"[买方T1] 已停止", "自动开票完成，共处理 1 个任务"},
         true},
        {"stop inside a step's error",
         {},
         failing("填写发票表单异常: 用户手动停止"),
         {},
         false,
         "pending",
         "local",
         "用户手动停止",
         2,
         {"[买方T1] 已停止", "自动开票完成，共处理 1 个任务"},
         true},
        {"flow failed",
         {},
         failing("发票表单填写失败"),
         {},
         false,
         "pending",
         "local",
         "发票表单填写失败",
         2,
         {"[买方T1] 开票失败: 发票表单填写失败", "自动开票完成，共处理 1 个任务"},
         true},
        {"long failure cut to 1000 characters",
         {},
         failing(long_reason),
         {},
         false,
         "pending",
         "local",
         long_reason.substr(0, 3000),
         2,
         {"[买方T1] 开票失败: " + long_reason.substr(0, 3000), "自动开票完成，共处理 1 个任务"},
         true},
        {"unknown error",
         {},
         [](AutoInvoiceRunner&, const InvoiceFlowOptions&) -> InvoiceFlowResult { throw 42; },
         {},
         false,
         "pending",
         "local",
         "未知错误",
         2,
         {"[买方T1] 开票失败: 未知错误", "自动开票完成，共处理 1 个任务"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::testing::TempDir case_dir;
        store = store::ClientStore(case_dir.path() / "client.db");
        recorder = std::make_shared<Recorder>();
        flow_calls.clear();
        add_task("T1", c.task);
        // Leaves an old reason on the task, so each case shows that the run replaces it, or clears
        // it on success, and does not merely find the field empty.
        store.mark_task_retry_pending("T1", "上次的原因");
        page_answers = c.page_answers;
        // Looks up the runner when it is called, because make_runner comes a few lines later. A
        // case without a flow of its own issues the invoice as the fixture's default does.
        flow = [&](const TaskRecord& task, const InvoiceFlowOptions& options) {
            if (c.flow) return c.flow(*runner, options);
            return InvoiceFlowResult{"2532" + task.task_id, (pdf_dir / (task.task_id + ".pdf")).string()};
        };
        AutoInvoiceRunner& r = make_runner();
        // The hook can be set after make_runner because the runner's log callback shares this same
        // Recorder object.
        if (c.stop_on_start)
            recorder->on_line = [&r](const std::string& line) {
                if (line == "[买方T1] 开始开票...") r.stop();
            };

        // The outcome speaks for the run and not for the tasks: it is a success without a message
        // even when the single task failed, was skipped or was stopped.
        EXPECT_EQ(r.run_all_pending(), (RunOutcome{true, ""}));
        const TaskRecord task = stored("T1");
        EXPECT_EQ(task.status, c.status);
        EXPECT_EQ(task.sync_status, c.sync_status);
        EXPECT_EQ(task.failure_reason, c.reason);
        EXPECT_EQ(recorder->all_updates(), std::vector<std::string>(c.notifications, "T1"));
        std::vector<std::string> lines = {"共 1 个待开票任务，开始处理...", "[买方T1] 开始开票..."};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(recorder->all_lines(), lines);
        EXPECT_EQ(flow_calls.size(), c.flow_runs ? 1u : 0u);
        if (c.status == "issued_pdf_missing") {
            EXPECT_FALSE(task.finished_at.empty());
            // Runs take their tasks from the waiting ones, so staying out of this list is what
            // prevents a second invoice.
            EXPECT_TRUE(store.list_pending_tasks().empty());
        }
        if (c.status == "success") {
            EXPECT_EQ(task.invoice_number, "2532T1");
            EXPECT_EQ(task.local_pdf_path, (pdf_dir / "T1.pdf").string());
            EXPECT_FALSE(task.finished_at.empty());
        }
    }
}

// The filter compares the subject id: T1, T2 and T3 carry S1 from the defaults and X1 carries S9.
// X1 was added second, so a run without the filter would have taken it between T1 and T2.
TEST_F(RunnerTest, RunsTheFilteredTasksOldestFirstAndLooksForTheBankPromptOnce) {
    add_task("T1");
    add_task("X1", {{"invoice_subject", {{"id", "S9"}, {"name", "丙公司"}}}});
    add_task("T2");
    add_task("T3");
    const TaskRecord other_before = stored("X1");
    flow = [this](const TaskRecord& task, const InvoiceFlowOptions& options) {
        // A flow's own log line must reach the recorder unchanged and once; T2's line is counted
        // at the end of the test.
        options.log("[" + task.buyer_name + "] 页面分支：已在蓝字发票开具页面");
        if (task.task_id == "T2") throw std::runtime_error("发票表单填写失败");
        return InvoiceFlowResult{"N" + task.task_id, (pdf_dir / (task.task_id + ".pdf")).string()};
    };
    std::vector<RunProgress> progress;
    AutoInvoiceRunner& filtered = make_runner({}, "S1");
    filtered.set_progress_callback([&progress](const RunProgress& at) { progress.push_back(at); });
    EXPECT_EQ(filtered.run_all_pending(), (RunOutcome{true, ""}));
    // Counted over the filtered tasks, a failed one included.
    EXPECT_EQ(progress, (std::vector<RunProgress>{{1, 3, "买方T1"}, {2, 3, "买方T2"}, {3, 3, "买方T3"}}));

    ASSERT_EQ(flow_calls.size(), 3u);
    EXPECT_EQ(flow_calls[0].task.task_id, "T1");
    EXPECT_EQ(flow_calls[1].task.task_id, "T2");
    EXPECT_EQ(flow_calls[2].task.task_id, "T3");
    // Only the first flow call of a run is told to look for the bank account prompt. The failure
    // of T2 does not bring the check back for T3.
    EXPECT_TRUE(flow_calls[0].check_bank_prompt);
    EXPECT_FALSE(flow_calls[1].check_bank_prompt);
    EXPECT_FALSE(flow_calls[2].check_bank_prompt);
    EXPECT_EQ(flow_calls[0].pdf_dir, pdf_dir);
    EXPECT_EQ(stored("X1").updated_at, other_before.updated_at);
    EXPECT_EQ(stored("T2").status, "pending");
    EXPECT_EQ(stored("T3").invoice_number, "NT3");
    // Two notifications per task, one around the start and one for the result, with the failed T2
    // no different from the issued ones.
    EXPECT_EQ(recorder->all_updates(), (std::vector<std::string>{"T1", "T1", "T2", "T2", "T3", "T3"}));
    const auto lines = recorder->all_lines();
    EXPECT_EQ(lines.front(), "共 3 个待开票任务，开始处理...");
    EXPECT_EQ(lines.back(), "自动开票完成，共处理 3 个任务");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[买方T2] 页面分支：已在蓝字发票开具页面"), 1);
}

// Goes through the states after a submit without a PDF: a late file adopted within the same run, a
// task that later runs leave alone, and a retry that needs an invoice number. The count of flow
// calls is the proof throughout, since every flow call would be another submit.
TEST_F(RunnerTest, AnIssuedTaskWithoutItsPdfIsNeverIssuedAgainAndGetsItsPdfWithoutASecondSubmit) {
    add_task("T1");
    add_task("T2");
    std::map<std::string, InvoicePdfResult> staged;  // what the staging folder holds per task
    // What the result page offers for download per task; empty until the end, so the first retry
    // that reaches the page fails.
    std::map<std::string, InvoicePdfResult> on_page;
    flow = [&](const TaskRecord& task, const InvoiceFlowOptions& options) -> InvoiceFlowResult {
        options.before_submit();
        if (task.task_id == "T1")
            throw flows::TaxSiteFlowError::issued("发票文件下载失败：等待发票PDF下载超时", "下载发票PDF",
                                                  "26342000002239650001");
        // T1's slow PDF lands while T2 is issued.
        staged["T1"] = {pdf_dir / "买方T1_26342000002239650001.pdf", "26342000002239650001", {}};
        return {"26342000002239650002", (pdf_dir / "T2.pdf").string()};
    };
    auto with_staging = [&] {
        AutoInvoiceServices s = services();
        // An empty result means that no late file was found, and the task stays as it is.
        s.adopt_pdf = [&](const TaskRecord& task, const std::filesystem::path&) {
            auto it = staged.find(task.task_id);
            return it == staged.end() ? InvoicePdfResult{} : it->second;
        };
        // The expectation on the number shows that a download is tried only for T3 and only after
        // its number has been recorded. A retry without a number has to be refused before it gets
        // here.
        s.fetch_pdf = [&](const TaskRecord& task, const std::filesystem::path&) {
            EXPECT_EQ(task.invoice_number, "26342000002239650003");
            auto it = on_page.find(task.task_id);
            return it == on_page.end() ? InvoicePdfResult{{}, {}, "页面上没有【发票下载PDF】按钮"}
                                       : it->second;
        };
        return s;
    };
    auto runner_with_staging = [&] {
        // Built here and not by make_runner, which passes plain services() without the two PDF
        // services.
        runner = std::make_unique<AutoInvoiceRunner>(
            nullptr, store, store::EmailConfig{}, pdf_dir,
            [recorder = recorder](const std::string& line) { recorder->line(line); },
            [recorder = recorder](const std::string& id) { recorder->update(id); }, "", nullptr,
            with_staging());
        return runner.get();
    };
    EXPECT_EQ(runner_with_staging()->run_all_pending(), (RunOutcome{true, ""}));
    // One call each for T1 and T2. T1 became a success through its late file and was not submitted
    // again.
    EXPECT_EQ(flow_calls.size(), 2u);
    EXPECT_EQ(stored("T1").status, "success");
    EXPECT_EQ(stored("T1").invoice_number, "26342000002239650001");
    EXPECT_EQ(stored("T1").sync_status, "pending_sync");
    const auto lines = recorder->all_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[买方T1] 迟到的发票PDF已落地，补记开票结果"),
              lines.end());

    // Without its PDF the task stays out of every run; the retry only downloads.
    add_task("T3");
    // Without this the lookup for late files would still have T1's entry; from here on nothing is
    // staged for any task.
    staged.clear();
    flow = [&](const TaskRecord&, const InvoiceFlowOptions& options) -> InvoiceFlowResult {
        options.before_submit();
        // Issued, but with an empty invoice number: the case in which the runner has nothing to
        // recognise the invoice by.
        throw flows::TaxSiteFlowError::issued("等待发票下载按钮超时", "等待开具结果", "");
    };
    runner_with_staging()->run_all_pending();
    EXPECT_EQ(stored("T3").status, "issued_pdf_missing");
    // A new runner on the same store, as after a restart. T3 lacks its PDF and still does not
    // count as waiting, so the number of flow calls stays at 3.
    EXPECT_EQ(runner_with_staging()->run_all_pending(), (RunOutcome{true, "没有待开票任务"}));
    EXPECT_EQ(flow_calls.size(), 3u);

    // The retries need no run before them; one runner serves all four attempts.
    AutoInvoiceRunner* retry = runner_with_staging();
    EXPECT_EQ(
        retry->retry_pdf_download("T3"),
        (RunOutcome{false,
                    "任务没有记录发票号码，税局页面上也没有这张发票的开具结果，请在任务编辑中导入发票PDF"}));
    // Supplies the missing number while keeping the status, which moves the next retry past the
    // refusal and on to the download itself.
    store.mark_task_issued_pdf_missing("T3", "26342000002239650003", "手工补录号码");
    EXPECT_EQ(retry->retry_pdf_download("T3"), (RunOutcome{false, "页面上没有【发票下载PDF】按钮"}));
    // The outcome carries the page's message alone, while the stored reason puts a prefix before
    // it. The task keeps waiting for its PDF and can be tried again.
    EXPECT_EQ(stored("T3").failure_reason, "重新下载发票PDF失败：页面上没有【发票下载PDF】按钮");
    on_page["T3"] = {pdf_dir / "买方T3_26342000002239650003.pdf", "26342000002239650003", {}};
    EXPECT_EQ(retry->retry_pdf_download("T3"), (RunOutcome{true, ""}));
    EXPECT_EQ(stored("T3").status, "success");
    EXPECT_EQ(stored("T3").local_pdf_path, (pdf_dir / "买方T3_26342000002239650003.pdf").string());
    EXPECT_EQ(flow_calls.size(), 3u);
    EXPECT_EQ(retry->retry_pdf_download("T3").success, false) << "a success is not downloaded again";
}

// The stop comes while T1 is in its flow. T1 still ends as a success, and the loop notices the
// stop only before T2, so the closing line says 1/2 and T2 is not written to.
TEST_F(RunnerTest, AStopEndsTheLoopBeforeTheNextTask) {
    add_task("T1");
    add_task("T2");
    const TaskRecord second_before = stored("T2");
    flow = [this](const TaskRecord& task, const InvoiceFlowOptions&) {
        runner->stop();
        return InvoiceFlowResult{"N" + task.task_id, "p.pdf"};
    };
    EXPECT_EQ(make_runner().run_all_pending(), (RunOutcome{true, ""}));
    EXPECT_EQ(recorder->all_lines(),
              (std::vector<std::string>{"共 2 个待开票任务，开始处理...", "[买方T1] 开始开票...",
                                        "[买方T1] 开票成功 #NT1",
                                        "[买方T1] 开票任务没有设置邮箱，发票PDF文件保存路径是 p.pdf",
                                        "用户手动停止，已处理 1/2 个任务"}));
    EXPECT_EQ(stored("T1").status, "success");
    EXPECT_EQ(stored("T2").updated_at, second_before.updated_at);

    // A runner stopped before its run touches nothing: the flag is never cleared.
    AutoInvoiceRunner& stopped = make_runner();
    stopped.stop();
    recorder->lines.clear();
    EXPECT_EQ(stopped.run_all_pending(), (RunOutcome{true, ""}));
    EXPECT_EQ(recorder->all_lines(), (std::vector<std::string>{"共 1 个待开票任务，开始处理...",
                                                               "用户手动停止，已处理 0/1 个任务"}));
    EXPECT_EQ(flow_calls.size(), 1u);
}

// Each case runs one task with its own mail setup and compares the complete log. Whatever becomes
// of the mail, the task ends as a success, because mail is sent only after the invoice has been
// recorded.
TEST_F(RunnerTest, FollowUpMailGoesByTheConfiguredWay) {
    struct Case {
        std::string name;
        store::EmailConfig config;
        bool official_callback;
        std::string buyer_email;
        std::function<MailOutcome()> smtp_answer;
        std::function<bool()> official_answer;
        std::vector<std::string> lines;  // after "开票成功"; the last one may come from the mail thread
        std::size_t smtp_sends;
        std::size_t official_queued;
    };
    const std::string pdf = (pdf_dir / "T1.pdf").string();
    auto ok = [] { return MailOutcome{true, "邮件已发送到 x"}; };
    auto queued = [] { return true; };
    // An address of spaces counts as none, and spaces around a real one are trimmed before
    // sending. A refused hosted mail adds no line after the start line, while an exception is
    // logged with its text. Both count as one queued mail, since the fake records before it
    // answers. Without a callback the hosted way falls back to naming the PDF path, and SMTP
    // without a password says nothing at all.
    const std::vector<Case> cases = {
        {"no address",
         smtp_config(),
         true,
         "  ",
         ok,
         queued,
         {"[买方T1] 开票任务没有设置邮箱，发票PDF文件保存路径是 " + pdf},
         0,
         0},
        {"hosted mail queued",
         official_config(),
         true,
         "buyer@example.cn",
         ok,
         queued,
         {"[买方T1] 正在后台加入官方邮件代发上传队列...", "[买方T1] 已加入官方邮件代发上传队列"},
         0,
         1},
        {"hosted mail refused",
         official_config(),
         true,
         "buyer@example.cn",
         ok,
         [] { return false; },
         {"[买方T1] 正在后台加入官方邮件代发上传队列..."},
         0,
         1},
        {"hosted mail error",
         official_config(),
         true,
         "buyer@example.cn",
         ok,
         []() -> bool { throw std::runtime_error("额度不足"); },
         {"[买方T1] 正在后台加入官方邮件代发上传队列...", "[买方T1] 官方邮件代发PDF入队失败: 额度不足"},
         0,
         1},
        {"hosted mail without its queue",
         official_config(),
         false,
         "buyer@example.cn",
         ok,
         queued,
         {"[买方T1] 官方邮件代发队列未就绪，发票PDF文件保存路径是 " + pdf},
         0,
         0},
        {"smtp sent",
         smtp_config(),
         true,
         " buyer@example.cn ",
         ok,
         queued,
         {"[买方T1] 正在后台发送邮件...", "[买方T1] 邮件已发送到 buyer@example.cn"},
         1,
         0},
        {"smtp failed",
         smtp_config(),
         true,
         "buyer@example.cn",
         [] {
             return MailOutcome{false, "邮箱认证失败（第3次），请检查邮箱和授权码"};
         },
         queued,
         {"[买方T1] 正在后台发送邮件...", "[买方T1] 邮件发送失败: 邮箱认证失败（第3次），请检查邮箱和授权码"},
         1,
         0},
        {"smtp error",
         smtp_config(),
         true,
         "buyer@example.cn",
         []() -> MailOutcome { throw std::runtime_error("连接中断"); },
         queued,
         {"[买方T1] 正在后台发送邮件...", "[买方T1] 邮件发送异常: 连接中断"},
         1,
         0},
        {"smtp without password", smtp_config(""), true, "buyer@example.cn", ok, queued, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::testing::TempDir case_dir;
        store = store::ClientStore(case_dir.path() / "client.db");
        recorder = std::make_shared<Recorder>();
        mail = std::make_shared<MailFake>();
        mail->smtp_answer = c.smtp_answer;
        mail->official_answer = c.official_answer;
        add_task("T1", {{"buyer_email", c.buyer_email}});

        AutoInvoiceRunner& r = make_runner(c.config, {}, c.official_callback);
        EXPECT_EQ(r.run_all_pending(), (RunOutcome{true, ""}));
        // Has to come before the checks below: they read the fake's vectors directly, which is
        // sound only once the mail threads have finished with them.
        ASSERT_TRUE(r.wait_for_background_mail(5s));

        std::vector<std::string> expected = {"共 1 个待开票任务，开始处理...", "[买方T1] 开始开票...",
                                             "[买方T1] 开票成功 #2532T1"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("自动开票完成，共处理 1 个任务");
        auto lines = recorder->all_lines();
        // The mail thread's line may come before or after the run's last line.
        if (c.lines.size() == 2 && lines.size() == expected.size() && lines.back() != expected.back())
            std::swap(lines[lines.size() - 1], lines[lines.size() - 2]);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(stored("T1").status, "success");
        // The start and the result of the task, as in a run without mail: the outcome of the mail
        // does not notify the tab.
        EXPECT_EQ(recorder->all_updates().size(), 2u);
        ASSERT_EQ(mail->smtp.size(), c.smtp_sends);
        ASSERT_EQ(mail->official.size(), c.official_queued);
        for (const auto& sent : mail->smtp) {
            EXPECT_EQ(sent.task_id, "T1");
            EXPECT_EQ(sent.recipient, "buyer@example.cn");
            EXPECT_EQ(sent.pdf_path, pdf);
            EXPECT_EQ(sent.provider, "126");
        }
        for (const auto& sent : mail->official) {
            EXPECT_EQ(sent.task_id, "T1");
            EXPECT_EQ(sent.pdf_path, pdf);
        }
    }
}

// With the gate closed no mail can finish, so if the run waited for T1's mail it would never reach
// T2. Both tasks are already a success while the count of mails is still 0.
TEST_F(RunnerTest, TheNextTaskDoesNotWaitForTheMail) {
    for (const auto& config : {smtp_config(), official_config()}) {
        SCOPED_TRACE(config.email_provider);
        store::testing::TempDir case_dir;
        store = store::ClientStore(case_dir.path() / "client.db");
        recorder = std::make_shared<Recorder>();
        mail = std::make_shared<MailFake>();
        mail->gate_open = false;
        add_task("T1", {{"buyer_email", "a@example.cn"}});
        add_task("T2", {{"buyer_email", "b@example.cn"}});

        AutoInvoiceRunner& r = make_runner(config);
        EXPECT_EQ(r.run_all_pending(), (RunOutcome{true, ""}));
        EXPECT_EQ(stored("T1").status, "success");
        EXPECT_EQ(stored("T2").status, "success");
        EXPECT_EQ(mail->sent_count(), 0u);
        // The short wait has to fail, which shows that the mails really are under way and held at
        // the gate, and were not dropped.
        EXPECT_FALSE(r.wait_for_background_mail(50ms));

        // Opening the gate releases the mails of both tasks; from then on the wait succeeds and
        // the count goes from 0 to 2.
        mail->open_gate();
        ASSERT_TRUE(r.wait_for_background_mail(5s));
        EXPECT_EQ(mail->sent_count(), 2u);
        const auto lines = recorder->all_lines();
        const std::string started = config.is_official() ? "[买方T2] 正在后台加入官方邮件代发上传队列..."
                                                         : "[买方T2] 正在后台发送邮件...";
        EXPECT_NE(std::find(lines.begin(), lines.end(), started), lines.end());
    }
}

// The mail thread works with copies of the shared recorder and mail fake, so it can send and log
// after the runner has been destroyed.
TEST_F(RunnerTest, MailThreadsOutliveTheRunner) {
    add_task("T1", {{"buyer_email", "a@example.cn"}});
    mail->gate_open = false;
    make_runner(smtp_config()).run_all_pending();
    // Destroyed while its mail is still held at the gate, so neither this line nor the thread may
    // depend on the other finishing. TearDown then has no runner to ask, which is why the test
    // waits for the log line instead.
    runner.reset();
    mail->open_gate();
    EXPECT_TRUE(recorder->wait_for("[买方T1] 邮件已发送到 a@example.cn"));
}

// Log, notification and progress callbacks all throw here. The runner has to swallow that: an
// exception escaping from one of them would cut off the run or turn an issued invoice into a
// failed task.
TEST_F(RunnerTest, FailingCallbacksDoNotChangeTheResult) {
    add_task("T1");
    runner = std::make_unique<AutoInvoiceRunner>(
        nullptr, store, store::EmailConfig{}, pdf_dir,
        [](const std::string&) { throw std::runtime_error("log closed"); },
        [](const std::string&) { throw std::runtime_error("tab closed"); }, "", nullptr, services());
    runner->set_progress_callback([](const RunProgress&) { throw std::runtime_error("window closed"); });
    EXPECT_EQ(runner->run_all_pending(), (RunOutcome{true, ""}));
    EXPECT_EQ(stored("T1").status, "success");
}

}  // namespace
}  // namespace vantora::tax_site

namespace vantora::tax_site {
namespace {

// Import is the way out for a task that was issued but has neither PDF nor number. Both files
// carry the same invoice number and amount and differ only in the buyer's name, so the name alone
// decides.
TEST_F(RunnerTest, AnImportedPdfCompletesTheTaskLikeARunAndOneOfAnotherInvoiceChangesNothing) {
    const std::string number = "26342000002239650007";
    add_task("T1", {{"buyer_email", "buyer@example.cn"}});
    // Puts the task where a submit without a result leaves it: issued, with no invoice number.
    store.mark_task_issued_pdf_missing("T1", "", "已提交开具，正在获取发票PDF");
    const auto downloads = dir.path() / "downloads";
    std::filesystem::create_directories(downloads);
    const auto wrong = downloads / "other.pdf";
    const auto right = downloads / "dzfp.pdf";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the import reads it.
    std::ofstream(wrong, std::ios::binary) << taxsite::make_invoice_pdf(number, "买方T2", "2.00");
    std::ofstream(right, std::ios::binary) << taxsite::make_invoice_pdf(number, "买方T1", "2.00");

    AutoInvoiceRunner& r = make_runner(smtp_config());
    // A refused import leaves the task importable and starts no mail, so the right file can follow
    // straight away with the same runner.
    EXPECT_EQ(r.import_invoice_pdf("T1", wrong), (RunOutcome{false, "PDF中没有任务的购方名称：买方T1"}));
    EXPECT_EQ(stored("T1").status, "issued_pdf_missing");
    EXPECT_EQ(mail->sent_count(), 0u);

    // The number comes from the PDF, as the task had none. The file is stored in pdf_dir as buyer
    // name, underscore and number, whatever the download was called, and the mail uses that stored
    // path.
    EXPECT_EQ(r.import_invoice_pdf("T1", right), (RunOutcome{true, ""}));
    ASSERT_TRUE(r.wait_for_background_mail(5s));
    const TaskRecord task = stored("T1");
    EXPECT_EQ(task.status, "success");
    EXPECT_EQ(task.sync_status, "pending_sync");
    EXPECT_EQ(task.invoice_number, number);
    EXPECT_EQ(task.local_pdf_path,
              platform::utf8_of(pdf_dir / platform::path_from_utf8("买方T1_" + number + ".pdf")));
    ASSERT_EQ(mail->smtp.size(), 1u);
    EXPECT_EQ(mail->smtp.front().recipient, "buyer@example.cn");
    EXPECT_EQ(mail->smtp.front().pdf_path, task.local_pdf_path);
    // A finished task refuses even its own PDF, so a repeated import can neither overwrite the
    // result nor send a second mail.
    EXPECT_EQ(r.import_invoice_pdf("T1", right), (RunOutcome{false, "任务已开票成功，无需导入发票PDF"}));
}

}  // namespace
}  // namespace vantora::tax_site

namespace vantora::tax_site {
namespace {

// A mail is owed from the moment the success is recorded until a send has been tried. Owed mail is
// picked up at the next run, while one already tried is not repeated, whatever its result, so that
// a buyer is not written to twice.
TEST_F(RunnerTest, AMailACrashCutOffGoesOutAtTheNextRunAndATriedOneNever) {
    std::filesystem::create_directories(pdf_dir);
    const auto pdf = pdf_dir / "买方T1_26342000002239650001.pdf";
    std::ofstream(pdf, std::ios::binary) << taxsite::make_invoice_pdf("26342000002239650001");
    add_task("T1", {{"buyer_email", "buyer@example.cn"}});
    add_task("T2", {{"buyer_email", "other@example.cn"}});
    // T1's client died during the send; T2's mail was tried (and failed) before.
    store.mark_task_success("T1", "26342000002239650001", pdf.string(), true);
    store.mark_task_success("T2", "26342000002239650002", pdf.string(), true);
    store.mark_task_mail_tried("T2");

    // The owed mail goes out although no task is waiting, so the early end of such a run must come
    // after this step.
    EXPECT_EQ(make_runner(smtp_config()).run_all_pending(), (RunOutcome{true, "没有待开票任务"}));
    ASSERT_TRUE(runner->wait_for_background_mail(5s));
    ASSERT_EQ(mail->smtp.size(), 1u);
    EXPECT_EQ(mail->smtp.front().task_id, "T1");
    EXPECT_EQ(mail->smtp.front().pdf_path, pdf.string());
    EXPECT_TRUE(store.list_tasks_owing_mail().empty());

    // A second runner on the same store and the same mail fake. The count is cumulative, so
    // staying at 1 means that this run sent nothing.
    make_runner(smtp_config()).run_all_pending();
    ASSERT_TRUE(runner->wait_for_background_mail(5s));
    EXPECT_EQ(mail->smtp.size(), 1u);
}

}  // namespace
}  // namespace vantora::tax_site

namespace vantora::tax_site {
namespace {

// The result view shows a number, a buyer and a total, and both tasks match on 买方T1 and 2.00.
// Giving the number to either could attach the invoice to the wrong task, so both stay without
// one.
TEST_F(RunnerTest, AResultViewThatFitsTwoIssuedTasksTakesNeitherAndSaysWhy) {
    add_task("T1");
    add_task("T2", {{"buyer_name", "买方T1"}});
    store.mark_task_issued_pdf_missing("T1", "", "已提交开具，正在获取发票PDF");
    store.mark_task_issued_pdf_missing("T2", "", "已提交开具，正在获取发票PDF");
    AutoInvoiceServices s = services();
    // Offers a complete result, so it is only the double match that keeps the runner from using
    // it.
    s.read_result_view = [] {
        return std::optional<flows::ResultViewFacts>(
            flows::ResultViewFacts{"26342000002239650009", "买方T1", "2.00", ""});
    };
    int fetched = 0;
    // Counts calls only. It has to stay at 0, because without a settled match there is no number
    // to download a PDF for.
    s.fetch_pdf = [&](const TaskRecord&, const std::filesystem::path&) {
        ++fetched;
        return InvoicePdfResult{};
    };
    // Passes no notification callback at all; the run has to cope with an empty one.
    runner = std::make_unique<AutoInvoiceRunner>(
        nullptr, store, store::EmailConfig{}, pdf_dir,
        [recorder = recorder](const std::string& line) { recorder->line(line); }, nullptr, "", nullptr, s);
    EXPECT_EQ(runner->run_all_pending(), (RunOutcome{true, "没有待开票任务"}));
    EXPECT_EQ(fetched, 0);
    for (const char* id : {"T1", "T2"}) {
        EXPECT_EQ(stored(id).status, "issued_pdf_missing");
        EXPECT_EQ(stored(id).invoice_number, "");
    }
    const auto lines = recorder->all_lines();
    ASSERT_FALSE(lines.empty());
    // The explanation is the first line of the log and names how many tasks fit, so the result
    // view is examined before the run reports that nothing is waiting.
    EXPECT_NE(lines.front().find("与 2 个“已开具，待取PDF”的任务都相符，无法确定是哪一个"), std::string::npos)
        << lines.front();
}

}  // namespace
}  // namespace vantora::tax_site
