// A process id recorded earlier names the same process only while that process runs.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vantora::platform {
namespace {

TEST(RecordedProcess, AnIdHeldByAnotherProcessIsNotTheRecordedOne) {
    const long long self = current_process_id();
    const std::optional<std::uint64_t> started = process_start_mark(self);
    ASSERT_TRUE(started);
    // The mark must not change while the process runs, or one recorded earlier could not be
    // matched with a later reading.
    EXPECT_EQ(process_start_mark(self), started);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> recorded;
        bool alive;
    };
    // The id is the test's own in all three rows, so only the recorded mark decides: a mark one
    // higher means a different process, and with no mark a running id is enough.
    const Case cases[] = {
        {"the same process", started, true},
        {"another process that holds the id now", *started + 1, false},
        {"no start recorded", std::nullopt, true},
    };
    for (const auto& c : cases) EXPECT_EQ(recorded_process_alive(self, c.recorded), c.alive) << c.name;
    // Id 0 has no start mark, and a valid recorded mark does not make it count as alive.
    EXPECT_FALSE(process_start_mark(0));
    EXPECT_FALSE(recorded_process_alive(0, started));
}

}  // namespace
}  // namespace vantora::platform
