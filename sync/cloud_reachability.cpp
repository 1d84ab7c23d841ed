/*
 * Folds call outcomes from the worker threads into one flag and one last-answer time, posting
 * messages from them.
 */
#include "sync/cloud_reachability.h"

#include <chrono>

namespace vantora::sync {

CloudReachability::CloudReachability(std::shared_ptr<UiQueue> queue, std::function<store::SystemTime()> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {}

void CloudReachability::record(bool answered, const std::string& failure) {
    // Held through post, so messages are posted in the order the state changes.
    std::lock_guard lock(mutex_);
    if (answered) {
        last_answer_ = clock_();
        // Tested before the flag is set: success, failure, success, success posts only at the
        // third call.
        if (!reachable_) queue_->post(CloudReachable{});
        reachable_ = true;
        return;
    }
    CloudUnreachable message{failure, std::nullopt};
    if (last_answer_) {
        message.last_answer_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(last_answer_->time_since_epoch()).count();
    }
    reachable_ = false;
    queue_->post(std::move(message));
}

}  // namespace vantora::sync
