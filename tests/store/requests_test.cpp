/*
 * Takes a client store through the life of an invoice request: received from the cloud, edited,
 * approved, sent, failed or refused, hidden and listed again. Two pieces of state have to agree
 * throughout, the request's local_status and its entry in the approval queue, so the tests change
 * one and read back both. A request must be upserted before it is approved; queue_approval then
 * returns the operation id that mark_failed and mark_synced take, while edits, retries, drops and
 * mark_request_synced go by request id. Small helpers build records and reduce results to ids or a
 * status, so that a whole order can be compared at once. Where the store's methods cannot show or
 * produce a state, a test uses SQL directly.
 */
#include "store/client_store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vantora::store {
namespace {

using testing::StoreTest;

// An empty created_at leaves the key out, so the record sorts by its local time. The buyer's name
// is the field the tests vary to see whose version of a record was kept.
ordered_json request(const std::string& id, const std::string& subject = "a",
                     const std::string& created_at = "", const std::string& buyer = "买方") {
    ordered_json r = {{"id", id},
                      {"buyer", {{"name", buyer}, {"tax_id", "91X"}, {"email", "b@x.cn"}, {"phone", ""}}},
                      {"items", ordered_json::array({{{"product_name", "服务费"}, {"amount", "10.00"}}})},
                      {"total_amount", "10.00"},
                      {"invoice_subject", {{"id", subject}, {"name", "销方" + subject}}}};
    if (!created_at.empty()) r["created_at"] = created_at;
    return r;
}

// Upserts `list` and names the records it reported as new.
std::vector<std::string> upsert_new_ids(const ClientStore& store, const ordered_json& list) {
    std::vector<std::string> out;
    // The store returns positions in the batch, not ids. Using them on the JSON list works because
    // the parsed batch has the same records in the same order.
    for (size_t at : store.upsert_pending_requests(records::invoice_requests_from_json(list)))
        out.push_back(list[at].at("id").get<std::string>());
    return out;
}

// Numeric ids are written out as their digits. A record without an id makes at() throw, so this
// helper does not suit lists that hold a damaged record.
std::vector<std::string> ids(const std::vector<ordered_json>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.at("id").is_string() ? r.at("id").get<std::string>() : r.at("id").dump());
    return out;
}

std::string status_of(const ClientStore& store, const std::string& id) {
    auto r = store.get_request(id);
    return r ? r->at("local_status").get<std::string>() : "<none>";
}

TEST_F(StoreTest, UpsertReportsNewRecordsAndRefreshesSubmittedOnes) {
    EXPECT_EQ(upsert_new_ids(store, ordered_json::array({request("req-1"), request("req-2")})),
              (std::vector<std::string>{"req-1", "req-2"}));

    // req-1 is already stored and still submitted, so it takes the new buyer without being
    // reported; req-3 alone counts as new.
    EXPECT_EQ(
        upsert_new_ids(store, ordered_json::array({request("req-1", "a", "", "新买方"), request("req-3")})),
        (std::vector<std::string>{"req-3"}));
    auto stored = store.get_request("req-1").value();
    EXPECT_EQ(stored["buyer"]["name"], "新买方");
    EXPECT_EQ(stored["local_status"], "submitted");
}

TEST_F(StoreTest, UpsertKeepsUnknownKeysOrderAndNumericIds) {
    // The id is a number and sits in second place, between keys the client does not know, so a
    // rebuilt or reordered payload would show.
    ordered_json r = {{"zeta", 1}, {"id", 77}, {"extra", {{"nested", true}}}, {"alpha", "中文"}};
    store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array({r})));
    auto stored = store.get_request("77").value();
    // get_request adds local_status to the record; it was not in the payload and has to go before
    // the comparison.
    stored.erase("local_status");
    // Comparing the text also catches a changed key order, or an id that came back as "77" instead
    // of 77.
    EXPECT_EQ(stored.dump(), r.dump());
}

TEST_F(StoreTest, UpsertBatchWithoutIdStoresNothing) {
    auto batch = records::invoice_requests_from_json(ordered_json::array({request("ok-1")}));
    // A default InvoiceRequest has no id. It comes after a good record, so finding ok-1 absent
    // below proves that the batch is stored whole or not at all.
    batch.push_back(records::InvoiceRequest{});
    EXPECT_THROW(store.upsert_pending_requests(batch), StoreError);
    EXPECT_FALSE(store.get_request("ok-1"));
}

// Once the merchant has approved or settled a request, the cloud's copy must not replace it, or
// the local edit would be lost and a finished request would reappear.
TEST_F(StoreTest, LocallyApprovedOrHiddenRequestsAreNotOverwrittenByTheCloud) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("req-1"), request("req-2")})));
    auto edited = request("req-1", "a", "", "本地修改");
    store.update_request_payload("req-1", edited);
    store.queue_approval("req-1", {{"buyer_name", "本地修改"}});
    store.mark_request_synced("req-2");

    // The cloud still sends the first buyer name for both. Neither is new, and neither may change.
    auto added = store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("req-1"), request("req-2")})));
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(store.get_request("req-1").value()["buyer"]["name"], "本地修改");
    EXPECT_EQ(status_of(store, "req-1"), "approved_local");
    EXPECT_EQ(status_of(store, "req-2"), "synced");
    EXPECT_EQ(ids(store.list_requests()), (std::vector<std::string>{"req-1"}));
}

TEST_F(StoreTest, ApprovingTwiceKeepsOneEntryAndItsOperationId) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("req-1")})));
    const std::string op1 = store.queue_approval("req-1", {{"total_amount", "10.00"}});
    store.mark_failed(op1, "网络错误");
    // The first entry is still open after its failure, so this approval replaces its content and
    // keeps op1; the id "other" is ignored.
    const std::string op2 =
        store.queue_approval("req-1", {{"total_amount", "12.00"}, {"local_operation_id", "other"}});
    EXPECT_EQ(op1, op2);
    EXPECT_EQ(status_of(store, "req-1"), "approved_local");

    auto queue = store.queued_approvals();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["total_amount"], "12.00");
    EXPECT_EQ(queue[0]["local_operation_id"], op1);
    EXPECT_EQ(queue[0]["request_id"], "req-1");
    // The one failure before the second approval still counts: approving again does not reset
    // attempts.
    EXPECT_EQ(queue[0]["attempts"], 1);

    // Marking the operation as sent does two things at once: it closes the queue entry and moves
    // the request to synced, which takes it off the list.
    store.mark_synced(op1);
    EXPECT_TRUE(store.queued_approvals().empty());
    EXPECT_TRUE(store.list_requests().empty());
    EXPECT_EQ(status_of(store, "req-1"), "synced");
}

TEST_F(StoreTest, QueueApprovalUsesGivenOperationIdUnlessTaken) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("req-1"), request("req-2")})));
    EXPECT_EQ(store.queue_approval("req-1", {{"local_operation_id", "op-given"}}), "op-given");
    // The entry is finished before the id is offered again, so the check for a taken id has to
    // cover closed entries, not just open ones.
    store.mark_synced("op-given");
    // The identifier names a send the cloud already has; reusing it would return that request's task.
    const std::string op = store.queue_approval("req-2", {{"local_operation_id", "op-given"}});
    EXPECT_NE(op, "op-given");
    EXPECT_EQ(op.size(), 36u);
}

// Gives the request ids in the order they would be sent; the limit cuts the list after sorting, as
// a short send batch would.
std::vector<std::string> queue_order(const ClientStore& store, int limit = 10) {
    std::vector<std::string> out;
    for (const auto& body : store.queued_approvals(limit))
        out.push_back(body["request_id"].get<std::string>());
    return out;
}

TEST_F(StoreTest, FailedApprovalsGoBehindTheOthersInTurnAndCountAttempts) {
    store.upsert_pending_requests(records::invoice_requests_from_json(
        ordered_json::array({request("r1"), request("r2"), request("r3")})));
    const std::string op1 = store.queue_approval("r1", {});
    const std::string op2 = store.queue_approval("r2", {});
    const std::string op3 = store.queue_approval("r3", {});
    store.mark_failed(op1, std::string(1500, 'e'));
    store.mark_failed(op1, "again");
    // With room for two, the failed r1 falls outside the batch, so an entry that keeps failing
    // cannot hold up those not yet tried.
    EXPECT_EQ(queue_order(store, 2), (std::vector<std::string>{"r2", "r3"}));
    auto all = store.queued_approvals(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["request_id"], "r1");
    EXPECT_EQ(all[2]["attempts"], 2);
    EXPECT_EQ(status_of(store, "r1"), "sync_failed");
    // Among failed entries the one that failed longest ago comes first.
    store.mark_failed(op3, "down");
    // r2 has never failed and leads; r1 failed before r3, so it comes next.
    EXPECT_EQ(queue_order(store), (std::vector<std::string>{"r2", "r1", "r3"}));
    // A new failure renews r1's place in the line, which puts it behind r3.
    store.mark_failed(op1, "still down");
    EXPECT_EQ(queue_order(store), (std::vector<std::string>{"r2", "r3", "r1"}));
    // Approving again puts it back among the waiting ones, in its old place.
    store.queue_approval("r1", {});
    EXPECT_EQ(queue_order(store), (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(ids(store.list_requests()).size(), 3u);  // failed approvals stay visible

    store.mark_synced(op2);
    // A timeout may be reported after the send was already confirmed. The closed entry must stay
    // closed, or the approval would be sent twice.
    store.mark_failed(op2, "late failure of a send that went through");
    EXPECT_EQ(status_of(store, "r2"), "synced");
    EXPECT_EQ(queue_order(store), (std::vector<std::string>{"r1", "r3"}));

    SQLite::Database db = store.connect();
    EXPECT_EQ(db.execAndGet("SELECT length(last_error) FROM approval_queue WHERE request_id = 'r1'").getInt(),
              0);  // approved again: the old error went with it
    // The stored error is cut to 1000 of these 1500 characters.
    store.mark_failed(op1, std::string(1500, 'e'));
    EXPECT_EQ(db.execAndGet("SELECT length(last_error) FROM approval_queue WHERE request_id = 'r1'").getInt(),
              1000);
}

TEST_F(StoreTest, UpdateQueuedApprovalPayloadKeepsIdentifiers) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("req-1"), request("req-2")})));
    const std::string op =
        store.queue_approval("req-1", {{"total_amount", "10.00"}, {"items", ordered_json::array()}});
    store.mark_failed(op, "x");
    // The content is replaced, but the two identifiers inside it are ignored; taking them over
    // would tie the entry to another request or operation.
    store.update_queued_approval_payload("req-1", {{"total_amount", "20.00"},
                                                   {"items", ordered_json::array({{{"amount", "20.00"}}})},
                                                   {"request_id", "wrong"},
                                                   {"local_operation_id", "wrong"}});
    store.update_queued_approval_payload("req-2", {{"total_amount", "1.00"}});  // no open entry: nothing

    auto queue = store.queued_approvals();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["local_operation_id"], op);
    EXPECT_EQ(queue[0]["request_id"], "req-1");
    EXPECT_EQ(queue[0]["total_amount"], "20.00");
    EXPECT_EQ(queue[0]["items"][0]["amount"], "20.00");
    SQLite::Database db = store.connect();
    // Nothing after the bar means the error was cleared as the entry went back to queued. A NULL
    // error would make the whole expression NULL and fail the comparison.
    EXPECT_EQ(db.execAndGet("SELECT status || '|' || last_error FROM approval_queue").getString(), "queued|");
}

// An edit is accepted while the request is submitted or approved. After it is synced the stored
// record is final.
TEST_F(StoreTest, EditsApplyWhileShownAndAreIgnoredOnceSynced) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("sub"), request("app")})));
    store.queue_approval("app", {});
    for (const std::string id : {"sub", "app"}) {
        auto edited = request(id, "b", "", "改后");
        edited["local_status"] = "synced";  // a record handed back from the list must not carry its status in
        store.update_request_payload(id, edited);
        auto r = store.get_request(id).value();
        EXPECT_EQ(r["buyer"]["name"], "改后") << id;
        // The edit also moves the record from subject a to b, so the filter must follow it: one
        // record after the first pass, two after the second.
        EXPECT_EQ(ids(store.list_requests("b")).size(), id == "sub" ? 1u : 2u);
    }
    EXPECT_EQ(status_of(store, "sub"), "submitted");
    EXPECT_EQ(status_of(store, "app"), "approved_local");

    // "app" has the only queue entry, so the first one is its own.
    store.mark_synced(store.queued_approvals()[0]["local_operation_id"].get<std::string>());
    store.update_request_payload("app", request("app", "b", "", "太晚"));
    // Updating an unknown id must not create a record.
    store.update_request_payload("unknown", request("unknown"));
    EXPECT_EQ(store.get_request("app").value()["buyer"]["name"], "改后");
    EXPECT_FALSE(store.get_request("unknown"));
}

TEST_F(StoreTest, HidingMissingRequestsIsLimitedToTheSubjectAndToSubmitted) {
    store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array(
        {request("a1", "a"), request("a2", "a"), request("b1", "b"), request("a3", "a")})));
    store.queue_approval("a3", {});
    // Of the four, a1 is in the download, b1 belongs to another subject and a3 is approved, so a2
    // is the one hidden.
    EXPECT_EQ(store.mark_missing_pending_requests_synced({"a1"}, "a"), 1);
    EXPECT_EQ(status_of(store, "a2"), "synced");
    EXPECT_EQ(status_of(store, "b1"), "submitted");
    EXPECT_EQ(status_of(store, "a3"), "approved_local");
    // a2 is already hidden and is not counted again.
    EXPECT_EQ(store.mark_missing_pending_requests_synced({"a1"}, "a"), 0);
    EXPECT_EQ(store.mark_missing_pending_requests_synced({}, "zzz"), 0);
    // Without a subject the whole list counts: an empty download hides every submitted request.
    EXPECT_EQ(store.mark_missing_pending_requests_synced({}), 2);
    EXPECT_EQ(ids(store.list_requests()), (std::vector<std::string>{"a3"}));
}

TEST_F(StoreTest, OnlyRequestsKnownBeforeADownloadAreHiddenAndTheyComeBackWhenListedAgain) {
    store.upsert_pending_requests(records::invoice_requests_from_json(
        ordered_json::array({request("old", "a"), request("gone", "a")})));
    // Must be taken before the download starts: it is the set of requests that the download is
    // able to prove missing.
    const auto known = store.submitted_request_ids("a");
    EXPECT_EQ(known, (std::set<std::string>{"old", "gone"}));
    // Stored by the long poll while the download ran; the cloud's list was taken before it.
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("arrived", "a")})));
    // Hidden are the known requests the download lacks: {old, gone} without {old} leaves gone.
    // "arrived" is in neither set and stays, though the download does not hold it.
    EXPECT_EQ(store.mark_missing_pending_requests_synced({"old"}, "a", known), 1);
    EXPECT_EQ(ids(store.list_requests()).size(), 2u);
    EXPECT_EQ(status_of(store, "old"), "submitted");
    EXPECT_EQ(status_of(store, "arrived"), "submitted");
    EXPECT_EQ(status_of(store, "gone"), "synced");

    // A later list that holds the hidden request again brings it back, as news.
    EXPECT_EQ(upsert_new_ids(store, ordered_json::array({request("gone", "a", "", "新买方")})),
              (std::vector<std::string>{"gone"}));
    EXPECT_EQ(status_of(store, "gone"), "submitted");
    EXPECT_EQ(store.get_request("gone").value()["buyer"]["name"], "新买方");

    // Hidden because it was handled here (deleted, approved) is final.
    const std::string op = store.queue_approval("old", {});
    store.mark_synced(op);
    store.mark_request_synced("arrived");
    EXPECT_TRUE(store
                    .upsert_pending_requests(records::invoice_requests_from_json(
                        ordered_json::array({request("old"), request("arrived")})))
                    .empty());
    EXPECT_EQ(status_of(store, "old"), "synced");
    EXPECT_EQ(status_of(store, "arrived"), "synced");
}

TEST_F(StoreTest, AnApprovalRefusedForGoodEndsAfterItsBoundAndCanBeRetriedOrDropped) {
    store.upsert_pending_requests(records::invoice_requests_from_json(
        ordered_json::array({request("refused"), request("offline"), request("dropped")})));
    std::map<std::string, std::string> ops;
    for (const std::string id : {"refused", "offline", "dropped"}) ops[id] = store.queue_approval(id, {});
    // The queue is checked before each round's failures, so all three entries are still there
    // after one refusal fewer than the limit, and the last round is the one that ends two of them.
    for (int answer = 1; answer <= APPROVAL_REFUSAL_LIMIT; ++answer) {
        EXPECT_EQ(queue_order(store).size(), 3u) << answer;
        // The third argument marks the failure as a refusal by the cloud. Without it, as for
        // "offline", the failure adds nothing towards the limit.
        for (const std::string id : {"refused", "dropped"})
            store.mark_failed(ops[id], "该申请已被处理", true);
        store.mark_failed(ops["offline"], "网络连接失败: timeout");
    }
    for (int more = 0; more < 10; ++more) store.mark_failed(ops["offline"], "网络连接失败: timeout");
    // Network trouble is retried for ever; the refused ones are no longer sent.
    EXPECT_EQ(queue_order(store), (std::vector<std::string>{"offline"}));
    auto refused = store.list_refused_approvals();
    ASSERT_EQ(refused.size(), 2u);
    for (const auto& entry : refused) {
        EXPECT_EQ(entry.last_error, "该申请已被处理");
        EXPECT_EQ(entry.refusals, APPROVAL_REFUSAL_LIMIT);
        EXPECT_EQ(status_of(store, entry.request_id), "sync_failed");  // still shown, with its text
    }

    // Retrying reopens the same entry with its operation id. It also leads the queue again, ahead
    // of "offline", which has failed.
    EXPECT_TRUE(store.retry_refused_approval("refused"));
    EXPECT_EQ(status_of(store, "refused"), "approved_local");
    auto retried = store.queued_approvals();
    ASSERT_EQ(retried.size(), 2u);
    EXPECT_EQ(retried[0]["local_operation_id"], ops["refused"]);
    // Had the old count been kept, this refusal would have ended the entry at once; it stays in
    // the queue, so counting began again from zero.
    store.mark_failed(ops["refused"], "该申请已被处理", true);  // a fresh count after a retry
    EXPECT_EQ(queue_order(store).size(), 2u);

    // Dropping gives up the approval and not the request, which goes back to submitted. The second
    // call finds no refused entry and returns false.
    EXPECT_TRUE(store.drop_refused_approval("dropped"));
    EXPECT_FALSE(store.drop_refused_approval("dropped"));
    EXPECT_EQ(status_of(store, "dropped"), "submitted");
    EXPECT_TRUE(store.list_refused_approvals().empty());
    // Approving it again is a new operation.
    EXPECT_NE(store.queue_approval("dropped", {}), ops["dropped"]);
}

// Covers the three states an unfinished approval can be in: waiting, failed and refused. An entry
// left open in any of them could still be sent, or offered for retry, for a request that is
// already settled.
TEST_F(StoreTest, SettlingARequestClosesItsOpenApproval) {
    store.upsert_pending_requests(records::invoice_requests_from_json(
        ordered_json::array({request("queued"), request("failed"), request("refused")})));
    for (const std::string id : {"queued", "failed", "refused"}) {
        const std::string op = store.queue_approval(id, {});
        if (id == "failed") store.mark_failed(op, "x");
        // The loop condition names the id, so the body runs for "refused" alone, just often enough
        // to reach the limit.
        for (int i = 0; id == "refused" && i < APPROVAL_REFUSAL_LIMIT; ++i) store.mark_failed(op, "x", true);
        // Goes by request id without naming the operation, so the store has to find the open entry
        // itself.
        store.mark_request_synced(id);
        EXPECT_EQ(status_of(store, id), "synced") << id;
    }
    EXPECT_TRUE(store.queued_approvals().empty());
    EXPECT_TRUE(store.list_refused_approvals().empty());
}

TEST_F(StoreTest, ListFiltersBySubjectAndSortsByCreationTime) {
    store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array({
        request("early", "a", "2020-07-28T10:00:00+08:00"), request("late", "a", "2020-07-28T11:00:00+08:00"),
        request("other", "b", "2020-07-28T09:00:00+08:00"),
        request("undated", "b"),  // sorts by its local time, which is later than these
    })));
    // The times share one offset, so comparing them as text gives their order in time.
    EXPECT_EQ(ids(store.list_requests("a")), (std::vector<std::string>{"late", "early"}));
    EXPECT_EQ(ids(store.list_requests("b")), (std::vector<std::string>{"undated", "other"}));
    EXPECT_EQ(ids(store.list_requests()), (std::vector<std::string>{"undated", "late", "early", "other"}));
    // A subject without requests gives an empty list, not the whole one; only a call without a
    // subject lists everything.
    EXPECT_TRUE(store.list_requests("none").empty());
    for (const auto& r : store.list_requests()) EXPECT_EQ(r["local_status"], "submitted");
}

// An identifier the store does not know, whether of an operation or a request, is passed over
// without an exception and without touching other records.
TEST_F(StoreTest, UnknownIdentifiersChangeNothing) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("req-1")})));
    store.mark_synced("nope");
    store.mark_failed("nope", "x");
    store.mark_request_synced("nope");
    EXPECT_FALSE(store.get_request("nope"));
    EXPECT_EQ(status_of(store, "req-1"), "submitted");
    EXPECT_TRUE(store.queued_approvals().empty());
}

TEST_F(StoreTest, DamagedStoredRecordDoesNotBreakTheList) {
    store.upsert_pending_requests(
        records::invoice_requests_from_json(ordered_json::array({request("good")})));
    SQLite::Database db = store.connect();
    // Plain SQL plants a payload that is not JSON, which upsert's parsed records could not
    // produce.
    db.exec(
        "INSERT INTO invoice_requests(id, payload_json, status, seen_at, updated_at) "
        "VALUES('bad', '{not json', 'submitted', 'x', 'x')");
    auto list = store.list_requests();
    // Both rows must come back: one unreadable payload may neither make the call throw nor remove
    // its row from the result.
    ASSERT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace vantora::store
