#pragma once
// Workers never touch widgets: they post typed messages here, and the interface thread drains
// the queue on its timer.
#include "sync/ui_messages.h"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace vantora::sync {

class UiQueue {
  public:
    void post(UiMessage message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }

    std::optional<UiMessage> try_pop() {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return std::nullopt;
        UiMessage message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

    // Everything posted so far, in order; used by the interface timer.
    std::vector<UiMessage> drain() {
        std::lock_guard lock(mutex_);
        std::vector<UiMessage> out(std::make_move_iterator(messages_.begin()),
                                   std::make_move_iterator(messages_.end()));
        messages_.clear();
        return out;
    }

  private:
    std::mutex mutex_;
    std::deque<UiMessage> messages_;
};

}  // namespace vantora::sync
