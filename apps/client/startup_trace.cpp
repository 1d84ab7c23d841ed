/*
 * Appends named time stamps to a file chosen by an environment variable, opening and closing it
 * for each event so that a line is written out before the program goes on.
 */
#include "apps/client/startup_trace.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace vantora::client {

namespace {

// The variable is read at the first call and kept, so later changes have no effect. Unset and
// empty both mean that tracing is off.
const std::optional<std::string>& trace_file() {
    static const std::optional<std::string> file = [] {
        auto value = platform::environment_variable("VANTORA_STARTUP_TRACE");
        return value && !value->empty() ? value : std::nullopt;
    }();
    return file;
}

}  // namespace

bool startup_trace_enabled() { return trace_file().has_value(); }

void trace_startup_event(const char* name) {
    if (!trace_file()) return;
    // The steady clock is the system-wide monotonic clock, comparable with the benchmark's.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::ofstream out(platform::path_from_utf8(*trace_file()), std::ios::app);
    out << name << ' ' << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << '\n';
}

}  // namespace vantora::client
