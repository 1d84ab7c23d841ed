/*
 * Runs five threads against one SQLite file and then checks the tables for lost or doubled work.
 * The threads feed one another: requests from the long poll are approved by the interface, the
 * sync pass turns approvals into tasks, and the events and the runner move those tasks on. Shared
 * counters show the main thread that the first three stages have worked, and a stop flag ends the
 * loops. The counts are compared only after the join, when nothing writes any more.
 */
#include "store/client_store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vantora::store {
namespace {

using testing::StoreTest;

// The long poll, the sync pass, the runner and the interface share one file with no lock of their
// own. Every operation must either finish or wait its turn: a busy error here would be a lost
// approval or a lost invoice result in the field.
TEST_F(StoreTest, ConcurrentWorkersLoseNothingAndNeverHitBusy) {
    // The first is the least time under load. The second limits the wait for a slow machine, so a
    // stage that never happens ends in a failed check and not in an endless loop.
    constexpr auto RUN_TIME = std::chrono::seconds(3);
    constexpr auto GIVE_UP_AFTER = std::chrono::seconds(90);
    std::atomic<bool> stop{false};
    std::atomic<int> requests_made{0}, approvals_made{0}, tasks_made{0};
    std::mutex errors_mutex;
    std::vector<std::string> errors;

    // An exception that leaves a std::thread ends the whole program, so it is caught here, kept
    // under the mutex and turned into a stop for the other workers. The name and the body are
    // copied because the thread outlives this call; what is held by reference lives until the
    // join.
    auto guarded = [&](const char* who, auto body) {
        return std::thread([&, who, body] {
            try {
                const ClientStore own(db_path);  // each worker builds its own store object, as in the client
                body(own);
            } catch (const std::exception& e) {
                std::lock_guard lock(errors_mutex);
                errors.push_back(std::string(who) + ": " + e.what());
                stop = true;
            }
        });
    };

    std::vector<std::thread> threads;
    threads.push_back(guarded("long poll", [&](const ClientStore& s) {
        for (int batch = 0; !stop; ++batch) {
            ordered_json list = ordered_json::array();
            for (int i = 0; i < 5; ++i) {
                // Ids never repeat: batch 2 gives r10 to r14. The sizes returned by the upserts
                // can therefore be added up and compared with the number of rows at the end.
                list.push_back({{"id", "r" + std::to_string(batch * 5 + i)},
                                {"buyer", {{"name", "买方"}}},
                                {"invoice_subject", {{"id", "a"}}}});
            }
            requests_made +=
                static_cast<int>(s.upsert_pending_requests(records::invoice_requests_from_json(list)).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }));
    threads.push_back(guarded("interface", [&](const ClientStore& s) {
        while (!stop) {
            int approved = 0;
            for (const auto& r : s.list_requests("a")) {
                if (r["local_status"] == "submitted") {
                    s.queue_approval(r["id"].get<std::string>(), {{"buyer_name", "买方"}});
                    ++approvals_made;
                    // Three approvals are enough for one pass; the loop then moves on, so that
                    // counting and editing tasks also overlap with the other workers' writes.
                    if (++approved == 3) break;
                }
            }
            s.count_history_tasks("", "buyer_name", "买方");
            for (const auto& t : s.list_all_tasks()) {
                if (t.status == "success") {
                    s.update_task_fields(t.task_id, {{"note", "改"}}, true);
                    break;
                }
            }
        }
    }));
    threads.push_back(guarded("sync pass", [&](const ClientStore& s) {
        for (int round = 0; !stop; ++round) {
            for (const auto& body : s.queued_approvals()) {
                const std::string op = body["local_operation_id"];
                // Built from the request's id, so handling a request twice writes the same task
                // again and does not add a second one.
                const std::string task_id = "task-" + body["request_id"].get<std::string>();
                // Rounds 0, 3, 6 and so on mark each approval they find as failed, so the failed
                // state takes part in the contention too.
                if (round % 3 == 0) {
                    s.mark_failed(op, "网络错误");
                    continue;
                }
                // The task is stored before the approval is marked synced. The other way round, an
                // error between the two would leave a synced approval without its task.
                s.upsert_invoice_task(records::cloud_task_from_json(
                    {{"task_id", task_id}, {"buyer_name", "买方"}, {"status", "pending"}}));
                s.mark_synced(op);
                ++tasks_made;
            }
            for (const auto& t : s.list_unsynced_tasks()) s.mark_task_synced(t.task_id);
            // The requests made here do not belong to this subject, so they must stay as they are
            // although the list is empty. One marked synced without a synced approval would fail a
            // check below.
            s.mark_missing_pending_requests_synced({}, "other-subject");
        }
    }));
    threads.push_back(guarded("events", [&](const ClientStore& s) {
        while (!stop) {
            // Competes with the runner, which may be taking the same task from pending to success.
            for (const auto& t : s.list_pending_tasks())
                s.apply_task_event(
                    records::task_event_from_json({{"task_id", t.task_id}, {"status", "locked"}}));
            std::this_thread::yield();
        }
    }));
    threads.push_back(guarded("runner", [&](const ClientStore& s) {
        while (!stop) {
            // This list is a snapshot, and other workers may change a task before the runner
            // reaches it. Only one task is handled before the list is read again.
            auto pending = s.list_all_tasks();
            for (const auto& t : pending) {
                if (t.status != "locked" && t.status != "pending") continue;
                s.mark_task_running(t.task_id);
                s.mark_task_success(t.task_id, "INV-" + t.task_id, "/pdf/" + t.task_id + ".pdf");
                break;
            }
        }
    }));

    // At least RUN_TIME of contention, and on a loaded machine until every worker has done its part.
    const auto started = std::chrono::steady_clock::now();
    // Looks at three counters only; the events and runner threads have none.
    const auto every_worker_progressed = [&] {
        return requests_made > 0 && approvals_made > 0 && tasks_made > 0;
    };
    // A worker's error sets stop and ends this wait early. Otherwise it ends after 3 seconds if
    // the three counters have moved, or later as soon as they have, and after 90 seconds in any
    // case.
    while (!stop) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (elapsed >= RUN_TIME && (every_worker_progressed() || elapsed >= GIVE_UP_AFTER)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must come before the joins, because the workers leave their loops only on this flag.
    stop = true;
    for (auto& t : threads) t.join();

    // Ends the test at a worker's error, since counts from a run cut short would only hide the
    // cause.
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_GT(requests_made.load(), 0);
    EXPECT_GT(approvals_made.load(), 0);
    EXPECT_GT(tasks_made.load(), 0);

    // Nothing lost: every request stored, at most one open entry each, every approved request has
    // an entry, every task that was created is there.
    SQLite::Database db = store.connect();
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM invoice_requests").getInt(), requests_made.load());
    // Groups the open entries by request and counts the groups with more than one, so 0 means that
    // no request has two open approvals.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM (SELECT request_id FROM approval_queue "
                            "WHERE status IN ('queued', 'failed') GROUP BY request_id HAVING COUNT(*) > 1)")
                  .getInt(),
              0);
    // In this test a request leaves submitted through an approval, so another status without a
    // queue entry means that the approval was lost.
    EXPECT_EQ(
        db.execAndGet("SELECT COUNT(*) FROM invoice_requests r WHERE r.status <> 'submitted' AND NOT EXISTS "
                      "(SELECT 1 FROM approval_queue q WHERE q.request_id = r.id)")
            .getInt(),
        0);
    EXPECT_EQ(
        db.execAndGet("SELECT COUNT(*) FROM invoice_requests r WHERE r.status = 'synced' AND NOT EXISTS "
                      "(SELECT 1 FROM approval_queue q WHERE q.request_id = r.id AND q.status = 'synced')")
            .getInt(),
        0);
    // Both sides count distinct ids, because a request may have several entries in the queue. A
    // synced approval without its task makes the two numbers differ.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(DISTINCT task_id) FROM invoice_tasks").getInt(),
              db.execAndGet("SELECT COUNT(DISTINCT request_id) FROM approval_queue WHERE status = 'synced'")
                  .getInt());
    // The runner gives each task a number when it marks success, so an empty one would mean that a
    // concurrent write had wiped it out.
    EXPECT_EQ(
        db.execAndGet("SELECT COUNT(*) FROM invoice_tasks WHERE status = 'success' AND invoice_number = ''")
            .getInt(),
        0);
}

}  // namespace
}  // namespace vantora::store
