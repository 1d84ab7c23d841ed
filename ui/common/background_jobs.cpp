/*
 * Starts each job on a thread of its own, tracks it in a list under one mutex and carries results
 * back as queued calls. A job has its own stop source, set through the login's source or by the
 * receiver's destruction. A finishing job only marks its entry; the next start, logout or
 * destruction joins the thread and drops the entry.
 */
#include "ui/common/background_jobs.h"
#include "platform/diagnostic_log.h"

#include <QMetaObject>

namespace vantora::ui {

void post_to_interface(const QPointer<QObject>& receiver, std::function<void()> call) {
    QObject* target = receiver.data();
    // The context object drops the call when the receiver is destroyed before it runs.
    if (target) QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
}

// Checks the stop signal twice: now, to spare a pointless queue entry, and again on delivery,
// since the login may end while the call waits in the queue.
void JobHandle::post(std::function<void()> call) const {
    if (stop_.stop_requested()) return;
    post_to_interface(receiver_, [stop = stop_, call = std::move(call)] {
        if (!stop.stop_requested()) call();
    });
}

BackgroundJobs::~BackgroundJobs() {
    std::unique_lock lock(mutex_);
    login_.request_stop();
    // Waiting releases the mutex, which a finishing job needs to report itself. There is no
    // deadline here, so a job that ignores its signal holds up destruction.
    idle_.wait(lock, [this] { return running_ == 0; });
    reap_locked();
    for (auto& entry : jobs_) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

bool BackgroundJobs::run(QObject* receiver, std::function<void(const JobHandle&)> work) {
    std::lock_guard lock(mutex_);
    reap_locked();
    // A job ends with the login and with the object it works for, whichever goes first.
    auto& entry = jobs_.emplace_back();
    auto stop = std::make_shared<std::stop_source>();
    entry.with_login = std::make_unique<std::stop_callback<std::function<void()>>>(
        login_.get_token(), std::function<void()>([stop] { stop->request_stop(); }));
    if (receiver) QObject::connect(receiver, &QObject::destroyed, [stop] { stop->request_stop(); });
    JobHandle handle(stop->get_token(), QPointer<QObject>(receiver));
    // Counted before the thread exists. The mutex stays held until run returns, so even an instant
    // job cannot mark its entry done before the thread is stored in it.
    ++running_;
    try {
        entry.thread = std::thread([this, &entry, handle = std::move(handle), work = std::move(work)] {
            try {
                work(handle);
            } catch (...) {
                platform::diagnostic_caught("ui", "background job ended by an exception");
                // A job reports its own failures; nothing may leave its thread.
            }
            std::lock_guard lock(mutex_);
            entry.done = true;
            --running_;
            idle_.notify_all();
        });
    } catch (const std::system_error&) {
        jobs_.pop_back();
        --running_;
        return false;
    }
    return true;
}

bool BackgroundJobs::end_login(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    login_.request_stop();
    const bool ended = idle_.wait_for(lock, deadline, [this] { return running_ == 0; });
    // Later jobs need a signal that is not yet set. A job that overran the deadline keeps its own,
    // already set, and stays counted in running_ until it ends.
    login_ = std::stop_source();
    reap_locked();
    return ended;
}

std::stop_token BackgroundJobs::stop_token() const {
    std::lock_guard lock(mutex_);
    return login_.get_token();
}

std::size_t BackgroundJobs::active() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void BackgroundJobs::reap_locked() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        // Done: the thread has left the job and only returns now.
        if (it->thread.joinable()) it->thread.join();
        it = jobs_.erase(it);
    }
}

}  // namespace vantora::ui
