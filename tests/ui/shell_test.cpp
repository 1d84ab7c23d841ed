/*
 * Drives the client's main window offscreen, from a saved session to the shell and its sections,
 * with worker hooks that only count calls. Most tests save a session, open the window and post
 * interface messages to its queue, then read the header, status lines, task log or notices. The
 * queue is normally drained by hand, so the outcome doesn't depend on timers; one test covers the
 * timer itself. The last test uses a cloud that can hold its answers back, to catch work that
 * outlives a logout.
 */
#include "ui/shell/main_shell.h"

#include "sync/ui_messages.h"
#include "tests/sync/stand_in_cloud.h"
#include "tests/ui/ui_test_support.h"
#include "ui/common/nav_tables.h"
#include "ui/common/progress_row.h"
#include "ui/common/style.h"
#include "ui/common/toast.h"
#include "ui/common/window_helpers.h"
#include "ui/history/history_section.h"
#include "ui/review/review_section.h"
#include "ui/shell/main_window.h"
#include "ui/tasks/tasks_section.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace vantora::ui {
namespace {

using testing::MessageRecorder;
using testing::settle;

// The hooks hold a reference to this log, so it has to outlive the window that owns them.
struct WorkerLog {
    int starts = 0;
    int stops = 0;
    int sync_and_refresh = 0;
    int support_syncs = 0;
    int cleanups = 0;
};

// Builds hooks that do nothing but count, so no background sync runs and the messages come from
// the test alone.
WorkerHooksFactory recording_workers(WorkerLog& log) {
    return [&log](const WorkerContext&) {
        WorkerHooks hooks;
        hooks.start = [&log] { ++log.starts; };
        hooks.stop = [&log] { ++log.stops; };
        hooks.sync_and_refresh_async = [&log] { ++log.sync_and_refresh; };
        hooks.start_support_contact_sync = [&log] { ++log.support_syncs; };
        hooks.start_pdf_cleanup = [&log](auto) { ++log.cleanups; };
        return hooks;
    };
}

// Store, recorder and log are fixture members while each window is local to its test, so the
// window is gone before the things it refers to.
class ShellTest : public ::testing::Test {
  protected:
    store::ClientStore store_ = testing::fresh_store("shell");
    MessageRecorder boxes_;
    WorkerLog workers_;

    // With update_checked false the window waits for the update check before starting its workers.
    // An empty resources path keeps the brand files of the test services.
    std::unique_ptr<MerchantClientApp> open(bool update_checked = true,
                                            std::filesystem::path resources = {}) {
        UiServices services = testing::test_services(boxes_);
        if (!resources.empty()) services.resource_root = resources;
        services.workers = recording_workers(workers_);
        auto app =
            std::make_unique<MerchantClientApp>(store_, services, default_section_factory(), update_checked);
        app->show();
        // Lets calls queued during construction and showing run, so tests see the settled start.
        settle();
        return app;
    }

    // A session alone is enough to open the shell. No cloud is started at this address, so these
    // tests can't depend on an answer from one.
    void log_in_store() {
        store_.save_session("http://127.0.0.1:1", "shop01", "secret-pass", "dev-1", "tok-1", "星桥商户",
                            true);
    }

    // Drains the queue directly instead of waiting for its timer, then settles so that follow-up
    // calls have run when the test reads the widgets.
    void post(MerchantClientApp& app, sync::UiMessage message) {
        app.ui_queue()->post(std::move(message));
        app.process_ui_queue();
        settle();
    }

    // Notices are windows of their own, so they are looked up among the top-level widgets. Hidden
    // ones are skipped because a closed window can exist until its deletion is processed.
    static std::vector<RequestToast*> toasts() {
        std::vector<RequestToast*> out;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* toast = dynamic_cast<RequestToast*>(widget); toast && toast->isVisible())
                out.push_back(toast);
        }
        return out;
    }

    // The QApplication is shared by the whole run, so a notice left open would be counted by the
    // next test.
    void TearDown() override {
        for (auto* toast : toasts()) toast->close();
        settle();
    }
};

TEST_F(ShellTest, ASavedDeviceSessionOpensTheShellOnTheTasksSection) {
    log_in_store();
    auto app = open();
    ASSERT_NE(app->main_shell(), nullptr);
    EXPECT_EQ(app->login_screen(), nullptr);
    EXPECT_EQ(app->main_shell()->current_section(), "tasks");
    EXPECT_EQ(app->main_shell()->account_text(), QStringLiteral("当前账号：星桥商户"));
    EXPECT_EQ(app->main_shell()->startup_sync_text(), QStringLiteral("○ 启动自动同步中"));
    EXPECT_EQ(app->main_shell()->last_sync_text(), QStringLiteral("最后同步 --:--"));
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Vantora客户端"));
    EXPECT_TRUE(app->main_shell()->has_logo_image());
    EXPECT_FALSE(app->windowIcon().isNull());
    EXPECT_EQ(workers_.starts, 1);
    EXPECT_EQ(workers_.support_syncs, 1);
    EXPECT_EQ(workers_.cleanups, 1);
    // The offscreen screen is 800 pixels wide: the window keeps to it rather than its 1000.
    EXPECT_TRUE(app->screen()->availableGeometry().contains(app->frameGeometry()));
    // A room 800 pixels wide gives a minimum of 800, one of 1920 gives 1000; a fixed 1000 would
    // force the window beyond a small screen.
    EXPECT_EQ(app->minimumWidth(), std::min(1000, client_room(app.get()).width()));
}

TEST_F(ShellTest, MissingBrandFilesFallBackToTheName) {
    log_in_store();
    // An empty folder as resource root means that no logo can be loaded, and the label has to show
    // the name as text.
    auto app = open(true, testing::fresh_dir("no_brand"));
    EXPECT_FALSE(app->main_shell()->has_logo_image());
    auto* logo = app->main_shell()->findChild<QLabel*>(QStringLiteral("brand_logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->text(), QStringLiteral("Vantora"));
}

TEST_F(ShellTest, NavigationSwitchesSections) {
    log_in_store();
    auto app = open();
    MainShell* shell = app->main_shell();
    std::vector<std::string> keys;
    for (const auto& item : client_main_nav_items) keys.emplace_back(item.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"manual", "review", "tasks", "history", "settings"}));
    // The loop ends on "settings", the last key, which is what the check after it relies on.
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        shell->nav_button(key)->click();
        EXPECT_EQ(shell->current_section(), key);
        // Looks at each button, not just the clicked one, so a highlight left on the previous
        // section is noticed.
        for (const auto& other : keys) {
            EXPECT_EQ(shell->nav_button(other)->property(STYLE_PROPERTY).toString(),
                      QString::fromLatin1(other == key ? style::NAV_SELECTED : style::NAV));
        }
    }
    // An unknown key leaves the current section as it is.
    shell->show_section("nowhere");
    EXPECT_EQ(shell->current_section(), "settings");
}

// Only the shown tab is built at the start; news for the others waits in the store until they open.
TEST_F(ShellTest, TheStartBuildsTheShownTabAndTheOthersReadTheStoreWhenOpened) {
    log_in_store();
    auto pending = [](const std::string& id) {
        return nlohmann::ordered_json{{"id", id},
                                      {"buyer", {{"name", "购方" + id}}},
                                      {"total_amount", "100.00"},
                                      {"created_at", "2026-03-02T09:00:00+08:00"},
                                      {"invoice_subject", {{"id", "sub-a"}, {"name", "甲公司"}}}};
    };
    // The first request is stored before the window exists, the second only while the review tab
    // is still unbuilt. Both must be in the table later, which gives the row count of 2.
    store_.upsert_pending_requests(
        records::invoice_requests_from_json(nlohmann::ordered_json::array({pending("req-1")})));
    auto app = open();
    MainShell* shell = app->main_shell();
    // The _if_built accessors only look. Calling review() or history() would build the tab and
    // defeat the checks that follow.
    EXPECT_NE(shell->tasks_if_built(), nullptr);
    EXPECT_EQ(shell->review_if_built(), nullptr);
    EXPECT_EQ(shell->history_if_built(), nullptr);
    EXPECT_EQ(shell->findChild<QWidget*>(QStringLiteral("review_requests")), nullptr);

    store_.upsert_pending_requests(
        records::invoice_requests_from_json(nlohmann::ordered_json::array({pending("req-2")})));
    post(*app, sync::Refreshed{
                   records::invoice_requests_from_json(nlohmann::ordered_json::array({pending("req-2")}))});
    // The error arrives while there is no review tab to show it. It has to be kept and appear as
    // the status line once the tab opens.
    post(*app, sync::ErrorText{"刷新失败: 网络连接失败"});
    // The notice for a new request doesn't depend on the review tab being built.
    EXPECT_EQ(toasts().size(), 1u);
    EXPECT_EQ(shell->review_if_built(), nullptr);

    shell->nav_button("review")->click();
    ASSERT_NE(shell->review_if_built(), nullptr);
    auto* table = shell->findChild<QAbstractItemView*>(QStringLiteral("review_requests"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(shell->review()->status_line(), QStringLiteral("刷新失败: 网络连接失败"));
}

// Workers start once the check reports back: 0 starts after opening, 1 after the message.
TEST_F(ShellTest, WorkersWaitForTheUpdateCheck) {
    log_in_store();
    auto app = open(false);
    EXPECT_EQ(workers_.starts, 0);
    EXPECT_TRUE(app->workers_pending());
    post(*app, sync::UpdateCheckFinished{});
    EXPECT_EQ(workers_.starts, 1);
    EXPECT_FALSE(app->workers_pending());
}

TEST_F(ShellTest, AForcedUpdateKeepsTheWorkersStopped) {
    log_in_store();
    auto app = open(false);
    // Set before both routes that could start the workers, the direct call and the message.
    // Neither may get past it.
    app->set_forced_update_active(true);
    app->start_workers_after_update_check();
    post(*app, sync::UpdateCheckFinished{});
    EXPECT_EQ(workers_.starts, 0);
}

TEST_F(ShellTest, ASessionTheCloudForgotShowsInTheStatusBarAndOffersALogin) {
    log_in_store();
    auto app = open();
    MainShell* shell = app->main_shell();
    // Other failures leave the header alone.
    post(*app, sync::ErrorText{"刷新失败: 网络连接失败"});
    EXPECT_EQ(shell->server_status_text(), QStringLiteral("● 服务器正常"));
    EXPECT_FALSE(shell->relogin_button()->isVisible());

    // Only what the cloud said of the login counts, not a text that looks like it.
    post(*app, sync::ErrorText{
                   "已停止自动开票：税局网站未登录或登录已失效，请在税局浏览器中扫码登录后再开始自动开票"});
    EXPECT_EQ(shell->server_status_text(), QStringLiteral("● 服务器正常"));
    // The second field, not the wording, marks the login as lost. The similar text before it lacks
    // the flag and left the header unchanged.
    post(*app, sync::ErrorText{"设备未登录或登录已失效，请重新登录", true});
    EXPECT_EQ(shell->server_status_text(), QStringLiteral("● 登录已失效"));
    EXPECT_EQ(shell->review()->status_line(), QStringLiteral("设备未登录或登录已失效，请重新登录"));
    ASSERT_TRUE(shell->relogin_button()->isVisible());
    shell->relogin_button()->click();
    settle();
    ASSERT_NE(app->login_screen(), nullptr);
    // The user name survives the return to the login screen, while the stored session no longer
    // counts as logged in.
    EXPECT_EQ(app->login_screen()->username_edit()->text(), QStringLiteral("shop01"));
    EXPECT_FALSE(store_.load_session().logged_in());
}

TEST_F(ShellTest, InterfaceMessagesReachTheirTargets) {
    log_in_store();
    auto app = open();
    MainShell* shell = app->main_shell();
    post(*app, sync::Synced{"op-1"});
    EXPECT_EQ(shell->review()->status_line(), QStringLiteral("本地审核已同步到服务器。"));
    post(*app, sync::ErrorText{"刷新失败: 网络连接失败"});
    EXPECT_EQ(shell->review()->status_line(), QStringLiteral("刷新失败: 网络连接失败"));

    post(*app, sync::TaskNew{"task-7"});
    post(*app, sync::TaskSynced{"task-7"});
    // A pull that brought nothing new writes no line. With {3, 2} the log reports 2, the second
    // number, so the five messages from TaskNew on give four lines.
    post(*app, sync::WaitingTasksPulled{3, 0});
    post(*app, sync::WaitingTasksPulled{3, 2});
    post(*app, sync::OfficialEmailUploaded{"task-8"});
    EXPECT_EQ(shell->tasks()->log_lines(),
              (QStringList{"新任务已从审核同步到本地", "任务数据已同步到云端: task-7",
                           "已自动同步新开票任务 2 条", "官方代发PDF已上传并进入邮件发送队列: task-8"}));
    EXPECT_EQ(shell->startup_sync_text(), QStringLiteral("✓ 启动已自动同步"));
    // A literal time can be expected only because the test services use a fixed clock.
    EXPECT_EQ(shell->last_sync_text(), QStringLiteral("最后同步 09:05"));
}

// What the workers hear of the cloud: the header on every failure, the log once per change this
// shell saw, and a lost session is never covered by it.
TEST_F(ShellTest, ReachabilityShowsInTheHeaderAndOnceInTheLog) {
    log_in_store();
    auto app = open();
    MainShell* shell = app->main_shell();
    // Builds a local time in March 2026 as milliseconds, the form in which the message carries the
    // last success.
    const auto at = [](int day, int hour, int minute) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute)).toMSecsSinceEpoch();
    };
    const auto down = [](std::optional<long long> last) {
        return sync::CloudUnreachable{"网络连接失败: 无法连接到服务器", last};
    };
    struct Step {
        sync::UiMessage message;
        const char* header;
        int log_lines;
    };
    // The steps build on each other. A last success on the current day shows as a time only
    // (08:30), one from the day before with its date (03-01 23:50). Three failures in a row give
    // one log line and the recovery the second. The lost session adds none, and the failure after
    // it adds the third while the header keeps showing the lost login.
    const std::vector<Step> steps = {
        // A return this shell never saw go away.
        {sync::CloudReachable{}, "● 服务器正常", 0},
        {down(at(2, 8, 30)), "● 服务器连接失败（最后成功 08:30）", 1},
        {down(at(1, 23, 50)), "● 服务器连接失败（最后成功 03-01 23:50）", 1},
        {down(std::nullopt), "● 服务器连接失败（尚未连接成功）", 1},
        {sync::CloudReachable{}, "● 服务器正常", 2},
        {sync::ErrorText{"登录已失效，请重新登录", true}, "● 登录已失效", 2},
        {down(std::nullopt), "● 登录已失效", 3},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        post(*app, steps[i].message);
        EXPECT_EQ(shell->server_status_text(), QString::fromUtf8(steps[i].header));
        EXPECT_EQ(shell->tasks()->log_lines().size(), steps[i].log_lines);
    }
    EXPECT_EQ(shell->tasks()->log_lines().first(),
              "服务器连接失败，后台同步会自动重试: 网络连接失败: 无法连接到服务器");
    EXPECT_EQ(shell->tasks()->log_lines()[1], "服务器连接已恢复");
}

// The passes overlap: the bar stays while any download of the pending list runs.
TEST_F(ShellTest, PendingRefreshesShowOneBusyBarUntilTheLastEnds) {
    log_in_store();
    auto app = open();
    // Calling review() builds the tab, which has to exist before the messages are posted. The cast
    // gives access to the progress bar of the concrete section.
    auto* review = dynamic_cast<RequestReviewSection*>(app->main_shell()->review());
    ASSERT_NE(review, nullptr);
    const sync::UiMessage START = sync::PendingRefreshStarted{};
    const sync::UiMessage END = sync::PendingRefreshFinished{};
    // Two starts need two ends: the bar stays after the first and goes after the second. The
    // leading end must not count as minus one, or the first start would only bring the count back
    // to 0 and the bar would stay hidden.
    const std::vector<std::pair<sync::UiMessage, bool>> steps = {
        {END, false},  // the end of one that began before the tab was built
        {START, true}, {START, true}, {END, true}, {END, false}, {START, true}, {END, false},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        post(*app, steps[i].first);
        // The shell is on the tasks section, so isVisible() would be false whatever the bar does.
        // isHidden() tells the bar's own state.
        EXPECT_EQ(!review->refresh_progress()->isHidden(), steps[i].second);
    }
    post(*app, START);
    EXPECT_EQ(review->refresh_progress()->text_label()->text(), QStringLiteral("正在刷新待审核列表..."));
    // Saves a picture only when the variable names a folder; an ordinary run skips this.
    if (const QString shots = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
        app->resize(1180, 760);
        app->main_shell()->show_section("review");
        settle();
        app->grab().save(shots + "/review_refresh_progress.png");
    }
}

TEST_F(ShellTest, TheQueueIsReadOnItsTimer) {
    log_in_store();
    UiServices services = testing::test_services(boxes_);
    services.workers = recording_workers(workers_);
    // Built here and not through open(), which processes events before it returns; the message has
    // to be queued before the first read.
    MerchantClientApp app(store_, services, default_section_factory(), true);
    app.ui_queue()->post(sync::Synced{"op-1"});
    const QString initial = app.main_shell()->review()->status_line();
    // Half the delay has passed, so the message must still be unread. This tells a timed read from
    // one made straight after construction.
    QTest::qWait(UI_QUEUE_FIRST_READ_MS / 2);
    EXPECT_EQ(app.main_shell()->review()->status_line(), initial);
    // The 1000 ms are an upper limit; the wait ends as soon as the line changes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.main_shell()->review()->status_line() != initial; }, 1000));
    // Later messages are read on the 300 ms rhythm.
    app.ui_queue()->post(sync::ErrorText{"刷新失败: x"});
    // Three intervals leave room for a slow machine: at 300 ms each the limit is 900 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.main_shell()->review()->status_line() == "刷新失败: x"; },
                                UI_QUEUE_READ_INTERVAL_MS * 3));
}

TEST_F(ShellTest, NewRequestsShowOneNotice) {
    log_in_store();
    auto app = open();
    const auto request = nlohmann::ordered_json::parse(
        R"({"id": "req-1", "buyer": {"name": "安徽青禾教育咨询有限公司"}, "total_amount": "1280.00"})");
    post(*app, sync::Refreshed{});
    EXPECT_TRUE(toasts().empty());
    // The same request comes twice in one message, yet one notice is expected. The empty refresh
    // before it showed none.
    post(*app, sync::Refreshed{
                   records::invoice_requests_from_json(nlohmann::ordered_json::array({request, request}))});
    auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->windowTitle(), QStringLiteral("新开票申请"));
    EXPECT_EQ(shown[0]->buyer_text(), QStringLiteral("安徽青禾教育咨询有限公司"));
    EXPECT_EQ(shown[0]->amount_text(), QStringLiteral("金额: 1280.00"));
    EXPECT_TRUE(shown[0]->windowFlags() & Qt::WindowStaysOnTopHint);
    // One click closes the notice, opens the review section and asks for a sync. The count of 1
    // covers the whole test, so showing the notice must not have asked for one already.
    shown[0]->view_button()->click();
    settle();
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(app->main_shell()->current_section(), "review");
    EXPECT_EQ(workers_.sync_and_refresh, 1);
}

TEST_F(ShellTest, AnnouncementsAndHostedMailStatus) {
    log_in_store();
    store_.sync_sidebar_announcements(records::announcements_from_json(nlohmann::ordered_json::parse(
        R"([{"id": "a1", "title": "开票客户端使用说明", "url": "https://h.example/1", "is_pinned": true},
            {"id": "a2", "title": "春节期间客服安排", "url": "https://h.example/2"}])")));
    store_.save_email_config("official", "", "", "", "", true);
    store_.set_setting("official_email_remaining_count", "37");
    // One queued file gives the 待上传 1 of the line below, and the setting of 37 gives its remaining
    // count.
    store_.queue_official_pdf_upload("task-1", "/tmp/a.pdf", "a.pdf", 10, "00", "res-1");
    auto app = open();
    MainShell* shell = app->main_shell();
    EXPECT_EQ(shell->announcement_titles(), (QStringList{"开票客户端使用说明", "春节期间客服安排"}));
    EXPECT_EQ(shell->official_email_text(),
              QStringLiteral("官方代发：剩余 37，待上传 1，上传中 0，待发送 0"));

    // The store changes first because the message carries only a number; the shell has to read the
    // titles from the store again.
    store_.sync_sidebar_announcements(records::announcements_from_json(nlohmann::ordered_json::array()));
    post(*app, sync::SidebarAnnouncementsSynced{0});
    EXPECT_TRUE(shell->announcement_titles().isEmpty());
    // With another mail provider the hosted mail line has nothing to report and becomes empty.
    store_.save_email_config("163", "a@163.com", "pw", "smtp.163.com", "465", true);
    post(*app, sync::OfficialEmailStatus{});
    EXPECT_EQ(shell->official_email_text(), QString());
}

// Both sections have a request under way at logout. Whatever the cloud answers afterwards must not
// reach the store, raise a box or lead to another request.
TEST_F(ShellTest, ALogoutEndsTheSectionsCloudWorkBeforeItReturns) {
    using Answer = sync::testing::StandInCloud::Answer;
    // The answers are chosen to leave traces if they are handled late: the event id 9-0 in the
    // settings and the task t-late in the store. The checks at the end look for both.
    sync::testing::StandInCloud cloud;
    const std::string events = "/api/client/tasks/events/";
    const std::string pull = "/api/client/tasks/pull/";
    const nlohmann::ordered_json task = {
        {"task_id", "t-late"}, {"buyer_name", "买方"}, {"total_amount", "1.00"}};
    cloud.on(events, [](const auto&) -> Answer {
        return {200, {{"events", nlohmann::ordered_json::array()}, {"latest_event_id", "9-0"}}};
    });
    cloud.on(pull, [task](const auto&) -> Answer {
        return {200, {{"tasks", nlohmann::ordered_json::array({task})}}};
    });
    store_.save_session(cloud.base_url(), "shop01", "", "dev-1", "tok-1", "星桥商户", false);
    auto app = open();
    auto* tasks = dynamic_cast<TasksTab*>(app->main_shell()->tasks());
    // Only the shown tab is built at the start, so this call builds the history tab; it must exist
    // to have work running at logout.
    auto* history = dynamic_cast<HistoryOrdersTab*>(app->main_shell()->history());
    ASSERT_TRUE(tasks && history);

    // Both sections' calls are held open by the cloud when the merchant logs out.
    cloud.hold(events);
    cloud.hold(pull);
    tasks->sync_tasks();
    history->sync_recent_history_tasks();
    // Without these waits the logout could come before the requests are sent, and the test would
    // pass without checking anything.
    ASSERT_TRUE(cloud.wait_until_holding(events));
    ASSERT_TRUE(cloud.wait_until_holding(pull));
    app->logout();
    // Counted while the answers are still held, because releasing them is what could let a section
    // go on to its next call.
    const auto calls_at_logout = cloud.calls().size();
    cloud.release_all();
    // Gives results queued for the window a chance to land, so that the checks below would see
    // them.
    settle();

    EXPECT_EQ(cloud.calls().size(), calls_at_logout) << "no call after the logout";
    EXPECT_EQ(store_.get_setting("last_task_event_id"), "");
    EXPECT_FALSE(store_.get_task("t-late"));
    EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
}  // namespace vantora::ui
