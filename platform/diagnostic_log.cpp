/*
 * Writes each message to std::clog under one process-wide mutex, so that lines from different
 * threads do not mix.
 */
#include "platform/diagnostic_log.h"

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

}  // namespace vantora::platform
