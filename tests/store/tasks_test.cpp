/*
 * Follows invoice tasks through the store: arrival from the cloud, merging with local edits and
 * results, the runner's status changes, upload bookkeeping, and the history of finished tasks with
 * its kept totals. Test data starts as JSON from cloud_task, becomes a record through the
 * `records` functions and is written by an upsert; results are read back through the store, or
 * over a separate SQLite connection where the table itself or a query plan matters. HistoryTest
 * adds a fixed set of eight tasks before its tests. Several tests run a table of cases on one
 * database, and in the tests of the totals each case starts from what the case before it left.
 */
#include "store/client_store.h"
#include "store/schema.h"
#include "store/task_queries.h"
#include "store_test_support.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

namespace vantora::store {
namespace {

using testing::StoreTest;

// Gives the JSON of one task in the cloud's form. Buyer fields are derived from the id, so a value
// stored under the wrong task shows up. The creation time is the same for each task, so a test
// that depends on order has to set its own times.
ordered_json cloud_task(const std::string& id, const std::string& status = "",
                        const std::string& subject = "a") {
    ordered_json t = {
        {"task_id", id},
        {"buyer_name", "买方" + id},
        {"buyer_tax_id", "91X" + id},
        {"buyer_email", id + "@x.cn"},
        {"total_amount", "100.00"},
        {"note", "备注"},
        {"items", ordered_json::array({{{"product_name", "服务"}, {"quantity", "1"}, {"amount", "100.00"}}})},
        {"invoice_subject",
         {{"id", subject},
          {"name", "销方" + subject},
          {"tax_id", "91S"},
          {"province", "广东"},
          {"bank_name", "现金"},
          {"bank_account", "0"},
          {"bank_info_preset", true}}},
        {"created_at", "2026-07-10T10:00:00+08:00"}};
    // Without a status the key is left out altogether, and the store takes such a new task as
    // pending.
    if (!status.empty()) t["status"] = status;
    return t;
}

// Keeps the order of the list, so one comparison checks which tasks came back and how they were
// sorted.
std::vector<std::string> ids(const std::vector<TaskRecord>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.task_id);
    return out;
}

// value() throws when the id is not stored, so a missing task ends the test at once instead of
// being compared as an empty record.
TaskRecord task(const ClientStore& store, const std::string& id) { return store.get_task(id).value(); }

// The rows go in out of time order, so a list in order of insertion would be caught. One is
// finished and one belongs to subject b, so that both filters have something to leave out.
TEST_F(StoreTest, TasksInStatusesAreTheListedOnesOfTheSubjectNewestFirst) {
    for (const auto& [id, status, subject, created] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"old", "", "a", "2026-07-01T10:00:00+08:00"},
             {"new", "", "a", "2026-07-09T10:00:00+08:00"},
             {"done", "success", "a", "2026-07-05T10:00:00+08:00"},
             {"other", "", "b", "2026-07-06T10:00:00+08:00"},
             {"issued", "", "a", "2026-07-03T10:00:00+08:00"}}) {
        auto form = cloud_task(id, status, subject);
        form["created_at"] = created;
        store.upsert_invoice_task(records::cloud_task_from_json(form));
    }
    // Gives this task the third status of the list below. Created on 3 July, it has to come
    // between "new" of the 9th and "old" of the 1st, so the statuses are sorted together and not
    // one after the other.
    store.mark_task_issued_pdf_missing("issued", "12345678901234567890", "");
    const std::vector<std::string> waiting{"pending", "running", std::string(ISSUED_PDF_MISSING_STATUS)};
    EXPECT_EQ(ids(store.list_tasks_in_statuses(waiting, "a")),
              (std::vector<std::string>{"new", "issued", "old"}));
    EXPECT_EQ(ids(store.list_tasks_in_statuses(waiting)),
              (std::vector<std::string>{"new", "other", "issued", "old"}));
    EXPECT_EQ(ids(store.list_tasks_in_statuses({"success"})), (std::vector<std::string>{"done"}));
    // An empty list of statuses means no tasks; it does not drop the filter.
    EXPECT_TRUE(store.list_tasks_in_statuses({}).empty());
}

// The waiting tasks are a handful among years of finished ones: each read searches the status index.
TEST_F(StoreTest, WaitingTaskReadsSearchTheStatusIndex) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    const std::vector<std::pair<const char*, std::string>> reads = {
        {"the run, all subjects", pending_tasks_sql(false)},
        {"the run, one subject", pending_tasks_sql(true)},
        {"the tasks tab, all subjects", tasks_in_statuses_sql(3, false)},
        {"the tasks tab, one subject", tasks_in_statuses_sql(3, true)},
        {"issued without a PDF", tasks_in_statuses_sql(1, false)},
    };
    SQLite::Database db(db_path.string());
    for (const auto& [what, sql] : reads) {
        SCOPED_TRACE(what);
        // EXPLAIN QUERY PLAN returns the steps SQLite would take instead of the rows, with the
        // readable text in column 3. The bound "x" therefore need not match a task, and binding by
        // count serves queries with different numbers of parameters.
        SQLite::Statement plan(db, "EXPLAIN QUERY PLAN " + sql);
        for (int i = 1; i <= plan.getBindParameterCount(); ++i) plan.bind(i, "x");
        std::string steps;
        while (plan.executeStep()) steps += plan.getColumn(3).getString() + "\n";
        // A plan can have several steps, so finding the index search is not enough: the check
        // after it also refuses a step that walks the whole table. Both compare SQLite's own
        // wording, so a library that words its plans differently fails here with the index
        // unchanged.
        EXPECT_NE(steps.find("SEARCH invoice_tasks USING INDEX idx_invoice_tasks_status"), std::string::npos)
            << steps;
        EXPECT_EQ(steps.find("SCAN invoice_tasks"), std::string::npos) << steps;
    }
}

TEST_F(StoreTest, NewCloudTaskTakesCloudStatus) {
    struct Case {
        std::string cloud_status, status, sync_status;
        bool waiting;
    };
    // A missing or unknown status becomes pending. A task the cloud has already finished arrives
    // as synced, since there is nothing to report back. "locked" is stored as sent, but
    // list_pending_tasks does not offer it.
    const std::vector<Case> cases = {{"", "pending", "local", true},
                                     {"bogus", "pending", "local", true},
                                     {"locked", "locked", "local", false},
                                     {"success", "success", "synced", false},
                                     {"cancelled", "cancelled", "synced", false}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "t" + std::to_string(n++);
        auto form = cloud_task(id, c.cloud_status);
        form["invoice_number"] = "INV-" + id;
        store.upsert_invoice_task(records::cloud_task_from_json(form));
        const TaskRecord t = task(store, id);
        EXPECT_EQ(t.status, c.status) << c.cloud_status;
        EXPECT_EQ(t.sync_status, c.sync_status) << c.cloud_status;
        EXPECT_EQ(t.invoice_number, "INV-" + id);
        const auto pending = ids(store.list_pending_tasks());
        // Compares presence in the list with `waiting`, which catches a task that is missing as
        // well as one that should not be there. Tasks of earlier cases are still listed, so the id
        // is searched for rather than the whole list compared.
        EXPECT_EQ(std::find(pending.begin(), pending.end(), id) != pending.end(), c.waiting)
            << c.cloud_status;
    }
}

TEST_F(StoreTest, CloudTaskFieldsAreStoredAsSent) {
    auto form = cloud_task("t1");
    // The path has to be a PDF under the store's own fapiao_pdf folder, or it would be dropped.
    // The file itself need not exist: nothing here creates it.
    const std::string archived = (store.data_dir() / "fapiao_pdf" / "2026-07-10" / "a.pdf").string();
    form["local_path"] = archived;
    // A null in the JSON must be stored as an empty text.
    form["failure_reason"] = nullptr;
    store.upsert_invoice_task(records::cloud_task_from_json(form));
    const TaskRecord t = task(store, "t1");
    EXPECT_EQ(t.buyer_name, "买方t1");
    EXPECT_EQ(t.invoice_subject_id, "a");
    EXPECT_EQ(t.invoice_subject_bank_name, "现金");
    EXPECT_EQ(t.invoice_subject_bank_account, "0");
    EXPECT_TRUE(t.invoice_subject_bank_info_preset);
    // Comparing the dumps also checks that the keys of each line keep their order.
    EXPECT_EQ(t.items.dump(), form["items"].dump());
    EXPECT_EQ(t.local_pdf_path, archived);
    EXPECT_EQ(t.failure_reason, "");
    EXPECT_EQ(t.created_at, "2026-07-10T10:00:00+08:00");
    EXPECT_EQ(t.updated_at, t.created_at);  // no updated_at, no finished_at: the creation time

    // Takes the record to JSON and back. The preset flag must come out as a JSON boolean, since 1
    // would not equal true, and the items as an array rather than as text.
    ordered_json as_json = t;
    EXPECT_EQ(as_json["invoice_subject_bank_info_preset"], true);
    EXPECT_EQ(as_json["items"][0]["product_name"], "服务");
    EXPECT_EQ(as_json.get<TaskRecord>().buyer_email, "t1@x.cn");
}

// A missing id and a null id are both refused. The array is converted as a whole before an upsert
// can see it, so one bad entry throws while nothing has been written, and the good task beside it
// is not stored either.
TEST_F(StoreTest, CloudTaskWithoutIdFailsAndBatchIsAllOrNothing) {
    EXPECT_THROW(records::cloud_task_from_json({{"buyer_name", "x"}}), records::RecordError);
    EXPECT_THROW(
        records::cloud_tasks_from_json(ordered_json::array({cloud_task("ok"), {{"task_id", nullptr}}})),
        records::RecordError);
    EXPECT_FALSE(store.get_task("ok"));
    store.upsert_invoice_tasks(
        records::cloud_tasks_from_json(ordered_json::array({cloud_task("ok"), cloud_task("ok2")})));
    EXPECT_EQ(store.list_all_tasks().size(), 2u);
}

// Merging a waiting or finished cloud copy with each local state.
TEST_F(StoreTest, MergeRulesForExistingTasks) {
    // `local` brings a stored task into the state under test; `cloud_status` is what the next
    // cloud copy says; the remaining fields are the outcome after merging.
    struct Case {
        std::string name;
        std::function<void(const ClientStore&, const std::string&)> local;
        std::string cloud_status;
        std::string status, sync_status, failure_reason, buyer_name;
    };
    // Reaches the failed state through a finished cloud copy. That copy carries no reason, so one
    // is written by SQL, which lets the merge show that it clears it.
    auto fail_locally = [](const ClientStore& s, const std::string& id) {
        s.upsert_invoice_task(records::cloud_task_from_json(cloud_task(id, "failed")));
        SQLite::Database db = s.connect();
        db.exec("UPDATE invoice_tasks SET failure_reason = 'old reason' WHERE task_id = '" + id + "'");
    };
    // A waiting cloud copy puts a failed or unfinished task back to pending, but does not reopen a
    // success, whether reported or not. An edit that has not reached the cloud keeps its fields
    // until the cloud's copy is finished. "locked" does not lock a task already pending here,
    // although a new task arrives locked and an event can lock one.
    const std::vector<Case> cases = {
        {"failed revived", fail_locally, "pending", "pending", "local", "", "新买方"},
        {"running reset", [](auto& s, auto& id) { s.mark_task_running(id); }, "running", "pending", "local",
         "", "新买方"},
        {"local pending stays pending", [](auto&, auto&) {}, "locked", "pending", "local", "", "新买方"},
        {"unreported success kept", [](auto& s, auto& id) { s.mark_task_success(id, "INV-1", "/pdf/1.pdf"); },
         "pending", "success", "pending_sync", "", "新买方"},
        {"synced success not reopened",
         [](auto& s, auto& id) {
             // Success alone leaves pending_sync, as in the case before; marking it synced
             // afterwards tests that a result the cloud already knows is not reopened by a late
             // waiting copy.
             s.mark_task_success(id, "INV-1", "/pdf/1.pdf");
             s.mark_task_synced(id);
         },
         "pending", "success", "synced", "", "新买方"},
        {"edit awaiting upload wins",
         [](auto& s, auto& id) {
             // The `true` marks the edit as awaiting upload, which is what makes the local name
             // win in the merge.
             s.update_task_fields(id, {{"buyer_name", "本地改"}}, true);
         },
         "pending", "pending", "pending_edit_sync", "", "本地改"},
        {"failed edit upload wins",
         [](auto& s, auto& id) {
             // The edit must come first, as it is its upload that fails. The error lands in
             // failure_reason and has to survive the merge, because the edit is still unsent.
             s.update_task_fields(id, {{"buyer_name", "本地改"}}, true);
             s.mark_task_edit_sync_failed(id, "网络");
         },
         "running", "pending", "edit_sync_failed", "网络", "本地改"},
        {"terminal cloud beats edit",
         [](auto& s, auto& id) {
             // The same edit as above, but the cloud has cancelled the task: the edit is given up,
             // and the cloud's name, status and reason are taken.
             s.update_task_fields(id, {{"buyer_name", "本地改"}}, true);
         },
         "cancelled", "cancelled", "synced", "云端原因", "新买方"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a task of its own, so no case meets the state another one left.
        const std::string id = "m" + std::to_string(n++);
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task(id)));
        c.local(store, id);
        auto form = cloud_task(id, c.cloud_status);
        // This name differs from both the first copy and the local edit, so the name stored at the
        // end tells which side won.
        form["buyer_name"] = "新买方";
        if (c.cloud_status == "cancelled") form["failure_reason"] = "云端原因";
        store.upsert_invoice_task(records::cloud_task_from_json(form));
        const TaskRecord t = task(store, id);
        EXPECT_EQ(t.status, c.status) << c.name;
        EXPECT_EQ(t.sync_status, c.sync_status) << c.name;
        EXPECT_EQ(t.failure_reason, c.failure_reason) << c.name;
        EXPECT_EQ(t.buyer_name, c.buyer_name) << c.name;
    }
}

TEST_F(StoreTest, AWaitingCloudCopyKeepsTheTimeOfAResultTheCloudHasNotHeardOf) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("issued")));
    // Submitting sets a finish time even though neither invoice number nor PDF is known yet.
    store.mark_task_issued_pdf_missing("issued", "", "已提交开具，正在获取发票PDF");
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("done")));
    store.mark_task_success("done", "INV-1", "/pdf/1.pdf");
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("waiting")));
    const std::string submitted = task(store, "issued").finished_at;
    const std::string finished = task(store, "done").finished_at;
    // Without this the comparison below could pass on two empty texts.
    ASSERT_FALSE(submitted.empty());
    // The second copies are waiting ones without a finish time. Taking them as sent would blank
    // the times of the first two tasks; the third has no result and must stay without a time.
    for (const char* id : {"issued", "done", "waiting"})
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task(id)));
    EXPECT_EQ(task(store, "issued").finished_at, submitted);
    EXPECT_EQ(task(store, "done").finished_at, finished);
    EXPECT_EQ(task(store, "waiting").finished_at, "");
    // A finished cloud copy brings its own time.
    auto terminal = cloud_task("done", "success");
    terminal["finished_at"] = "2026-12-21T08:00:00+00:00";
    store.upsert_invoice_task(records::cloud_task_from_json(terminal));
    EXPECT_EQ(task(store, "done").finished_at, "2026-12-21T08:00:00+00:00");
}

TEST_F(StoreTest, EditAwaitingUploadKeepsTotalLinesAndStaysUnsynced) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    const ordered_json lines = ordered_json::array({{{"product_name", "新品"}, {"amount", "88.00"}}});
    // The lines are passed as a JSON array under the column's name. Total and lines are editable
    // and are applied, while the status in the same call is skipped without refusing the rest.
    store.update_task_fields("t1", {{"total_amount", "88.00"}, {"items_json", lines}, {"status", "success"}},
                             true);
    // The same cloud copy again, still with the total 100.00 and the old line. It must not undo
    // the edit or make the task look uploaded.
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    const TaskRecord t = task(store, "t1");
    EXPECT_EQ(t.total_amount, "88.00");
    EXPECT_EQ(t.items.dump(), lines.dump());
    EXPECT_EQ(t.status, "pending");  // status is not an editable field
    EXPECT_EQ(t.sync_status, "pending_edit_sync");
    EXPECT_EQ(ids(store.list_unsynced_tasks()), (std::vector<std::string>{"t1"}));
}

TEST_F(StoreTest, UpdateTaskFieldsWithoutAllowedFieldsDoesNothing) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    const TaskRecord before = task(store, "t1");
    // Neither field may be edited, so nothing is left to write. The `true` must then not mark an
    // upload, and updated_at must keep the fixed time from the cloud copy, which a fresh clock
    // reading would replace.
    store.update_task_fields("t1", {{"status", "success"}, {"task_id", "x"}}, true);
    const TaskRecord after = task(store, "t1");
    EXPECT_EQ(after.sync_status, before.sync_status);
    EXPECT_EQ(after.updated_at, before.updated_at);
}

TEST_F(StoreTest, CloudTerminalCopyWithoutNumberKeepsTheIssuedInvoice) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    store.mark_task_success("t1", "INV-9", "/pdf/9.pdf");
    // The finished copy settles the sync status but brings neither number nor path. Values the
    // cloud leaves out must not blank the ones stored here.
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1", "success")));
    const TaskRecord t = task(store, "t1");
    EXPECT_EQ(t.sync_status, "synced");
    EXPECT_EQ(t.invoice_number, "INV-9");
    EXPECT_EQ(t.local_pdf_path, "/pdf/9.pdf");

    // The counterpart: a number and an archive path that the cloud does send replace the local
    // ones.
    auto with_values = cloud_task("t1", "success");
    with_values["invoice_number"] = "INV-10";
    const std::string archived = (store.data_dir() / "fapiao_pdf" / "2026-12-20" / "10.pdf").string();
    with_values["local_pdf_path"] = archived;
    store.upsert_invoice_task(records::cloud_task_from_json(with_values));
    EXPECT_EQ(task(store, "t1").invoice_number, "INV-10");
    EXPECT_EQ(task(store, "t1").local_pdf_path, archived);
}

// A path the cloud sends is only a path here when it names a PDF of this archive: the history's
// resend would otherwise mail whatever file it points at.
TEST_F(StoreTest, CloudPdfPathsOutsideTheArchiveAreNotTaken) {
    const auto data = store.data_dir();
    std::filesystem::create_directories(data / "fapiao_pdf" / "2026-12-20");
    // A file that exists outside the archive, so its refusal cannot rest on the file being absent.
    std::ofstream(data / "SECRET.txt") << "token";
#ifndef _WIN32  // symbolic links need a privilege on Windows
    // Folder and extension of the link look right, and its target lies outside the archive.
    // Comparing the text of the path is therefore not enough; the link has to be resolved.
    std::filesystem::create_symlink(data / "SECRET.txt", data / "fapiao_pdf" / "2026-12-20" / "link.pdf");
#endif
    const std::string own = (data / "fapiao_pdf" / "2026-12-20" / "9.pdf").string();
    // Among these are an ending other than .pdf, the same layout under another root, and a
    // relative path. The two paths with ".." begin inside the archive but leave it:
    // fapiao_pdf/2026-12-20/../../x.pdf is x.pdf in the data folder.
    const std::vector<std::string> refused = {
        (data / "SECRET.txt").string(),
        "/etc/passwd",
        (data / "fapiao_pdf" / ".." / "SECRET.txt").string(),
        (data / "fapiao_pdf" / "2026-12-20" / ".." / ".." / "x.pdf").string(),
        (data / "fapiao_pdf" / "2026-12-20" / "notes.txt").string(),
#ifndef _WIN32
        (data / "fapiao_pdf" / "2026-12-20" / "link.pdf").string(),
#endif
        "/other/machine/fapiao_pdf/2026-12-20/9.pdf",
        "fapiao_pdf/2026-12-20/9.pdf",
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        // The cloud may name the path under either key, so both are tried. The ids repeat from one
        // path to the next, which also tests a refused path against a row that already exists.
        for (const char* key : {"local_path", "local_pdf_path"}) {
            auto fresh = cloud_task("new-" + std::string(key), "success");
            fresh[key] = path;
            store.upsert_invoice_task(records::cloud_task_from_json(fresh));
            EXPECT_EQ(task(store, "new-" + std::string(key)).local_pdf_path, "") << key;
        }
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("mine")));
        // Sets the machine's own path again for this round. A refused path must count as not sent:
        // it may neither replace this path nor blank it.
        store.mark_task_success("mine", "INV-9", own);
        auto copy = cloud_task("mine", "success");
        copy["local_path"] = path;
        store.upsert_invoice_task(records::cloud_task_from_json(copy));
        EXPECT_EQ(task(store, "mine").local_pdf_path, own) << "the machine's own path stays";
    }
}

TEST_F(StoreTest, TaskEvents) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("wait")));
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("done")));
    store.mark_task_success("done", "INV-D", "/d.pdf");
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("edit")));
    store.update_task_fields("edit", {{"note", "x"}}, true);

    struct Case {
        ordered_json event;
        bool applied;
    };
    // The first five name no stored task or no known status and are turned down without an
    // exception. The next two are well formed, but would undo a success the cloud has not heard of
    // and touch an edit awaiting upload. The last one has its id trimmed and moves "wait" from
    // pending to locked.
    const std::vector<Case> cases = {
        {{{"task_id", "unknown"}, {"status", "success"}}, false},
        {{{"task_id", ""}, {"status", "success"}}, false},
        {{{"task_id", "wait"}, {"status", "archived"}}, false},
        {{{"task_id", "wait"}, {"status", nullptr}}, false},
        {{{"status", "success"}}, false},
        {{{"task_id", "done"}, {"status", "pending"}}, false},
        {{{"task_id", "edit"}, {"status", "locked"}}, false},
        {{{"task_id", " wait "}, {"status", "locked"}, {"updated_at", "2026-07-11T00:00:00+08:00"}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.apply_task_event(records::task_event_from_json(c.event)), c.applied)
            << c.event.dump();
    // Reads the rows after the whole table: the applied event brought its own time, and the
    // refused one left "done" a success that still has to be reported.
    EXPECT_EQ(task(store, "wait").status, "locked");
    EXPECT_EQ(task(store, "wait").updated_at, "2026-07-11T00:00:00+08:00");
    EXPECT_EQ(task(store, "done").status, "success");
    EXPECT_EQ(task(store, "done").sync_status, "pending_sync");

    // The same task goes on from locked to success. ASSERT is used because the checks that follow
    // mean nothing if the event was not applied.
    ASSERT_TRUE(
        store.apply_task_event(records::task_event_from_json({{"task_id", "wait"},
                                                              {"status", "success"},
                                                              {"invoice_number", "INV-W"},
                                                              {"finished_at", "2026-07-11T01:00:00+08:00"},
                                                              {"failure_reason", std::string(1200, 'r')}})));
    const TaskRecord w = task(store, "wait");
    EXPECT_EQ(w.status, "success");
    EXPECT_EQ(w.sync_status, "synced");
    EXPECT_EQ(w.invoice_number, "INV-W");
    EXPECT_EQ(w.finished_at, "2026-07-11T01:00:00+08:00");
    EXPECT_TRUE(w.failure_reason.empty());  // an issued invoice carries no reason
    // An event carries no buyer, so the stored one must survive it.
    EXPECT_EQ(w.buyer_name, "买方wait");
    // "wait" and "done" are finished by now. "edit" is still pending, and an edit awaiting upload
    // does not keep a task from the runner.
    EXPECT_TRUE(store.list_pending_tasks().size() == 1 && store.list_pending_tasks()[0].task_id == "edit");

    // A terminal event without a number keeps the stored one; it also settles a pending edit.
    EXPECT_TRUE(
        store.apply_task_event(records::task_event_from_json({{"task_id", "done"}, {"status", "success"}})));
    EXPECT_EQ(task(store, "done").invoice_number, "INV-D");
    EXPECT_TRUE(store.apply_task_event(
        records::task_event_from_json({{"task_id", "edit"}, {"status", "cancelled"}})));
    // A terminal status gets through where "locked" was refused, and nothing is left to upload.
    EXPECT_EQ(task(store, "edit").sync_status, "synced");
}

TEST_F(StoreTest, RunnerTransitions) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    store.mark_task_running("t1");
    EXPECT_EQ(task(store, "t1").status, "running");
    // Going back to pending keeps the reason of the failed attempt, and the sync status stays
    // local because there is no result to report.
    store.mark_task_retry_pending("t1", "form not completed");
    TaskRecord t = task(store, "t1");
    EXPECT_EQ(t.status, "pending");
    EXPECT_EQ(t.sync_status, "local");
    EXPECT_EQ(t.failure_reason, "form not completed");
    EXPECT_EQ(ids(store.list_pending_tasks()), (std::vector<std::string>{"t1"}));

    store.mark_task_success("t1", "INV-1", "/pdf/1.pdf");
    t = task(store, "t1");
    EXPECT_EQ(t.status, "success");
    EXPECT_EQ(t.sync_status, "pending_sync");
    EXPECT_EQ(t.failure_reason, "");
    EXPECT_EQ(t.local_pdf_path, "/pdf/1.pdf");
    // Both times show microseconds, so they are equal when one reading of the clock serves both.
    EXPECT_EQ(t.finished_at, t.updated_at);
    EXPECT_FALSE(t.finished_at.empty());

    // The text is cut at 1000 characters. Each x is one byte, so the size is 1000 too, and the
    // three-byte character at the end is gone.
    store.mark_task_retry_pending("t1", std::string(3000, 'x') + "尾");
    EXPECT_EQ(task(store, "t1").failure_reason.size(), 1000u);
    // Marking an id that is not stored changes no row and must not create one.
    store.mark_task_running("unknown");
    EXPECT_FALSE(store.get_task("unknown"));
}

TEST_F(StoreTest, ManualStatusChange) {
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("t1")));
    // A success set by hand is treated like one from the runner: it gets a finish time and has to
    // be reported.
    store.update_task_status("t1", "success");
    TaskRecord t = task(store, "t1");
    EXPECT_EQ(t.status, "success");
    EXPECT_EQ(t.sync_status, "pending_sync");
    EXPECT_FALSE(t.finished_at.empty());
    store.mark_task_sync_failed("t1", "上报失败");
    // Going back to pending removes the finish time but leaves the sync status as the failed
    // report set it, so sync_failed stands beside pending.
    store.update_task_status("t1", "pending");
    t = task(store, "t1");
    EXPECT_EQ(t.status, "pending");
    EXPECT_EQ(t.finished_at, "");
    EXPECT_EQ(t.sync_status, "sync_failed");
    // "failed" is a status the store holds elsewhere, yet it cannot be set by hand. FAIL reports a
    // call that returns without throwing.
    try {
        store.update_task_status("t1", "failed");
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "不支持的状态: failed");
    }
}

TEST_F(StoreTest, UploadBookkeeping) {
    // Twelve results wait for their report, two more than the ten that one read returns. The
    // longest waiting comes first, so u0 leads.
    for (int i = 0; i < 12; ++i) {
        const std::string id = "u" + std::to_string(i);
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task(id)));
        store.mark_task_success(id, "INV", "/p.pdf");
    }
    store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("plain")));
    auto unsynced = store.list_unsynced_tasks();
    ASSERT_EQ(unsynced.size(), 10u);
    EXPECT_EQ(unsynced.front().task_id, "u0");

    // An upload error is cut to 1000 characters, like the reason of a retry.
    store.mark_task_sync_failed("u0", std::string(1100, 'e'));
    EXPECT_EQ(task(store, "u0").sync_status, "sync_failed");
    EXPECT_EQ(task(store, "u0").failure_reason.size(), 1000u);
    store.mark_task_synced("u1");
    EXPECT_EQ(task(store, "u1").sync_status, "synced");
    // u1 is synced and drops out. Eleven are left with u0 now the latest, so a read of ten gives
    // u2 to u11, and the failed upload does not hold up the others. "plain" has nothing to report
    // and stays out.
    unsynced = store.list_unsynced_tasks();
    EXPECT_EQ(unsynced.front().task_id, "u2");  // u0's failure made it the most recently updated
    for (const auto& t : unsynced) EXPECT_NE(t.task_id, "plain");
}

TEST_F(StoreTest, ListsBySubjectAndOrder) {
    // Creation and update times run against each other: "early" was created first but updated
    // last. Sorting by updated_at would swap both lists below. The full list shows the newest task
    // first, the pending list the oldest.
    auto first = cloud_task("early", "", "a");
    first["created_at"] = "2026-07-10T10:00:00+08:00";
    first["updated_at"] = "2026-07-20T10:00:00+08:00";
    auto second = cloud_task("late", "", "b");
    second["created_at"] = "2026-07-15T10:00:00+08:00";
    second["updated_at"] = "2026-07-16T10:00:00+08:00";
    store.upsert_invoice_tasks(records::cloud_tasks_from_json(ordered_json::array({first, second})));
    EXPECT_EQ(ids(store.list_all_tasks()), (std::vector<std::string>{"late", "early"}));
    EXPECT_EQ(ids(store.list_pending_tasks()), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(ids(store.list_pending_tasks("a")), (std::vector<std::string>{"early"}));
    EXPECT_EQ(ids(store.list_all_tasks("b")), (std::vector<std::string>{"late"}));
    EXPECT_TRUE(store.list_all_tasks("unknown").empty());
}

// Eight tasks: five finished and two waiting in subject a, one failed in subject b. The history
// therefore holds 5 for a, 1 for b and 6 together; a count that forgot the status filter would
// give 7 for a.
class HistoryTest : public StoreTest {
  protected:
    void SetUp() override {
        // Five finished tasks of subject a, finished 11:00 to 11:04 but created in the opposite order.
        for (int i = 0; i < 5; ++i) {
            auto form = cloud_task("h" + std::to_string(i), "success", "a");
            form["buyer_name"] = "Acme 公司";
            form["buyer_email"] = "Buyer" + std::to_string(i) + "@Example.com";
            // h3 alone has a number with B, so a search for INV-B finds one task while INV-A finds
            // the other four.
            form["invoice_number"] = i == 3 ? "INV-B" : "INV-A" + std::to_string(i);
            form["created_at"] = "2026-07-10T0" + std::to_string(9 - i) + ":00:00+08:00";
            // With i = 0 the task is created at 09:00 and finished at 11:00, with i = 4 created at
            // 05:00 and finished at 11:04. Sorting by creation would turn the expected pages
            // round.
            form["finished_at"] = "2026-07-10T11:0" + std::to_string(i) + ":00+08:00";
            store.upsert_invoice_task(records::cloud_task_from_json(form));
        }
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("waiting", "pending", "a")));
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("locked", "locked", "a")));
        auto other = cloud_task("other", "failed", "b");
        other["buyer_name"] = "Acme 公司";
        store.upsert_invoice_task(records::cloud_task_from_json(other));
    }
};

TEST_F(HistoryTest, CountsAndPagesByFinishTime) {
    EXPECT_EQ(store.count_history_tasks("a", "buyer_name", "acme"), 5);
    // By finish time the order is h4 h3, h2 h1, h0, so the second page of two holds h2 and h1. The
    // keyword matches "Acme" although its case differs.
    EXPECT_EQ(ids(store.list_history_tasks_page("a", "buyer_name", "ACME", 2, 2)),
              (std::vector<std::string>{"h2", "h1"}));
    EXPECT_EQ(ids(store.list_history_tasks_page("a", "buyer_name", "", 1, 20)),
              (std::vector<std::string>{"h4", "h3", "h2", "h1", "h0"}));
    EXPECT_EQ(store.count_history_tasks(), 6);  // both subjects, waiting tasks never
    EXPECT_EQ(store.count_history_tasks("b"), 1);
}

TEST_F(HistoryTest, SearchColumnsAndKeywords) {
    struct Case {
        std::string field, keyword;
        std::int64_t count;
    };
    // Letters match in either case, and blanks are trimmed at the ends but kept inside, so two
    // blanks between the words find nothing. A field outside the search columns is replaced by
    // buyer_name and does not reach the query, and a quote in the keyword is ordinary text to look
    // for.
    const std::vector<Case> cases = {
        {"invoice_number", "INV-B", 1},
        {"invoice_number", "inv-b", 1},
        {"buyer_email", "buyer3@", 1},
        {"buyer_tax_id", "91Xh", 5},
        {"buyer_name", "公司", 5},
        {"buyer_name", "ACME 公司", 5},
        {"buyer_name", "acme  公司", 0},
        {"buyer_name", "  ", 5},          // blanks only: no keyword
        {"buyer_name", "公司\u3000", 5},  // an input method's full-width space is a blank
        {"buyer_name", "\u3000\u00a0公司 ", 5},
        {"buyer_name", "\u3000", 5},
        {"status", "acme", 5},  // not searchable: falls back to buyer_name
        {"buyer_name; DROP TABLE invoice_tasks", "acme", 5},
        {"buyer_name", "x' OR '1'='1", 0},
        {"invoice_number", "INV_B", 1},  // "_" is a wildcard, as the operator's LIKE has always been
        {"invoice_number", "%", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.count_history_tasks("a", c.field, c.keyword), c.count)
            << c.field << " / " << c.keyword;
        // The list must hold as many tasks as the count says, because pages are worked out from
        // that number. The largest count here is 5, which fits on one page of the default size.
        EXPECT_EQ(static_cast<std::int64_t>(store.list_history_tasks_page("a", c.field, c.keyword).size()),
                  c.count);
    }
    // The table still holds its eight rows after the field name that carries a SQL statement.
    EXPECT_EQ(store.list_all_tasks().size(), 8u);
}

TEST_F(HistoryTest, PageArgumentsAreClamped) {
    struct Case {
        int page, size;
        std::vector<std::string> expected;
    };
    // A page below 1 is read as the first. Page 3 of size 2 skips four tasks and shows h0, and
    // page 4 is past the end and empty. A size of 0 does not give an empty page; both it and 1000
    // show the five tasks.
    const std::vector<Case> cases = {
        {0, 2, {"h4", "h3"}},
        {-3, 1, {"h4"}},
        {3, 2, {"h0"}},
        {4, 2, {}},
        {1, 1000, {"h4", "h3", "h2", "h1", "h0"}},
        {1, 0, {"h4", "h3", "h2", "h1", "h0"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(store.list_history_tasks_page("a", "buyer_name", "", c.page, c.size)), c.expected)
            << c.page << "/" << c.size;
}

// Totals are kept between pages; each kind of change to the tasks must show in the next total,
// also a change made through another store object on the same file.
TEST_F(HistoryTest, KeptTotalsFollowEveryChange) {
    // Opened on the same file, so its writes reach `store` through the database alone.
    ClientStore other_store(db_path);
    struct Case {
        const char* what;
        std::function<void()> change;
        // The expected number for "acme" in subject a. The cases add up, 5, 6, 7, 6, 7, so their
        // order must stay.
        std::int64_t acme_in_a;
    };
    const Case cases[] = {
        {"a finished task arrives",
         [&] {
             auto form = cloud_task("h5", "success", "a");
             form["buyer_name"] = "ACME 分公司";
             store.upsert_invoice_task(records::cloud_task_from_json(form));
         },
         6},
        {"an event finishes a waiting task",
         [&] {
             // The task is still waiting when it gets its new name, so that step leaves the total
             // alone; the event then brings it into the history.
             store.update_task_fields("waiting", {{"buyer_name", "acme 门店"}});
             store.apply_task_event(
                 records::task_event_from_json({{"task_id", "waiting"}, {"status", "success"}}));
         },
         7},
        {"a local edit renames a buyer",
         [&] {
             // The task stays in the history but no longer matches the keyword, so a total must
             // follow the searched text and not just the status.
             store.update_task_fields("h0", {{"buyer_name", "星桥"}});
         },
         6},
        {"another store object finishes a task",
         [&] {
             // Both steps run through the second object. A total kept in `store` would stay at 6
             // if it followed its own writes alone.
             other_store.update_task_fields("locked", {{"buyer_name", "Acme 仓库"}});
             other_store.apply_task_event(
                 records::task_event_from_json({{"task_id", "locked"}, {"status", "failed"}}));
         },
         7},
    };
    // Asking once before the first change gives the store a total to keep; otherwise the first
    // case would have nothing that could go stale.
    EXPECT_EQ(store.count_history_tasks("a", "buyer_name", "acme"), 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(store.count_history_tasks("a", "buyer_name", "acme"), c.acme_in_a);
        EXPECT_EQ(store.count_history_tasks("a", "buyer_name", "acme"), c.acme_in_a);  // the kept total
    }
}

// `field` becomes part of the SQL text in counted_history, so it has to be the name of a column;
// `keyword` is bound as a value.
struct Search {
    std::string field, keyword;
};
// Without a keyword, a keyword for each search column, and one with the operator's own wildcard.
const Search SEARCHES[] = {{"buyer_name", ""},          {"buyer_name", "acme"},
                           {"buyer_name", "公司"},      {"buyer_email", "EXAMPLE"},
                           {"invoice_number", "inv-a"}, {"invoice_number", "INV_"}};

// The reference number: it counts the rows of invoice_tasks on a connection of its own and uses no
// kept total. An empty subject or keyword switches its condition off. The keyword's "_" and "%"
// are left as wildcards, to match what the store's search does.
std::int64_t counted_history(const std::filesystem::path& db_path, const std::string& subject,
                             const Search& s) {
    SQLite::Database db(db_path.string());
    SQLite::Statement st(db,
                         "SELECT COUNT(*) FROM invoice_tasks WHERE status NOT IN ('pending', 'locked', "
                         "'running') AND (? = '' OR invoice_subject_id = ?) AND (? = '' OR " +
                             s.field + " LIKE '%' || ? || '%')");
    // Each plain "?" is a parameter of its own, so subject and keyword are bound twice.
    st.bind(1, subject);
    st.bind(2, subject);
    st.bind(3, s.keyword);
    st.bind(4, s.keyword);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// Compares four subjects with six searches, 24 totals in one call. The empty subject stands for
// all of them, and "c" has no tasks until a later case adds some, so a total of zero is covered
// too.
void expect_totals_counted(const ClientStore& store, const std::filesystem::path& db_path) {
    for (const std::string subject : {"", "a", "b", "c"})
        for (const auto& s : SEARCHES)
            EXPECT_EQ(store.count_history_tasks(subject, s.field, s.keyword),
                      counted_history(db_path, subject, s))
                << "subject " << subject << ", " << s.field << " / " << s.keyword;
}

// Without a keyword the total is the one the database keeps per subject; with one, a kept total brought
// up to date from the logged changes. Both must stay equal to a count of the history through every
// kind of change, written by the store or by plain SQL, also more changes than the log keeps.
TEST_F(HistoryTest, KeptTotalsEqualACountAfterEveryChange) {
    // Writes past the store object, so a total can follow such a change only through what the
    // database itself records.
    auto sql = [&](const std::string& statement) {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        db.exec(statement);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        // The totals without a keyword after the change, for subject a and for all subjects. They
        // build on the cases before, starting from 5 and 6.
        std::int64_t in_a, all;
    };
    // The total is kept per subject, so the cases move tasks over both borders: between waiting
    // and finished, and from one subject to another. A task that changes its subject lowers one
    // total and raises another, while the sum stays, as with h1: 7 and 9 become 6 and 9.
    const Case cases[] = {
        {"a waiting task arrives",
         [&] { store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("new", "pending", "a"))); },
         5, 6},
        {"a finished task arrives",
         [&] {
             store.upsert_invoice_task(records::cloud_task_from_json(cloud_task("done", "success", "a")));
         },
         6, 7},
        {"a batch with a finished task of a new subject",
         [&] {
             // Two tasks arrive, but c2 is running, so the overall total grows by one.
             store.upsert_invoice_tasks(records::cloud_tasks_from_json(
                 ordered_json::array({cloud_task("c1", "failed", "c"), cloud_task("c2", "running", "c")})));
         },
         6, 8},
        {"the runner takes and finishes a task",
         [&] {
             store.mark_task_running("new");
             store.mark_task_success("new", "INV-N", "", false);
         },
         7, 9},
        {"an event finishes a locked task",
         [&] {
             store.apply_task_event(
                 records::task_event_from_json({{"task_id", "locked"}, {"status", "failed"}}));
         },
         8, 10},
        {"a finished task goes back to waiting",
         [&] { sql("UPDATE invoice_tasks SET status = 'pending' WHERE task_id = 'h0'"); }, 7, 9},
        {"a finished task moves to another subject",
         [&] { sql("UPDATE invoice_tasks SET invoice_subject_id = 'b' WHERE task_id = 'h1'"); }, 6, 9},
        {"status and subject change at once",
         [&] {
             // c2 was running in subject c and enters the history under a in the same statement.
             // Nothing may be taken off c, where it was not counted.
             sql("UPDATE invoice_tasks SET status = 'cancelled', invoice_subject_id = 'a' WHERE task_id = "
                 "'c2'");
         },
         7, 10},
        {"a finished task loses its subject",
         [&] { sql("UPDATE invoice_tasks SET invoice_subject_id = NULL WHERE task_id = 'h2'"); }, 6, 10},
        {"finished and waiting tasks are deleted",
         [&] { sql("DELETE FROM invoice_tasks WHERE task_id IN ('h3', 'h0', 'h2')"); }, 5, 8},
        {"a change outside status and subject",
         [&] {
             // A note is neither searched nor part of a total, so the numbers must stand.
             store.update_task_fields("h4", {{"note", "已核对"}});
         },
         5, 8},
        {"searched columns change by plain SQL",
         [&] {
             // The totals without a keyword stay, while the searches move: "other" still matches
             // "acme" but loses "公司" and gains "EXAMPLE", and h4 no longer matches "inv-a".
             sql("UPDATE invoice_tasks SET buyer_name = 'ACME 总店', buyer_email = 'shop@example.com' WHERE "
                 "task_id = 'other'; UPDATE invoice_tasks SET invoice_number = 'X-9' WHERE task_id = 'h4'");
         },
         5, 8},
        {"a local edit renames a finished buyer",
         [&] {
             // The name taken from the cloud had neither "acme" nor "公司"; the new one matches both
             // searches.
             store.update_task_fields("done", {{"buyer_name", "Acme 分公司"}});
         },
         5, 8},
        {"more finished tasks arrive at once than the log keeps",
         [&] {
             // One statement adds 5000 finished tasks to subject a: 5 + 5000 = 5005 and 8 + 5000 =
             // 5008. Their names and numbers match several searches, so a kept keyword total has
             // to come out right although the log no longer holds all the changes since it was
             // taken.
             sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                 "INSERT INTO invoice_tasks(task_id, buyer_name, buyer_tax_id, total_amount, status, "
                 "invoice_subject_id, invoice_number, created_at, updated_at) SELECT 'bulk' || i, 'Acme ' || "
                 "i, "
                 "'', '1.00', 'success', 'a', 'INV-A' || i, '2026', '2026' FROM n");
         },
         5005, 5008},
        {"and are deleted", [&] { sql("DELETE FROM invoice_tasks WHERE task_id LIKE 'bulk%'"); }, 5, 8},
    };
    // Runs before the first change, so that the totals of the searches exist when the cases begin
    // to alter the tasks.
    expect_totals_counted(store, db_path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(store.count_history_tasks("a"), c.in_a);
        EXPECT_EQ(store.count_history_tasks(), c.all);
        expect_totals_counted(store, db_path);
    }
    SQLite::Database db(db_path.string());
    // The last two cases alone changed 10000 rows; the log must have been cut back and not left to
    // grow.
    EXPECT_LE(db.execAndGet("SELECT COUNT(*) FROM history_task_changes").getInt(), HISTORY_CHANGES_KEPT);
}

// A file written before the totals were kept: the next open fills them from the tasks it holds and
// starts the change log.
TEST_F(HistoryTest, AnOlderFileGetsItsTotalsAtOpen) {
    {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        // The triggers go as well as the tables. They act on changes to invoice_tasks, so left in
        // place without their tables they would make the UPDATE below fail.
        db.exec(
            "DROP TRIGGER history_count_inserted; DROP TRIGGER history_count_updated; "
            "DROP TRIGGER history_count_deleted; DROP TABLE history_task_counts; "
            "DROP TRIGGER history_change_inserted; DROP TRIGGER history_change_updated; "
            "DROP TRIGGER history_change_deleted; DROP TABLE history_task_changes;");
        // A finished task without a subject: it leaves the total of a, 5 - 1 = 4, but still counts
        // among the 6 of all subjects, so filling the totals has to cope with NULL.
        db.exec("UPDATE invoice_tasks SET invoice_subject_id = NULL WHERE task_id = 'h0'");
    }
    ClientStore reopened(db_path);
    EXPECT_EQ(reopened.count_history_tasks("a"), 4);
    EXPECT_EQ(reopened.count_history_tasks(), 6);
    expect_totals_counted(reopened, db_path);
    // A change after the reopening: b goes from 1 to 2, which shows that the totals are kept up
    // again and not just filled once.
    reopened.upsert_invoice_task(records::cloud_task_from_json(cloud_task("after", "success", "b")));
    EXPECT_EQ(reopened.count_history_tasks("b"), 2);
    expect_totals_counted(reopened, db_path);
}

TEST_F(HistoryTest, FinishTimeFallsBackToUpdatedThenCreated) {
    // This task is sent without a finish time. Its update at 12:00 is later than h4's finish at
    // 11:04 and puts it first, while its creation on 1 July would put it last.
    auto late = cloud_task("nofinish", "cancelled", "a");
    late["updated_at"] = "2026-07-10T12:00:00+08:00";
    late["created_at"] = "2026-07-01T00:00:00+08:00";
    store.upsert_invoice_task(records::cloud_task_from_json(late));
    EXPECT_EQ(store.list_history_tasks_page("a", "buyer_name", "", 1, 1)[0].task_id, "nofinish");
}

TEST_F(StoreTest, AFinishedTaskCarriesNoErrorOfAnEarlierUpload) {
    // `finish` leads the task to synced by its own way, and `reason` is the failure text that may
    // remain.
    struct Case {
        std::string name;
        std::function<void(const std::string& id)> finish;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"success reported after a failed report",
         [this](const std::string& id) {
             store.mark_task_success(id, "INV-1", "/pdf/1.pdf");
             // A failed report writes its error into failure_reason, the field that also holds why
             // a task failed. Once the report goes through, the error must be cleared.
             store.mark_task_sync_failed(id, "HTTP Error 502: Bad Gateway");
             store.mark_task_synced(id);
         },
         ""},
        {"success adopted from the cloud",
         [this](const std::string& id) {
             store.mark_task_sync_failed(id, "HTTP Error 502: Bad Gateway");
             auto form = cloud_task(id, "success");
             // The cloud sends the old upload error back as the task's reason. The task is a
             // success, so the text is dropped whichever side it comes from.
             form["failure_reason"] = "HTTP Error 502: Bad Gateway";
             store.upsert_invoice_task(records::cloud_task_from_json(form));
         },
         ""},
        {"edit uploaded after a failed upload",
         [this](const std::string& id) {
             store.update_task_fields(id, {{"note", "改"}}, true);
             // The error of an edit upload takes the same field and must go in the same way once
             // the edit has arrived.
             store.mark_task_edit_sync_failed(id, "服务器未响应,请稍后重试");
             store.mark_task_synced(id);
         },
         ""},
        {"a failure keeps its own reason when reported",
         [this](const std::string& id) {
             // Writes the failed state by SQL. This reason tells why the task failed, not why a
             // report did, so mark_task_synced has to leave it.
             SQLite::Database db = store.connect();
             db.exec(
                 "UPDATE invoice_tasks SET status = 'failed', sync_status = 'pending_sync', "
                 "failure_reason = '页面元素未找到' WHERE task_id = '" +
                 id + "'");
             store.mark_task_synced(id);
         },
         "页面元素未找到"},
    };
    for (const auto& c : cases) {
        // The vector keeps its cases side by side, so the distance from the first one is the
        // index, giving t0 to t3.
        const std::string id = "t" + std::to_string(&c - cases.data());
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task(id)));
        c.finish(id);
        EXPECT_EQ(task(store, id).failure_reason, c.reason) << c.name;
        EXPECT_EQ(task(store, id).sync_status, "synced") << c.name;
    }
}

}  // namespace
}  // namespace vantora::store
