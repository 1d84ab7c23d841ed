/*
 * Runs the sync steps on detached threads and decides when they may start and must stop. A start
 * launches three threads, for the long poll, the repeating background pass and one start-up pass,
 * while triggers add short-lived ones. Every thread goes through spawn, which counts it in the
 * tracker that shutdown waits on and turns escaped exceptions into queue messages. Stopping is
 * cooperative: threads hold copies of a stop signal that share its state. A start requested before
 * the update check completes is held back until finish_update_check, and a forced update blocks
 * it.
 */
#include "sync/worker_control.h"

#include "sync/ui_messages.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace vantora::sync {

namespace {

// A pause that ends early when the signal is set: a stopped worker begins no further round,
// so waiting out the pause would only keep its thread alive.
void pause(std::chrono::milliseconds duration, std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition and the predicate stays false, so only the timeout or a stop
    // request ends the wait.
    wake.wait_for(lock, token, duration, [] { return false; });
}

void post_error(UiQueue& queue, std::string text) { queue.post(ErrorText{std::move(text)}); }

void long_poll_worker(std::shared_ptr<SyncSteps> steps, std::shared_ptr<UiQueue> queue, StopSignal stop,
                      std::shared_ptr<std::atomic<bool>> alive, WorkerTimings timings) {
    while (!stop.stop_requested()) {
        LongPollOutcome outcome = LongPollOutcome::failed;
        try {
            outcome = steps->long_poll_round(stop);
        } catch (const std::exception& e) {
            post_error(*queue, std::string("等待通知异常（会自动重连）: ") + e.what());
        } catch (...) {
            post_error(*queue, "等待通知异常（会自动重连）: 未知错误");
        }
        // A stored result leads straight into the next round; an exception leaves the outcome at
        // failed and so also pauses, which keeps a persistent fault from spinning the loop.
        if (outcome == LongPollOutcome::failed && !stop.stop_requested()) {
            pause(timings.long_poll_retry, stop.get_token());
        }
    }
    // The flag belongs to this worker alone, so an old one that ends late cannot mark its
    // successor as dead.
    alive->store(false);
}

void sync_worker(std::shared_ptr<SyncSteps> steps, std::shared_ptr<UiQueue> queue, StopSignal stop,
                 WorkerTimings timings) {
    while (!stop.stop_requested()) {
        run_background_sync_once(*steps, stop, *queue);
        pause(timings.sync_interval, stop.get_token());
    }
}

}  // namespace

void ThreadTracker::enter() {
    std::lock_guard lock(mutex_);
    ++active_;
}

void ThreadTracker::leave() {
    std::lock_guard lock(mutex_);
    if (active_ > 0) --active_;
    if (active_ == 0) idle_.notify_all();
}

std::size_t ThreadTracker::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool ThreadTracker::wait_idle(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    // False means the deadline passed with threads still running; they are not interrupted.
    return idle_.wait_for(lock, deadline, [this] { return active_ == 0; });
}

WorkerControl::WorkerControl(std::shared_ptr<SyncSteps> steps, std::shared_ptr<UiQueue> queue,
                             bool startup_update_checked, WorkerTimings timings)
    : steps_(std::move(steps)),
      queue_(std::move(queue)),
      timings_(timings),
      check_started_(startup_update_checked),
      check_complete_(startup_update_checked) {}

// Requests the stops without waiting. Detached threads may outlive this object, which is why their
// lambdas capture shared pointers and signal copies instead of `this`.
WorkerControl::~WorkerControl() {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    demand_stop_.request_stop();
    window_stop_.request_stop();
}

bool WorkerControl::spawn(std::function<void()> body) {
    auto tracker = tracker_;
    auto queue = queue_;
    // Counted before the thread exists, so wait_idle cannot see zero between its creation and its
    // first instruction; a failed creation takes the count back below.
    tracker->enter();
    try {
        std::thread([tracker, queue, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                post_error(*queue, std::string("后台同步异常: ") + e.what());
            } catch (...) {
                post_error(*queue, "后台同步异常: 未知错误");
            }
            tracker->leave();
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        tracker->leave();
        post_error(*queue, std::string("无法启动后台线程: ") + e.what());
        return false;
    }
}

bool WorkerControl::start_workers() {
    std::lock_guard lock(mutex_);
    return start_workers_locked();
}

// The caller holds mutex_. Returns false only when a live long poll with an unstopped signal
// exists; after a logout the old poll may still be finishing, and a new start goes ahead
// regardless.
bool WorkerControl::start_workers_locked() {
    if (poll_alive_ && poll_alive_->load() && !stop_.stop_requested()) return false;
    // Work handed out before this start is covered by the new start-up pass.
    stop_.request_stop();
    // After a logout, on-demand work may have received a separate signal, so stopping stop_ alone
    // would miss it.
    demand_stop_.request_stop();
    // A stop request cannot be withdrawn, so the new workers need a fresh signal, while older
    // threads keep their copies of the stopped one.
    stop_ = StopSignal{};
    demand_stop_ = stop_;
    poll_alive_ = std::make_shared<std::atomic<bool>>(true);
    auto steps = steps_;
    auto queue = queue_;
    auto stop = stop_;
    auto alive = poll_alive_;
    auto timings = timings_;
    // Without a long poll the workers count as not running, so the next start tries again.
    if (!spawn([=] { long_poll_worker(steps, queue, stop, alive, timings); })) alive->store(false);
    spawn([=] { sync_worker(steps, queue, stop, timings); });
    // The lambda is mutable because steps take the signal by non-const reference. The copy shares
    // its state, so a step that sets it also stops the two workers.
    spawn([=]() mutable { run_startup_sync_once(*steps, stop, *queue); });
    return true;
}

void WorkerControl::start_workers_after_update_check() {
    std::lock_guard lock(mutex_);
    if (forced_update_) return;
    if (check_complete_) {
        start_workers_locked();
        return;
    }
    workers_pending_ = true;
}

void WorkerControl::mark_update_check_started() {
    std::lock_guard lock(mutex_);
    check_started_ = true;
}

void WorkerControl::mark_forced_update_active() {
    std::lock_guard lock(mutex_);
    forced_update_ = true;
}

void WorkerControl::finish_update_check() {
    std::lock_guard lock(mutex_);
    check_complete_ = true;
    // For example, a login during the check sets workers_pending_, and the start happens here.
    // Under a forced update the flag stays set and nothing starts.
    if (workers_pending_ && !forced_update_) {
        workers_pending_ = false;
        start_workers_locked();
    }
}

bool WorkerControl::update_check_started() const {
    std::lock_guard lock(mutex_);
    return check_started_;
}

bool WorkerControl::update_check_complete() const {
    std::lock_guard lock(mutex_);
    return check_complete_;
}

bool WorkerControl::forced_update_active() const {
    std::lock_guard lock(mutex_);
    return forced_update_;
}

bool WorkerControl::workers_pending() const {
    std::lock_guard lock(mutex_);
    return workers_pending_;
}

// window_stop_ is left alone, so a support contact sync survives a logout.
void WorkerControl::stop_workers() {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    demand_stop_.request_stop();
    workers_pending_ = false;  // a start held back for this login is dropped with it
}

bool WorkerControl::shutdown(std::chrono::milliseconds deadline) {
    {
        std::lock_guard lock(mutex_);
        stop_.request_stop();
        demand_stop_.request_stop();
        window_stop_.request_stop();
    }
    // Waits after releasing mutex_, so other calls on this object are not blocked until the
    // deadline.
    return tracker_->wait_idle(deadline);
}

bool WorkerControl::workers_running() const {
    std::lock_guard lock(mutex_);
    return poll_alive_ && poll_alive_->load() && !stop_.stop_requested();
}

StopSignal WorkerControl::demand_signal_locked() {
    // Between a logout and the next start (the update check may still hold it back) a new
    // login's on-demand work needs a signal of its own.
    if (demand_stop_.stop_requested()) demand_stop_ = StopSignal{};
    return demand_stop_;
}

// The token belongs to the current start: after a restart, one fetched earlier stays stopped and
// callers need a new one.
std::stop_token WorkerControl::stop_token() const {
    std::lock_guard lock(mutex_);
    return stop_.get_token();
}

void WorkerControl::sync_and_refresh_async() {
    std::lock_guard lock(mutex_);
    auto steps = steps_;
    auto queue = queue_;
    auto stop = demand_signal_locked();
    spawn([=]() mutable { run_startup_sync_once(*steps, stop, *queue); });
}

void WorkerControl::trigger_task_result_sync() {
    std::lock_guard lock(mutex_);
    auto steps = steps_;
    auto queue = queue_;
    auto stop = demand_signal_locked();
    spawn([=]() mutable { run_step_guarded(*steps, PassStep::task_results, stop, *queue); });
}

void WorkerControl::trigger_official_pdf_upload_sync() {
    std::lock_guard lock(mutex_);
    auto steps = steps_;
    auto queue = queue_;
    auto stop = demand_signal_locked();
    spawn([=]() mutable { run_step_guarded(*steps, PassStep::official_pdf_uploads, stop, *queue); });
}

void WorkerControl::start_support_contact_sync() {
    std::lock_guard lock(mutex_);
    auto steps = steps_;
    auto queue = queue_;
    auto stop = window_stop_;
    spawn([=]() mutable {
        try {
            steps->sync_support_contact(stop);
        } catch (const std::exception& e) {
            post_error(*queue, std::string("客服信息同步异常: ") + e.what());
        }
    });
}

}  // namespace vantora::sync
