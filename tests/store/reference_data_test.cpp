/*
 * Checks the store's local copies of cloud data: invoicing subjects, products, QR codes, tax
 * regions, sidebar announcements and the support contact. Tests build cloud-shaped JSON, turn it
 * into records with the records parsers, hand these to a sync or save method and read the result
 * back through the list and get methods. The refresh rules differ by kind: subjects, products and
 * tax regions are merged, with empty bank details keeping the known ones, while announcements are
 * replaced as a list. A subject refresh also reaches into stored invoice tasks, and deleting a
 * subject reaches into QR codes and the default setting. A few tests open the database directly,
 * to inspect the schema or to prepare older tables.
 */
#include "store/client_store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantora::store {
namespace {

using testing::StoreTest;
using testing::TempDir;

std::vector<std::string> column_names(const std::filesystem::path& db_path, const std::string& table) {
    SQLite::Database db(db_path.string());
    SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
    std::vector<std::string> names;
    while (info.executeStep()) names.push_back(info.getColumn("name").getString());
    return names;
}

// Looks the table up in SQLite's own catalogue instead of querying it, so a missing table gives
// false and not an error. The database file must already exist, since the connection is opened
// without the create flag.
bool table_exists(const std::filesystem::path& db_path, const std::string& table) {
    SQLite::Database db(db_path.string());
    SQLite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, table);
    return st.executeStep();
}

// Builds a complete subject in which tests change single fields. The tax id is derived from the
// id: "s1" gives "91s1", the value the task test expects after a refresh.
ordered_json subject(const std::string& id, const std::string& name,
                     const std::string& bank_name = "工商银行", const std::string& bank_account = "6222") {
    return {{"public_id", id},           {"name", name},           {"tax_id", "91" + id},
            {"province", "广东"},        {"bank_name", bank_name}, {"bank_account", bank_account},
            {"bank_info_preset", false}, {"contact_name", "张三"}, {"contact_phone", "138"},
            {"is_default", false}};
}

// The nested subject holds old values throughout, so a new value seen later in a task must have
// come from a subject refresh. An empty status leaves the key out, which the store is expected to
// show as "pending".
ordered_json cloud_task(const std::string& id, const std::string& status, const std::string& subject_id) {
    ordered_json t = {{"task_id", id},
                      {"buyer_name", "买方"},
                      {"buyer_tax_id", "91B"},
                      {"total_amount", "10.00"},
                      {"invoice_subject",
                       {{"id", subject_id},
                        {"name", "旧名称"},
                        {"tax_id", "91OLD"},
                        {"province", "旧省"},
                        {"bank_name", "旧银行"},
                        {"bank_account", "111"},
                        {"bank_info_preset", false}}}};
    if (!status.empty()) t["status"] = status;
    return t;
}

// Keeps the order of the listing, so it can be used to check sorting as well as content.
std::vector<std::string> subject_names(const ClientStore& store) {
    std::vector<std::string> out;
    for (const auto& s : store.list_cached_subjects()) out.push_back(s.name);
    return out;
}

// ---- table creation and older databases ----

TEST_F(StoreTest, CatalogueTablesAppearOnFirstUse) {
    // Must run before the first list call, because listing is what creates the tables. Opening the
    // store alone leaves them absent.
    for (const char* table : {"invoice_subject_cache", "product_cache", "qrcode_cache"})
        EXPECT_FALSE(table_exists(db_path, table)) << table;
    EXPECT_TRUE(store.list_cached_subjects().empty());
    EXPECT_TRUE(store.list_cached_products().empty());
    EXPECT_TRUE(store.list_cached_qrcodes().empty());
    for (const char* table : {"invoice_subject_cache", "product_cache", "qrcode_cache"})
        EXPECT_TRUE(table_exists(db_path, table)) << table;
}

// Uses no fixture: the old tables have to be in the file before a store opens it, and StoreTest
// already comes with an open store.
TEST(ReferenceCacheSchema, OlderCacheTablesGainColumnsWithDefaults) {
    TempDir dir;
    const auto path = dir.path() / "client.db";
    {
        // The inner block closes this connection before the store opens the same file. The create
        // flag is needed because the file does not exist yet.
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE invoice_subject_cache (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
            "tax_id TEXT DEFAULT '', province TEXT DEFAULT '', bank_name TEXT DEFAULT '', "
            "bank_account TEXT DEFAULT '', synced_at TEXT NOT NULL, pending_sync INTEGER NOT NULL DEFAULT "
            "0)");
        // The row is marked as pending, so the test can tell whether adding columns loses an
        // upload that was still owed.
        db.exec(
            "INSERT INTO invoice_subject_cache(id, name, bank_name, synced_at, pending_sync) "
            "VALUES('s1', '老主体', '建设银行', '2025-01-01', 1)");
        db.exec(
            "CREATE TABLE qrcode_cache (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
            "invoice_subject_id TEXT DEFAULT '', invoice_subject_name TEXT DEFAULT '', "
            "scan_url TEXT DEFAULT '', synced_at TEXT NOT NULL)");
        db.exec(
            "INSERT INTO qrcode_cache(id, name, invoice_subject_id, scan_url, synced_at) "
            "VALUES('q1', '前台', 's1', 'https://x/q1', '2025-01-01')");
    }
    ClientStore store(path);

    // Values of the old row must come through unchanged, while the added columns read as empty
    // text or 0 instead of NULL.
    const auto subjects = store.list_cached_subjects();
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_EQ(subjects[0].name, "老主体");
    EXPECT_EQ(subjects[0].bank_name, "建设银行");
    EXPECT_EQ(subjects[0].contact_name, "");
    EXPECT_EQ(subjects[0].contact_phone, "");
    EXPECT_EQ(subjects[0].is_default, 0);
    EXPECT_EQ(subjects[0].bank_info_preset, 0);
    auto names = column_names(path, "invoice_subject_cache");
    // The expected order is that of columns appended one after another at the end of the table.
    // Adding another column to the schema changes the last four names and so this check.
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"contact_name", "contact_phone", "is_default", "bank_info_preset"}));

    const auto codes = store.list_cached_qrcodes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].scan_url, "https://x/q1");
    EXPECT_EQ(codes[0].default_product_id, "");
    EXPECT_EQ(codes[0].default_product_name, "");
    EXPECT_EQ(codes[0].allow_buyer_email_blank, 0);
    names = column_names(path, "qrcode_cache");
    // The same check for QR codes, where three columns were added.
    EXPECT_EQ(
        std::vector<std::string>(names.end() - 3, names.end()),
        (std::vector<std::string>{"default_product_id", "default_product_name", "allow_buyer_email_blank"}));

    // The old row's pending upload survives the migration.
    const auto pending = store.get_pending_subject_updates();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, "s1");
}

// ---- invoicing subjects ----

TEST_F(StoreTest, SubjectRefreshKeepsBankDetailsTheCloudSendsEmpty) {
    store.sync_subject_cache(
        records::subjects_from_json(ordered_json::array({subject("s1", "甲公司", "招商银行", "6225")})));
    // New name, empty bank name, no account: the merge works field by field, so the name and the
    // preset flag change while both bank values stay.
    auto preset = subject("s1", "甲公司新名", "", "");
    preset["bank_info_preset"] = true;
    preset.erase("bank_account");  // absent counts like empty
    store.sync_subject_cache(records::subjects_from_json(ordered_json::array({preset})));

    const auto subjects = store.list_cached_subjects();
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_EQ(subjects[0].name, "甲公司新名");
    EXPECT_EQ(subjects[0].bank_name, "招商银行");
    EXPECT_EQ(subjects[0].bank_account, "6225");
    EXPECT_EQ(subjects[0].bank_info_preset, 1);
    EXPECT_FALSE(subjects[0].synced_at.empty());

    // The counterpart: bank details that are not empty do replace the known ones, so a change made
    // in the cloud still arrives.
    store.sync_subject_cache(
        records::subjects_from_json(ordered_json::array({subject("s1", "甲公司新名", "农业银行", "9999")})));
    EXPECT_EQ(store.list_cached_subjects()[0].bank_name, "农业银行");
    EXPECT_EQ(store.list_cached_subjects()[0].bank_account, "9999");
}

TEST_F(StoreTest, SubjectRefreshUpdatesOnlyUnfinishedTasksOfThatSubject) {
    // status is what the cloud sends, with empty meaning the key is left out; updated tells
    // whether the refresh of s1 may rewrite the subject fields of the task.
    struct Case {
        std::string task_id, status, subject;
        bool updated;
    };
    // Pending, locked and failed tasks can still be invoiced with the new data. Success, cancelled
    // and need_manual keep the subject they had. The last task is pending too but belongs to s2,
    // which is not refreshed.
    const std::vector<Case> cases = {
        {"pending", "", "s1", true},
        {"locked", "locked", "s1", true},
        {"failed", "failed", "s1", true},
        {"success", "success", "s1", false},
        {"cancelled", "cancelled", "s1", false},
        {"manual", "need_manual", "s1", false},
        {"other", "", "s2", false},
    };
    // The tasks have to be stored first, because the refresh rewrites the tasks it finds at that
    // moment.
    for (const auto& c : cases)
        store.upsert_invoice_task(records::cloud_task_from_json(cloud_task(c.task_id, c.status, c.subject)));

    // An empty bank name beside a new account shows that tasks follow the same field-by-field rule
    // as the subject cache: "旧银行" stays while "111" becomes "222".
    auto fresh = subject("s1", "新名称", "", "222");
    // The flag is sent as text instead of a bool and must still count as set in the updated tasks.
    fresh["bank_info_preset"] = "是";
    store.sync_subject_cache(records::subjects_from_json(ordered_json::array({fresh})));

    for (const auto& c : cases) {
        const TaskRecord t = store.get_task(c.task_id).value();
        EXPECT_EQ(t.invoice_subject_name, c.updated ? "新名称" : "旧名称") << c.task_id;
        EXPECT_EQ(t.invoice_subject_tax_id, c.updated ? "91s1" : "91OLD") << c.task_id;
        EXPECT_EQ(t.invoice_subject_province, c.updated ? "广东" : "旧省") << c.task_id;
        EXPECT_EQ(t.invoice_subject_bank_name, "旧银行") << c.task_id;  // the cloud sent none
        EXPECT_EQ(t.invoice_subject_bank_account, c.updated ? "222" : "111") << c.task_id;
        EXPECT_EQ(t.invoice_subject_bank_info_preset, c.updated) << c.task_id;
        // The refresh may touch subject fields but must leave the status of the task alone.
        EXPECT_EQ(t.status, c.status.empty() ? "pending" : c.status) << c.task_id;
    }
}

TEST_F(StoreTest, SubjectDefaultFlagFromTheCloud) {
    struct Case {
        ordered_json value;
        int expected;
    };
    // Any value that is not empty or zero counts as set: 2.5 and "x" give 1, while 0, an empty
    // string and null give 0.
    const std::vector<Case> cases = {
        {true, 1}, {false, 0}, {1, 1}, {0, 0}, {2.5, 1}, {"x", 1}, {"", 0}, {nullptr, 0},
    };
    for (const auto& c : cases) {
        auto s = subject("s1", "甲");
        s["is_default"] = c.value;
        // Each pass writes the same subject again, so a 1 left by one case must give way to the 0
        // of the next.
        store.sync_subject_cache(records::subjects_from_json(ordered_json::array({s})));
        EXPECT_EQ(store.list_cached_subjects()[0].is_default, c.expected) << c.value.dump();
    }
    auto absent = subject("s1", "甲");
    absent.erase("is_default");
    store.sync_subject_cache(records::subjects_from_json(ordered_json::array({absent})));
    EXPECT_EQ(store.list_cached_subjects()[0].is_default, 0);
}

TEST_F(StoreTest, DefaultSubjectIsListedFirstAndIsExclusive) {
    store.sync_subject_cache(records::subjects_from_json(
        ordered_json::array({subject("a", "安徽公司"), subject("b", "北京公司"), subject("z", "浙江公司")})));
    // std::is_sorted compares bytes, so the names are expected in UTF-8 byte order, not by
    // pronunciation: 北京, 安徽, 浙江. That puts z last, which makes its move to the front below a real
    // change.
    const auto by_name = subject_names(store);
    EXPECT_TRUE(std::is_sorted(by_name.begin(), by_name.end()));

    store.save_default_subject("z");
    // The default is kept in two places, the setting and the flag on the cached row, and saving
    // has to update both.
    EXPECT_EQ(store.get_setting("default_subject_id"), "z");
    auto listed = store.list_cached_subjects();
    EXPECT_EQ(listed[0].id, "z");
    EXPECT_EQ(listed[0].is_default, 1);
    EXPECT_EQ(listed[1].is_default + listed[2].is_default, 0);

    store.save_default_subject("b");
    listed = store.list_cached_subjects();
    EXPECT_EQ(listed[0].id, "b");
    // Choosing b must also clear the flag on z; without that, two subjects would be marked as
    // default.
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& s) { return s.is_default == 1; }),
              1);
}

TEST_F(StoreTest, SubjectByExactName) {
    // One name is the beginning of the other, so a prefix or pattern search could return the wrong
    // subject.
    store.sync_subject_cache(records::subjects_from_json(
        ordered_json::array({subject("s1", "甲公司"), subject("s2", "甲公司分部")})));
    const auto found = store.get_subject_by_name("甲公司");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "s1");
    EXPECT_EQ(found->bank_account, "6222");
    // This lookup leaves synced_at blank although the cached row has a time, so its result cannot
    // tell how old the data is.
    EXPECT_EQ(found->synced_at, "");
    EXPECT_FALSE(store.get_subject_by_name("甲").has_value());
    // The name is not trimmed, unlike the province in the tax address lookup: a trailing space is
    // enough to find nothing.
    EXPECT_FALSE(store.get_subject_by_name("甲公司 ").has_value());
}

TEST_F(StoreTest, LocalBankDetailsWaitForUploadAcrossRefreshes) {
    // Data that comes from the cloud is not marked for upload; the mark comes from a local edit.
    store.sync_subject_cache(records::subjects_from_json(
        ordered_json::array({subject("s1", "甲", "旧行", "1"), subject("s2", "乙")})));
    EXPECT_TRUE(store.get_pending_subject_updates().empty());

    store.update_subject_cache("s1", "新行", "", true);
    // An id that is not cached is ignored. The single pending entry below shows that no row is
    // created for it.
    store.update_subject_cache("unknown", "行", "2");
    auto pending = store.get_pending_subject_updates();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, "s1");
    EXPECT_EQ(pending[0].bank_name, "新行");
    EXPECT_EQ(pending[0].bank_account, "1");  // empty input keeps the known account
    EXPECT_EQ(pending[0].bank_info_preset, 1);

    // A refresh before the upload does not drop the pending mark.
    store.sync_subject_cache(records::subjects_from_json(ordered_json::array({subject("s1", "甲", "", "")})));
    pending = store.get_pending_subject_updates();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].bank_name, "新行");

    // Ends the wait: once the upload is confirmed, the subject no longer appears among the pending
    // ones.
    store.mark_subject_synced("s1");
    EXPECT_TRUE(store.get_pending_subject_updates().empty());
}

TEST_F(StoreTest, DeletingASubjectRemovesItsQrCodesAndItsDefaultMark) {
    store.sync_subject_cache(
        records::subjects_from_json(ordered_json::array({subject("1", "一号"), subject("2", "二号")})));
    // q0 names no subject, so it must outlive the deletion of either one.
    store.sync_qrcode_cache(records::qrcodes_from_json(
        ordered_json::array({{{"public_id", "q1"}, {"name", "码一"}, {"invoice_subject_id", "1"}},
                             {{"public_id", "q2"}, {"name", "码二"}, {"invoice_subject_id", "2"}},
                             {{"public_id", "q0"}, {"name", "码零"}}})));
    store.save_default_subject("2");

    store.delete_cached_subject("1");
    EXPECT_EQ(subject_names(store), (std::vector<std::string>{"二号"}));
    std::vector<std::string> codes;
    for (const auto& q : store.list_cached_qrcodes()) codes.push_back(q.id);
    EXPECT_EQ(codes, (std::vector<std::string>{"q2", "q0"}));  // by name: 码二 < 码零
    // The default belongs to the other subject, so deleting subject 1 must not clear it.
    EXPECT_EQ(store.get_setting("default_subject_id"), "2");

    store.delete_cached_subject("");  // must not touch the unbound code
    EXPECT_EQ(store.list_cached_qrcodes().size(), 2u);

    store.delete_cached_subject("2");
    EXPECT_TRUE(store.list_cached_subjects().empty());
    // Getting the fallback back shows that the setting no longer yields the id of a deleted
    // subject.
    EXPECT_EQ(store.get_setting("default_subject_id", "gone"), "gone");
    // Stops the test if the count is wrong, since the next line reads element 0.
    ASSERT_EQ(store.list_cached_qrcodes().size(), 1u);
    EXPECT_EQ(store.list_cached_qrcodes()[0].id, "q0");
}

// ---- products and QR codes ----

TEST_F(StoreTest, ProductRefreshFillsDefaultsAndReadsFlags) {
    // Three kinds of record: p1 with few fields and a null unit, one with a numeric id and nearly
    // everything set, and one without an id, which has to be skipped.
    store.sync_product_cache(records::products_from_json(ordered_json::array({
        {{"public_id", "p1"}, {"name", "咨询服务"}, {"allow_price_edit", false}, {"unit", nullptr}},
        {{"id", 7},
         {"name", "打印纸"},
         {"search_keyword", "*纸制品*打印纸"},
         {"spec", "A4"},
         {"unit", "箱"},
         {"default_quantity", "2"},
         {"default_unit_price", "25.5"},
         {"allow_quantity_edit", "yes"},
         {"allow_amount_edit", 0}},
        {{"name", "无编号"}},
    })));
    const auto products = store.list_cached_products();
    ASSERT_EQ(products.size(), 2u);
    // The listing order is not part of this test, so the two records are told apart by id. The
    // size assertion above makes both indexes valid.
    const ProductRecord& service = products[0].id == "p1" ? products[0] : products[1];
    const ProductRecord& paper = products[0].id == "p1" ? products[1] : products[0];

    // A null unit is treated like a missing one. Of the flags, quantity editing is off unless
    // sent, while amount editing is on; the price flag is 0 because the record says so.
    EXPECT_EQ(service.unit, "项");
    EXPECT_EQ(service.spec, "");
    EXPECT_EQ(service.default_quantity, "1");
    EXPECT_EQ(service.default_unit_price, "0");
    EXPECT_EQ(service.allow_quantity_edit, 0);
    EXPECT_EQ(service.allow_price_edit, 0);
    EXPECT_EQ(service.allow_amount_edit, 1);

    // The numeric id becomes the text "7", the form later calls would have to use. "yes" counts as
    // set, 0 as not set, and the price flag missing from this record defaults to 1.
    EXPECT_EQ(paper.id, "7");
    EXPECT_EQ(paper.search_keyword, "*纸制品*打印纸");
    EXPECT_EQ(paper.spec, "A4");
    EXPECT_EQ(paper.unit, "箱");
    EXPECT_EQ(paper.default_quantity, "2");
    EXPECT_EQ(paper.default_unit_price, "25.5");
    EXPECT_EQ(paper.allow_quantity_edit, 1);
    EXPECT_EQ(paper.allow_price_edit, 1);
    EXPECT_EQ(paper.allow_amount_edit, 0);

    // A merge: a later refresh without p1 keeps it; deletion removes it.
    store.sync_product_cache(
        records::products_from_json(ordered_json::array({{{"id", 7}, {"name", "打印纸"}}})));
    EXPECT_EQ(store.list_cached_products().size(), 2u);
    store.delete_cached_product("p1");
    // The second refresh sent the paper without a unit, so "箱" gives way to the default. Products
    // do not keep earlier values the way subjects keep their bank details.
    ASSERT_EQ(store.list_cached_products().size(), 1u);
    EXPECT_EQ(store.list_cached_products()[0].unit, "项");  // replaced as a whole
}

TEST_F(StoreTest, QrCodeKeepsWhatTheCloudSent) {
    // The record carries both kinds of id, and public_id wins: the code is stored as q1, not 99.
    // Products fall back to id when public_id is missing.
    store.sync_qrcode_cache(
        records::qrcodes_from_json(ordered_json::array({{{"public_id", "q1"},
                                                         {"id", 99},
                                                         {"name", "前台码"},
                                                         {"invoice_subject_id", "s1"},
                                                         {"invoice_subject_name", "甲公司"},
                                                         {"default_product_id", "p1"},
                                                         {"default_product_name", "咨询服务"},
                                                         {"allow_buyer_email_blank", true},
                                                         {"scan_url", "https://fp.example/q/abc?x=1"}}})));
    const auto codes = store.list_cached_qrcodes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].id, "q1");
    EXPECT_EQ(codes[0].invoice_subject_id, "s1");
    EXPECT_EQ(codes[0].invoice_subject_name, "甲公司");
    EXPECT_EQ(codes[0].default_product_id, "p1");
    EXPECT_EQ(codes[0].default_product_name, "咨询服务");
    EXPECT_EQ(codes[0].allow_buyer_email_blank, 1);
    // The address must come back character for character, query part included, because it is what
    // the code leads to.
    EXPECT_EQ(codes[0].scan_url, "https://fp.example/q/abc?x=1");

    store.delete_cached_qrcode("q1");
    EXPECT_TRUE(store.list_cached_qrcodes().empty());
}

// ---- tax regions ----

TEST_F(StoreTest, TaxRegionsAreTrimmedSkippedWhenIncompleteAndSurviveReopening) {
    // Of the four entries just the first is complete once trimmed. The others have an empty
    // province, a blank address or no address, and are dropped without affecting the first.
    store.sync_tax_regions(records::tax_regions_from_json(ordered_json::array({
        {{"province", " 广东 "}, {"tax_url", " https://etax.guangdong.example/ "}},
        {{"province", ""}, {"tax_url", "https://nowhere.example/"}},
        {{"province", "上海"}, {"tax_url", "  "}},
        {{"province", "北京"}},
    })));
    ClientStore reopened(db_path);
    struct Case {
        std::string province, url;
    };
    // The lookup trims its argument as well, tabs included. Skipped, unknown and empty provinces
    // give an empty string alike, so a caller cannot tell them apart.
    for (const auto& c : std::vector<Case>{{"广东", "https://etax.guangdong.example/"},
                                           {"  广东\t", "https://etax.guangdong.example/"},
                                           {"上海", ""},
                                           {"北京", ""},
                                           {"", ""},
                                           {"西藏", ""}}) {
        EXPECT_EQ(reopened.get_cached_tax_url(c.province), c.url) << c.province;
    }
    // A known province gets the new address; the earlier one is replaced, not kept beside it.
    store.sync_tax_regions(records::tax_regions_from_json(
        ordered_json::array({{{"province", "广东"}, {"tax_url", "https://new.example/"}}})));
    EXPECT_EQ(store.get_cached_tax_url("广东"), "https://new.example/");
}

// ---- sidebar announcements ----

std::vector<std::string> announcement_ids(const std::vector<AnnouncementRecord>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.id);
    return out;
}

TEST_F(StoreTest, AnnouncementRefreshReplacesTheList) {
    store.sync_sidebar_announcements(records::announcements_from_json(
        ordered_json::array({{{"id", "a1"}, {"title", "旧标题"}, {"url", "https://a/1"}},
                             {{"id", "a2"}, {"title", "二"}, {"url", "https://a/2"}}})));
    // The second list lacks a2, so a2 has to disappear; products in the same situation would stay.
    // The id is sent under public_id this time and matches a1 after trimming.
    store.sync_sidebar_announcements(records::announcements_from_json(
        ordered_json::array({{{"public_id", " a1 "}, {"title", " 新标题 "}, {"url", " https://a/new "}}})));
    const auto list = store.list_sidebar_announcements();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "a1");
    EXPECT_EQ(list[0].title, "新标题");
    EXPECT_EQ(list[0].url, "https://a/new");
    // A record that does not mention pinning counts as not pinned.
    EXPECT_FALSE(list[0].is_pinned);
}

TEST_F(StoreTest, AnnouncementsAreSkippedWithoutIdTitleOrAddress) {
    // A blank title counts as missing, and an entry that is no object is passed over without an
    // error. The survivor has a numeric id, which is stored as text.
    store.sync_sidebar_announcements(records::announcements_from_json(ordered_json::array({
        {{"title", "无编号"}, {"url", "https://a/0"}},
        {{"id", "a1"}, {"title", " "}, {"url", "https://a/1"}},
        {{"id", "a2"}, {"title", "无地址"}},
        {{"id", 3}, {"title", "数字编号"}, {"url", "https://a/3"}},
        "not an object",
    })));
    EXPECT_EQ(announcement_ids(store.list_sidebar_announcements()), (std::vector<std::string>{"3"}));
}

TEST_F(StoreTest, AnnouncementDisplayOrder) {
    // Pin flag and order are passed as JSON so that entries can carry text or numbers, as in "1"
    // for the flag or "abc" for the order.
    auto entry = [](const std::string& id, const ordered_json& pinned, const ordered_json& order,
                    const std::string& published) {
        return ordered_json{{"id", id},
                            {"title", "标题" + id},
                            {"url", "https://a/" + id},
                            {"is_pinned", pinned},
                            {"pin_order", order},
                            {"published_at", published}};
    };
    // Pinned entries come first, by ascending pin order, even though they are the oldest. The rest
    // follow from newest to oldest, and for the same time tie-b comes before tie-a. An unreadable
    // order counts as 0, which puts that entry ahead of order 1.
    store.sync_sidebar_announcements(records::announcements_from_json(ordered_json::array({
        entry("old", false, 0, "2026-01-01T00:00:00+08:00"),
        entry("new", false, 0, "2026-03-01T00:00:00+08:00"),
        entry("tie-a", false, 0, "2026-02-01T00:00:00+08:00"),
        entry("tie-b", false, 0, "2026-02-01T00:00:00+08:00"),
        entry("pin2", true, "2", "2025-01-01T00:00:00+08:00"),
        entry("pin1", "1", 1, "2025-01-01T00:00:00+08:00"),
        entry("pin-bad-order", true, "abc", "2024-01-01T00:00:00+08:00"),
    })));
    const auto list = store.list_sidebar_announcements();
    EXPECT_EQ(announcement_ids(list),
              (std::vector<std::string>{"pin-bad-order", "pin1", "pin2", "new", "tie-b", "tie-a", "old"}));
    EXPECT_TRUE(list[0].is_pinned);
    EXPECT_EQ(list[0].pin_order, 0);
    EXPECT_EQ(list[2].pin_order, 2);
}

TEST_F(StoreTest, AnnouncementsEndAtActiveUntil) {
    using namespace std::chrono;
    // A fixed moment is handed to the listing, so the cases near it do not depend on when the test
    // runs.
    const SystemTime now = sys_days{2026y / 7 / 28} + hours{2};  // 2026-07-28T02:00:00Z
    struct Case {
        std::string active_until;
        bool shown;
    };
    // Offsets are converted before comparing: 10:01+08:00 is 02:01 UTC and still shown,
    // 03:00-01:00 is 04:00 UTC, and 03:00+0200 is 01:00 UTC and over. A bare date means midnight
    // UTC. The last case would be over if its start were enough; the trailing text makes the whole
    // value unreadable, so it is shown.
    const std::vector<Case> cases = {
        {"", true},
        {"2026-07-28T01:59:59Z", false},
        {"2026-07-28T01:59:59.999999+00:00", false},
        {"2026-07-28T02:00:01+00:00", true},
        {"2026-07-28T09:59:00+08:00", false},  // 01:59 UTC
        {"2026-07-28T10:01:00+08:00", true},
        {"2026-07-28 02:00:30", true},  // no offset: UTC
        {"2026-07-28T01:00", false},
        {"2026-07-27", false},
        {"2026-07-29", true},
        {"2026-07-28T03:00:00-01:00", true},
        {"2026-07-28T03:00:00+0200", false},
        {"明天", true},  // unreadable ends keep the announcement
        {"2026-02-30T00:00:00Z", true},
        {"2026-07-28T25:00:00Z", true},
        {"2026-07-28T01:00:00Zjunk", true},
    };
    ordered_json entries = ordered_json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The id encodes the case number (case 0 is "100"), which links a listed announcement back
        // to its case whatever the display order.
        entries.push_back({{"id", std::to_string(100 + i)},
                           {"title", "公告"},
                           {"url", "https://a/"},
                           {"active_until", cases[i].active_until}});
    }
    store.sync_sidebar_announcements(records::announcements_from_json(entries));
    // The end is checked while listing, against the time passed in, so an announcement can drop
    // out without another refresh.
    const auto shown = announcement_ids(store.list_sidebar_announcements(now));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bool listed = std::find(shown.begin(), shown.end(), std::to_string(100 + i)) != shown.end();
        EXPECT_EQ(listed, cases[i].shown) << cases[i].active_until;
    }
    // The default clock is the real one: an end in 2000 has passed.
    store.sync_sidebar_announcements(records::announcements_from_json(ordered_json::array(
        {{{"id", "x"}, {"title", "t"}, {"url", "u"}, {"active_until", "2000-01-01T00:00:00+08:00"}}})));
    EXPECT_TRUE(store.list_sidebar_announcements().empty());
}

// ---- support contact ----

TEST_F(StoreTest, SupportContactDefaultsAndStoredValues) {
    // The built-in contact values are checked just for being present. Comparing with this copy
    // further down lets them change without touching the test.
    const SupportContactRecord defaults = store.get_support_contact();
    EXPECT_FALSE(defaults.qq.empty());
    EXPECT_FALSE(defaults.wechat.empty());
    EXPECT_FALSE(defaults.wechat_qr_url.empty());
    EXPECT_EQ(defaults.config_version, "1");
    EXPECT_EQ(defaults.note, "");
    EXPECT_EQ(defaults.updated_at, "");
    // An empty sync time separates built-in defaults from a contact that was saved.
    EXPECT_EQ(store.get_setting("support_synced_at"), "");

    // Uses the alternative keys wechat_id, qr_url and version, which have to land in wechat,
    // wechat_qr_url and config_version. The number 4 becomes text, and the spaces around the qq
    // value are removed.
    store.save_support_contact(
        records::normalize_support_contact({{"qq", " 12345 "},
                                            {"wechat_id", "kefu01"},
                                            {"qr_url", "https://s/qr.png"},
                                            {"version", 4},
                                            {"note", "工作日 9:00-18:00"},
                                            {"updated_at", "2026-07-01T10:00:00+08:00"}}));
    ClientStore reopened(db_path);
    const SupportContactRecord stored = reopened.get_support_contact();
    EXPECT_EQ(stored.qq, "12345");
    EXPECT_EQ(stored.wechat, "kefu01");
    EXPECT_EQ(stored.wechat_qr_url, "https://s/qr.png");
    EXPECT_EQ(stored.config_version, "4");
    EXPECT_EQ(stored.note, "工作日 9:00-18:00");
    EXPECT_EQ(stored.updated_at, "2026-07-01T10:00:00+08:00");
    EXPECT_EQ(reopened.get_setting("support_config_version"), "4");
    EXPECT_FALSE(reopened.get_setting("support_synced_at").empty());

    // An empty answer from the cloud brings the defaults back.
    store.save_support_contact(records::normalize_support_contact(ordered_json::object()));
    // The contact stored above must not show through: "12345" gives way to the default, and the
    // version returns to "1".
    EXPECT_EQ(store.get_support_contact().qq, defaults.qq);
    EXPECT_EQ(store.get_support_contact().config_version, "1");
}

}  // namespace
}  // namespace vantora::store
