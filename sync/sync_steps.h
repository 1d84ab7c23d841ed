#pragma once
// The steps that the passes run, behind an interface so that the order of a pass and the
// worker control can be exercised without a cloud.
#include "sync/ui_queue.h"

#include <array>
#include <span>
#include <stop_token>
#include <string_view>

namespace vantora::sync {

// Shared by the workers of one login; a step may set it (a password changed elsewhere).
using StopSignal = std::stop_source;

enum class PassStep {
    approvals,
    task_results,
    official_pdf_uploads,
    official_email_quota,
    pending_refresh,
    task_events,
    waiting_tasks,
    subject_updates,
    email_config,
    announcements,
};

inline constexpr std::array STARTUP_PASS_STEPS{
    PassStep::approvals,
    PassStep::task_results,
    PassStep::official_pdf_uploads,
    PassStep::official_email_quota,
    PassStep::pending_refresh,
    PassStep::task_events,
    PassStep::waiting_tasks,
    PassStep::announcements,
};

inline constexpr std::array BACKGROUND_PASS_STEPS{
    PassStep::approvals,
    PassStep::task_results,
    PassStep::official_pdf_uploads,
    PassStep::official_email_quota,
    PassStep::pending_refresh,
    PassStep::task_events,
    PassStep::waiting_tasks,
    PassStep::subject_updates,
    PassStep::email_config,
    PassStep::announcements,
};

// Operator-facing name of a step, used when a step fails in an unexpected way.
std::string_view step_label(PassStep step);

enum class LongPollOutcome {
    stored,  // a result arrived (it may have been empty or dropped after a filter change)
    failed,  // a cloud error was reported; the worker pauses before the next round
};

class SyncSteps {
  public:
    virtual ~SyncSteps() = default;

    // One round of the long poll: wait, then store and report what arrived.
    virtual LongPollOutcome long_poll_round(StopSignal& stop) = 0;

    virtual void sync_queued_approvals(StopSignal& stop) = 0;
    virtual void sync_task_results(StopSignal& stop) = 0;
    virtual void process_official_pdf_uploads(StopSignal& stop) = 0;
    virtual void sync_official_email_quota(StopSignal& stop) = 0;
    virtual void refresh_pending_direct(StopSignal& stop) = 0;
    virtual void sync_task_events(StopSignal& stop) = 0;
    virtual void pull_waiting_tasks(StopSignal& stop) = 0;
    virtual void sync_subject_updates(StopSignal& stop) = 0;
    virtual void sync_email_config(StopSignal& stop) = 0;
    virtual void sync_sidebar_announcements(StopSignal& stop) = 0;

    // Runs on its own thread at every window start, also before a login.
    virtual void sync_support_contact(StopSignal& stop) = 0;
};

// Runs one step; anything it throws (the steps handle their own cloud errors, so this is
// a database fault or a shape nobody expected) becomes an `error` message.
void run_step_guarded(SyncSteps& steps, PassStep step, StopSignal& stop, UiQueue& queue);

// Runs the steps in order; a stopped login runs no further step.
void run_pass(SyncSteps& steps, std::span<const PassStep> order, StopSignal& stop, UiQueue& queue);

inline void run_startup_sync_once(SyncSteps& steps, StopSignal& stop, UiQueue& queue) {
    run_pass(steps, STARTUP_PASS_STEPS, stop, queue);
}

inline void run_background_sync_once(SyncSteps& steps, StopSignal& stop, UiQueue& queue) {
    run_pass(steps, BACKGROUND_PASS_STEPS, stop, queue);
}

}  // namespace vantora::sync
