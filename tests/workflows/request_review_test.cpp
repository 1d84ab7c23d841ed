// Request review and the pulls against a fake cloud: each call goes to the session's cloud and
// ends with the login.
#include "workflows/request_review.h"

#include "tests/store/store_test_support.h"
#include "tests/workflows/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

using nlohmann::ordered_json;

// Lets the tests register the cloud's answers first and then build the calls on the fixture's
// store and that cloud.
class RequestReviewTest : public store::testing::StoreTest {
  protected:
    testing::FakeCloud cloud;
};

TEST_F(RequestReviewTest, DeletionsGoOneByOneAndNoneAfterTheLoginEnded) {
    cloud.answer("POST", "/api/client/requests/delete/", {{"ok", true}});
    cloud.start();
    const RequestReview review(store, cloud.build_api());
    EXPECT_EQ(review.remove({"r1", "r2"}, {}).deleted, 2);
    // Each entry is the path followed by the body, so the comparison proves both the order and
    // that every request carries a single id.
    EXPECT_EQ(cloud.received(),
              (std::vector<std::string>{R"(/api/client/requests/delete/ {"request_id":"r1"})",
                                        R"(/api/client/requests/delete/ {"request_id":"r2"})"}));

    std::stop_source logout;
    logout.request_stop();
    // The token is already stopped when the call begins, so the loop has to look at it before the
    // first deletion and not just between two.
    EXPECT_EQ(review.remove({"r3"}, logout.get_token()).deleted, 0);
    EXPECT_EQ(cloud.received().size(), 2u) << "nothing sent once the login ended";
}

TEST_F(RequestReviewTest, AFailedHistoryPullIsTheOutcomesError) {
    cloud.answer("GET", "/api/client/tasks/pull/", {{"detail", "坏了"}}, 500);
    cloud.start();
    const sync::HistoryPullOutcome outcome = pull_recent_history(store, cloud.build_api(), "", {});
    EXPECT_EQ(outcome.count, 0);
    // A server error of 500 comes back in the outcome with a count of 0; the caller has no
    // exception to catch.
    EXPECT_FALSE(outcome.error.empty());
}

}  // namespace
}  // namespace vantora::workflows
