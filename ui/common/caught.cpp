#include "ui/common/caught.h"

#include "platform/diagnostic_log.h"

#include <exception>
#include <string>

namespace vantora::ui {

void log_caught(std::string_view where) {
    std::string what = "an exception of unknown type";
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        // Not derived from std::exception: only its place is known.
    }
    platform::diagnostic_warning("ui", std::string(where) + ": " + what);
}

}  // namespace vantora::ui
