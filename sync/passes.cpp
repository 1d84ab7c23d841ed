/*
 * Runs one round of background sync steps in the order the caller gives. run_pass takes each step
 * in turn and hands it to run_step_guarded, which calls the matching SyncSteps method and turns
 * whatever it throws into an ErrorText on the interface queue. A broken step therefore costs only
 * itself, and the ones after it still run. The stop signal is read between steps here and is also
 * passed into each step, which must watch it during its own work.
 */
#include "sync/sync_steps.h"

#include "cloud/api_errors.h"
#include "sync/ui_messages.h"

#include <exception>
#include <string>

namespace vantora::sync {

// The label opens the error texts shown to the operator. The switch has no default, so a compiler
// can warn when a new PassStep lacks a case; a value outside the enum gets the general label after
// the switch.
std::string_view step_label(PassStep step) {
    switch (step) {
        case PassStep::approvals:
            return "审核同步";
        case PassStep::task_results:
            return "任务结果同步";
        case PassStep::official_pdf_uploads:
            return "官方代发PDF上传";
        case PassStep::official_email_quota:
            return "官方代发额度同步";
        case PassStep::pending_refresh:
            return "待审核列表刷新";
        case PassStep::task_events:
            return "任务事件同步";
        case PassStep::waiting_tasks:
            return "等待开票任务同步";
        case PassStep::subject_updates:
            return "开票主体银行信息上传";
        case PassStep::email_config:
            return "邮箱配置上传";
        case PassStep::announcements:
            return "公告同步";
    }
    return "同步";
}

namespace {

void dispatch(SyncSteps& steps, PassStep step, StopSignal& stop) {
    switch (step) {
        case PassStep::approvals:
            steps.sync_queued_approvals(stop);
            return;
        case PassStep::task_results:
            steps.sync_task_results(stop);
            return;
        case PassStep::official_pdf_uploads:
            steps.process_official_pdf_uploads(stop);
            return;
        case PassStep::official_email_quota:
            steps.sync_official_email_quota(stop);
            return;
        case PassStep::pending_refresh:
            steps.refresh_pending_direct(stop);
            return;
        case PassStep::task_events:
            steps.sync_task_events(stop);
            return;
        case PassStep::waiting_tasks:
            steps.pull_waiting_tasks(stop);
            return;
        case PassStep::subject_updates:
            steps.sync_subject_updates(stop);
            return;
        case PassStep::email_config:
            steps.sync_email_config(stop);
            return;
        case PassStep::announcements:
            steps.sync_sidebar_announcements(stop);
            return;
    }
}

}  // namespace

// Catches everything, so no step's exception reaches the loop in run_pass. A step that throws
// "timeout" in the announcements case is shown as "公告同步异常: timeout".
void run_step_guarded(SyncSteps& steps, PassStep step, StopSignal& stop, UiQueue& queue) {
    try {
        dispatch(steps, step, stop);
    } catch (const std::exception& e) {
        queue.post(
            ErrorText{std::string(step_label(step)) + "异常: " + e.what(), cloud::is_session_lost_error(e)});
    } catch (...) {
        // Something thrown that is no std::exception has no text to show and cannot be tested for
        // a lost session.
        queue.post(ErrorText{std::string(step_label(step)) + "异常: 未知错误"});
    }
}

void run_pass(SyncSteps& steps, std::span<const PassStep> order, StopSignal& stop, UiQueue& queue) {
    for (PassStep step : order) {
        if (stop.stop_requested()) return;
        run_step_guarded(steps, step, stop, queue);
    }
}

}  // namespace vantora::sync
