/*
 * Supplies the real clock, sleeper and random source behind Pacing, and the arithmetic that
 * applies its two scales. Pauses go through pause_scale and deadlines through wait_scale, so
 * either can be shortened alone; human_delay is a pause of random length.
 */
#include "tax_site/flows/pacing.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace vantora::tax_site::flows {

Pacing Pacing::real() {
    Pacing pacing;
    pacing.now = [] { return std::chrono::steady_clock::now(); };
    pacing.sleep = [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    pacing.uniform = [](double low, double high) {
        // Callers on different threads share this one engine, so the draw is made under the lock.
        static std::mutex mutex;
        static std::mt19937_64 engine{std::random_device{}()};
        if (high < low) std::swap(low, high);
        std::lock_guard lock(mutex);
        return std::uniform_real_distribution<double>(low, high)(engine);
    };
    return pacing;
}

void Pacing::pause(double seconds) const { sleep(seconds * pause_scale); }

double Pacing::seconds_since(std::chrono::steady_clock::time_point start) const {
    return std::chrono::duration<double>(now() - start).count();
}

// With wait_scale 0.1, a 30 second wait ends 3 seconds from now.
std::chrono::steady_clock::time_point Pacing::deadline(double wait_seconds) const {
    return now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(wait_seconds * wait_scale));
}

void human_delay(double min_seconds, double max_seconds, const Pacing& pacing) {
    pacing.pause(pacing.uniform(min_seconds, max_seconds));
}

std::string one_decimal(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace vantora::tax_site::flows
