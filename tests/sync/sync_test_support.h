/*
 * Gathers the messages posted to a UiQueue so that a test can look at them more than once. Reading
 * drains the queue and moves its messages into a log that only grows, and both the filter by kind
 * and the timed wait go through that log.
 */
#pragma once
#include "store/client_store.h"
#include "sync/ui_queue.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vantora::sync::testing {

using TempDir = vantora::testing::TempDir;

// Collects what was posted, so a test can wait for one kind and then look at everything.
class QueueLog {
  public:
    explicit QueueLog(UiQueue& queue) : queue_(queue) {}

    // Drains on each call, so the log also takes in what arrived since the last look; growth can
    // invalidate iterators into the returned vector.
    const std::vector<UiMessage>& all() {
        for (auto& message : queue_.drain()) messages_.push_back(std::move(message));
        return messages_;
    }
    // The messages of one kind, in order.
    template <class Message>
    std::vector<Message> of() {
        std::vector<Message> out;
        for (const auto& message : all())
            if (const auto* m = std::get_if<Message>(&message)) out.push_back(*m);
        return out;
    }
    template <class Message>
    bool wait_for(std::chrono::milliseconds timeout = std::chrono::seconds(10), std::size_t count = 1) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (of<Message>().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last look, so a message that arrived during the final sleep still counts.
        return of<Message>().size() >= count;
    }

  private:
    UiQueue& queue_;
    std::vector<UiMessage> messages_;
};

}  // namespace vantora::sync::testing
