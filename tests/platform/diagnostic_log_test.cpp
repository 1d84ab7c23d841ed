/*
 * Redirects std::clog into a string, throws a value and checks that diagnostic_caught writes one
 * warning line with the area, the place and what was thrown.
 */
#include "platform/diagnostic_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantora::platform {
namespace {

// What a catch-all that carries on leaves in the log, for each kind of thing thrown.
TEST(DiagnosticCaught, NamesThePlaceAndWhatWasCaught) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"standard error", [] { throw std::runtime_error("磁盘已满"); },
         "WARNING mail: PDF clean-up: 磁盘已满\n"},
        {"something else", [] { throw 42; }, "WARNING mail: PDF clean-up: an exception of unknown type\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream captured;
        std::streambuf* const saved = std::clog.rdbuf(captured.rdbuf());
        try {
            c.thrower();
        } catch (...) {
            // No exception is passed in, so the call has to stand inside the handler, where the
            // one being handled can still be examined.
            diagnostic_caught("mail", "PDF clean-up");
        }
        // Restored before the next pass, because captured is destroyed then and std::clog would be
        // left writing to a dead buffer.
        std::clog.rdbuf(saved);
        EXPECT_EQ(captured.str(), c.line);
    }
}

}  // namespace
}  // namespace vantora::platform
