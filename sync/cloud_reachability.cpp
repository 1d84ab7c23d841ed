#include "sync/cloud_reachability.h"

#include "sync/ui_messages.h"

#include <chrono>

namespace vantora::sync {

CloudReachability::CloudReachability(std::shared_ptr<UiQueue> queue, std::function<store::SystemTime()> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {}

void CloudReachability::record(bool answered, const std::string& failure) {
    std::lock_guard lock(mutex_);
    if (answered) {
        last_answer_ = clock_();
        if (!reachable_) queue_->post(std::string(kinds::CLOUD_REACHABLE));
        reachable_ = true;
        return;
    }
    nlohmann::ordered_json payload{{"message", failure}, {"last_answer_ms", nullptr}};
    if (last_answer_) {
        payload["last_answer_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(last_answer_->time_since_epoch()).count();
    }
    reachable_ = false;
    queue_->post(std::string(kinds::CLOUD_UNREACHABLE), std::move(payload));
}

}  // namespace vantora::sync
