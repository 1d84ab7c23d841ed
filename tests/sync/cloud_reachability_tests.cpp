// What the interface hears of the cloud's reachability from a run of call outcomes.
#include "sync/cloud_reachability.h"
#include "sync/ui_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantora::sync {
namespace {

using namespace std::chrono_literals;

// Moves a hand-held clock through a run of outcomes and drains the queue after each call, so a
// message belongs to the step that caused it. Each failure posts a message, even in the middle of
// an outage, while an answer posts one only when the call before it failed.
TEST(CloudReachability, EveryFailureIsToldAndTheReturnOnce) {
    struct Step {
        bool answered;
        // What the interface hears: "" nothing, "down" or "back".
        std::string heard;
        long long last_answer_s;  // for "down…": the time of the last answer, -1 for none
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"healthy", {{true, "", 0}, {true, "", 0}}},
        {"never answered", {{false, "down", -1}, {false, "down", -1}, {true, "back", 0}}},
        {"outage and return",
         {{true, "", 0},
          {true, "", 0},
          {false, "down", 2},
          {false, "down", 2},
          {true, "back", 0},
          {true, "", 0},
          {false, "down", 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_shared<UiQueue>();
        long long seconds = 0;  // the clock moves one second per call
        // The clock lambda reads `seconds` by reference, so the variable is declared first and
        // outlives the object that calls it.
        CloudReachability reachability(
            queue, [&seconds] { return store::SystemTime(std::chrono::seconds(seconds)); });
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            // Step 0 happens at second 1. In the outage case the answers at seconds 1 and 2 make
            // both following failures report 2, and those at 5 and 6 make the last failure report
            // 6.
            seconds = static_cast<long long>(i) + 1;
            reachability.record(step.answered, step.answered ? "" : "网络连接失败: 无法连接到服务器");
            const auto messages = queue->drain();
            if (step.heard.empty()) {
                EXPECT_TRUE(messages.empty());
                continue;
            }
            ASSERT_EQ(messages.size(), 1u);
            if (step.heard == "back") {
                EXPECT_TRUE(std::holds_alternative<CloudReachable>(messages[0]));
                continue;
            }
            const auto* down = std::get_if<CloudUnreachable>(&messages[0]);
            ASSERT_TRUE(down);
            EXPECT_EQ(down->message, "网络连接失败: 无法连接到服务器");
            // A cloud that never answered must leave the time empty, not zero. Otherwise second 2
            // is expected as 2000 ms.
            if (step.last_answer_s < 0)
                EXPECT_FALSE(down->last_answer_ms);
            else
                EXPECT_EQ(down->last_answer_ms, step.last_answer_s * 1000);
        }
    }
}

}  // namespace
}  // namespace vantora::sync
