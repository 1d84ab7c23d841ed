/*
 * Tests the queue of PDF uploads that ClientStore keeps with one entry per task. Queueing adds or
 * refreshes an entry, and status marks then move it along; the status decides whether it is handed
 * out for processing and whether it counts as waiting or uploading. A completed entry is final for
 * queueing, while a failed one can be revived. The queue and selected helpers reduce both ends to
 * task ids.
 */
#include "store/client_store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantora::store {
namespace {

using testing::StoreTest;

std::vector<std::string> selected(const ClientStore& store, int limit = 10) {
    std::vector<std::string> out;
    for (const auto& e : store.list_official_pdf_uploads_for_processing(limit)) out.push_back(e.task_id);
    return out;
}

void queue(const ClientStore& store, const std::string& task_id, std::int64_t size = 123,
           const std::string& reservation = "res-1") {
    // Path and hash stand for no real file; the 64 letters just have the length of a SHA-256 in
    // hexadecimal.
    store.queue_official_pdf_upload(task_id, "/pdf/" + task_id + ".pdf", task_id + ".pdf", size,
                                    std::string(64, 'a'), reservation);
}

TEST_F(StoreTest, QueueingTwiceKeepsOneEntryWithTheLatestFile) {
    queue(store, "task-1", 123, "res-1");
    const std::string first_created = store.list_official_pdf_uploads_for_processing().at(0).created_at;
    // Leaves an attempt, an error and a key behind, so that the second queueing shows which of
    // them it resets and which it keeps.
    store.mark_official_pdf_upload_status("task-1", "upload_failed", "network", "key-1");
    store.queue_official_pdf_upload("task-1", "/pdf/new.pdf", "new.pdf", 456, std::string(64, 'b'), "res-2");

    const auto entries = store.list_official_pdf_uploads_for_processing(10);
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e.pdf_path, "/pdf/new.pdf");
    EXPECT_EQ(e.file_name, "new.pdf");
    EXPECT_EQ(e.file_size, 456);
    EXPECT_EQ(e.sha256, std::string(64, 'b'));
    EXPECT_EQ(e.reservation_id, "res-2");
    EXPECT_EQ(e.status, "pending");
    EXPECT_EQ(e.last_error, "");
    EXPECT_EQ(e.attempts, 1);         // earlier failures still count
    EXPECT_EQ(e.qiniu_key, "key-1");  // and the granted key stays
    EXPECT_EQ(e.created_at, first_created);
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 1);
}

TEST_F(StoreTest, StatusDecidesSelectionAndCounts) {
    struct Case {
        std::string status;
        bool selected;
        int waiting, uploading;
    };
    // Waiting covers new entries and those whose last step failed. The statuses of a step in
    // progress count as uploading and are not selected; the last two count as neither.
    const std::vector<Case> cases = {
        {"pending", true, 1, 0},         {"authorize_failed", true, 1, 0}, {"upload_failed", true, 1, 0},
        {"complete_failed", true, 1, 0}, {"authorizing", false, 0, 1},     {"uploading", false, 0, 1},
        {"completing", false, 0, 1},     {"completed", false, 0, 0},       {"failed", false, 0, 0},
    };
    for (const auto& c : cases) {
        queue(store, "t");
        store.mark_official_pdf_upload_status("t", c.status);
        EXPECT_EQ(selected(store), c.selected ? std::vector<std::string>{"t"} : std::vector<std::string>{})
            << c.status;
        const auto counts = store.official_pdf_upload_counts();
        EXPECT_EQ(counts.waiting, c.waiting) << c.status;
        EXPECT_EQ(counts.uploading, c.uploading) << c.status;
        // Queueing again revives everything but a delivered entry.
        queue(store, "t");
        // Even "failed" becomes selectable again, which keeps a finished upload the one exception.
        EXPECT_EQ(store.list_official_pdf_uploads_for_processing().empty(), c.status == "completed")
            << c.status;
        // Queueing cannot revive a completed entry, so it is forced to "failed" to let the next
        // round start from the same task.
        store.mark_official_pdf_upload_status("t", "failed");
    }
}

TEST_F(StoreTest, MarksCountErrorsAndKeepKeys) {
    queue(store, "task-1");
    store.mark_official_pdf_upload_status("task-1", "upload_failed", "network");
    auto e = store.list_official_pdf_uploads_for_processing().at(0);
    EXPECT_EQ(e.attempts, 1);
    EXPECT_EQ(e.last_error, "network");
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 1);

    // A mark without an error text stores the key and does not add an attempt, so the failure
    // below brings the count to 2.
    store.mark_official_pdf_upload_status("task-1", "uploading", "", "invoices/task-1.pdf");
    store.mark_official_pdf_upload_status("task-1", "complete_failed", std::string(1200, 'e'));
    e = store.list_official_pdf_uploads_for_processing().at(0);
    EXPECT_EQ(e.attempts, 2);
    EXPECT_EQ(e.last_error, std::string(1000, 'e'));
    // The failing mark passed no key, and the one stored before stays.
    EXPECT_EQ(e.qiniu_key, "invoices/task-1.pdf");

    store.mark_official_pdf_upload_status("task-1", "pending");
    e = store.list_official_pdf_uploads_for_processing().at(0);
    EXPECT_EQ(e.attempts, 2);
    EXPECT_EQ(e.last_error, "");

    store.mark_official_pdf_upload_status("task-1", "completed");
    EXPECT_TRUE(store.list_official_pdf_uploads_for_processing().empty());
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0);
    queue(store, "task-1");
    EXPECT_TRUE(store.list_official_pdf_uploads_for_processing().empty());

    // Marking a task that was not queued must not create an entry; the completed one does not
    // count as waiting either.
    store.mark_official_pdf_upload_status("unknown", "pending", "x");
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0);
}

TEST_F(StoreTest, SelectionIsOldestFirstUpToTheLimit) {
    // The ids are out of alphabetical order, so sorting by id would not give the expected result.
    for (const char* id : {"c", "a", "b"}) {
        queue(store, id);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct created_at
    }
    EXPECT_EQ(selected(store, 1), (std::vector<std::string>{"c"}));
    EXPECT_EQ(selected(store, 2), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(selected(store, 10), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(selected(store, 0).empty());
    // Re-queueing "c" keeps its place at the front.
    queue(store, "c", 999);
    EXPECT_EQ(selected(store, 1), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace vantora::store
