#include "tax_site/diagnostic_log.h"

#include <iostream>
#include <mutex>

namespace vantora::tax_site {

namespace {
std::mutex log_mutex;
void write(const char* level, const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::clog << level << " tax_site: " << line << '\n';
}
}  // namespace

void diagnostic_info(const std::string& line) { write("INFO", line); }
void diagnostic_warning(const std::string& line) { write("WARNING", line); }

}  // namespace vantora::tax_site
