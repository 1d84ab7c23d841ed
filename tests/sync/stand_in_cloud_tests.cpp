// The sync steps against a cloud stand-in that varies what tools/devcloud fixes: refusals,
// timing of the pending list against the long poll, and answers of an odd shape.
#include "sync/sync_engine.h"
#include "sync/ui_messages.h"
#include "tests/sync/stand_in_cloud.h"
#include "tests/sync/sync_test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace vantora::sync {
namespace {

using namespace std::chrono_literals;
using cloud::ordered_json;
using testing::QueueLog;
using testing::StandInCloud;
using testing::TempDir;
using Answer = StandInCloud::Answer;

constexpr const char* APPROVE = "/api/client/requests/approve/";
constexpr const char* PENDING = "/api/client/requests/pending/";
constexpr const char* WAIT = "/api/client/notifications/wait/";

// The id is repeated inside the buyer name, so rows built from different ids can be told apart by
// either field.
ordered_json request(const std::string& id) {
    return {{"id", id},
            {"buyer", {{"name", "买方" + id}}},
            {"total_amount", "10.00"},
            {"items", ordered_json::array()}};
}

class StandInSync : public ::testing::Test {
  protected:
    StandInSync() { store.save_session(cloud.base_url(), "m", "", "dev-1", "tok-1", "m", false); }

    std::string status_of(const std::string& id) const {
        auto record = store.get_request(id);
        return record ? record->at("local_status").get<std::string>() : "<none>";
    }
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const auto& message : log.of<ErrorText>()) out.push_back(message.text);
        return out;
    }

    StandInCloud cloud;
    TempDir dir;
    store::ClientStore store{dir.path() / "client.db"};
    std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
    QueueLog log{*queue};
    SyncEngine engine{store, queue};
    StopSignal stop;
};

// Five approvals that are refused for good are queued ahead of a good one. The test checks that
// the good one gets its turn by the second pass, and that the refused ones end in a final state
// after a fixed number of sends.
TEST_F(StandInSync, ApprovalsTheCloudKeepsRefusingNeverHoldUpANewerOne) {
    const std::set<std::string> refused = {"r1", "r2", "r3", "r4", "r5"};
    std::map<std::string, int> sends;
    std::mutex sends_mutex;
    cloud.on(APPROVE, [&](const ordered_json& body) -> Answer {
        const std::string id = body.value("request_id", "");
        {
            std::lock_guard lock(sends_mutex);
            ++sends[id];
        }
        // A 400 counts towards the refusal limit, unlike the statuses in the next test. Its
        // message comes back below as last_error.
        if (refused.count(id)) return {400, {{"message", "该申请已被处理"}}};
        return {
            200,
            {{"task", {{"task_id", "task-" + id}, {"buyer_name", "买方" + id}, {"total_amount", "10.00"}}}}};
    });
    // The order of queueing sets the age: r6 is queued last and so is the newest.
    for (const std::string id : {"r1", "r2", "r3", "r4", "r5", "r6"}) {
        store.upsert_pending_requests(
            records::invoice_requests_from_json(ordered_json::array({request(id)})));
        store.queue_approval(id, {{"total_amount", "10.00"}});
    }

    engine.sync_queued_approvals(stop);
    EXPECT_FALSE(store.get_task("task-r6"));  // the five oldest took the first pass
    engine.sync_queued_approvals(stop);
    ASSERT_TRUE(store.get_task("task-r6")) << "the sixth is a cloud task within two passes";
    EXPECT_EQ(status_of("r6"), "synced");

    // The bound of ten passes turns an approval that never leaves the queue into a failed
    // expectation instead of an endless loop.
    for (int pass = 0; pass < 10 && !store.queued_approvals().empty(); ++pass)
        engine.sync_queued_approvals(stop);
    EXPECT_TRUE(store.queued_approvals().empty());
    const auto final_state = store.list_refused_approvals();
    ASSERT_EQ(final_state.size(), refused.size());
    for (const auto& entry : final_state) {
        EXPECT_EQ(entry.last_error, "该申请已被处理");
        // Exactly the limit: fewer sends would mean giving up early, more would mean that refusals
        // were not counted.
        EXPECT_EQ(sends[entry.request_id], store::APPROVAL_REFUSAL_LIMIT) << entry.request_id;
        EXPECT_EQ(status_of(entry.request_id), "sync_failed");
    }
    const auto before = cloud.count(APPROVE);
    engine.sync_queued_approvals(stop);
    EXPECT_EQ(cloud.count(APPROVE), before) << "a refused approval is no longer sent";
}

// These statuses say nothing final about the approval itself, so however often they come back, it
// must stay queued and never reach the refused list.
TEST_F(StandInSync, AnswersThatMayChangeKeepAnApprovalQueued) {
    struct Case {
        int status;
        std::string id;
    };
    const std::vector<Case> cases = {
        {401, "a401"}, {408, "a408"}, {429, "a429"}, {500, "a500"}, {503, "a503"}};
    std::map<std::string, int> status_for;
    for (const auto& c : cases) {
        status_for[c.id] = c.status;
        store.upsert_pending_requests(
            records::invoice_requests_from_json(ordered_json::array({request(c.id)})));
        // An empty review is enough, because the handler below picks its answer by request_id
        // alone.
        store.queue_approval(c.id, {});
    }
    cloud.on(APPROVE, [&](const ordered_json& body) -> Answer {
        return {status_for[body.value("request_id", "")], {{"message", "稍后再试"}}};
    });
    // Going to twice the limit exposes a status that is wrongly counted as a refusal, which would
    // have moved its approval out of the queue.
    for (int pass = 0; pass < 2 * store::APPROVAL_REFUSAL_LIMIT; ++pass) engine.sync_queued_approvals(stop);
    EXPECT_EQ(store.queued_approvals().size(), cases.size());
    EXPECT_TRUE(store.list_refused_approvals().empty());
}

// Two downloads overlap here. The full list is fixed as [old] while "new" arrives through the long
// poll, so the late full answer lacks a request that the store already has. Its absence must not
// hide it.
TEST_F(StandInSync, ARequestTheLongPollDeliversDuringAFullDownloadStaysVisible) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("old"), request("gone")})));
    // The cloud's list is taken when the call arrives; it answers only after the long poll.
    cloud.on(PENDING, [](const ordered_json&) -> Answer {
        return {200, {{"requests", ordered_json::array({request("old")})}}};
    });
    cloud.on(WAIT, [](const ordered_json&) -> Answer {
        return {200, {{"requests", ordered_json::array({request("new")})}}};
    });
    cloud.hold(PENDING);
    // The refresh blocks while its answer is held, so it needs a thread of its own, leaving this
    // one free to run the long poll.
    auto refresh = std::async(std::launch::async, [&] { engine.refresh_pending_direct(stop); });
    // Without this wait the long poll could finish before the download starts, and "new" would
    // then count as known beforehand.
    ASSERT_TRUE(cloud.wait_until_holding(PENDING));
    EXPECT_EQ(engine.long_poll_round(stop), LongPollOutcome::stored);
    EXPECT_EQ(status_of("new"), "submitted");
    cloud.release_all();
    // get() waits until the delayed list has been applied and rethrows anything the refresh threw,
    // so the checks below see the final state.
    refresh.get();

    EXPECT_EQ(status_of("new"), "submitted");
    EXPECT_EQ(status_of("old"), "submitted");
    EXPECT_EQ(status_of("gone"), "synced");  // known before the download and missing from it

    // The next download lists everything: what was hidden only by a download is back.
    cloud.on(PENDING, [](const ordered_json&) -> Answer {
        return {200, {{"requests", ordered_json::array({request("old"), request("new"), request("gone")})}}};
    });
    engine.refresh_pending_direct(stop);
    EXPECT_EQ(store.list_requests().size(), 3u);
    EXPECT_EQ(status_of("gone"), "submitted");
}

// Only a real array may hide local requests, and an empty one does: it says that nothing is
// pending. Other shapes must leave the rows alone and post one error.
TEST_F(StandInSync, OnlyAListIsTheCloudsWholePendingList) {
    struct Case {
        std::string name;
        ordered_json answer;
        bool hides;
    };
    const std::vector<Case> cases = {
        {"empty object", ordered_json::object(), false},
        {"null list", {{"requests", nullptr}}, false},
        {"object list", {{"requests", ordered_json::object()}}, false},
        {"text list", {{"requests", "none"}}, false},
        {"empty list", {{"requests", ordered_json::array()}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` refers into the vector, so the pointer difference is its index: req-0 to req-4.
        // Separate ids keep one case's row from deciding another's result.
        const std::string id = "req-" + std::to_string(&c - cases.data());
        store.upsert_pending_requests(
            records::invoice_requests_from_json(ordered_json::array({request(id)})));
        cloud.on(PENDING, [answer = c.answer](const ordered_json&) -> Answer { return {200, answer}; });
        // The log keeps errors from earlier cases, so the check is on growth, not on the total.
        const auto errors_before = errors().size();
        engine.refresh_pending_direct(stop);
        EXPECT_EQ(status_of(id), c.hides ? "synced" : "submitted");
        EXPECT_EQ(errors().size(), errors_before + (c.hides ? 0 : 1));
        if (!c.hides) {
            EXPECT_EQ(errors().back(), "刷新失败: 服务器返回的待审核列表格式不正确，本地列表保持不变");
            store.mark_request_synced(id);
        }
    }
}

// The review tab's busy bar rests on these two: every download, however it ends, opens and
// closes it once, around everything else it posts.
TEST_F(StandInSync, EveryPendingRefreshIsBracketedByItsStartAndEnd) {
    struct Case {
        std::string name;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"a list", {200, {{"requests", ordered_json::array({request("r1")})}}}},
        {"a cloud error", {500, {{"message", "数据库繁忙"}}}},
        {"no list", {200, ordered_json::object()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.on(PENDING, [answer = c.answer](const ordered_json&) { return answer; });
        // Clears what the previous case left, so that front() and back() belong to this refresh
        // alone.
        queue->drain();
        engine.refresh_pending_direct(stop);
        const auto messages = queue->drain();
        // Start, end and at least one message between them. As an assertion it also stops the test
        // before front() is called on an empty list.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<PendingRefreshStarted>(messages.front()));
        EXPECT_TRUE(std::holds_alternative<PendingRefreshFinished>(messages.back()));
    }
}

}  // namespace
}  // namespace vantora::sync
