/*
 * Breaks a time point, cut to seconds, into local calendar fields with localtime_r, which uses no
 * shared static buffer.
 */
#include "platform/local_time.h"

namespace vantora::platform {

std::tm local_calendar_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return fields;
}

}  // namespace vantora::platform
