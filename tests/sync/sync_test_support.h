/*
 * Gives tests a growing record of the messages drained from a UiQueue. The filter and the timed
 * wait both read through the same drain, so messages that arrive while a test waits for one kind
 * stay in the log for later checks.
 */
#pragma once
#include "store/client_store.h"
#include "sync/ui_queue.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantora::sync::testing {

using TempDir = vantora::testing::TempDir;

// Collects what was posted, so a test can wait for one kind and then look at everything.
class QueueLog {
  public:
    explicit QueueLog(UiQueue& queue) : queue_(queue) {}

    // A later of() or wait_for() can grow this same vector, so iterators into the result do not
    // survive them.
    const std::vector<UiMessage>& all() {
        for (auto& message : queue_.drain()) messages_.push_back(std::move(message));
        return messages_;
    }
    std::vector<UiMessage> of(std::string_view kind) {
        std::vector<UiMessage> out;
        for (const auto& message : all())
            if (message.kind == kind) out.push_back(message);
        return out;
    }
    bool wait_for(std::string_view kind, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                  std::size_t count = 1) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (of(kind).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last look catches a message posted during the final sleep, and lets a zero timeout
        // check once.
        return of(kind).size() >= count;
    }

  private:
    UiQueue& queue_;
    std::vector<UiMessage> messages_;
};

}  // namespace vantora::sync::testing
