// The review list's reads come from an index in list order and a revision kept by a trigger: the
// order SQLite returns must be the model's own order, in new stores and in stores of older clients,
// and the revision must move with the record and only with it.
#include "records/invoice_request.h"
#include "store/client_store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vantora::store {
namespace {

using testing::StoreTest;
using testing::TempDir;

// A null created_at leaves the key out; any other value goes in as given, so a test can store a
// number or an object where a time belongs.
ordered_json request(const std::string& id, const ordered_json& created_at,
                     const std::string& total = "10.00", const std::string& subject = "a") {
    ordered_json r = {{"id", id}, {"total_amount", total}, {"invoice_subject", {{"id", subject}}}};
    if (!created_at.is_null()) r["created_at"] = created_at;
    return r;
}

void upsert(const ClientStore& store, const ordered_json& list) {
    store.upsert_pending_requests(records::invoice_requests_from_json(list));
}

std::vector<std::string> ids(const std::vector<RequestListRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// value() gives "" for a record without an id, which lets the damaged record be compared with the
// others; at() would throw on it.
std::vector<std::string> ids(const std::vector<ordered_json>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.value("id", ""));
    return out;
}

TEST_F(StoreTest, TheListComesInTheModelsOrderWhateverTheCreationTimeHolds) {
    upsert(store, ordered_json::array({
                      request("same-1", "2026-03-01T10:00:00+08:00"),
                      request("same-2", "2026-03-01T10:00:00+08:00"),  // a tie: the id decides
                      request("number", 20260302),                     // compared as its text
                      request("empty", ""),                            // the local time stands in
                      request("object", {{"at", 1}}, "10.00", "b"),    // so here
                      request("wide", "２０２６-03-01"),               // bytes above every digit
                      request("settled", "2030-01-01"),
                  }));
    // Its date in 2030 would list it above the other times that begin with a digit, so its absence
    // below shows that a synced request leaves the list.
    store.mark_request_synced("settled");
    // Written with plain SQL because the payload is not JSON and could not pass through upsert's
    // parsed records.
    store.connect().exec(
        "INSERT INTO invoice_requests(id, invoice_subject_id, payload_json, status, seen_at, updated_at) "
        "VALUES('damaged', 'a', '{not json', 'submitted', 'x', '2000-01-01')");

    const std::vector<RequestListRow> rows = store.list_request_rows();
    // Times compare as text, latest first. "20260302" beats "2026-03-01T10:00:00+08:00" because
    // after "2026" the '0' is a higher byte than '-'. The damaged row comes last by its updated_at
    // of 2000; its seen_at, 'x', would have put it above every digit.
    EXPECT_EQ(ids(rows),
              (std::vector<std::string>{"wide", "object", "empty", "number", "same-2", "same-1", "damaged"}));
    // Ties the order SQLite returned to the comparison used in C++; if either changes alone, this
    // fails.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), listed_before));
    std::vector<std::string> records = ids(rows);
    records.back() = "";  // the damaged record reads as an empty one
    EXPECT_EQ(ids(store.list_requests()), records);
    // The damaged row is found under subject a through its invoice_subject_id column, since its
    // payload cannot be read for a subject.
    EXPECT_EQ(ids(store.list_request_rows("a")),
              (std::vector<std::string>{"wide", "empty", "number", "same-2", "same-1", "damaged"}));
    EXPECT_EQ(ids(store.list_requests("b")), (std::vector<std::string>{"object"}));
    // An arrival is read by id and must carry the same keys as the list.
    const std::vector<RequestListRow> one = store.get_request_rows({"number"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].sort_time, "20260302");
    // rows[3] is "number" in the order checked above.
    EXPECT_EQ(one[0].payload_revision, rows[3].payload_revision);
}

TEST(RequestListSchema, AStoreOfAnOlderClientGainsTheListKeysAndListsInOrder) {
    TempDir dir;
    const auto path = dir.path() / "client.db";
    {
        // The block closes this connection before ClientStore opens the same file.
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // This table has no column for a sort time or a revision, so opening the store has to
        // supply both for rows that already exist.
        db.exec(
            "CREATE TABLE invoice_requests (id TEXT PRIMARY KEY, invoice_subject_id TEXT DEFAULT '', "
            "payload_json TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'submitted', seen_at TEXT NOT NULL, "
            "updated_at TEXT NOT NULL, hidden_by_refresh INTEGER NOT NULL DEFAULT 0)");
        db.exec(
            "INSERT INTO invoice_requests(id, payload_json, seen_at, updated_at) VALUES "
            "('old', '{\"created_at\": \"2025-01-01\"}', 'a', 'b'), "
            "('new', '{\"created_at\": \"2026-01-01\"}', 'a', 'b'), "
            "('undated', '{}', 'a', '2024-06-01')");
    }
    ClientStore store(path);
    // "undated" has no created_at and sorts by its updated_at, 2024-06-01. Its seen_at, 'a', would
    // have put it first.
    EXPECT_EQ(ids(store.list_request_rows()), (std::vector<std::string>{"new", "old", "undated"}));
    // Opening again finds everything in place.
    ClientStore again(path);
    const std::vector<RequestListRow> before = again.list_request_rows();

    // Written through the first store after the second opening, so what keeps the keys current
    // must have survived that opening.
    store.update_request_payload("undated", request("undated", "2027-01-01"));
    const std::vector<RequestListRow> after = store.list_request_rows();
    EXPECT_EQ(ids(after), (std::vector<std::string>{"undated", "new", "old"}));
    // The edit moves the record from last to first, so before[2] and after[0] are both "undated".
    EXPECT_NE(after[0].payload_revision, before[2].payload_revision);
}

// The steps build on each other: each is compared with the record as the step before left it, so
// moving or removing one changes what the later ones prove.
TEST_F(StoreTest, TheRevisionMovesWithTheStoredRecordOnly) {
    upsert(store, ordered_json::array({request("r", "2026-01-01")}));
    // Reads by id, so the record can still be followed after the download step has hidden it from
    // the list.
    const auto current = [&] {
        const auto rows = store.get_request_rows({"r"});
        return rows.empty() ? RequestListRow{} : rows[0];
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    const Step steps[] = {
        {"the cloud lists it again unchanged",
         [&] { upsert(store, ordered_json::array({request("r", "2026-01-01")})); }, false},
        {"the cloud lists it with a new total",
         [&] { upsert(store, ordered_json::array({request("r", "2026-01-01", "12.00")})); }, true},
        {"the merchant saves it unchanged",
         [&] { store.update_request_payload("r", request("r", "2026-01-01", "12.00")); }, false},
        {"the merchant edits it",
         [&] { store.update_request_payload("r", request("r", "2026-01-01", "13.00")); }, true},
        {"a full download hides it", [&] { store.mark_missing_pending_requests_synced({}, ""); }, false},
        {"it is listed again changed",
         [&] { upsert(store, ordered_json::array({request("r", "2026-01-01", "14.00")})); }, true},
        {"it is approved here", [&] { store.queue_approval("r", ordered_json::object()); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const RequestListRow before = current();
        step.change();
        // Compares both ways: a revision that moves without a change to the record fails just as
        // one that stays put after a change.
        EXPECT_EQ(current().payload_revision != before.payload_revision, step.moves);
    }
    // The approval changed the status while the revision stayed, so a reader cannot rely on the
    // revision to notice a new status.
    EXPECT_EQ(current().local_status, "approved_local");
}

}  // namespace
}  // namespace vantora::store
