// Manual entry against a fake cloud: the AI job followed to its end, the created task stored.
#include "workflows/manual_entry.h"

#include "tests/store/store_test_support.h"
#include "tests/workflows/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

using nlohmann::ordered_json;

// Runs ManualEntry against fake clouds. The fixture's own cloud serves the task test, and the job
// test starts one for each case because the job's answer differs.
class ManualEntryCalls : public store::testing::StoreTest {
  protected:
    testing::FakeCloud cloud;
    // Kept small so that a job which never finishes reaches its timeout almost at once.
    const ManualEntryAiPolling quick{3, std::chrono::milliseconds(1)};
};

TEST_F(ManualEntryCalls, TheAiJobIsFollowedToItsResultOrItsReason) {
    struct Case {
        const char* status;
        const char* message;
        std::string error;
        bool answered;
    };
    // The job's own message is the error when it has one; a failed job without a message gets a
    // default text. "running" never changes, so the polling limit ends it with the timeout text.
    const std::vector<Case> cases = {
        {"succeeded", "", "", true},
        {"busy", "AI服务繁忙", "AI服务繁忙", false},
        {"failed", "", "AI识别失败", false},
        {"running", "", "AI识别超时，请稍后查看或重试", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        testing::FakeCloud ai;
        // The id returned here is part of the path registered next, so the job's answer is found
        // only if the call follows the id it was given.
        ai.answer("POST", "/api/client/manual-entry/ai/jobs/",
                  {{"job_id", "j1"}, {"ai_policy", {{"remaining_count", 9}}}});
        // The result is present for every status, so an empty answer in the failing cases shows
        // that the status decides and not the mere presence of a result.
        ai.answer(
            "GET", "/api/client/manual-entry/ai/jobs/j1/",
            {{"job",
              {{"status", c.status}, {"error_message", c.message}, {"result", {{"buyer_name", "甲公司"}}}}}});
        ai.start();
        ordered_json policy;
        const ManualEntryOutcome read =
            ManualEntry(store, ai.build_api())
                .recognise("甲公司 咨询服务 100元", quick, [&](const ordered_json& p) { policy = p; }, {});
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(!read.answer.empty(), c.answered);
        // Holds in every case, because the policy comes with the reply that creates the job and is
        // passed on whatever becomes of the job.
        EXPECT_EQ(policy.value("remaining_count", 0), 9);
        if (c.answered) {
            // The answer is the job record with the result nested in it, not the bare result.
            EXPECT_EQ(read.answer["result"]["buyer_name"], "甲公司");
        }
    }
}

TEST_F(ManualEntryCalls, ACreatedTaskIsStoredAsTheCloudAnsweredAndARefusalKeepsItsReason) {
    cloud.answer("POST", "/api/client/manual-entry/tasks/create/",
                 {{"task", {{"task_id", "m1"}, {"status", "pending"}, {"buyer_name", "甲公司"}}}});
    cloud.start();
    const ManualEntryOutcome created =
        ManualEntry(store, cloud.build_api()).create_task({{"buyer_name", "甲公司"}}, {});
    EXPECT_TRUE(created.error.empty()) << created.error;
    // The request held only a buyer name, so the id m1 can only have come from the cloud's answer.
    ASSERT_TRUE(store.get_task("m1"));
    EXPECT_EQ(store.get_task("m1")->buyer_name, "甲公司");

    testing::FakeCloud refusing;
    refusing.answer("POST", "/api/client/manual-entry/tasks/create/", {{"message", "购方名称不能为空"}}, 400);
    refusing.start();
    // The refusal arrives as the outcome's error with the cloud's message, not as an exception.
    EXPECT_EQ(ManualEntry(store, refusing.build_api()).create_task({}, {}).error, "购方名称不能为空");
}

}  // namespace
}  // namespace vantora::workflows
