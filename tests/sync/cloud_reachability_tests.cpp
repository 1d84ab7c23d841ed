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
        CloudReachability reachability(
            queue, [&seconds] { return store::SystemTime(std::chrono::seconds(seconds)); });
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            seconds = static_cast<long long>(i) + 1;
            reachability.record(step.answered, step.answered ? "" : "网络连接失败: 无法连接到服务器");
            const auto messages = queue->drain();
            if (step.heard.empty()) {
                EXPECT_TRUE(messages.empty());
                continue;
            }
            ASSERT_EQ(messages.size(), 1u);
            if (step.heard == "back") {
                EXPECT_EQ(messages[0].kind, kinds::CLOUD_REACHABLE);
                continue;
            }
            const auto& payload = messages[0].payload;
            EXPECT_EQ(messages[0].kind, kinds::CLOUD_UNREACHABLE);
            EXPECT_EQ(payload["message"], "网络连接失败: 无法连接到服务器");
            if (step.last_answer_s < 0)
                EXPECT_TRUE(payload["last_answer_ms"].is_null());
            else
                EXPECT_EQ(payload["last_answer_ms"], step.last_answer_s * 1000);
        }
    }
}

}  // namespace
}  // namespace vantora::sync
