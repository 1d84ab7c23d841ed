/*
 * Checks the ground the store stands on: the files and tables made at open, the upgrade of an old
 * database, settings, session, device id, and small text and JSON helpers. Tests on the fixture
 * share a `store` at `db_path`; where a value must be on disk, a second ClientStore or a plain
 * SQLite connection reads the same path. The schema tests create their database by hand first,
 * because the old layout has to exist before the code under test meets it. The helper tests touch
 * no database and run tables of input and expected output.
 */
#include "store/client_store.h"
#include "store/schema.h"
#include "store/text_limits.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vantora::store {
namespace {

using testing::StoreTest;
using testing::TempDir;

// `shape`: '9' a digit, 'x' a lower-case hex digit, anything else itself.
bool has_shape(const std::string& text, const std::string& shape) {
    // Equal lengths let one index walk both strings, and they turn down a text with a missing or
    // extra tail.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = shape[i] == '9'   ? (c >= '0' && c <= '9')
                        : shape[i] == 'x' ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                                          : c == shape[i];
        if (!ok) return false;
    }
    return true;
}

// Puts the schema into one string, so two states compare with a plain ==. Sorting by name takes
// out the order of creation. Automatic indexes have a NULL sql, and without ifnull that NULL would
// swallow the whole joined row.
std::string schema_dump(const std::filesystem::path& db_path) {
    SQLite::Database db(db_path.string());
    SQLite::Statement st(
        db, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
    std::string out;
    while (st.executeStep()) out += st.getColumn(0).getString() + "\n";
    return out;
}

// Leaves out SQLite's internal tables, such as sqlite_sequence, which can appear without the
// program creating them.
std::set<std::string> tables(const std::filesystem::path& db_path) {
    SQLite::Database db(db_path.string());
    SQLite::Statement st(db,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    std::set<std::string> out;
    while (st.executeStep()) out.insert(st.getColumn(0).getString());
    return out;
}

// Opens the same file a second time and compares schema text and key bytes with those taken
// before. A key rewritten at reopening would make a stored password unreadable, as
// SessionPasswordFromAnotherKeyReadsEmpty shows.
TEST_F(StoreTest, OpenCreatesFolderKeyAndTablesAndReopeningChangesNothing) {
    EXPECT_TRUE(std::filesystem::exists(db_path));
    EXPECT_TRUE(std::filesystem::exists(db_path.parent_path() / ".secret_key"));
    EXPECT_EQ(tables(db_path), (std::set<std::string>{"settings", "invoice_requests", "approval_queue",
                                                      "invoice_tasks", "official_pdf_upload_queue",
                                                      "tax_region_cache", "sidebar_announcements_cache",
                                                      "history_task_counts", "history_task_changes"}));
    const std::string before = schema_dump(db_path);
    std::ifstream key_in(db_path.parent_path() / ".secret_key", std::ios::binary);
    const std::string key(std::istreambuf_iterator<char>(key_in), {});
    ClientStore again(db_path);
    EXPECT_EQ(schema_dump(db_path), before);
    std::ifstream key_again(db_path.parent_path() / ".secret_key", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(key_again), {}), key);
}

// Builds both tables in an older layout with one row each, then lets ClientStore open the file.
// The rows must survive and read the defaults of the columns they gain.
TEST(StoreSchema, OldDatabaseGainsColumnsAndKeepsRows) {
    TempDir dir;
    const auto path = dir.path() / "client.db";
    {
        // The surrounding block closes this connection before the store opens the file.
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE invoice_tasks (task_id TEXT PRIMARY KEY, buyer_name TEXT NOT NULL, "
            "buyer_tax_id TEXT NOT NULL, buyer_email TEXT DEFAULT '', total_amount TEXT NOT NULL, "
            "status TEXT NOT NULL DEFAULT 'pending', sync_status TEXT NOT NULL DEFAULT 'local', "
            "invoice_subject_name TEXT DEFAULT '', invoice_subject_tax_id TEXT DEFAULT '', "
            "invoice_subject_province TEXT DEFAULT '', items_json TEXT DEFAULT '[]', note TEXT DEFAULT '', "
            "invoice_number TEXT DEFAULT '', local_pdf_path TEXT DEFAULT '', failure_reason TEXT DEFAULT '', "
            "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        db.exec(
            "CREATE TABLE invoice_requests (id TEXT PRIMARY KEY, payload_json TEXT NOT NULL, "
            "status TEXT NOT NULL DEFAULT 'submitted', seen_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        db.exec(
            "INSERT INTO invoice_tasks(task_id, buyer_name, buyer_tax_id, total_amount, created_at, "
            "updated_at) "
            "VALUES('t1', '甲公司', '91X', '10.00', '2026-01-01', '2026-01-01')");
        db.exec(
            "INSERT INTO invoice_requests(id, payload_json, seen_at, updated_at) VALUES('r1', '{}', 'a', "
            "'b')");
    }
    ClientStore store(path);
    SQLite::Database db(path.string());
    SQLite::Statement info(db, "PRAGMA table_info(invoice_tasks)");
    std::vector<std::string> names;
    while (info.executeStep()) names.push_back(info.getColumn("name").getString());
    // SQLite appends an added column at the end, so the 17 columns created above come first and
    // the last six names are the new ones, in the order they were added.
    const std::vector<std::string> added(names.end() - 6, names.end());
    EXPECT_EQ(added, (std::vector<std::string>{
                         "invoice_subject_id", "invoice_subject_bank_name", "invoice_subject_bank_account",
                         "invoice_subject_bank_info_preset", "finished_at", "mail_owed"}));
    SQLite::Statement row(db,
                          "SELECT finished_at, invoice_subject_bank_info_preset, invoice_subject_id "
                          "FROM invoice_tasks WHERE task_id = 't1'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "");
    EXPECT_EQ(row.getColumn(1).getInt(), 0);
    EXPECT_EQ(row.getColumn(2).getString(), "");
    EXPECT_EQ(db.execAndGet("SELECT invoice_subject_id FROM invoice_requests WHERE id = 'r1'").getString(),
              "");
    // Two tables were there before, so the same open also made the other seven.
    EXPECT_EQ(tables(path).size(), 9u);
}

// The first call must skip `a`, the second must skip all three, since SQLite rejects a column name
// that exists. `b` is NOT NULL, and SQLite adds such a column only with a default that is not
// NULL.
TEST(StoreSchema, AddMissingColumnsAddsOnlyWhatIsMissing) {
    TempDir dir;
    SQLite::Database db((dir.path() / "x.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (a TEXT)");
    const std::vector<ColumnSpec> columns = {
        {"a", "TEXT"}, {"b", "INTEGER NOT NULL DEFAULT 0"}, {"c", "TEXT DEFAULT 'x'"}};
    add_missing_columns(db, "t", columns);
    add_missing_columns(db, "t", columns);
    db.exec("INSERT INTO t(a) VALUES('1')");
    SQLite::Statement st(db, "SELECT b, c FROM t");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getInt(), 0);
    EXPECT_EQ(st.getColumn(1).getString(), "x");
}

TEST_F(StoreTest, SettingsDistinguishMissingFromEmpty) {
    EXPECT_EQ(store.get_setting("missing", "fallback"), "fallback");
    store.set_setting("blank", "");
    // An empty text is a stored value, so the fallback does not replace it.
    EXPECT_EQ(store.get_setting("blank", "fallback"), "");
    store.set_setting("k", "1");
    store.set_setting("k", "中文值");
    EXPECT_EQ(store.get_setting("k"), "中文值");
}

TEST_F(StoreTest, SessionRememberedOrNot) {
    store.save_session("https://api.example", "alice", "pw-1", "dev", "tok", "Alice", true);
    SessionRecord s = store.load_session();
    EXPECT_EQ(s.password, "pw-1");
    EXPECT_EQ(s.remember_password, "1");
    EXPECT_NE(store.get_setting("password"), "pw-1");  // only the token is on disk
    EXPECT_TRUE(s.logged_in());

    store.save_session("https://api.example", "alice", "pw-1", "dev", "tok", "Alice", false);
    s = store.load_session();
    // The fallback "x" tells emptied from missing: reading "" means the second save overwrote the
    // remembered password with an empty value.
    EXPECT_EQ(store.get_setting("password", "x"), "");
    EXPECT_EQ(s.remember_password, "0");
    EXPECT_EQ(s.password, "");
}

TEST_F(StoreTest, ClearSessionKeepsLoginPrefillUnlessPasswordChanged) {
    struct Case {
        bool clear_password;
        std::string password, remember;
    };
    // Each round saves the whole session again, because the clearing before it removed the token.
    // Clearing the password also blanks the remember flag, which is then "", not the "0" of a
    // session saved without remembering.
    for (const Case& c : {Case{false, "pw", "1"}, Case{true, "", ""}}) {
        store.save_session("https://b", "bob", "pw", "dev", "tok", "Bob", true);
        store.clear_session(c.clear_password);
        SessionRecord s = store.load_session();
        EXPECT_EQ(s.device_id, "");
        EXPECT_EQ(s.device_token, "");
        EXPECT_EQ(s.account_name, "");
        EXPECT_FALSE(s.logged_in());
        EXPECT_EQ(s.username, "bob");
        EXPECT_EQ(s.base_url, "https://b");
        EXPECT_EQ(s.password, c.password);
        EXPECT_EQ(s.remember_password, c.remember);
    }
}

TEST_F(StoreTest, SessionPasswordFromAnotherKeyReadsEmpty) {
    TempDir other;
    CredentialCrypto foreign(other.path());
    store.save_session("u", "n", "", "d", "t", "a", true);
    // Replaces the password by text encrypted under the key of another folder. The failed
    // decryption must show as an empty password, not as an exception from load_session.
    store.set_setting("password", foreign.encrypt("secret"));
    EXPECT_EQ(store.load_session().password, "");
}

TEST_F(StoreTest, DeviceUidIsStableAndBlankIsReplaced) {
    // Index 19 opens the fourth group (8+1+4+1+4+1) and holds the UUID variant, so it must be 8,
    // 9, a or b. The shape is tested first, which makes sure that index exists.
    auto is_uuid4 = [](const std::string& u) {
        return has_shape(u, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx") &&
               std::string("89ab").find(u[19]) != std::string::npos;
    };
    const std::string uid = store.get_or_create_device_uid();
    EXPECT_TRUE(is_uuid4(uid)) << uid;
    EXPECT_EQ(ClientStore(db_path).get_or_create_device_uid(), uid);
    store.clear_session(true);
    EXPECT_EQ(store.get_or_create_device_uid(), uid);
    // A value of blanks counts as no id, so a new one is made.
    store.set_setting("device_uid", "   ");
    const std::string fresh = store.get_or_create_device_uid();
    EXPECT_TRUE(is_uuid4(fresh)) << fresh;
    EXPECT_NE(fresh, uid);
}

TEST_F(StoreTest, TaxConfigRoundTrip) {
    EXPECT_EQ(store.load_tax_config().province, "");
    store.save_tax_config("广东", "https://etax.example/gd");
    const TaxConfig c = store.load_tax_config();
    EXPECT_EQ(c.province, "广东");
    EXPECT_EQ(c.tax_url, "https://etax.example/gd");
}

TEST(StoreHelpers, Truthy) {
    struct Case {
        ordered_json value;
        bool expected;
    };
    // Strings count by their word, not by being non-empty: blanks and case are ignored, so " YES "
    // is true while "no" and "0" are false. Numbers are true unless zero.
    const std::vector<Case> cases = {
        {true, true},
        {false, false},
        {1, true},
        {0, false},
        {-2, true},
        {0.0, false},
        {0.5, true},
        {"是", true},
        {" YES ", true},
        {"On", true},
        {"true", true},
        {"1", true},
        {"0", false},
        {"no", false},
        {"", false},
        {"否", false},
        {nullptr, false},
        {ordered_json::object(), false},
        {ordered_json::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(truthy(c.value), c.expected) << c.value.dump();
    EXPECT_TRUE(truthy(nlohmann::json("yes")));
}

// `id` goes first, and `public_id` steps in when it is empty or null. Blanks are trimmed and the
// number 42 becomes "42". A payload or subject that is no object gives "" instead of an exception.
TEST(StoreHelpers, InvoiceSubjectIdFromPayload) {
    struct Case {
        const char* payload;
        const char* expected;
    };
    for (const Case& c : {Case{R"({"invoice_subject": {"id": " s1 ", "public_id": "p"}})", "s1"},
                          Case{R"({"invoice_subject": {"id": "", "public_id": "p2"}})", "p2"},
                          Case{R"({"invoice_subject": {"id": 42}})", "42"},
                          Case{R"({"invoice_subject": {"id": null, "public_id": " p3"}})", "p3"},
                          Case{R"({"invoice_subject": "s1"})", ""}, Case{R"({})", ""}, Case{R"([1])", ""}}) {
        EXPECT_EQ(invoice_subject_id_from_payload(ordered_json::parse(c.payload)), c.expected) << c.payload;
    }
}

TEST(StoreHelpers, NowIsoShape) {
    const std::string now = now_iso();
    // Fixed width and a fixed UTC offset let such times sort as text in time order.
    EXPECT_TRUE(has_shape(now, "9999-99-99T99:99:99.999999+00:00")) << now;
}

TEST(StoreHelpers, CutStoredTextCountsCharactersNotBytes) {
    EXPECT_EQ(cut_stored_text("abc", 2), "ab");
    EXPECT_EQ(cut_stored_text("中文字", 2), "中文");
    // The emoji is four bytes in UTF-8 but one character, so two characters keep five bytes here.
    EXPECT_EQ(cut_stored_text("a😀b", 2), "a😀");
    EXPECT_EQ(cut_stored_text("短", 5), "短");
    std::string long_text;
    for (int i = 0; i < 1200; ++i) long_text += "错";
    const std::string cut = cut_stored_text(long_text);
    // The default limit is 1000 characters, and each of these takes three bytes: 1000 * 3 = 3000.
    EXPECT_EQ(cut.size(), 3000u);
}

}  // namespace
}  // namespace vantora::store
