/*
 * Keeps downloaded invoice requests and the outgoing approvals for them in two tables,
 * invoice_requests and approval_queue, and moves their statuses together. A download goes through
 * upsert_pending_requests and then mark_missing_pending_requests_synced, which hides what the
 * cloud no longer lists; submitted_request_ids gives the ids that were waiting beforehand. An
 * approval enters through queue_approval and is handed out by queued_approvals; its outcome comes
 * back by operation id through mark_synced or mark_failed. Repeated final refusals park an entry
 * as refused until it is retried, dropped or replaced by a new approval. Methods that change both
 * tables do so inside one write_transaction call.
 */
#include "platform/json_fields.h"
#include "store/client_store.h"
#include "store/json_text.h"
#include "store/schema.h"
#include "store/text_limits.h"

#include <utility>

namespace vantora::store {
namespace {

using platform::text_of;

// An empty subject adds neither a condition nor a placeholder, so callers must bind the subject
// only when it is not empty; binding it regardless would address a parameter that does not exist.
// The column name goes into the SQL text itself, while the subject is always bound.
std::string subject_filter_sql(const std::string& subject_id, const char* column = "invoice_subject_id") {
    return subject_id.empty() ? std::string() : std::string(" AND ") + column + " = ?";
}

// The record as the cloud sent it, without the local key a caller may have handed back.
ordered_json without_local_status(ordered_json record) {
    // Works on the by-value copy, so the caller's record keeps its key. Erasing an absent key does
    // nothing, and a value that is not an object passes through unchanged.
    if (record.is_object()) record.erase("local_status");
    return record;
}

// The status column overwrites any local_status inside the stored text, so the column decides.
// Stored text that does not decode to an object gives a record holding local_status alone.
ordered_json decoded_request(const std::string& payload_json, const std::string& status) {
    ordered_json record = parse_stored_json(payload_json);
    if (!record.is_object()) record = ordered_json::object();
    record["local_status"] = status;
    return record;
}

// The row id addresses the entry for updates; the operation id has to survive them, because
// outcomes are reported by it.
struct OpenEntry {
    std::int64_t row_id = 0;
    std::string local_operation_id;
};

// Open means queued or failed. A refused entry does not count, which is why approving again after
// a refusal gets a new row instead of reusing the old one. The lowest id wins if several entries
// are open.
std::optional<OpenEntry> open_entry(SQLite::Database& db, const std::string& request_id) {
    SQLite::Statement st(db,
                         "SELECT id, local_operation_id FROM approval_queue "
                         "WHERE request_id = ? AND status IN ('queued', 'failed') ORDER BY id LIMIT 1");
    st.bind(1, request_id);
    if (!st.executeStep()) return std::nullopt;
    return OpenEntry{st.getColumn(0).getInt64(), st.getColumn(1).getString()};
}

// Looks at entries in every status, so an id used by a synced or dropped entry is also taken.
bool operation_id_taken(SQLite::Database& db, const std::string& local_operation_id) {
    SQLite::Statement st(db, "SELECT 1 FROM approval_queue WHERE local_operation_id = ?");
    st.bind(1, local_operation_id);
    return st.executeStep();
}

// Runs on the caller's connection, so the request row changes in the same transaction as the queue
// entry. It does not check the current status, leaves hidden_by_refresh alone, and silently
// changes nothing for an unknown id.
void set_request_status(SQLite::Database& db, const std::string& request_id, const char* status,
                        const std::string& now) {
    SQLite::Statement st(db, "UPDATE invoice_requests SET status = ?, updated_at = ? WHERE id = ?");
    st.bind(1, status);
    st.bind(2, now);
    st.bind(3, request_id);
    st.exec();
}

}  // namespace

// Returns positions in the given vector, not ids, for requests that were inserted or went through
// the revive branch. An id repeated within a batch is inserted the first time and refreshed the
// second: for A, B, A in an empty table the result is 0, 1, and A keeps the last document.
std::vector<size_t> ClientStore::upsert_pending_requests(
    const std::vector<records::InvoiceRequest>& requests) const {
    // The whole batch is checked before the transaction opens, so one missing id means that
    // nothing is written.
    for (const auto& request : requests)
        if (request.id.empty()) throw StoreError("发票申请缺少 id，本批申请未保存");
    const std::string now = now_iso();
    return write_transaction([&](SQLite::Database& db) {
        std::vector<size_t> added;
        size_t at = 0;
        // Each statement is prepared once and reused in the loop; it must be reset before it is
        // bound and run for the next request.
        SQLite::Statement existing(db, "SELECT status, hidden_by_refresh FROM invoice_requests WHERE id = ?");
        SQLite::Statement insert(db,
                                 "INSERT INTO invoice_requests(id, invoice_subject_id, payload_json, status, "
                                 "seen_at, updated_at) VALUES(?, ?, ?, 'submitted', ?, ?)");
        SQLite::Statement refresh(db,
                                  "UPDATE invoice_requests SET invoice_subject_id = ?, payload_json = ?, "
                                  "updated_at = ? WHERE id = ? AND status = 'submitted'");
        // Hidden only because an earlier download did not list it: the cloud says it waits again.
        SQLite::Statement revive(db,
                                 "UPDATE invoice_requests SET status = 'submitted', hidden_by_refresh = 0, "
                                 "invoice_subject_id = ?, payload_json = ?, updated_at = ? "
                                 "WHERE id = ? AND status = 'synced' AND hidden_by_refresh = 1");
        for (const auto& request : requests) {
            const size_t position = at++;
            const std::string& key = request.id;
            existing.reset();
            existing.bind(1, key);
            if (!existing.executeStep()) {
                insert.reset();
                insert.bind(1, key);
                insert.bind(2, request.invoice_subject_id);
                insert.bind(3, request.document);
                insert.bind(4, now);
                insert.bind(5, now);
                insert.exec();
                added.push_back(position);
            } else if (existing.getColumn(0).getString() == "submitted") {
                // Still waiting for review, so the newer document replaces the stored one. The
                // status and seen_at stay, and the position is not reported as added.
                refresh.reset();
                refresh.bind(1, request.invoice_subject_id);
                refresh.bind(2, request.document);
                refresh.bind(3, now);
                refresh.bind(4, key);
                refresh.exec();
            } else if (existing.getColumn(1).getInt() == 1) {
                // Rows that are neither submitted nor hidden fall through untouched, so a download
                // that still lists a request approved here does not undo the approval.
                revive.reset();
                revive.bind(1, request.invoice_subject_id);
                revive.bind(2, request.document);
                revive.bind(3, now);
                revive.bind(4, key);
                revive.exec();
                added.push_back(position);
            }
        }
        return added;
    });
}

// Taken before a download starts, this set can serve as known_before in
// mark_missing_pending_requests_synced.
std::set<std::string> ClientStore::submitted_request_ids(const std::string& subject_id) const {
    SQLite::Database db = connect();
    SQLite::Statement st(
        db, "SELECT id FROM invoice_requests WHERE status = 'submitted'" + subject_filter_sql(subject_id));
    if (!subject_id.empty()) st.bind(1, subject_id);
    std::set<std::string> ids;
    while (st.executeStep()) ids.insert(st.getColumn(0).getString());
    return ids;
}

// With A, B and C submitted, known_before holding A and B, and the server listing only A, just B
// is hidden and the result is 1: C is skipped as too new. Without known_before every submitted
// request is a candidate; an empty set there hides nothing. The subject must match the scope of
// the server list, or requests of other subjects would be hidden as missing.
int ClientStore::mark_missing_pending_requests_synced(
    const std::set<std::string>& server_request_ids, const std::string& subject_id,
    const std::optional<std::set<std::string>>& known_before) const {
    const std::string now = now_iso();
    return write_transaction([&](SQLite::Database& db) {
        SQLite::Statement select(db, "SELECT id FROM invoice_requests WHERE status = 'submitted'" +
                                         subject_filter_sql(subject_id));
        if (!subject_id.empty()) select.bind(1, subject_id);
        // Ids are gathered first because the update changes the very status the select filters on;
        // updating while stepping could disturb the rows still to come.
        std::vector<std::string> stale;
        while (select.executeStep()) {
            std::string id = select.getColumn(0).getString();
            // A request stored after the download began may be newer than the cloud's list.
            if (known_before && !known_before->count(id)) continue;
            if (!server_request_ids.count(id)) stale.push_back(std::move(id));
        }
        // The flag tells this guess from a real settlement: upsert_pending_requests brings back
        // only synced rows that carry it.
        SQLite::Statement hide(
            db,
            "UPDATE invoice_requests SET status = 'synced', hidden_by_refresh = 1, updated_at = ? "
            "WHERE id = ? AND status = 'submitted'");
        for (const auto& id : stale) {
            hide.reset();
            hide.bind(1, now);
            hide.bind(2, id);
            hide.exec();
        }
        return static_cast<int>(stale.size());
    });
}

// Works by request id and closes whatever approval is still waiting, unlike mark_synced, which
// records the success of one particular operation.
void ClientStore::mark_request_synced(const std::string& request_id) const {
    const std::string now = now_iso();
    write_transaction([&](SQLite::Database& db) {
        // The cloud has settled the request: an approval still waiting here must not be sent.
        SQLite::Statement close(db,
                                "UPDATE approval_queue SET status = 'dropped', updated_at = ? "
                                "WHERE request_id = ? AND status IN ('queued', 'failed', 'refused')");
        close.bind(1, now);
        close.bind(2, request_id);
        close.exec();
        // Clearing the flag makes the settlement stick: a later download that still lists the
        // request no longer finds it revivable.
        SQLite::Statement st(
            db,
            "UPDATE invoice_requests SET status = 'synced', hidden_by_refresh = 0, updated_at = ? "
            "WHERE id = ?");
        st.bind(1, now);
        st.bind(2, request_id);
        st.exec();
    });
}

namespace {

// The list's keys; all in the list's index.
constexpr const char* REQUEST_ROW_COLUMNS =
    "id, invoice_subject_id, status, payload_revision, updated_at, sort_time";

// The shown requests in list order, straight from the list's index: no sort and no record read.
std::string listed_requests_sql(const std::string& columns, const std::string& subject_id) {
    // INDEXED BY makes SQLite reject the statement if that index is missing or unusable, so the
    // index, the status condition and this query must change together. The sort order must also
    // match listed_before, or rows placed in memory would land elsewhere than after a reload.
    return "SELECT " + columns +
           " FROM invoice_requests INDEXED BY idx_invoice_requests_list WHERE status IN " +
           SHOWN_REQUEST_STATUSES_SQL + subject_filter_sql(subject_id) +
           " ORDER BY sort_time DESC, updated_at DESC, id DESC";
}

// Reads by position, so the order here must follow REQUEST_ROW_COLUMNS: updated_at is column 4 and
// sort_time column 5, the reverse of their order in the struct.
RequestListRow read_request_row(SQLite::Statement& st) {
    RequestListRow row;
    row.id = st.getColumn(0).getString();
    row.invoice_subject_id = st.getColumn(1).getString();
    row.local_status = st.getColumn(2).getString();
    row.payload_revision = st.getColumn(3).getInt64();
    row.updated_at = st.getColumn(4).getString();
    row.sort_time = st.getColumn(5).getString();
    return row;
}

}  // namespace

// An empty subject lists the shown requests of all subjects.
std::vector<RequestListRow> ClientStore::list_request_rows(const std::string& subject_id) const {
    std::vector<RequestListRow> rows;
    SQLite::Database db = connect();
    SQLite::Statement st(db, listed_requests_sql(REQUEST_ROW_COLUMNS, subject_id));
    if (!subject_id.empty()) st.bind(1, subject_id);
    while (st.executeStep()) rows.push_back(read_request_row(st));
    return rows;
}

// Rows come back in the order of the given ids, not in list order, and unknown ids are skipped, so
// the result can be shorter than the input and must be matched by id. There is no status filter: a
// request that has left the list is still returned, and its local_status tells the caller so.
std::vector<RequestListRow> ClientStore::get_request_rows(const std::vector<std::string>& request_ids) const {
    std::vector<RequestListRow> rows;
    SQLite::Database db = connect();
    SQLite::Statement st(
        db, std::string("SELECT ") + REQUEST_ROW_COLUMNS + " FROM invoice_requests WHERE id = ?");
    for (const auto& id : request_ids) {
        st.reset();
        st.bind(1, id);
        if (st.executeStep()) rows.push_back(read_request_row(st));
    }
    return rows;
}

// Same selection and order as list_request_rows, but it decodes the full record of each request,
// which costs far more on a long list.
std::vector<ordered_json> ClientStore::list_requests(const std::string& subject_id) const {
    std::vector<ordered_json> out;
    SQLite::Database db = connect();
    SQLite::Statement st(db, listed_requests_sql("payload_json, status", subject_id));
    if (!subject_id.empty()) st.bind(1, subject_id);
    while (st.executeStep())
        out.push_back(decoded_request(st.getColumn(0).getString(), st.getColumn(1).getString()));
    return out;
}

// Finds a request in any status, including hidden and settled ones; nullopt means that no row has
// this id.
std::optional<ordered_json> ClientStore::get_request(const std::string& request_id) const {
    SQLite::Database db = connect();
    SQLite::Statement st(db, "SELECT payload_json, status FROM invoice_requests WHERE id = ?");
    st.bind(1, request_id);
    if (!st.executeStep()) return std::nullopt;
    return decoded_request(st.getColumn(0).getString(), st.getColumn(1).getString());
}

// Changes the stored request only; the approval queue keeps its own payload, which
// update_queued_approval_payload replaces. Settled or unknown requests are left alone without an
// error.
void ClientStore::update_request_payload(const std::string& request_id, const ordered_json& payload) const {
    const std::string now = now_iso();
    const ordered_json record = without_local_status(payload);
    write_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(
            db,
            "UPDATE invoice_requests SET payload_json = ?, invoice_subject_id = ?, updated_at = ? "
            "WHERE id = ? AND status IN ('submitted', 'approved_local', 'sync_failed')");
        st.bind(1, json_text(record));
        // The subject column is derived again from the edited record, so the subject filter keeps
        // agreeing with the payload.
        st.bind(2, invoice_subject_id_from_payload(record));
        st.bind(3, now);
        st.bind(4, request_id);
        st.exec();
    });
}

// Returns the operation id actually used, which may differ from the one in the payload. If an open
// entry has id B and the payload says A, the result is B. With no open entry, A is kept if no
// entry has used it; otherwise a new id is made.
std::string ClientStore::queue_approval(const std::string& request_id, ordered_json payload) const {
    // Must come before the fields are read or set: assigning by key to a JSON array or string
    // would throw.
    if (!payload.is_object()) payload = ordered_json::object();
    const std::string now = now_iso();
    std::string operation_id = text_of(payload, "local_operation_id");
    return write_transaction([&](SQLite::Database& db) {
        // An open entry is overwritten rather than joined by a second one, so a request approved
        // twice before sending goes out once, with the later payload. Its attempts and refusals
        // counts carry on.
        if (auto entry = open_entry(db, request_id)) {
            operation_id = entry->local_operation_id;
            payload["local_operation_id"] = operation_id;
            payload["request_id"] = request_id;
            SQLite::Statement st(
                db,
                "UPDATE approval_queue SET payload_json = ?, status = 'queued', last_error = '', "
                "updated_at = ? WHERE id = ?");
            st.bind(1, json_text(payload));
            st.bind(2, now);
            st.bind(3, entry->row_id);
            st.exec();
        } else {
            // Approving again after a refusal starts a new operation; the refusal is settled.
            SQLite::Statement settle(db,
                                     "UPDATE approval_queue SET status = 'dropped', updated_at = ? "
                                     "WHERE request_id = ? AND status = 'refused'");
            settle.bind(1, now);
            settle.bind(2, request_id);
            settle.exec();
            // An identifier already used by another entry belongs to an operation the cloud has seen.
            if (operation_id.empty() || operation_id_taken(db, operation_id)) operation_id = new_uuid4();
            // The ids are written into the payload as well, so the stored text agrees with the
            // columns whatever the caller passed in.
            payload["local_operation_id"] = operation_id;
            payload["request_id"] = request_id;
            SQLite::Statement st(
                db,
                "INSERT INTO approval_queue(local_operation_id, request_id, payload_json, status, "
                "attempts, last_error, created_at, updated_at) "
                "VALUES(?, ?, ?, 'queued', 0, '', ?, ?)");
            st.bind(1, operation_id);
            st.bind(2, request_id);
            st.bind(3, json_text(payload));
            st.bind(4, now);
            st.bind(5, now);
            st.exec();
        }
        // Both branches end here, so a request whose last send failed also leaves sync_failed once
        // it is approved again.
        set_request_status(db, request_id, "approved_local", now);
        return operation_id;
    });
}

// Replaces the payload of an approval that is still open and makes a failed one queued again under
// the same operation id. Without an open entry nothing happens; a refused one is not touched. The
// status of the request row stays as it was.
void ClientStore::update_queued_approval_payload(const std::string& request_id,
                                                 const ordered_json& payload) const {
    const std::string now = now_iso();
    ordered_json body = payload.is_object() ? payload : ordered_json::object();
    body["request_id"] = request_id;
    write_transaction([&](SQLite::Database& db) {
        auto entry = open_entry(db, request_id);
        if (!entry) return;
        body["local_operation_id"] = entry->local_operation_id;
        SQLite::Statement st(
            db,
            "UPDATE approval_queue SET payload_json = ?, status = 'queued', last_error = '', "
            "updated_at = ? WHERE id = ?");
        st.bind(1, json_text(body));
        st.bind(2, now);
        st.bind(3, entry->row_id);
        st.exec();
    });
}

// Reading does not reserve anything: an entry stays queued or failed until its outcome is
// recorded, so two overlapping calls can return the same one.
std::vector<ordered_json> ClientStore::queued_approvals(int limit) const {
    std::vector<ordered_json> out;
    // SQLite treats a negative LIMIT as no limit, so without this check -1 would return the whole
    // queue.
    if (limit <= 0) return out;
    SQLite::Database db = connect();
    // The first sort key is 0 for queued and 1 for failed. An entry queued at 10:00 therefore
    // comes before failures last tried at 09:00 and 09:30, which follow in that order. Another
    // failure renews updated_at and sends the entry to the back.
    SQLite::Statement st(db,
                         "SELECT payload_json, attempts, local_operation_id, request_id FROM approval_queue "
                         "WHERE status IN ('queued', 'failed') "
                         // Entries that failed go behind the others, the longest untried first, so
                         // a few that keep failing never hold up the rest of the queue.
                         "ORDER BY status = 'failed', CASE WHEN status = 'failed' THEN updated_at "
                         "ELSE created_at END, id LIMIT ?");
    st.bind(1, limit);
    while (st.executeStep()) {
        ordered_json body = parse_stored_json(st.getColumn(0).getString());
        // A payload that is not an object still yields an entry with its identifiers, so its
        // outcome can be recorded.
        if (!body.is_object()) body = ordered_json::object();
        // The columns are authoritative for what identifies the send.
        body["local_operation_id"] = st.getColumn(2).getString();
        body["request_id"] = st.getColumn(3).getString();
        body["attempts"] = st.getColumn(1).getInt64();
        out.push_back(std::move(body));
    }
    return out;
}

// Accepts an entry in any status, so a success that arrives after the entry was dropped or refused
// is still recorded. An unknown operation id changes nothing.
void ClientStore::mark_synced(const std::string& local_operation_id) const {
    const std::string now = now_iso();
    write_transaction([&](SQLite::Database& db) {
        SQLite::Statement find(db, "SELECT request_id FROM approval_queue WHERE local_operation_id = ?");
        find.bind(1, local_operation_id);
        if (!find.executeStep()) return;
        const std::string request_id = find.getColumn(0).getString();
        SQLite::Statement st(db,
                             "UPDATE approval_queue SET status = 'synced', last_error = '', updated_at = ? "
                             "WHERE local_operation_id = ?");
        st.bind(1, now);
        st.bind(2, local_operation_id);
        st.exec();
        set_request_status(db, request_id, "synced", now);
    });
}

// final_answer separates a refusal from a failure worth repeating: both raise attempts, but only a
// final answer counts towards APPROVAL_REFUSAL_LIMIT.
void ClientStore::mark_failed(const std::string& local_operation_id, const std::string& error,
                              bool final_answer) const {
    const std::string now = now_iso();
    write_transaction([&](SQLite::Database& db) {
        // A synced entry stays synced: an overlapping pass may report a late failure of a send
        // that already went through.
        SQLite::Statement find(db,
                               "SELECT request_id FROM approval_queue "
                               "WHERE local_operation_id = ? AND status IN ('queued', 'failed')");
        find.bind(1, local_operation_id);
        if (!find.executeStep()) return;
        const std::string request_id = find.getColumn(0).getString();
        // SQLite evaluates the right-hand sides against the old row, so the CASE must add the
        // increment again. With refusals at 1 and a limit of 2, a final answer gives 1 + 1 >= 2
        // and the entry becomes refused; any other failure gives 1 + 0 and it stays failed, to be
        // sent again.
        SQLite::Statement st(db,
                             "UPDATE approval_queue SET attempts = attempts + 1, refusals = refusals + ?, "
                             "status = CASE WHEN refusals + ? >= ? THEN 'refused' ELSE 'failed' END, "
                             "last_error = ?, updated_at = ? WHERE local_operation_id = ?");
        st.bind(1, final_answer ? 1 : 0);
        st.bind(2, final_answer ? 1 : 0);
        st.bind(3, APPROVAL_REFUSAL_LIMIT);
        st.bind(4, cut_stored_text(error));
        st.bind(5, now);
        st.bind(6, local_operation_id);
        st.exec();
        // The request shows sync_failed for failed and refused entries alike; only the queue tells
        // which of them will be tried again.
        set_request_status(db, request_id, "sync_failed", now);
    });
}

// Latest change first. The request id in each result is what retry_refused_approval and
// drop_refused_approval take.
std::vector<RefusedApproval> ClientStore::list_refused_approvals() const {
    SQLite::Database db = connect();
    SQLite::Statement st(db,
                         "SELECT request_id, local_operation_id, last_error, refusals FROM approval_queue "
                         "WHERE status = 'refused' ORDER BY updated_at DESC, id DESC");
    std::vector<RefusedApproval> out;
    while (st.executeStep())
        out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                       st.getColumn(3).getInt()});
    return out;
}

// Puts the same operation back under its old id and payload. refusals must return to 0, because an
// entry still at the limit would be refused again on its next failure, even one that is not final.
// attempts keeps counting.
bool ClientStore::retry_refused_approval(const std::string& request_id) const {
    const std::string now = now_iso();
    return write_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "UPDATE approval_queue SET status = 'queued', refusals = 0, last_error = '', "
                             "updated_at = ? WHERE request_id = ? AND status = 'refused'");
        st.bind(1, now);
        st.bind(2, request_id);
        // exec returns the number of changed rows; zero means that no refused entry exists, and
        // the request's status is then left alone.
        if (st.exec() == 0) return false;
        set_request_status(db, request_id, "approved_local", now);
        return true;
    });
}

// Gives up the refused approval without deleting its row, so its operation id still counts as
// taken. Returns false, with the request unchanged, when nothing was refused.
bool ClientStore::drop_refused_approval(const std::string& request_id) const {
    const std::string now = now_iso();
    return write_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "UPDATE approval_queue SET status = 'dropped', updated_at = ? "
                             "WHERE request_id = ? AND status = 'refused'");
        st.bind(1, now);
        st.bind(2, request_id);
        if (st.exec() == 0) return false;
        // Back to review: the merchant may edit it, approve it again or delete it; the next full
        // download hides it when the cloud no longer lists it.
        SQLite::Statement back(db,
                               "UPDATE invoice_requests SET status = 'submitted', updated_at = ? "
                               "WHERE id = ? AND status = 'sync_failed'");
        // The sync_failed condition keeps a request that has meanwhile been settled from returning
        // to review. The result is true even then, since the refused entry was dropped.
        back.bind(1, now);
        back.bind(2, request_id);
        back.exec();
        return true;
    });
}

}  // namespace vantora::store
