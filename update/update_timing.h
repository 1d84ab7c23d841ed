#pragma once
// The clock and the sleep of every wait in the update library, replaceable so that tests of a
// 90-second wait or a throttled read take no time.
#include <chrono>
#include <functional>
#include <thread>

namespace vantora::update {

struct Timing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;

    static Timing real() {
        return {[] { return std::chrono::steady_clock::now(); },
                [](std::chrono::steady_clock::duration span) { std::this_thread::sleep_for(span); }};
    }
};

}  // namespace vantora::update
