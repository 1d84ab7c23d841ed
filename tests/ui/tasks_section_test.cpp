/*
 * Drives the tasks section and its editors through their buttons and fields, then checks the
 * outcome in the stored task, the log and the recorded message boxes. The fixtures build on one
 * another: the base joins a fresh store, background jobs and counters for the sync triggers, the
 * next puts a fake machine under the real browser manager, and the last logs in to a local cloud
 * server. Runs and syncs finish after the click that started them, so tests poll with wait_until
 * before asserting. Store settings, options and build_api are prepared before the action that
 * reads them.
 */
#include "ui/tasks/tasks_section.h"
#include "invoice_rules/line_rules.h"
#include "ui/common/background_jobs.h"
#include "ui/common/progress_row.h"
#include "ui/tasks/tasks_editor.h"
#include "ui/tasks/tasks_table.h"
#include "ui_test_support.h"

#include "platform/utf8_path.h"
#include "tax_site/tax_config.h"
#include "tests/workflows/fake_machine.h"
#include "tools/taxsite/taxsite_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace vantora::ui {
namespace {

using nlohmann::ordered_json;
using testing::fresh_store;
using testing::MessageRecorder;

// Builds a cloud task whose single line, 1 × 100, agrees with the total of 100.00. A test that
// adds a line or changes the total has to keep the two in step itself if it needs them to agree.
// The buyer has an email address, so a task counts as one to be mailed unless the test blanks it.
ordered_json task_form(const std::string& id, const std::string& status, const std::string& buyer) {
    return {
        {"task_id", id},
        {"status", status},
        {"buyer_name", buyer},
        {"buyer_email", "b@example.com"},
        {"total_amount", "100.00"},
        {"items",
         ordered_json::array(
             {{{"product_name", "服务"}, {"quantity", "1"}, {"unit_price", "100"}, {"amount", "100.00"}}})},
        {"created_at", "2026-07-28T09:32:04+00:00"},
        {"updated_at", "2026-07-28T09:32:04+00:00"}};
}

// Polls in 20 ms slices of QTest::qWait, which lets queued calls and signals arrive on the UI
// thread. The condition is checked before the first wait and once more at the end, so a change in
// the last slice still counts. It therefore runs at least twice and must not change what it
// checks.
bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QTest::qWait(20);
    return done();
}

// Money loses its trailing zeros, so 50.50 shows as 50.5 and 121.00 as 121. Times move from UTC to
// China time, eight hours on: 09:32 becomes 17:32. The updated column prefers the finish time, so
// it shows 17:36 from 09:36 and not 17:33 from updated_at.
TEST(TaskRowValues, ShowItemsMoneyAndChinaTime) {
    store::TaskRecord task;
    // Quantities come once as text and once as a number, and both must be shown. The plain string
    // between the two objects has to be skipped without leaving an empty part between the slashes.
    task.items = ordered_json::array({{{"product_name", "服务A"}, {"quantity", "2"}, {"unit_price", "50.50"}},
                                      "not an item",
                                      {{"product_name", "服务B"}, {"quantity", 1}, {"unit_price", "20.00"}}});
    task.total_amount = "121.00";
    task.status = "success";
    task.created_at = "2026-07-28T09:32:04+00:00";
    task.updated_at = "2026-07-28T09:33:00+00:00";
    task.finished_at = "2026-07-28T09:36:04+00:00";
    const auto values = task_table_values(task);
    EXPECT_EQ(values.at("product_names"), "服务A / 服务B");
    EXPECT_EQ(values.at("quantities"), "2 / 1");
    EXPECT_EQ(values.at("unit_prices"), "50.5 / 20");
    EXPECT_EQ(values.at("total_amount"), "121");
    EXPECT_EQ(values.at("status"), "开票成功");
    EXPECT_EQ(values.at("created_at"), "2026-07-28 17:32");
    EXPECT_EQ(values.at("updated_at"), "2026-07-28 17:36");

    // With no finish time the column falls back to updated_at, 09:33 UTC, hence 17:33. Items that
    // are not a list give an empty cell instead of an error.
    task.finished_at.clear();
    task.items = "garbage";
    EXPECT_EQ(task_table_values(task).at("updated_at"), "2026-07-28 17:33");
    EXPECT_EQ(task_table_values(task).at("product_names"), "");
}

// A status without a label is shown as it stands, as "weird" proves, so an unknown value stays
// visible in the table instead of turning blank.
TEST(TaskRowValues, StatusLabels) {
    const std::vector<std::pair<std::string, std::string>> cases = {{"pending", "等待开票"},
                                                                    {"running", "开票中"},
                                                                    {"failed", "开票失败"},
                                                                    {"need_manual", "需人工处理"},
                                                                    {"cancelled", "已取消"},
                                                                    {"locked", "已领取"},
                                                                    {"issued_pdf_missing", "已开具，待取PDF"},
                                                                    {"weird", "weird"}};
    for (const auto& [status, label] : cases) EXPECT_EQ(task_status_label(status), label) << status;
    // With 12 visible log lines, the last check allows a minimum of at most 6 complete lines;
    // raising the minimum past that means raising the visible count too.
    const auto metrics = task_tab_layout_metrics();
    EXPECT_EQ(metrics.task_table_rows, 6);
    EXPECT_EQ(metrics.log_visible_lines, 12);
    EXPECT_GE(metrics.log_visible_lines, 2 * metrics.log_min_complete_lines);
}

// Members outlive the tabs built in a test body, so the jobs pointer and the captured this in the
// callbacks stay valid until the tab is gone. Services are initialised from boxes, so boxes must
// stay declared above them. The upload counter is atomic and may be raised from another thread.
struct TasksTabFixture : ::testing::Test {
    store::ClientStore store = fresh_store("tasks");
    BackgroundJobs jobs;
    MessageRecorder boxes;
    UiServices services = testing::test_services(boxes);
    int result_syncs = 0;
    std::atomic<int> upload_syncs{0};
    // Empty unless a derived fixture fills it. make_tab copies it into the context, so a change
    // made after the tab is built does not reach that tab.
    std::function<cloud::MerchantClientApi()> build_api;

    std::unique_ptr<TasksTab> make_tab(TasksTabOptions options = {}) {
        SectionContext context(store, services);
        context.jobs = &jobs;
        context.data_dir = store.db_path().parent_path();
        // The triggers just count, so a test can tell that a sync was asked for without the tab
        // contacting a server.
        context.trigger_task_result_sync = [this] { ++result_syncs; };
        context.trigger_official_pdf_upload_sync = [this] { ++upload_syncs; };
        context.build_api = build_api;
        auto tab = std::make_unique<TasksTab>(nullptr, context, std::move(options));
        tab->resize(1100, 760);
        return tab;
    }
};

// Of the five tasks, the pending, the running and the one issued without its PDF are listed;
// success and failed are not. The ids are gathered in a set, so the row order is left unchecked.
TEST_F(TasksTabFixture, ListsOnlyWaitingTasksAndLogsWithTime) {
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t1", "pending", "甲公司")));
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t2", "success", "乙公司")));
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t3", "running", "丙公司")));
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t4", "failed", "丁公司")));
    // Issued without its PDF: listed until settled, and the only row the retry serves.
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t5", "pending", "戊公司")));
    store.mark_task_issued_pdf_missing("t5", "26342000002239653841", "发票文件下载失败");
    auto tab = make_tab();
    std::set<std::string> shown;
    for (int row = 0; row < tab->task_model()->rowCount(); ++row)
        shown.insert(tab->task_model()->task_id_at(row));
    EXPECT_EQ(shown, (std::set<std::string>{"t1", "t3", "t5"}));
    // Nothing is selected yet, so the retry has no task to serve. The loop then selects the rows
    // in turn, and the button must follow the selection, on for t5 and off for the other two.
    EXPECT_FALSE(tab->retry_pdf_button()->isEnabled());
    for (int row = 0; row < tab->task_model()->rowCount(); ++row) {
        tab->task_view()->selectRow(row);
        EXPECT_EQ(tab->retry_pdf_button()->isEnabled(), tab->task_model()->task_id_at(row) == "t5") << row;
    }
    EXPECT_EQ(tab->browser_status(), QStringLiteral("浏览器未打开"));
    EXPECT_FALSE(tab->stop_button()->isEnabled());
    EXPECT_TRUE(tab->official_email_status().isEmpty());

    tab->append_log(QStringLiteral("一行"));
    // The join proves just that the call has returned. The line itself may reach the log later
    // through the event loop, so the test waits for the count of two before it reads the view.
    std::thread([&] { tab->append_log(QStringLiteral("来自线程")); }).join();
    ASSERT_TRUE(wait_until([&] { return tab->log_lines().size() == 2; }));
    const QString text = tab->log_view()->toPlainText();
    // The anchors make the pattern cover the whole text: two lines, in the order they were
    // written, with a time stamp on both. log_lines() returns the text without the stamp, which is
    // why other tests can look for exact lines there.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] 一行\n\\[\\d\\d:\\d\\d:\\d\\d\\] 来自线程$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
}

// A stored value the section does not know reads as edge. Clicking a radio button writes the
// setting at once, without a save step, and does not create a browser manager.
TEST_F(TasksTabFixture, BrowserChoiceIsNormalisedAndStored) {
    store.set_setting("tax_browser_choice", "netscape");
    auto tab = make_tab();
    EXPECT_EQ(tab->browser_choice(), "edge");
    tab->findChild<QRadioButton*>(QStringLiteral("browser_chrome"))->click();
    EXPECT_EQ(store.get_setting("tax_browser_choice"), "chrome");
    tab->findChild<QRadioButton*>(QStringLiteral("browser_edge"))->click();
    EXPECT_EQ(store.get_setting("tax_browser_choice"), "edge");
    EXPECT_FALSE(tab->has_browser_manager());
}

// The fresh store holds no province or tax address, so the open button has to stop at a message
// box.
TEST_F(TasksTabFixture, OpenWithoutTaxSiteWarns) {
    auto tab = make_tab();
    tab->open_button()->click();
    EXPECT_EQ(boxes.last_title(), QStringLiteral("未设置"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("请先在「设置」Tab 中选择省份和税局网址"));
}

// Unlike the open button, a run without a tax site reports the problem in the log, not in a box,
// and must then end by itself and give the buttons back.
TEST_F(TasksTabFixture, RunWithoutTaxSiteEndsAndRestoresButtons) {
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t1", "pending", "甲公司")));
    auto tab = make_tab();
    tab->show();
    tab->start_button()->click();
    // No event is processed between the click and these two checks, so the click handler itself
    // must switch the buttons. A disabled button ignores further clicks, which keeps a second run
    // from being started.
    EXPECT_FALSE(tab->start_button()->isEnabled());
    EXPECT_TRUE(tab->stop_button()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return tab->start_button()->isEnabled(); }));
    EXPECT_FALSE(tab->stop_button()->isEnabled());
    EXPECT_FALSE(tab->run_active());
    const QStringList lines = tab->log_lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("邮箱未配置，开票成功后将跳过邮件发送")));
    EXPECT_TRUE(lines.contains(QStringLiteral("已最小化客户端窗口，避免遮挡税局浏览器页面")));
    EXPECT_TRUE(lines.contains(QStringLiteral("未设置税局网址，无法启动税局浏览器")));
    tab->stop_auto_invoice();  // no runner: nothing happens
    EXPECT_FALSE(tab->log_lines().contains(QStringLiteral("⚠ 用户手动停止，开票流程已终止")));
}

// With a single line the total drives that line: typing 150 sets its amount to 150 and, at
// quantity 1, its unit price to 150 / 1 = 150. Saving trims the buyer's name and calls the
// callback once.
TEST_F(TasksTabFixture, EditorRecomputesSingleLineFromAmountAndSaves) {
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t1", "running", "甲公司")));
    TaskEditorDialog editor(nullptr, store, *store.get_task("t1"), boxes.hook(), [this] { ++result_syncs; });
    editor.field("buyer_name")->setText(QStringLiteral("  新公司 "));
    editor.field("total_amount")->setText(QStringLiteral("150"));
    ASSERT_EQ(editor.lines().size(), 1u);
    // Comparing through the display format ignores trailing zeros, so the check holds whether the
    // amount is kept as 150 or as 150.00.
    EXPECT_EQ(invoice_rules::format_decimal_display(editor.lines()[0].amount), "150");
    ASSERT_TRUE(editor.save());
    const auto saved = store.get_task("t1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->buyer_name, "新公司");
    EXPECT_EQ(invoice_rules::format_decimal_display(saved->total_amount), "150");
    ASSERT_TRUE(saved->items.is_array());
    ASSERT_EQ(saved->items.size(), 1u);
    EXPECT_EQ(invoice_rules::format_decimal_display(saved->items[0].value("unit_price", "")), "150");
    EXPECT_EQ(saved->status, "pending");  // a running task is saved as waiting
    EXPECT_EQ(result_syncs, 1);
}

// The editor opens on the status the task has, here success. An empty list of lines is refused on
// saving: save() returns false and the box says why.
TEST_F(TasksTabFixture, EditorRefusesNoLinesAndKeepsStatusChoice) {
    ordered_json form = task_form("t1", "success", "甲公司");
    form["items"] = ordered_json::array();
    store.upsert_invoice_task(records::cloud_task_from_json(form));
    TaskEditorDialog editor(nullptr, store, *store.get_task("t1"), boxes.hook(), {});
    EXPECT_TRUE(editor.success_choice()->isChecked());
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(boxes.last_title(), QStringLiteral("商品明细为空"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("请至少保留一条商品明细。"));
}

// One editor goes through a cancelled dialog, a PDF of another buyer and the right PDF. The first
// two must leave the task as it was, so that the third can still complete it.
TEST_F(TasksTabFixture, TheEditorsPdfImportCompletesTheTaskOrSaysWhyNot) {
    const std::string number = "26342000002239653841";
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t1", "pending", "甲公司")));
    // The invoice number is left empty here, so the number found on the task at the end can only
    // have come from the imported PDF.
    store.mark_task_issued_pdf_missing("t1", "", "已提交开具，正在获取发票PDF");
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t2", "success", "乙公司")));
    const auto folder = store.db_path().parent_path() / "downloads";
    std::filesystem::create_directories(folder);
    // Both PDFs carry the same number and amount and differ in the buyer, so the refusal can only
    // be about the name. The right file's own name says nothing of the buyer, which shows that the
    // content is what gets matched.
    const auto wrong = folder / "乙公司.pdf";
    const auto right = folder / "dzfp.pdf";
    // The temporary stream is closed at the end of the statement, so the file is completely
    // written before an import reads it.
    std::ofstream(wrong, std::ios::binary) << taxsite::make_invoice_pdf(number, "乙公司", "100.00");
    std::ofstream(right, std::ios::binary) << taxsite::make_invoice_pdf(number, "甲公司", "100.00");
    QString chosen;
    int asked = 0;
    // The hook returns whatever chosen holds at the moment of the click, since it is captured by
    // reference. It starts empty, which stands for a cancelled dialog, and later assignments steer
    // the same hook to the wrong and the right file.
    services.open_file_dialog = [&](QWidget*, const QString& title, const QString&, const QString& filter) {
        ++asked;
        EXPECT_EQ(title, QStringLiteral("导入发票PDF"));
        EXPECT_TRUE(filter.contains(QStringLiteral("*.pdf")));
        return chosen;
    };
    auto tab = make_tab();
    // A task that already succeeded has no PDF to bring in, so its editor must offer the button
    // disabled even though an import function is passed.
    TaskEditorDialog finished(nullptr, store, *store.get_task("t2"), boxes.hook(), {},
                              tab->pdf_import_for("t2"));
    EXPECT_FALSE(finished.import_pdf_button()->isEnabled());

    TaskEditorDialog editor(
        nullptr, store, *store.get_task("t1"), boxes.hook(), [this] { ++result_syncs; },
        tab->pdf_import_for("t1"));
    ASSERT_TRUE(editor.import_pdf_button()->isEnabled());
    editor.import_pdf_button()->click();  // cancelled: nothing happens
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(store.get_task("t1")->status, "issued_pdf_missing");

    chosen = QString::fromStdString(wrong.string());
    editor.import_pdf_button()->click();
    EXPECT_EQ(boxes.last_title(), QStringLiteral("无法导入发票PDF"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("PDF中没有任务的购方名称：甲公司"));
    // A refused file must change neither the status nor the sync counter; otherwise the cloud
    // would be told of a result that does not exist.
    EXPECT_EQ(store.get_task("t1")->status, "issued_pdf_missing");
    EXPECT_EQ(result_syncs, 0);

    // The picture has to be taken before the successful import, because that import closes the
    // editor.
    editor.show();
    testing::settle(50);
    EXPECT_TRUE(editor.grab().save(QStringLiteral(VANTORA_BINARY_DIR "/tests/ui/task_editor.png")));
    chosen = QString::fromStdString(right.string());
    editor.import_pdf_button()->click();
    EXPECT_EQ(boxes.last_title(), QStringLiteral("已导入发票PDF"));
    const store::TaskRecord task = *store.get_task("t1");
    EXPECT_EQ(task.status, "success");
    EXPECT_EQ(task.sync_status, "pending_sync");
    EXPECT_EQ(task.invoice_number, number);
    // The PDF is filed under buyer and number, here 甲公司_26342000002239653841.pdf, and not under
    // the name it was downloaded with.
    EXPECT_EQ(std::filesystem::path(task.local_pdf_path).filename(), "甲公司_" + number + ".pdf");
    EXPECT_TRUE(std::filesystem::exists(platform::path_from_utf8(task.local_pdf_path)));
    EXPECT_EQ(result_syncs, 1) << "the cloud hears of it as after a run";
    EXPECT_FALSE(editor.isVisible());
    // The import function was made by the tab, so its outcome is logged there, in the same words
    // as after a run. The line may arrive through the event loop, hence the wait.
    EXPECT_TRUE(wait_until([&] {
        return tab->log_lines().contains(QStringLiteral("[甲公司] 开票成功 #") +
                                         QString::fromStdString(number));
    }));
}

TEST_F(TasksTabFixture, ScreenshotOfTheSection) {
    store.upsert_invoice_task(
        records::cloud_task_from_json(task_form("t1", "pending", "上海甲科技有限公司")));
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t2", "running", "乙贸易有限公司")));
    auto tab = make_tab();
    tab->resize(1180, 760);
    tab->show();
    // Fourteen lines are two more than the 12 the log is laid out for, so the picture shows the
    // log with more text than fits.
    for (int i = 1; i <= 14; ++i) tab->append_log(QStringLiteral("第 %1 行日志").arg(i));
    testing::settle(50);
    const QPixmap shot = tab->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(VANTORA_BINARY_DIR "/tests/ui/tasks_section.png")));
}

// The two lines, 100 and 20, add up to the 120.00 of the form. Typing 999 as the total must leave
// the first line at 100, because with more than one line there is no telling which of them should
// take the difference.
TEST_F(TasksTabFixture, LineEditorRecalculatesLiveAndSaveUpdatesTheTotal) {
    ordered_json form = task_form("t1", "pending", "甲公司");
    form["items"].push_back(
        {{"product_name", "咨询"}, {"quantity", "1"}, {"unit_price", "20"}, {"amount", "20"}});
    form["total_amount"] = "120.00";
    store.upsert_invoice_task(records::cloud_task_from_json(form));
    TaskEditorDialog editor(nullptr, store, *store.get_task("t1"), boxes.hook(), {});
    ASSERT_EQ(editor.lines().size(), 2u);
    // Two lines: the total no longer drives a line.
    editor.field("total_amount")->setText(QStringLiteral("999"));
    EXPECT_EQ(invoice_rules::format_decimal_display(editor.lines()[0].amount), "100");

    // This is a copy of the task editor's line. The line editor writes to it while fields are
    // being typed, so the values can be checked here before save() is called.
    invoice_rules::InvoiceLine line = editor.lines()[0];
    bool saved = false;
    TaskLineEditorDialog line_editor(&editor, store, line, [&] { saved = true; });
    // A new quantity keeps the unit price and recomputes the amount: 3 × 100 = 300. A new amount
    // keeps the quantity and recomputes the unit price: 150 / 3 = 50. Swapping the two edits would
    // give different figures.
    line_editor.field("quantity")->setText(QStringLiteral("3"));
    EXPECT_EQ(invoice_rules::format_decimal_display(line.amount), "300");
    line_editor.field("amount")->setText(QStringLiteral("150"));
    EXPECT_EQ(invoice_rules::format_decimal_display(line.unit_price), "50");
    line_editor.save();
    EXPECT_TRUE(saved);
    EXPECT_EQ(line.quantity, "3");
    EXPECT_EQ(invoice_rules::format_decimal_display(line.amount), "150");
}

// Replaces the computer beneath the browser manager, so versions and launches are set and counted
// by the test. Answers to the old browser question are taken from the front of the queue.
struct BrowserTabFixture : TasksTabFixture {
    workflows::testing::FakeMachine machine;
    std::deque<bool> old_browser_answers;
    int old_browser_questions = 0;

    // Also stores a tax site, without which neither a run nor the open button would get as far as
    // the browser. The callbacks capture this and so rely on the fixture outliving the tab.
    TasksTabOptions options() {
        tax_site::ClientStoreTaxConfig(store).save_tax_config("上海", "https://etax.example.gov.cn/");
        TasksTabOptions o;
        o.make_browser_manager = [this](const std::string& url, const std::filesystem::path& profile,
                                        const std::string& choice,
                                        tax_site::BrowserManager::LogCallback log) {
            // The manager is the real one, with its own version checks and fallbacks; the fake
            // environment passed last is what keeps it from starting a browser on the test
            // computer.
            return std::make_shared<tax_site::BrowserManager>(url, tax_site::DEFAULT_CHROME_PORT, profile,
                                                              choice, log, machine.environment());
        };
        o.confirm_old_browser = [this](QWidget*, const QString&) {
            ++old_browser_questions;
            // With no answer queued the reply is no, so a question the test did not expect
            // declines the launch and still shows up in the counter.
            const bool answer = !old_browser_answers.empty() && old_browser_answers.front();
            if (!old_browser_answers.empty()) old_browser_answers.pop_front();
            return answer;
        };
        return o;
    }
    // The runner without a browser or a mail server: each task's flow ends as run_flow says.
    static decltype(TasksTabOptions::runner_services) runner_with(
        decltype(tax_site::AutoInvoiceServices::run_flow) run_flow) {
        // The flow is copied into the returned function, which is called long after this one has
        // returned. The manager it receives is ignored, as these services need no page.
        return [run_flow](std::shared_ptr<tax_site::BrowserManager>) {
            tax_site::AutoInvoiceServices services;
            // Tells the runner that a page is there, so it goes on to the flow although no browser
            // exists.
            services.page_attached = [] { return true; };
            services.run_flow = run_flow;
            services.send_invoice_mail = [](const store::TaskRecord&, const std::string&, const std::string&,
                                            const store::EmailConfig&) {
                return mail::MailResult{true, ""};
            };
            return services;
        };
    }
};

// An old browser asks before it is started, by a run or by the open button; the answer ends the
// step or goes on, and a run that goes on issues its task.
TEST_F(BrowserTabFixture, AnOldBrowserAsksThenEndsOrGoesOn) {
    const char* forced = "浏览器检测：用户选择强制尝试，将继续启动税局浏览器。";
    const char* declined = "浏览器检测：用户选择退出自动开票，已停止本次操作。";
    struct Case {
        bool by_run;
        bool force;
        const char* line;
    };
    // The forced run first: its task is issued, so the declined run has only its own waiting.
    const std::vector<Case> cases = {
        {true, true, forced},
        {true, false, declined},
        {false, false, declined},
        {false, true, forced},
    };
    // The four cases share one store and one machine, so what an earlier case left behind must be
    // reset or allowed for. The tab is new in each round and is destroyed at its end.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.by_run ? "run: " : "open: ") + c.line);
        const std::string id = c.force ? "t-forced" : "t-declined";
        if (c.by_run)
            store.upsert_invoice_task(records::cloud_task_from_json(task_form(id, "pending", "甲公司")));
        // The version is set to an old one and the launch state cleared, since a browser left
        // launched by the forced run could spare the next case its question.
        machine.edge_major = 109;
        machine.launched = false;
        machine.launches = 0;
        // Exactly one answer is queued. The question counter keeps growing over the cases, so its
        // old value is kept and the check below asks for one more: a repeated question fails, and
        // so does a missing one.
        old_browser_answers = {c.force};
        const int questions = old_browser_questions;
        // Shared ownership keeps the counter alive for as long as the flow function exists,
        // whichever of the test and the runner lets go first.
        auto flow_calls = std::make_shared<std::atomic<int>>(0);
        TasksTabOptions o = options();
        o.runner_services =
            runner_with([flow_calls](const store::TaskRecord&, const tax_site::InvoiceFlowOptions&) {
                ++*flow_calls;
                return tax_site::InvoiceFlowResult{"24310000000000000009", ""};
            });
        auto tab = make_tab(std::move(o));
        tab->show();
        (c.by_run ? tab->start_button() : tab->open_button())->click();
        ASSERT_TRUE(wait_until([&] { return tab->log_lines().contains(QString::fromUtf8(c.line)); }))
            << tab->log_lines().join('\n').toStdString();
        if (c.by_run) {
            ASSERT_TRUE(wait_until([&] { return tab->start_button()->isEnabled(); }, 8000));
            EXPECT_EQ(*flow_calls, c.force ? 1 : 0);
            // Declining must leave the task pending, so that a later run can still issue it.
            EXPECT_EQ(store.get_task(id)->status, c.force ? "success" : "pending");
        } else {
            // Opening by the button issues nothing, so the status text is what tells the two
            // answers apart.
            const QString status = c.force ? QStringLiteral("税局浏览器已打开，请人工确认登录状态")
                                           : QStringLiteral("浏览器未打开");
            ASSERT_TRUE(wait_until([&] { return tab->browser_status() == status; }))
                << tab->browser_status().toStdString();
        }
        EXPECT_EQ(old_browser_questions, questions + 1);
        EXPECT_EQ(machine.launches, c.force ? 1 : 0);
    }
}

// Version 6.1 is Windows 7, for which the manager refuses outright instead of asking. The same
// message must reach both the box and the log, and no launch may be attempted.
TEST_F(BrowserTabFixture, UnsupportedBrowserWarnsWithTheManagersMessage) {
    machine.windows = {6, 1, 7601};
    auto tab = make_tab(options());
    tab->open_button()->click();
    const QString message = QString::fromUtf8(tax_site::UNSUPPORTED_WIN7_BROWSER_MESSAGE);
    ASSERT_TRUE(wait_until([&] { return boxes.last_title() == QStringLiteral("浏览器不支持"); }))
        << tab->log_lines().join('\n').toStdString();
    EXPECT_EQ(boxes.last_text(), message);
    EXPECT_TRUE(tab->log_lines().contains(QStringLiteral("浏览器检测：") + message));
    EXPECT_TRUE(wait_until([&] { return tab->browser_status() == QStringLiteral("浏览器未打开"); }));
    EXPECT_EQ(machine.launches, 0);
}

TEST_F(BrowserTabFixture, ChromeMissingFallsBackToEdgeAndSaysSo) {
    store.set_setting("tax_browser_choice", "chrome");
    auto tab = make_tab(options());
    EXPECT_EQ(tab->browser_choice(), "chrome");
    tab->open_button()->click();
    // The checks after this wait do not poll, so the switch to edge, its storage and the box must
    // all be done by the time the status says that the browser is open.
    ASSERT_TRUE(wait_until([&] {
        return tab->browser_status() == QStringLiteral("税局浏览器已打开，请人工确认登录状态");
    })) << tab->log_lines().join('\n').toStdString();
    EXPECT_EQ(tab->browser_choice(), "edge");
    EXPECT_EQ(store.get_setting("tax_browser_choice"), "edge");
    EXPECT_TRUE(tab->findChild<QRadioButton*>(QStringLiteral("browser_edge"))->isChecked());
    EXPECT_EQ(boxes.last_title(), QStringLiteral("已自动切换浏览器"));
    EXPECT_FALSE(boxes.last_text().isEmpty());
    EXPECT_TRUE(tab->log_lines().contains(QStringLiteral("税局浏览器已打开，请人工确认税局登录状态")));
}

// Covers a run with one issued invoice and one that is stopped midway. The first result must
// survive the stop, and the progress row must follow the run from its start to its end.
TEST_F(BrowserTabFixture, RunIssuesThroughTheFlowAndStopEndsIt) {
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t1", "pending", "甲公司")));
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t2", "pending", "乙公司")));
    auto flow_calls = std::make_shared<std::atomic<int>>(0);
    TasksTabOptions o = options();
    // The first invoice is issued; the second waits for the operator's stop.
    o.runner_services =
        runner_with([flow_calls](const store::TaskRecord&, const tax_site::InvoiceFlowOptions& options) {
            // The counter is read before it is raised, so the first call sees 0 and returns a
            // number, while the second sees 1 and goes on to wait.
            if ((*flow_calls)++ == 0) return tax_site::InvoiceFlowResult{"24310000000000000001", ""};
            // Checks for the stop every 10 ms, 500 times at most, about five seconds in all, so a
            // stop that got lost cannot hang the test. The exception then ends the flow without a
            // result.
            for (int i = 0; i < 500 && !options.stop.stop_requested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw std::runtime_error("用户手动停止");
        });
    auto tab = make_tab(std::move(o));
    tab->show();
    tab->start_button()->click();
    EXPECT_FALSE(tab->start_button()->isEnabled());
    // Busy without a count until the runner has its list, then the count and the buyer.
    EXPECT_TRUE(tab->run_progress()->isVisible());
    // A progress bar whose minimum and maximum are both 0 is drawn by Qt as busy, without a
    // percentage.
    EXPECT_EQ(tab->run_progress()->bar()->maximum(), 0);
    ASSERT_TRUE(wait_until([&] { return tab->run_active() && *flow_calls == 2; }))
        << tab->log_lines().join('\n').toStdString();
    ASSERT_TRUE(
        wait_until([&] { return tab->run_progress()->text_label()->text().startsWith("第 2/2 张"); }));
    EXPECT_EQ(tab->run_progress()->text_label()->text(), "第 2/2 张  正在开票：乙公司");
    EXPECT_EQ(tab->run_progress()->bar()->maximum(), 2);
    // The bar counts finished invoices while the text names the current one, so during the second
    // of two the bar stands at 1 and the text says 2/2.
    EXPECT_EQ(tab->run_progress()->bar()->value(), 1);
    if (const QString shots = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
        tab->resize(1140, 690);
        tab->grab().save(shots + "/tasks_run_progress.png");
    }
    // The click disables the button and logs the stop at once, but the run ends later, when the
    // flow notices the request. The start button is therefore waited for, with 8 seconds to cover
    // the flow's own limit of about five.
    tab->stop_button()->click();
    EXPECT_FALSE(tab->stop_button()->isEnabled());
    EXPECT_TRUE(tab->log_lines().contains(QStringLiteral("⚠ 用户手动停止，开票流程已终止")));
    ASSERT_TRUE(wait_until([&] { return tab->start_button()->isEnabled(); }, 8000));
    EXPECT_FALSE(tab->run_active());
    EXPECT_FALSE(tab->run_progress()->isVisible());
    EXPECT_TRUE(tab->log_lines().contains(QStringLiteral("正在连接或启动税局浏览器...")));
    EXPECT_EQ(store.get_task("t1")->status, "success");
    EXPECT_EQ(store.get_task("t1")->invoice_number, "24310000000000000001");
    EXPECT_GE(result_syncs, 1);
    for (int row = 0; row < tab->task_model()->rowCount(); ++row)
        EXPECT_NE(tab->task_model()->task_id_at(row), "t1");
}

// The task names a subject that comes without bank details. The run must find this before the flow
// is called, so the task stays pending and can be run again, and a result sync is still asked for.
TEST_F(BrowserTabFixture, MissingBankInformationStopsTheRunWithAWarning) {
    ordered_json form = task_form("t1", "pending", "甲公司");
    form["invoice_subject"] = {{"id", "S1"}, {"name", "无银行主体"}};
    store.upsert_invoice_task(records::cloud_task_from_json(form));
    auto flow_calls = std::make_shared<std::atomic<int>>(0);
    TasksTabOptions o = options();
    o.runner_services =
        runner_with([flow_calls](const store::TaskRecord&, const tax_site::InvoiceFlowOptions&) {
            ++*flow_calls;
            return tax_site::InvoiceFlowResult{};
        });
    auto tab = make_tab(std::move(o));
    tab->show();
    tab->start_button()->click();
    ASSERT_TRUE(wait_until([&] { return boxes.last_title() == QStringLiteral("银行信息不完整"); }))
        << tab->log_lines().join('\n').toStdString();
    EXPECT_TRUE(boxes.last_text().contains(QStringLiteral("无银行主体")));
    EXPECT_TRUE(wait_until([&] { return tab->start_button()->isEnabled(); }));
    EXPECT_EQ(*flow_calls, 0);
    EXPECT_EQ(store.get_task("t1")->status, "pending");
    EXPECT_GE(result_syncs, 1);
}

// The same section against tools/devcloud, logged in as the demo merchant.
struct CloudTabFixture : BrowserTabFixture {
    // One server serves the whole suite, started before its first test and deleted after its last.
    // State on the server therefore carries over from test to test unless SetUp clears it.
    static inline testing::DevCloud* cloud_ = nullptr;
    static void SetUpTestSuite() { cloud_ = new testing::DevCloud; }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }

    // A failed assertion here skips the test body, so no test runs against a missing server. The
    // device id and token from the login go into the config, and build_api hands out a new client
    // with them on request.
    void SetUp() override {
        ASSERT_TRUE(cloud_->running()) << "devcloud did not start";
        cloud::ClientConfig config;
        config.base_url = cloud_->base_url();
        const auto login = cloud::MerchantClientApi(config).login("demo", "demo1234", "测试电脑 客户端",
                                                                  "tasks-test", "0.2.76");
        config.device_id = login.value("device_id", "");
        config.device_token = login.value("device_token", "");
        build_api = [config] { return cloud::MerchantClientApi(config); };
        // Clears failure rules set by an earlier test and the record of received requests, so that
        // the counts below cover one test. It comes after the login, whose own request is dropped
        // as well.
        admin().Delete("/__admin/failures");
        admin().Delete("/__admin/received");
    }

    static httplib::Client admin() { return httplib::Client(cloud_->base_url()); }
    // Returns the recorded request bodies for a path. Parsing is done without exceptions, and no
    // reply or an unexpected shape gives an empty list, so the caller's size check fails with a
    // clear message instead of the test being thrown out.
    static std::vector<ordered_json> received_bodies(const std::string& path) {
        std::vector<ordered_json> out;
        auto res = admin().Get("/__admin/received?path=" + path);
        if (!res) return out;
        const ordered_json answer = ordered_json::parse(res->body, nullptr, false);
        if (!answer.is_object() || !answer.contains("received")) return out;
        for (const auto& entry : answer["received"])
            out.push_back(ordered_json::parse(entry.value("body", std::string("{}")), nullptr, false));
        return out;
    }
    // Returns the first matching line in full, or an empty string when there is none, which is how
    // the waits below tell that the line has not been logged yet.
    static QString line_starting(const QStringList& lines, const QString& prefix) {
        for (const QString& line : lines)
            if (line.startsWith(prefix)) return line;
        return {};
    }
};

TEST_F(CloudTabFixture, PullingReconcilesLocalTasksTheCloudNoLongerLists) {
    // This id exists in the local store alone, so the pull does not bring it back and the tab has
    // to ask the cloud about it.
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("local-stale", "pending", "甲公司")));
    auto tab = make_tab();
    tab->sync_tasks();
    ASSERT_TRUE(wait_until([&] {
        return !line_starting(tab->log_lines(), QStringLiteral("已从服务器同步 ")).isEmpty();
    })) << tab->log_lines().join('\n').toStdString();
    EXPECT_TRUE(line_starting(tab->log_lines(), QStringLiteral("已从服务器同步 "))
                    .contains(QStringLiteral(" 条等待开票任务")));
    // The request is looked up without waiting, so it must have been sent before the line on the
    // synced tasks is logged. Exactly one is expected, naming just the stale task.
    const auto bodies = received_bodies("/api/client/tasks/reconcile/");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["task_ids"], ordered_json::array({"local-stale"}));
}

TEST_F(CloudTabFixture, PullingFailureIsLogged) {
    // The rule makes the server answer the event request with status 500. It stays in force until
    // the next SetUp deletes it.
    ordered_json rule = {
        {"path", "/api/client/tasks/events/"}, {"status", 500}, {"body", {{"message", "服务繁忙"}}}};
    ASSERT_TRUE(admin().Post("/__admin/failures", rule.dump(), "application/json"));
    auto tab = make_tab();
    tab->sync_tasks();
    ASSERT_TRUE(wait_until([&] {
        return !line_starting(tab->log_lines(), QStringLiteral("同步任务失败: ")).isEmpty();
    })) << tab->log_lines().join('\n').toStdString();
}

// Two tasks are issued but just one buyer can be mailed, so the quota check, the reservation and
// the upload queue must all count one. Counting tasks instead of addresses would give two.
TEST_F(CloudTabFixture, HostedMailChecksTheQuotaOnceAndReservesPerIssuedInvoice) {
    store.save_email_config("official", "", "", "", "", true, false);
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t1", "pending", "甲公司")));
    ordered_json no_mail = task_form("t2", "pending", "乙公司");
    // A blank address has to be treated like a missing one: t2 is issued but needs no mail and no
    // reservation.
    no_mail["buyer_email"] = " ";
    store.upsert_invoice_task(records::cloud_task_from_json(no_mail));
    TasksTabOptions o = options();
    o.runner_services =
        runner_with([](const store::TaskRecord& task, const tax_site::InvoiceFlowOptions& options) {
            // The flow writes a real file, since the queued upload carries the file's SHA-256, 64
            // hexadecimal digits. Dropping the first letter of the id gives t1 a number ending in
            // 1 and t2 one ending in 2.
            std::filesystem::create_directories(options.pdf_dir);
            const auto pdf = options.pdf_dir / (task.task_id + ".pdf");
            std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 test";
            return tax_site::InvoiceFlowResult{"2431000000000000000" + task.task_id.substr(1), pdf.string()};
        });
    auto tab = make_tab(std::move(o));
    tab->show();
    tab->start_button()->click();
    ASSERT_TRUE(wait_until([&] { return store.official_pdf_upload_counts().waiting == 1; }, 10000))
        << tab->log_lines().join('\n').toStdString();
    ASSERT_TRUE(wait_until([&] { return tab->start_button()->isEnabled(); }));
    // The remaining quota depends on the server, so the pattern leaves that number open and fixes
    // the need for this round at 1.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^官方邮件代发额度检查通过，本轮需要 1 封，当前剩余 \\d+ 封$"))
            .match(line_starting(tab->log_lines(), QStringLiteral("官方邮件代发额度检查通过")))
            .hasMatch());
    EXPECT_TRUE(wait_until([&] {
        return tab->log_lines().contains(QStringLiteral("[甲公司] 官方邮件代发额度已为本张发票预占 1 封"));
    }));
    const auto reservations = received_bodies("/api/client/official-email/preflight/");
    ASSERT_EQ(reservations.size(), 1u);
    EXPECT_EQ(reservations[0]["task_ids"], ordered_json::array({"t1"}));
    const auto queued = store.list_official_pdf_uploads_for_processing(5);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].task_id, "t1");
    // The reservation is stored with the queued upload, which ties the mail to be sent to the
    // quota already set aside for that invoice.
    EXPECT_FALSE(queued[0].reservation_id.empty());
    EXPECT_EQ(queued[0].sha256.size(), 64u);
    EXPECT_TRUE(wait_until([&] { return upload_syncs > 0; }));
    EXPECT_TRUE(tab->official_email_status().startsWith(QStringLiteral("官方代发：剩余 ")));
}

}  // namespace
}  // namespace vantora::ui
