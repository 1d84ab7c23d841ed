#include "platform/diagnostic_log.h"

#include <exception>
#include <iostream>
#include <mutex>

namespace vantora::platform {
namespace {

std::mutex log_mutex;

// Level "INFO", module "mail" and line "sent" give "INFO mail: sent".
void write(const char* level, std::string_view module, const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::clog << level << ' ' << module << ": " << line << '\n';
}

}  // namespace

void diagnostic_info(std::string_view module, const std::string& line) { write("INFO", module, line); }
void diagnostic_warning(std::string_view module, const std::string& line) { write("WARNING", module, line); }

void diagnostic_caught(std::string_view module, std::string_view where) noexcept {
    try {
        std::string what = "an exception of unknown type";
        try {
            throw;
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
            // Not derived from std::exception: only its place is known.
        }
        write("WARNING", module, std::string(where) + ": " + what);
    } catch (...) {
        // Out of memory or a failing stream: the log line is lost, the caller goes on.
    }
}

}  // namespace vantora::platform
