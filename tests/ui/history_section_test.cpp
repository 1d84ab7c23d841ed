/*
 * Runs the history tab against a fresh store, with substitutes for message boxes, prompts and, in
 * most tests, the mail sender. A test stores task records, builds a tab over them, works its
 * controls and then reads back the table model, the recorded boxes and the store. Sends and pulls
 * end on other threads, so a test waits for the closing box before it reads their results. The
 * cloud pull talks to a small HTTP server running inside the test process.
 */
#include "ui/history/history_section.h"
#include "mail/pdf_archive.h"
#include "ui/common/background_jobs.h"
#include "ui/common/progress_row.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <httplib.h>

#include <atomic>
#include <thread>

namespace vantora::ui {
namespace {

using nlohmann::ordered_json;
using testing::MessageRecorder;

// The minute goes into both time stamps, so it decides a task's place in the list; tasks made with
// the default minute tie.
ordered_json task_form(const std::string& id, const std::string& status, const std::string& tax_id = "AAA111",
                       int minute = 0) {
    // Single digits get a leading zero: minute 7 gives 09:07:04 and 20 gives 09:20:04. The minute
    // must stay within 0 to 59 to form a valid time.
    const std::string stamp =
        "2026-07-28T09:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":04+00:00";
    return {
        {"task_id", id},
        {"status", status},
        {"buyer_name", "公司" + id},
        {"buyer_tax_id", tax_id},
        {"buyer_email", "b@example.com"},
        {"total_amount", "100.00"},
        {"items",
         ordered_json::array(
             {{{"product_name", "服务"}, {"quantity", "1"}, {"unit_price", "100"}, {"amount", "100.00"}}})},
        {"created_at", stamp},
        {"updated_at", stamp}};
}

// What the substitute sender was handed in one call. The recipient is empty when the mail goes to
// the address in the task record.
struct SentMail {
    std::string task_email;
    std::optional<std::string> recipient;
    std::string delivery;
};

class HistoryTab : public ::testing::Test {
  protected:
    HistoryTab() : store(testing::fresh_store("history")), context(store, services) {
        services = testing::test_services(boxes);
        context.jobs = &jobs;
        context.tasks_log = [this](const QString& line) { log.push_back(line); };
    }

    // The substitute sender answers `ok` from another thread, as the real one does.
    std::unique_ptr<HistoryOrdersTab> make_tab(bool ok = true) {
        HistoryTabOptions options;
        options.send = [this, ok](const mail::ResendContext&, const store::TaskRecord& task,
                                  const std::optional<std::string>& recipient, const std::string& delivery,
                                  mail::ResendDone done) {
            // Recorded before the answering thread starts, so the entry is there by the time a
            // result box can appear.
            sent.push_back({task.buyer_email, recipient, delivery});
            // Without an explicit recipient the answer names the task's own address, which is the
            // one the box then shows.
            const std::string to = recipient.value_or(task.buyer_email);
            // The thread takes copies, since the references passed to the sender may end once it
            // has returned. It is detached, so the answer arrives after the start result below.
            std::thread([done, ok, to] { done(ok, ok ? "" : "连接失败", to); }).detach();
            return mail::ResendStart{true, std::nullopt};
        };
        // Keeps the value the prompt was prefilled with and returns what the test put in typed. An
        // empty optional plays a cancelled prompt.
        options.ask_text = [this](QWidget*, const QString&, const QString&, const QString& value) {
            asked_value = value;
            return typed;
        };
        options.ask_days = [this](QWidget*, const QString&, const QString&, int value) -> std::optional<int> {
            asked_days = value;
            return days;
        };
        auto tab = std::make_unique<HistoryOrdersTab>(nullptr, context, std::move(options));
        // Shown at a fixed, wide size so that the cells have real positions to click on.
        tab->resize(1400, 800);
        tab->show();
        return tab;
    }

    // Counts the boxes since the start of the test, so a later wait needs the earlier number plus
    // one. QTest::qWait keeps the event loop turning, which a plain sleep would block; after 5
    // seconds the wait gives up and returns false.
    bool wait_for_box(size_t count) {
        QElapsedTimer timer;
        timer.start();
        while (boxes.shown.size() < count && timer.elapsed() < 5000) QTest::qWait(10);
        return boxes.shown.size() >= count;
    }

    store::ClientStore store;
    BackgroundJobs jobs;  // outlives the tabs of a test
    SectionContext context;
    MessageRecorder boxes;
    UiServices services;
    std::vector<QString> log;
    std::vector<SentMail> sent;
    // The answer for the next text prompt, read when the prompt opens; set it before the click.
    std::optional<QString> typed;
    QString asked_value;
    std::optional<int> days;
    int asked_days = 0;
};

// Eight tasks are stored and five are listed: pending, running and locked are left out, while the
// four end states and the second successful task remain.
TEST_F(HistoryTab, ListsOnlyFinishedTasksAndSearchesOneField) {
    const std::vector<std::pair<std::string, std::string>> tasks = {
        {"p", "pending"}, {"r", "running"},     {"l", "locked"},   {"s", "success"},
        {"f", "failed"},  {"m", "need_manual"}, {"c", "cancelled"}};
    for (const auto& [id, status] : tasks)
        store.upsert_invoice_task(records::cloud_task_from_json(task_form(id, status)));
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("t", "success", "BBB222")));
    auto tab = make_tab();

    // Compared as a set because these tasks share one time stamp, so their order says nothing.
    std::set<std::string> shown;
    for (int row = 0; row < tab->history_model()->rowCount(); ++row)
        shown.insert(tab->history_model()->task_id_at(row));
    EXPECT_EQ(shown, (std::set<std::string>{"s", "f", "m", "c", "t"}));
    EXPECT_EQ(tab->page_status(), QStringLiteral("第 1/1 页，共 5 条，每页 20 条"));
    EXPECT_EQ(tab->history_model()->index(0, 9).data().toString(), QStringLiteral("再次邮件发送"));

    // The search text is lower case and partial, yet finds BBB222: matching ignores case and
    // accepts a part of the number.
    tab->set_search(QStringLiteral("税号"), QStringLiteral("bbb"));
    tab->refresh(true);
    ASSERT_EQ(tab->history_model()->rowCount(), 1);
    EXPECT_EQ(tab->history_model()->task_id_at(0), "t");

    // An unknown label falls back to the buyer name instead of failing.
    EXPECT_EQ(history_search_field("未知"), "buyer_name");
    EXPECT_EQ(history_search_field("发票号码"), "invoice_number");
}

TEST_F(HistoryTab, PagesStayInRange) {
    // With 20 rows to a page, 21 tasks leave one for page 2. Distinct minutes 0 to 20 fix the
    // order, newest first, so t0 ends up alone there.
    for (int i = 0; i < 21; ++i)
        store.upsert_invoice_task(
            records::cloud_task_from_json(task_form("t" + std::to_string(i), "success", "A", i)));
    auto tab = make_tab();
    EXPECT_EQ(tab->history_model()->rowCount(), 20);
    // Going back from the first page, like going on from the last one below, leaves the page
    // number as it is.
    tab->previous_page();
    EXPECT_EQ(tab->page(), 1);
    tab->next_page();
    EXPECT_EQ(tab->page(), 2);
    EXPECT_EQ(tab->history_model()->rowCount(), 1);
    EXPECT_EQ(tab->history_model()->task_id_at(0), "t0");  // oldest last
    tab->next_page();
    EXPECT_EQ(tab->page(), 2);
    EXPECT_EQ(tab->page_status(), QStringLiteral("第 2/2 页，共 21 条，每页 20 条"));
}

TEST_F(HistoryTab, OperationCellResendsWithoutSelectingOrOpening) {
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("s", "success")));
    auto tab = make_tab();
    QTableView* view = tab->history_view();
    const QRect cell = view->visualRect(tab->history_model()->index(0, 9));
    // An invalid rectangle would mean the cell is not laid out, and the click below would miss it.
    ASSERT_TRUE(cell.isValid());
    // The click goes to the viewport, not the view, because visualRect gives viewport coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(wait_for_box(1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].recipient);
    EXPECT_EQ(sent[0].delivery, mail::RESEND_ORIGINAL);
    EXPECT_EQ(boxes.last_title(), QStringLiteral("发送完成"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("发票已发送到：b@example.com"));
    EXPECT_FALSE(view->selectionModel()->hasSelection());

    // A double click on a row's operation cell must not open the detail dialog. An absence cannot
    // be waited for, so the event loop gets 50 ms in which a dialog could appear.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::qWait(50);
    EXPECT_EQ(tab->findChild<HistoryDetailDialog*>(), nullptr);
}

TEST_F(HistoryTab, ChangedAddressIsStoredOnlyAfterSuccessfulSmtpSend) {
    store.save_email_config("163", "me@163.com", "secret", "smtp.163.com", "465", true, false);
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("s", "success")));
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        auto tab = make_tab(ok);
        HistoryDetailDialog* dialog = tab->open_detail("s");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->field_text(QStringLiteral("状态")), QStringLiteral("开票成功"));
        typed = QStringLiteral("  new@example.com ");
        // Boxes pile up over both passes, so the wait is relative to the count before the click.
        const size_t before = boxes.shown.size();
        dialog->change_button()->click();
        ASSERT_TRUE(wait_for_box(before + 1));
        EXPECT_EQ(asked_value, QStringLiteral("b@example.com"));
        EXPECT_EQ(sent.back().recipient, std::optional<std::string>("new@example.com"));
        // The record given to the sender already carries the new address, while the stored one
        // changes after a successful answer.
        EXPECT_EQ(sent.back().task_email, "new@example.com");
        EXPECT_EQ(sent.back().delivery, mail::RESEND_CHANGED);
        EXPECT_EQ(store.get_task("s")->buyer_email, ok ? "new@example.com" : "b@example.com");
        EXPECT_EQ(dialog->field_text(QStringLiteral("邮箱")), ok ? "new@example.com" : "b@example.com");
        EXPECT_EQ(boxes.last_title(), ok ? QStringLiteral("发送完成") : QStringLiteral("发送失败"));
        if (!ok) {
            EXPECT_EQ(boxes.last_text(), QStringLiteral("发票发送失败：连接失败"));
        }
        dialog->close();
    }

    auto tab = make_tab();
    HistoryDetailDialog* dialog = tab->open_detail("s");
    const size_t count = sent.size();
    // A malformed address is refused on the spot, so the box is checked without waiting.
    typed = QStringLiteral("not-an-address");
    dialog->change_button()->click();
    EXPECT_EQ(boxes.last_title(), QStringLiteral("邮箱格式错误"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("请输入正确的邮箱地址。"));
    // Now the prompt is cancelled. The unchanged count below covers both cases: neither reached
    // the sender.
    typed.reset();
    dialog->change_button()->click();
    EXPECT_EQ(sent.size(), count);
    dialog->close();
}

// The real sender refuses before any sending; the tab shows its notice over the tab.
TEST_F(HistoryTab, RealSenderNoticesComeBeforeSending) {
    store.upsert_invoice_task(records::cloud_task_from_json(task_form("s", "success")));
    // No substitute sender is set here, so resend runs the real one.
    HistoryTabOptions options;
    HistoryOrdersTab tab(nullptr, context, options);
    const auto task = *store.get_task("s");

    tab.resend(task, &tab);
    EXPECT_EQ(boxes.last_title(), QStringLiteral("未配置"));

    // With mail settings stored the sender gets one check further and stops at the invoice file,
    // which this fresh store does not have.
    store.save_email_config("163", "me@163.com", "secret", "smtp.163.com", "465", true, false);
    tab.resend(task, &tab);
    EXPECT_EQ(boxes.last_title(), QStringLiteral("未找到发票文件"));
    EXPECT_EQ(boxes.shown.back().kind, MessageKind::error);
}

// The 30-day pull against an in-process cloud: stored tasks, the log line and the boxes.
TEST_F(HistoryTab, CloudPullStoresTasksOrReportsTheError) {
    // The flags are atomic because the server's threads read them while the test thread changes
    // them.
    std::atomic<bool> fail{false};
    std::atomic<bool> held{true};  // the first pull answers when the test lets it
    std::atomic<int> pulls{0};
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/api/client/tasks/pull/", [&](const httplib::Request& request, httplib::Response& response) {
        ++pulls;
        // Holds the answer for at most 500 times 10 ms, so a test that fails early cannot block
        // the server for ever.
        for (int i = 0; i < 500 && held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A request for another number of days also gets the error, so a wrong parameter shows up
        // as a failed pull.
        if (fail || request.get_param_value("days") != "30") {
            response.status = 500;
            response.set_content(R"({"detail":"坏了"})", "application/json");
            return;
        }
        const ordered_json body = {
            {"tasks", ordered_json::array({task_form("c1", "success"), task_form("c2", "failed")})}};
        response.set_content(body.dump(), "application/json");
    });
    // Binding before the thread starts makes the port known and lets early connections queue.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    cloud::ClientConfig config;
    config.base_url = "http://127.0.0.1:" + std::to_string(port);
    context.build_api = [config] { return cloud::MerchantClientApi(config); };
    auto tab = make_tab();

    // While the pull runs the tab says so and a second press starts nothing.
    tab->pull_button()->click();
    EXPECT_FALSE(tab->pull_progress()->isHidden());
    EXPECT_EQ(tab->pull_progress()->text_label()->text(),
              QStringLiteral("正在从服务器同步最近30天历史任务..."));
    // A maximum of 0 turns the bar into a busy indicator without a percentage.
    EXPECT_EQ(tab->pull_progress()->bar()->maximum(), 0);
    EXPECT_FALSE(tab->pull_button()->isEnabled());
    // Called directly, since the button is disabled; the pull count of 1 below proves that no
    // second request went out.
    tab->sync_recent_history_tasks();
    if (const QString shots = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
        tab->resize(940, 600);
        tab->grab().save(shots + "/history_pull_progress.png");
    }
    held = false;
    ASSERT_TRUE(wait_for_box(1));
    EXPECT_EQ(pulls, 1);
    EXPECT_TRUE(tab->pull_progress()->isHidden());
    EXPECT_TRUE(tab->pull_button()->isEnabled());
    EXPECT_EQ(boxes.last_title(), QStringLiteral("同步完成"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("已从服务器同步最近30天历史任务 2 条"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), boxes.last_text());
    EXPECT_EQ(tab->history_model()->rowCount(), 2);

    // The server no longer holds its answers, so this pull fails at once. The two rows from the
    // first pull must survive it.
    fail = true;
    tab->sync_recent_history_tasks();
    ASSERT_TRUE(wait_for_box(2));
    EXPECT_EQ(boxes.last_title(), QStringLiteral("同步失败"));
    EXPECT_TRUE(boxes.last_text().startsWith(QStringLiteral("同步最近30天历史任务失败：")))
        << boxes.last_text().toStdString();
    EXPECT_EQ(tab->history_model()->rowCount(), 2);
    EXPECT_TRUE(tab->pull_progress()->isHidden());
    EXPECT_TRUE(tab->pull_button()->isEnabled());

    // stop() ends the serving loop so that join() returns; both come before the flags the handler
    // refers to go out of scope.
    server.stop();
    serving.join();
}

TEST_F(HistoryTab, RetentionSettingIsStored) {
    auto tab = make_tab();
    // A cancelled prompt: it offered the default of 180 days and no box follows.
    days.reset();
    tab->open_history_settings();
    EXPECT_EQ(asked_days, 180);
    EXPECT_TRUE(boxes.shown.empty());

    days = 30;
    tab->open_history_settings();
    EXPECT_EQ(store.get_setting(mail::HISTORY_PDF_RETENTION_DAYS_KEY), "30");
    EXPECT_EQ(boxes.last_title(), QStringLiteral("已保存"));
    EXPECT_EQ(boxes.last_text(), QStringLiteral("已设置为自动删除 30 天前的历史发票文件。"));
    // The prompt now starts from the stored 30, not from the default.
    tab->open_history_settings();
    EXPECT_EQ(asked_days, 30);
}

}  // namespace
}  // namespace vantora::ui
