// One handler per interface message. A section not built yet reads the store when it is; only
// built ones hear the news.
#include "ui/common/qt_text.h"
#include "ui/shell/main_window.h"
#include "update/update_decision.h"

#include <QDateTime>

#include <variant>

namespace vantora::ui {

namespace {

// Visitor over the message variant, built afresh for one message by handle_ui_message. `app` is a
// reference and can't be null, but the four pointers can, so each handler tests a pointer before
// using it. std::visit needs a match for each alternative, so a message type added to the variant
// needs an overload here.
struct UiMessageHandlers {
    MerchantClientApp& app;
    MainShell* shell;
    ReviewSection* review;
    TasksSection* tasks;
    HistorySection* history;

    // The log is shown by the tasks section; while that section isn't built, the line is dropped,
    // not queued.
    void log(const QString& line) const {
        if (tasks) tasks->append_log(line);
    }
    void refresh_history() const {
        if (history) history->refresh_history();
    }
    void mark_sync_activity() const {
        if (shell) shell->mark_sync_activity(true);
    }
    // Save, approve and delete outcomes, successes and failures alike, reach the review section
    // through this one call.
    void request_result(const sync::RequestResult& result) const {
        if (review) review->handle_request_message(result);
    }

    void operator()(const sync::RefreshedFull&) const {
        if (review) review->refresh_requests();
        mark_sync_activity();
    }
    // The review section gets the whole batch, but only the first request is toasted: three
    // arrivals give one toast. An empty batch is still passed to the review section and shows no
    // toast.
    void operator()(const sync::Refreshed& m) const {
        if (review) review->apply_request_arrivals(m.requests);
        if (shell && !m.requests.empty()) shell->show_toast(m.requests.front());
    }
    void operator()(const sync::Toast& m) const {
        if (shell) shell->show_toast(m.request);
    }
    void operator()(const sync::Synced&) const {
        if (review) review->refresh_requests();
        if (shell) shell->set_review_status_line(QStringLiteral("本地审核已同步到服务器。"));
    }
    void operator()(const sync::RequestSaved& m) const { request_result(m); }
    void operator()(const sync::RequestSaveMismatch& m) const { request_result(m); }
    void operator()(const sync::RequestSaveFailed& m) const { request_result(m); }
    // An approval touches two sections: the review section takes the result first, then the task
    // list is read again.
    void operator()(const sync::RequestApproved& m) const {
        request_result(m);
        if (tasks) tasks->refresh_tasks();
    }
    void operator()(const sync::RequestApproveFailed& m) const { request_result(m); }
    void operator()(const sync::RequestsDeleted& m) const { request_result(m); }
    void operator()(const sync::RequestsDeleteFailed& m) const { request_result(m); }
    void operator()(const sync::TaskNew&) const {
        if (tasks) tasks->refresh_tasks();
        log(QStringLiteral("新任务已从审核同步到本地"));
        refresh_history();
    }
    void operator()(const sync::TaskSynced& m) const {
        log(QStringLiteral("任务数据已同步到云端: ") + qs(m.task_id));
        refresh_history();
        mark_sync_activity();
    }
    // The lists are refreshed and the activity marked even when new_count is 0; only the log line
    // needs a count above zero.
    void operator()(const sync::WaitingTasksPulled& m) const {
        if (tasks) tasks->refresh_tasks();
        if (m.new_count > 0) log(QStringLiteral("已自动同步新开票任务 %1 条").arg(m.new_count));
        refresh_history();
        mark_sync_activity();
    }
    void operator()(const sync::TaskEventsSynced&) const {
        if (tasks) tasks->refresh_tasks();
        refresh_history();
        mark_sync_activity();
    }
    void operator()(const sync::SidebarAnnouncementsSynced&) const {
        if (shell) shell->render_sidebar_announcements();
    }
    void operator()(const sync::SupportContactSynced&) const { app.refresh_support_contact_display(); }
    void operator()(const sync::OfficialEmailStatus&) const {
        if (shell) shell->refresh_official_email_status_bar();
        if (tasks) tasks->refresh_official_email_status();
    }
    void operator()(const sync::OfficialEmailUploaded& m) const {
        if (shell) shell->refresh_official_email_status_bar();
        log(QStringLiteral("官方代发PDF已上传并进入邮件发送队列: ") + qs(m.task_id));
        if (tasks) tasks->refresh_official_email_status();
    }
    // The decision travels as JSON and becomes a typed decision here, just before the gate takes
    // it.
    void operator()(const sync::UpdateDecisionChecked& m) const {
        app.update_gate().handle_update_decision(update::decision_from_json(m.decision));
    }
    void operator()(const sync::UpdateCheckFinished&) const {
        app.update_gate().finish_startup_update_check();
    }
    // Ignored once the session is logged out, as there is then no login for the new password to
    // affect.
    void operator()(const sync::PasswordChanged& m) const {
        if (app.session().logged_in()) app.handle_remote_password_changed(qs(m.message));
    }
    // The status line shows the text for each error; the session-lost display follows only when
    // the message carries that flag.
    void operator()(const sync::ErrorText& m) const {
        const QString text = qs(m.text);
        if (shell) shell->set_review_status_line(text);
        if (shell && m.session_lost) shell->show_session_lost(text);
    }
    void operator()(const sync::PendingRefreshStarted&) const {
        if (review) review->show_pending_refresh(true);
    }
    void operator()(const sync::PendingRefreshFinished&) const {
        if (review) review->show_pending_refresh(false);
    }
    // Without a last answer time, a null QDateTime is handed on, so the shell must accept an
    // invalid date. Its return value decides whether the log gets a line, so the log follows what
    // the shell reports and not each message.
    void operator()(const sync::CloudUnreachable& m) const {
        const QDateTime last_answer =
            m.last_answer_ms ? QDateTime::fromMSecsSinceEpoch(*m.last_answer_ms) : QDateTime();
        const QString reason = qs(m.message);
        if (shell && shell->show_cloud_unreachable(last_answer, reason))
            log(QStringLiteral("服务器连接失败，后台同步会自动重试: ") + reason);
    }
    // Logged only if the shell's call returns true, as with the unreachable message.
    void operator()(const sync::CloudReachable&) const {
        if (shell && shell->show_cloud_reachable()) log(QStringLiteral("服务器连接已恢复"));
    }
};

}  // namespace

// Section pointers are looked up again for each message, so a section built since the last one is
// included. Without a shell all four are null, and only the handlers that go through `app` still
// have an effect.
void MerchantClientApp::handle_ui_message(const sync::UiMessage& message) {
    MainShell* shell = shell_;
    UiMessageHandlers handlers{*this, shell, shell ? shell->review_if_built() : nullptr,
                               shell ? shell->tasks_if_built() : nullptr,
                               shell ? shell->history_if_built() : nullptr};
    std::visit(handlers, message);
}

}  // namespace vantora::ui
