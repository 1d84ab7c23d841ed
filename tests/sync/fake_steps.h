#pragma once
// Steps that record what ran, on which thread; the long poll can be held open like a
// cloud that has not answered yet.
#include "sync/sync_steps.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::sync::testing {

class FakeSteps : public SyncSteps {
  public:
    struct Call {
        std::string name;
        std::thread::id thread;
        StopSignal stop;  // tells one start's workers from another's (thread ids are reused)
    };

    // Called by every step before it records; may throw or set the stop signal.
    std::map<std::string, std::function<void(StopSignal&)>> behaviour;
    // The long poll: how long one round takes unless held, and what it reports.
    std::chrono::milliseconds poll_duration{5};
    LongPollOutcome poll_outcome = LongPollOutcome::stored;
    bool poll_throws = false;

    // Holds the next long-poll rounds open, ignoring the stop signal, until released.
    void hold_long_poll() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_long_poll() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& call : calls()) out.push_back(call.name);
        return out;
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& call : calls()) n += call.name == name;
        return n;
    }
    std::vector<StopSignal> signals_of(const std::string& name) const {
        std::vector<StopSignal> out;
        for (const auto& call : calls()) {
            if (call.name == name) out.push_back(call.stop);
        }
        return out;
    }
    // How many different starts called `name`.
    std::size_t starts_of(const std::string& name) const {
        std::vector<StopSignal> distinct;
        for (const auto& signal : signals_of(name)) {
            if (std::find(distinct.begin(), distinct.end(), signal) == distinct.end())
                distinct.push_back(signal);
        }
        return distinct.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Waits until `name` was called at least `n` times.
    bool wait_for_count(const std::string& name, std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t c = 0;
            for (const auto& call : calls_) c += call.name == name;
            return c >= n;
        });
    }

    LongPollOutcome long_poll_round(StopSignal& stop) override {
        record("long_poll", stop);
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !held_; });
        }
        std::this_thread::sleep_for(poll_duration);
        if (poll_throws) throw std::runtime_error("boom");
        return poll_outcome;
    }
    void sync_queued_approvals(StopSignal& s) override { record("approvals", s); }
    void sync_task_results(StopSignal& s) override { record("task_results", s); }
    void process_official_pdf_uploads(StopSignal& s) override { record("official_pdf_uploads", s); }
    void sync_official_email_quota(StopSignal& s) override { record("official_email_quota", s); }
    void refresh_pending_direct(StopSignal& s) override { record("pending_refresh", s); }
    void sync_task_events(StopSignal& s) override { record("task_events", s); }
    void pull_waiting_tasks(StopSignal& s) override { record("waiting_tasks", s); }
    void sync_subject_updates(StopSignal& s) override { record("subject_updates", s); }
    void sync_email_config(StopSignal& s) override { record("email_config", s); }
    void sync_sidebar_announcements(StopSignal& s) override { record("announcements", s); }
    void sync_support_contact(StopSignal& s) override { record("support_contact", s); }

  private:
    void record(const std::string& name, StopSignal& stop) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({name, std::this_thread::get_id(), stop});
        }
        changed_.notify_all();
        auto it = behaviour.find(name);
        if (it != behaviour.end()) it->second(stop);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    bool held_ = false;
};

}  // namespace vantora::sync::testing
