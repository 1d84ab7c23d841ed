/*
 * Checks the order of the steps inside a sync pass, and the life of the worker threads through
 * login, logout, update check and shutdown. Fake steps record their names, threads and stop
 * signals, so the tests judge by counts and identities rather than by real sync work. Tests that
 * need a stuck worker hold the long poll inside its call. The fixture releases it at the end, so
 * that a held thread can finish.
 */
#include "sync/worker_control.h"

#include "sync/ui_messages.h"
#include "tests/sync/fake_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vantora::sync {
namespace {

using namespace std::chrono_literals;
using testing::FakeSteps;

// Empties the queue and drops messages of other kinds, so one call takes everything posted so far
// and a second sees only what came later.
std::vector<std::string> errors_of(UiQueue& queue) {
    std::vector<std::string> out;
    for (auto& message : queue.drain()) {
        if (auto* error = std::get_if<ErrorText>(&message)) out.push_back(std::move(error->text));
    }
    return out;
}

TEST(Passes, RunTheirStepsInOrder) {
    struct Case {
        const char* name;
        void (*run)(SyncSteps&, StopSignal&, UiQueue&);
        std::vector<std::string> expected;
    };
    // The background pass has the same steps in the same order as the start-up pass, with
    // subject_updates and email_config put in before announcements.
    const std::vector<Case> cases = {
        {"startup",
         run_startup_sync_once,
         {"approvals", "task_results", "official_pdf_uploads", "official_email_quota", "pending_refresh",
          "task_events", "waiting_tasks", "announcements"}},
        {"background",
         run_background_sync_once,
         {"approvals", "task_results", "official_pdf_uploads", "official_email_quota", "pending_refresh",
          "task_events", "waiting_tasks", "subject_updates", "email_config", "announcements"}},
    };
    for (const auto& c : cases) {
        FakeSteps steps;
        UiQueue queue;
        StopSignal stop;
        c.run(steps, stop, queue);
        EXPECT_EQ(steps.names(), c.expected) << c.name;
        // A pass whose steps all succeed must post nothing of its own.
        EXPECT_FALSE(queue.try_pop()) << c.name;
    }
}

TEST(Passes, AnUnexpectedFailureIsReportedAndTheRestStillRuns) {
    FakeSteps steps;
    steps.behaviour["pending_refresh"] = [](StopSignal&) { throw std::runtime_error("database is locked"); };
    UiQueue queue;
    StopSignal stop;
    run_background_sync_once(steps, stop, queue);
    // announcements is the last step of the pass, so its one run shows that the throwing step did
    // not cut the pass short.
    EXPECT_EQ(steps.count("announcements"), 1u);
    auto errors = errors_of(queue);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "待审核列表刷新异常: database is locked");
}

TEST(Passes, AStepThatStopsTheLoginEndsThePass) {
    FakeSteps steps;
    // The stop is requested from inside a step: that step still counts as run, and the two steps
    // after it must not begin.
    steps.behaviour["task_events"] = [](StopSignal& stop) { stop.request_stop(); };
    UiQueue queue;
    StopSignal stop;
    run_startup_sync_once(steps, stop, queue);
    EXPECT_EQ(steps.count("task_events"), 1u);
    EXPECT_EQ(steps.count("waiting_tasks"), 0u);
    EXPECT_EQ(steps.count("announcements"), 0u);
}

struct WorkerControlTest : ::testing::Test {
    std::shared_ptr<FakeSteps> steps = std::make_shared<FakeSteps>();
    std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
    WorkerTimings fast{50ms, 100ms};

    // Runs even when a failed ASSERT ends the test early, so a worker held in the long poll can
    // return.
    void TearDown() override { steps->release_long_poll(); }
};

TEST_F(WorkerControlTest, StartingTwiceStartsOneSetOfWorkers) {
    WorkerControl control(steps, queue, true, fast);
    EXPECT_TRUE(control.start_workers());
    EXPECT_FALSE(control.start_workers());
    ASSERT_TRUE(steps->wait_for_count("long_poll", 3));
    EXPECT_TRUE(control.workers_running());
    control.stop_workers();
    // A true result means the workers have ended, so the counts read below no longer change.
    EXPECT_TRUE(control.shutdown(2s));

    EXPECT_EQ(steps->starts_of("long_poll"), 1u);
    std::set<std::thread::id> pollers;
    for (const auto& call : steps->calls()) {
        if (call.name == "long_poll") pollers.insert(call.thread);
    }
    // At least three polls were recorded; one thread id among them means that the second start
    // added no poller.
    EXPECT_EQ(pollers.size(), 1u);
    // One start-up pass; every other pass is a background pass.
    EXPECT_EQ(steps->count("approvals"), steps->count("subject_updates") + 1);
}

TEST_F(WorkerControlTest, LoggingOutAndInWhileALongPollWaitsLeavesOneSetOfWorkers) {
    steps->hold_long_poll();
    WorkerControl control(steps, queue, true, fast);
    ASSERT_TRUE(control.start_workers());
    ASSERT_TRUE(steps->wait_for_count("long_poll", 1));
    // Kept to tell the old login's rounds from the new login's, which run under a signal of their
    // own.
    auto old_login = steps->signals_of("long_poll").front();

    control.stop_workers();  // logout; the old long poll is still inside its call
    EXPECT_FALSE(control.workers_running());
    ASSERT_TRUE(control.start_workers());  // login: new workers at once
    ASSERT_TRUE(steps->wait_for_count("long_poll", 2));
    EXPECT_TRUE(steps->wait_for_count("approvals", 2));  // the new start-up and background passes run

    steps->release_long_poll();  // the old call returns
    ASSERT_TRUE(steps->wait_for_count("long_poll", 6));
    // Gives the old worker time to begin another round if it missed its stop; without this wait
    // the check below could pass too early.
    std::this_thread::sleep_for(100ms);
    control.stop_workers();
    ASSERT_TRUE(control.shutdown(2s));

    auto rounds = steps->signals_of("long_poll");
    // One entry is the round that was held across the logout. A worker that looked at a flag
    // shared by both logins would find it cleared by the new login, carry on, and make this 2 or
    // more.
    EXPECT_EQ(std::count(rounds.begin(), rounds.end(), old_login), 1) << "the old worker began another round";
    EXPECT_EQ(steps->starts_of("long_poll"), 2u);
}

TEST_F(WorkerControlTest, AFailingLongPollPausesAndLivesOn) {
    struct Case {
        const char* name;
        bool throws;
        LongPollOutcome outcome;
        bool expect_error;
    };
    for (const Case& c : {Case{"cloud error", false, LongPollOutcome::failed, false},
                          Case{"unexpected exception", true, LongPollOutcome::stored, true}}) {
        auto local_steps = std::make_shared<FakeSteps>();
        local_steps->poll_throws = c.throws;
        local_steps->poll_outcome = c.outcome;
        auto local_queue = std::make_shared<UiQueue>();
        // With a pause of 150 ms, failed rounds begin at about 0, 150 and 300 ms, so three fit
        // into the 400 ms below. The accepted range of 2 to 4 leaves room for a slow machine,
        // while a loop without a pause would go far beyond it.
        WorkerControl control(local_steps, local_queue, true, WorkerTimings{10s, 150ms});
        control.start_workers();
        std::this_thread::sleep_for(400ms);
        control.stop_workers();
        ASSERT_TRUE(control.shutdown(2s)) << c.name;
        auto rounds = local_steps->count("long_poll");
        EXPECT_GE(rounds, 2u) << c.name;
        EXPECT_LE(rounds, 4u) << c.name << ": no pause between failed rounds";
        auto errors = errors_of(*local_queue);
        if (c.expect_error) {
            ASSERT_FALSE(errors.empty()) << c.name;
            // Only the first text is compared, because each throwing round can post one and the
            // number of rounds varies.
            EXPECT_EQ(errors[0], "等待通知异常（会自动重连）: boom");
        } else {
            EXPECT_TRUE(errors.empty()) << c.name;
        }
    }
}

TEST_F(WorkerControlTest, UpdateGateDecidesWhenWorkersStart) {
    struct Case {
        const char* name;
        bool checked_at_start;
        bool forced;
        bool finish;
        bool running_before_finish;
        bool running_at_end;
    };
    // The second column tells the control whether the update check is already done when it is
    // built. A forced update outweighs a finished check: the third case finishes the check and
    // still starts nothing.
    const std::vector<Case> cases = {
        {"checked by the start-up shell", true, false, false, true, true},
        {"check completes later", false, false, true, false, true},
        {"forced update", false, true, true, false, false},
        {"check never completes", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        auto local_steps = std::make_shared<FakeSteps>();
        WorkerControl control(local_steps, queue, c.checked_at_start, fast);
        if (c.forced) control.mark_forced_update_active();
        control.start_workers_after_update_check();
        EXPECT_EQ(control.workers_running(), c.running_before_finish) << c.name;
        if (c.finish) control.finish_update_check();
        EXPECT_EQ(control.workers_running(), c.running_at_end) << c.name;
        // A start held back by the check is either still waiting or already made, so the two
        // states must not hold together.
        EXPECT_FALSE(control.workers_pending() && control.workers_running()) << c.name;
        control.shutdown(2s);
    }
}

TEST_F(WorkerControlTest, ClosingTheWindowDoesNotWaitForAStuckCall) {
    steps->hold_long_poll();
    auto control = std::make_unique<WorkerControl>(steps, queue, true, fast);
    control->start_workers();
    ASSERT_TRUE(steps->wait_for_count("long_poll", 1));
    auto started = std::chrono::steady_clock::now();
    // The poll is held, so shutdown has to give up at its 200 ms limit and say so by returning
    // false.
    EXPECT_FALSE(control->shutdown(200ms));
    control.reset();  // the window is gone; the stuck worker still holds what it uses
    // The poll is released only after this measurement, so a destructor that joined the stuck
    // thread would hang here instead of staying under the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    steps->release_long_poll();
}

TEST_F(WorkerControlTest, OnDemandTriggersRunTheirStepOnce) {
    struct Case {
        const char* name;
        void (WorkerControl::*trigger)();
        std::vector<std::string> expected;
    };
    // A manual sync and refresh runs the steps of the start-up pass, so subject_updates and
    // email_config are not among them.
    const std::vector<Case> cases = {
        {"task results", &WorkerControl::trigger_task_result_sync, {"task_results"}},
        {"pdf uploads", &WorkerControl::trigger_official_pdf_upload_sync, {"official_pdf_uploads"}},
        {"support contact", &WorkerControl::start_support_contact_sync, {"support_contact"}},
        {"sync and refresh",
         &WorkerControl::sync_and_refresh_async,
         {"approvals", "task_results", "official_pdf_uploads", "official_email_quota", "pending_refresh",
          "task_events", "waiting_tasks", "announcements"}},
    };
    for (const auto& c : cases) {
        auto local_steps = std::make_shared<FakeSteps>();
        // start_workers is not called, so the steps recorded come from the trigger alone.
        WorkerControl control(local_steps, queue, true, fast);
        (control.*c.trigger)();
        ASSERT_TRUE(control.wait_idle(2s)) << c.name;
        EXPECT_EQ(local_steps->names(), c.expected) << c.name;
    }
}

TEST_F(WorkerControlTest, OnDemandWorkAfterALogoutRunsForTheNextLogin) {
    WorkerControl control(steps, queue, false, fast);
    control.start_workers_after_update_check();  // held back by the update check
    control.stop_workers();                      // logout
    // Logout also drops a start that was still waiting for the update check; otherwise finishing
    // the check later would start workers for a login that is gone.
    EXPECT_FALSE(control.workers_pending());
    control.start_workers_after_update_check();  // the next login
    control.sync_and_refresh_async();            // its "立即同步"
    ASSERT_TRUE(control.wait_idle(2s));
    // On-demand work does not wait for the update check, and the stop of the earlier login must
    // not cancel it.
    EXPECT_EQ(steps->count("announcements"), 1u);
    EXPECT_FALSE(control.workers_running());
    control.finish_update_check();
    // This start belongs to the second login, which asked for workers after the logout had dropped
    // the first request.
    EXPECT_TRUE(control.workers_running());
    control.shutdown(2s);
}

}  // namespace
}  // namespace vantora::sync
