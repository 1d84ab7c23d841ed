#pragma once
// The interface's work off the interface thread: cloud calls, mail sends, the browser and the
// invoicing run. Every job runs on the stop signal of the current login and hands its results
// back through one relay; a logout or the closing window ends the login's jobs and waits for
// them, so nothing of an ended session calls the cloud or writes the store afterwards.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantora::ui {

inline constexpr std::chrono::milliseconds JOB_END_DEADLINE{5000};

// The one way from another thread to the interface: `call` runs on the interface thread while
// `receiver` exists, and is dropped once it is gone.
void post_to_interface(const QPointer<QObject>& receiver, std::function<void()> call);

// What a running job holds: its login's stop signal and the way back to the interface thread.
class JobHandle {
  public:
    JobHandle(std::stop_token stop, QPointer<QObject> receiver)
        : stop_(std::move(stop)), receiver_(receiver) {}

    const std::stop_token& stop() const { return stop_; }
    // The object the job reports to; only valid inside a call run by post().
    QObject* receiver() const { return receiver_.data(); }
    bool stopped() const { return stop_.stop_requested(); }
    // Runs `call` on the interface thread, unless the receiver is gone or the login has ended
    // by the time it would run.
    void post(std::function<void()> call) const;

  private:
    std::stop_token stop_;
    QPointer<QObject> receiver_;
};

class BackgroundJobs {
  public:
    BackgroundJobs() = default;
    // Ends every job, waiting as long as they take once their signal is set.
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Starts `work` on a thread of its own; results for `receiver` go through the handle. The
    // job's stop signal is set when the login ends or `receiver` is destroyed. Anything `work`
    // throws ends only the job. False when no thread could be started.
    bool run(QObject* receiver, std::function<void(const JobHandle&)> work);

    // Logout: the current login's jobs are stopped and waited for (at most `deadline`); later
    // jobs belong to the next login. True when every job ended in time.
    bool end_login(std::chrono::milliseconds deadline = JOB_END_DEADLINE);

    std::stop_token stop_token() const;
    std::size_t active() const;

  private:
    struct Entry {
        std::thread thread;
        bool done = false;
        std::unique_ptr<std::stop_callback<std::function<void()>>> with_login;
    };
    void reap_locked();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::stop_source login_;
    std::list<Entry> jobs_;
    std::size_t running_ = 0;
};

}  // namespace vantora::ui
