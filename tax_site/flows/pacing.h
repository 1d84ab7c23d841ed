#pragma once
// Time as the page flows see it. The product pauses and waits as long as the tax site needs;
// tests shorten both through the scales or replace the clock and the sleeper.
#include <chrono>
#include <functional>
#include <string>

namespace vantora::tax_site::flows {

using LogCallback = std::function<void(const std::string&)>;
// Answers true once the operator asked the run to stop.
using StopQuery = std::function<bool()>;

struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(double seconds)> sleep;
    // A number drawn uniformly from [low, high].
    std::function<double(double low, double high)> uniform;
    // Multiplies every pause (human-like or fixed).
    double pause_scale = 1.0;
    // Multiplies every wait and look time.
    double wait_scale = 1.0;

    static Pacing real();

    void pause(double seconds) const;
    double wait(double seconds) const { return seconds * wait_scale; }
    double seconds_since(std::chrono::steady_clock::time_point start) const;
    std::chrono::steady_clock::time_point deadline(double wait_seconds) const;
    bool passed(std::chrono::steady_clock::time_point deadline) const { return now() >= deadline; }
};

// The flows pause between steps like a person would: a random time between the two bounds.
void human_delay(double min_seconds = 1.0, double max_seconds = 2.5, const Pacing& pacing = Pacing::real());

// "4.8": seconds with one decimal, for the operator's log.
std::string one_decimal(double seconds);

}  // namespace vantora::tax_site::flows
