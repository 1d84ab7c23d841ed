#pragma once
// When the background workers of the main window run, and the threads of on-demand
// synchronisation. Worker threads are detached and hold shared pointers to everything they
// use, so closing the window never waits on them and never destroys anything under them.
#include "sync/sync_steps.h"
#include "sync/ui_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace vantora::sync {

inline constexpr int SYNC_SECONDS = 30;
inline constexpr int LONG_POLL_RETRY_SECONDS = 3;

struct WorkerTimings {
    std::chrono::milliseconds sync_interval{SYNC_SECONDS * 1000};
    std::chrono::milliseconds long_poll_retry{LONG_POLL_RETRY_SECONDS * 1000};
};

// Counts the threads started here, so that closing the window can give them a moment.
class ThreadTracker {
  public:
    void enter();
    void leave();
    std::size_t active() const;
    // True when every thread ended before the deadline.
    bool wait_idle(std::chrono::milliseconds deadline) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::size_t active_ = 0;
};

class WorkerControl {
  public:
    // `startup_update_checked`: the start-up shell already ran the update check, so the gate
    // counts as started and complete from the start.
    WorkerControl(std::shared_ptr<SyncSteps> steps, std::shared_ptr<UiQueue> queue,
                  bool startup_update_checked = true, WorkerTimings timings = {});
    // Sets every stop signal and waits for nobody.
    ~WorkerControl();

    WorkerControl(const WorkerControl&) = delete;
    WorkerControl& operator=(const WorkerControl&) = delete;

    // Starts the long poll, the sync worker and one start-up pass unless the workers of the
    // current start still run. Returns true when new workers were started.
    bool start_workers();
    // Defers the start until the update check is complete; never starts during a forced update.
    void start_workers_after_update_check();

    // Update gate.
    void mark_update_check_started();
    void mark_forced_update_active();
    // Marks the check complete and starts deferred workers unless a forced update is active.
    void finish_update_check();
    bool update_check_started() const;
    bool update_check_complete() const;
    bool forced_update_active() const;
    bool workers_pending() const;

    // Logout and password change: the current workers end at their next check.
    void stop_workers();
    // Closing the window: stops everything and waits at most `deadline` for the threads.
    bool shutdown(std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));

    bool workers_running() const;
    std::stop_token stop_token() const;
    std::size_t active_threads() const { return tracker_->active(); }
    bool wait_idle(std::chrono::milliseconds deadline) const { return tracker_->wait_idle(deadline); }

    // On-demand synchronisation, each on a new background thread.
    void sync_and_refresh_async();
    void trigger_task_result_sync();
    void trigger_official_pdf_upload_sync();
    // Once per window start, before or after a login.
    void start_support_contact_sync();

  private:
    bool spawn(std::function<void()> body);
    bool start_workers_locked();
    StopSignal demand_signal_locked();

    std::shared_ptr<SyncSteps> steps_;
    std::shared_ptr<UiQueue> queue_;
    WorkerTimings timings_;
    std::shared_ptr<ThreadTracker> tracker_ = std::make_shared<ThreadTracker>();

    mutable std::mutex mutex_;
    StopSignal stop_;         // the current login's workers
    StopSignal demand_stop_;  // on-demand work of the current login
    StopSignal window_stop_;  // everything started by this window
    std::shared_ptr<std::atomic<bool>> poll_alive_;
    bool check_started_ = false;
    bool check_complete_ = false;
    bool forced_update_ = false;
    bool workers_pending_ = false;
};

}  // namespace vantora::sync
