#pragma once
// The computer's local time as calendar fields (log lines and folder names show it).
#include <chrono>
#include <ctime>

namespace vantora::platform {

std::tm local_calendar_time(std::chrono::system_clock::time_point when);

}  // namespace vantora::platform
