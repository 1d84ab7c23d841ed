#include "store/client_store.h"
#include "store/record_text.h"
#include "store/schema.h"

namespace vantora::store {
namespace {

// The subject and QR code tables are created on first use; older clients wrote them without
// the columns listed here.
const std::vector<ColumnSpec> SUBJECT_CACHE_ADDED = {
    {"contact_name", "TEXT DEFAULT ''"},
    {"contact_phone", "TEXT DEFAULT ''"},
    {"is_default", "INTEGER NOT NULL DEFAULT 0"},
    {"bank_info_preset", "INTEGER NOT NULL DEFAULT 0"},
};

// Keep these in step with the CREATE TABLE in ensure_qrcode_cache. SQLite accepts a NOT NULL
// column added to an existing table only with a non-null default, which is why the flag carries
// DEFAULT 0.
const std::vector<ColumnSpec> QRCODE_CACHE_ADDED = {
    {"default_product_id", "TEXT DEFAULT ''"},
    {"default_product_name", "TEXT DEFAULT ''"},
    {"allow_buyer_email_blank", "INTEGER NOT NULL DEFAULT 0"},
};

// Reads of these tables run in a write transaction too: their first use may create or extend
// the table, and two readers upgrading at once would fail at once instead of waiting.
void ensure_subject_cache(SQLite::Database& db) {
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS invoice_subject_cache (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            tax_id TEXT DEFAULT '',
            province TEXT DEFAULT '',
            bank_name TEXT DEFAULT '',
            bank_account TEXT DEFAULT '',
            bank_info_preset INTEGER NOT NULL DEFAULT 0,
            contact_name TEXT DEFAULT '',
            contact_phone TEXT DEFAULT '',
            is_default INTEGER NOT NULL DEFAULT 0,
            synced_at TEXT NOT NULL,
            pending_sync INTEGER NOT NULL DEFAULT 0
        )
    )sql");
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the later columns need this
    // separate step before a statement may name them.
    add_missing_columns(db, "invoice_subject_cache", SUBJECT_CACHE_ADDED);
}

void ensure_product_cache(SQLite::Database& db) {
    // Quantity and price are text columns, so a value such as '0.10' keeps its digits. No step for
    // missing columns follows here: a column added to this statement would reach only tables
    // created afterwards.
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS product_cache (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            search_keyword TEXT DEFAULT '',
            spec TEXT DEFAULT '',
            unit TEXT DEFAULT '项',
            default_quantity TEXT DEFAULT '1',
            default_unit_price TEXT DEFAULT '0',
            allow_quantity_edit INTEGER NOT NULL DEFAULT 0,
            allow_price_edit INTEGER NOT NULL DEFAULT 1,
            allow_amount_edit INTEGER NOT NULL DEFAULT 1,
            synced_at TEXT NOT NULL
        )
    )sql");
}

void ensure_qrcode_cache(SQLite::Database& db) {
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS qrcode_cache (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            invoice_subject_id TEXT DEFAULT '',
            invoice_subject_name TEXT DEFAULT '',
            default_product_id TEXT DEFAULT '',
            default_product_name TEXT DEFAULT '',
            allow_buyer_email_blank INTEGER NOT NULL DEFAULT 0,
            scan_url TEXT DEFAULT '',
            synced_at TEXT NOT NULL
        )
    )sql");
    add_missing_columns(db, "qrcode_cache", QRCODE_CACHE_ADDED);
}

// Inserts the setting or overwrites its value. It works on the caller's open connection, so the
// write belongs to the caller's transaction and lands together with the other changes made there.
void put_setting(SQLite::Database& db, const std::string& key, const std::string& value) {
    SQLite::Statement st(db,
                         "INSERT INTO settings(key, value) VALUES(?, ?) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st.bind(1, key);
    st.bind(2, value);
    st.exec();
}

// Finds the columns by name, so their order in the query is free, but the query must select each
// one read here. Flags come back as exactly 0 or 1. Without with_synced_at the field keeps its
// initial value, even though the column was selected.
SubjectRecord read_subject(SQLite::Statement& st, bool with_synced_at) {
    SubjectRecord s;
    s.id = st.getColumn("id").getString();
    s.name = st.getColumn("name").getString();
    s.tax_id = st.getColumn("tax_id").getString();
    s.province = st.getColumn("province").getString();
    s.bank_name = st.getColumn("bank_name").getString();
    s.bank_account = st.getColumn("bank_account").getString();
    s.bank_info_preset = st.getColumn("bank_info_preset").getInt() ? 1 : 0;
    s.contact_name = st.getColumn("contact_name").getString();
    s.contact_phone = st.getColumn("contact_phone").getString();
    s.is_default = st.getColumn("is_default").getInt() ? 1 : 0;
    if (with_synced_at) s.synced_at = st.getColumn("synced_at").getString();
    return s;
}

// Must cover each name that read_subject asks for, since SQLiteCpp throws on a column name that is
// not in the result.
constexpr const char* SUBJECT_COLUMNS =
    "id, name, tax_id, province, bank_name, bank_account, bank_info_preset, contact_name, contact_phone, "
    "is_default, synced_at";

}  // namespace

// ---- invoicing subjects ----

void ClientStore::sync_subject_cache(const std::vector<SubjectRecord>& subjects) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_subject_cache(db);
        const std::string now = now_iso();
        SQLite::Statement upsert(db, R"sql(
            INSERT INTO invoice_subject_cache(id, name, tax_id, province, bank_name, bank_account, bank_info_preset,
                                              contact_name, contact_phone, is_default, synced_at, pending_sync)
            VALUES(:id, :name, :tax_id, :province, :bank_name, :bank_account, :preset,
                   :contact_name, :contact_phone, :is_default, :now, 0)
            ON CONFLICT(id) DO UPDATE SET
                name = excluded.name, tax_id = excluded.tax_id, province = excluded.province,
                bank_name = CASE WHEN excluded.bank_name <> '' THEN excluded.bank_name ELSE bank_name END,
                bank_account = CASE WHEN excluded.bank_account <> '' THEN excluded.bank_account ELSE bank_account END,
                bank_info_preset = excluded.bank_info_preset, contact_name = excluded.contact_name,
                contact_phone = excluded.contact_phone, is_default = excluded.is_default,
                synced_at = excluded.synced_at
        )sql");
        // Waiting and failed tasks are issued with the subject's current details; finished ones keep
        // what they were issued with.
        SQLite::Statement copy(db, R"sql(
            UPDATE invoice_tasks SET
                invoice_subject_name = :name, invoice_subject_tax_id = :tax_id,
                invoice_subject_province = :province,
                invoice_subject_bank_name =
                    CASE WHEN :bank_name <> '' THEN :bank_name ELSE invoice_subject_bank_name END,
                invoice_subject_bank_account =
                    CASE WHEN :bank_account <> '' THEN :bank_account ELSE invoice_subject_bank_account END,
                invoice_subject_bank_info_preset = :preset, updated_at = :now
            WHERE invoice_subject_id = :id AND status NOT IN ('success', 'cancelled', 'need_manual')
        )sql");
        for (const auto& subject : subjects) {
            upsert.bind(":id", subject.id);
            upsert.bind(":name", subject.name);
            upsert.bind(":tax_id", subject.tax_id);
            upsert.bind(":province", subject.province);
            upsert.bind(":bank_name", subject.bank_name);
            upsert.bind(":bank_account", subject.bank_account);
            upsert.bind(":preset", subject.bank_info_preset ? 1 : 0);
            upsert.bind(":contact_name", subject.contact_name);
            upsert.bind(":contact_phone", subject.contact_phone);
            upsert.bind(":is_default", subject.is_default ? 1 : 0);
            upsert.bind(":now", now);
            upsert.exec();
            upsert.reset();

            copy.bind(":id", subject.id);
            copy.bind(":name", subject.name);
            copy.bind(":tax_id", subject.tax_id);
            copy.bind(":province", subject.province);
            copy.bind(":bank_name", subject.bank_name);
            copy.bind(":bank_account", subject.bank_account);
            copy.bind(":preset", subject.bank_info_preset ? 1 : 0);
            copy.bind(":now", now);
            copy.exec();
            copy.reset();
        }
    });
}

std::vector<SubjectRecord> ClientStore::list_cached_subjects() const {
    return write_transaction([](SQLite::Database& db) {
        ensure_subject_cache(db);
        // The default subject leads the list; name and then id order the rest, so equal names keep
        // a stable order.
        SQLite::Statement st(db, std::string("SELECT ") + SUBJECT_COLUMNS +
                                     " FROM invoice_subject_cache ORDER BY is_default DESC, name, id");
        std::vector<SubjectRecord> out;
        while (st.executeStep()) out.push_back(read_subject(st, true));
        return out;
    });
}

std::optional<SubjectRecord> ClientStore::get_subject_by_name(const std::string& name) const {
    return write_transaction([&](SQLite::Database& db) -> std::optional<SubjectRecord> {
        ensure_subject_cache(db);
        // Names are not unique in this table. Among several matches the default subject wins, then
        // the smallest id. The name must match exactly, as it is not trimmed here.
        SQLite::Statement st(
            db, std::string("SELECT ") + SUBJECT_COLUMNS +
                    " FROM invoice_subject_cache WHERE name = ? ORDER BY is_default DESC, id LIMIT 1");
        st.bind(1, name);
        if (!st.executeStep()) return std::nullopt;
        // The caller gets no sync time from this lookup; list_cached_subjects does fill it in.
        return read_subject(st, false);
    });
}

void ClientStore::save_default_subject(const std::string& subject_id) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_subject_cache(db);
        // The setting is written even when the subject is not in the cache; in that case the
        // update below leaves no row marked as default.
        put_setting(db, "default_subject_id", subject_id);
        // One update over the whole table sets the new default and clears the old one, so at most
        // one row is marked. If A was the default and B is chosen, A becomes 0 and B becomes 1.
        SQLite::Statement st(
            db, "UPDATE invoice_subject_cache SET is_default = CASE WHEN id = ? THEN 1 ELSE 0 END");
        st.bind(1, subject_id);
        st.exec();
    });
}

void ClientStore::update_subject_cache(const std::string& subject_id, const std::string& bank_name,
                                       const std::string& bank_account, bool bank_info_preset) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_subject_cache(db);
        // Records a local bank edit and flags it for sending. Empty bank texts keep the stored
        // values, so this method cannot clear them, whereas the preset flag is always replaced.
        // synced_at takes the time of the edit, which get_pending_subject_updates sorts by. An
        // unknown id changes nothing, as no row is inserted.
        SQLite::Statement st(db, R"sql(
            UPDATE invoice_subject_cache SET
                bank_name = CASE WHEN :bank_name <> '' THEN :bank_name ELSE bank_name END,
                bank_account = CASE WHEN :bank_account <> '' THEN :bank_account ELSE bank_account END,
                bank_info_preset = :preset, pending_sync = 1, synced_at = :now
            WHERE id = :id
        )sql");
        st.bind(":bank_name", bank_name);
        st.bind(":bank_account", bank_account);
        st.bind(":preset", bank_info_preset ? 1 : 0);
        st.bind(":now", now_iso());
        st.bind(":id", subject_id);
        st.exec();
    });
}

std::vector<PendingSubjectUpdate> ClientStore::get_pending_subject_updates() const {
    return write_transaction([](SQLite::Database& db) {
        ensure_subject_cache(db);
        // Goes by synced_at, so the subject whose row was written longest ago comes first and a
        // fresh edit moves its subject to the end. The bank values are the stored ones, including
        // those an edit left unchanged.
        SQLite::Statement st(
            db,
            "SELECT id, bank_name, bank_account, bank_info_preset FROM invoice_subject_cache "
            "WHERE pending_sync = 1 ORDER BY synced_at, id");
        std::vector<PendingSubjectUpdate> out;
        while (st.executeStep()) {
            // The braces fill the record by position, so the selected columns must stay in the
            // order of its members.
            out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                           st.getColumn(2).getString(), st.getColumn(3).getInt() ? 1 : 0});
        }
        return out;
    });
}

void ClientStore::mark_subject_synced(const std::string& subject_id) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_subject_cache(db);
        // Takes the subject off the pending list that update_subject_cache put it on. The bank
        // values and synced_at stay as they are.
        SQLite::Statement st(db, "UPDATE invoice_subject_cache SET pending_sync = 0 WHERE id = ?");
        st.bind(1, subject_id);
        st.exec();
    });
}

void ClientStore::delete_cached_subject(const std::string& subject_id) const {
    // An empty identifier would match every QR code that is bound to no subject.
    if (subject_id.empty()) return;
    // The subject, its QR codes and its default setting go together, so no cached code is left
    // pointing at a deleted subject.
    write_transaction([&](SQLite::Database& db) {
        ensure_subject_cache(db);
        // The first delete names the QR code table, which may not exist yet if no codes were ever
        // synced; the statement would then fail.
        ensure_qrcode_cache(db);
        SQLite::Statement codes(db, "DELETE FROM qrcode_cache WHERE invoice_subject_id = ?");
        codes.bind(1, subject_id);
        codes.exec();
        SQLite::Statement subject(db, "DELETE FROM invoice_subject_cache WHERE id = ?");
        subject.bind(1, subject_id);
        subject.exec();
        // The value is compared too, so the setting goes only if it names this subject. Deleting A
        // while B is the default leaves the setting at B.
        SQLite::Statement setting(db, "DELETE FROM settings WHERE key = 'default_subject_id' AND value = ?");
        setting.bind(1, subject_id);
        setting.exec();
    });
}

// ---- products ----

void ClientStore::sync_product_cache(const std::vector<ProductRecord>& products) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_product_cache(db);
        const std::string now = now_iso();
        SQLite::Statement st(db, R"sql(
            INSERT OR REPLACE INTO product_cache(id, name, search_keyword, spec, unit, default_quantity,
                default_unit_price, allow_quantity_edit, allow_price_edit, allow_amount_edit, synced_at)
            VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
        )sql");
        for (const auto& product : products) {
            st.bind(1, product.id);
            st.bind(2, product.name);
            st.bind(3, product.search_keyword);
            st.bind(4, product.spec);
            st.bind(5, product.unit);
            st.bind(6, product.default_quantity);
            st.bind(7, product.default_unit_price);
            st.bind(8, product.allow_quantity_edit ? 1 : 0);
            st.bind(9, product.allow_price_edit ? 1 : 0);
            st.bind(10, product.allow_amount_edit ? 1 : 0);
            st.bind(11, now);
            st.exec();
            st.reset();
        }
    });
}

std::vector<ProductRecord> ClientStore::list_cached_products() const {
    return write_transaction([](SQLite::Database& db) {
        ensure_product_cache(db);
        // The loop below reads by position, so a column inserted in the middle shifts each index
        // after it. The id settles the order of products with the same name.
        SQLite::Statement st(
            db,
            "SELECT id, name, search_keyword, spec, unit, default_quantity, default_unit_price, "
            "allow_quantity_edit, allow_price_edit, allow_amount_edit, synced_at "
            "FROM product_cache ORDER BY name, id");
        std::vector<ProductRecord> out;
        while (st.executeStep()) {
            ProductRecord p;
            p.id = st.getColumn(0).getString();
            p.name = st.getColumn(1).getString();
            p.search_keyword = st.getColumn(2).getString();
            p.spec = st.getColumn(3).getString();
            p.unit = st.getColumn(4).getString();
            p.default_quantity = st.getColumn(5).getString();
            p.default_unit_price = st.getColumn(6).getString();
            p.allow_quantity_edit = st.getColumn(7).getInt() ? 1 : 0;
            p.allow_price_edit = st.getColumn(8).getInt() ? 1 : 0;
            p.allow_amount_edit = st.getColumn(9).getInt() ? 1 : 0;
            p.synced_at = st.getColumn(10).getString();
            out.push_back(std::move(p));
        }
        return out;
    });
}

void ClientStore::delete_cached_product(const std::string& product_id) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_product_cache(db);
        // QR codes that name this product in default_product_id are not touched.
        SQLite::Statement st(db, "DELETE FROM product_cache WHERE id = ?");
        st.bind(1, product_id);
        st.exec();
    });
}

// ---- QR codes ----

void ClientStore::sync_qrcode_cache(const std::vector<QrCodeRecord>& qrcodes) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_qrcode_cache(db);
        const std::string now = now_iso();
        SQLite::Statement st(db, R"sql(
            INSERT OR REPLACE INTO qrcode_cache(id, name, invoice_subject_id, invoice_subject_name,
                default_product_id, default_product_name, allow_buyer_email_blank, scan_url, synced_at)
            VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)
        )sql");
        for (const auto& code : qrcodes) {
            st.bind(1, code.id);
            st.bind(2, code.name);
            st.bind(3, code.invoice_subject_id);
            st.bind(4, code.invoice_subject_name);
            st.bind(5, code.default_product_id);
            st.bind(6, code.default_product_name);
            st.bind(7, code.allow_buyer_email_blank ? 1 : 0);
            st.bind(8, code.scan_url);
            st.bind(9, now);
            st.exec();
            st.reset();
        }
    });
}

std::vector<QrCodeRecord> ClientStore::list_cached_qrcodes() const {
    return write_transaction([](SQLite::Database& db) {
        ensure_qrcode_cache(db);
        // Sorted by name and then id; the indexes below follow this column order.
        SQLite::Statement st(db,
                             "SELECT id, name, invoice_subject_id, invoice_subject_name, default_product_id, "
                             "default_product_name, allow_buyer_email_blank, scan_url, synced_at "
                             "FROM qrcode_cache ORDER BY name, id");
        std::vector<QrCodeRecord> out;
        while (st.executeStep()) {
            QrCodeRecord q;
            q.id = st.getColumn(0).getString();
            q.name = st.getColumn(1).getString();
            q.invoice_subject_id = st.getColumn(2).getString();
            q.invoice_subject_name = st.getColumn(3).getString();
            q.default_product_id = st.getColumn(4).getString();
            q.default_product_name = st.getColumn(5).getString();
            q.allow_buyer_email_blank = st.getColumn(6).getInt() ? 1 : 0;
            q.scan_url = st.getColumn(7).getString();
            q.synced_at = st.getColumn(8).getString();
            out.push_back(std::move(q));
        }
        return out;
    });
}

void ClientStore::delete_cached_qrcode(const std::string& qrcode_id) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_qrcode_cache(db);
        SQLite::Statement st(db, "DELETE FROM qrcode_cache WHERE id = ?");
        st.bind(1, qrcode_id);
        st.exec();
    });
}

// ---- tax regions ----

void ClientStore::sync_tax_regions(const std::vector<TaxRegionRecord>& regions) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_tax_region_cache(db);
        const std::string now = now_iso();
        SQLite::Statement st(db,
                             "INSERT INTO tax_region_cache(province, tax_url, synced_at) VALUES(?, ?, ?) "
                             "ON CONFLICT(province) DO UPDATE SET tax_url = excluded.tax_url, "
                             "synced_at = excluded.synced_at");
        for (const auto& region : regions) {
            st.bind(1, region.province);
            st.bind(2, region.tax_url);
            st.bind(3, now);
            st.exec();
            st.reset();
        }
    });
}

std::string ClientStore::get_cached_tax_url(const std::string& province) const {
    const std::string key = trim_blanks(province);
    if (key.empty()) return {};
    return read_transaction([&](SQLite::Database& db) {
        ensure_tax_region_cache(db);
        SQLite::Statement st(db, "SELECT tax_url FROM tax_region_cache WHERE province = ?");
        st.bind(1, key);
        // A province that is not cached gives empty text, the same result as a blank argument.
        return st.executeStep() ? st.getColumn(0).getString() : std::string{};
    });
}

// ---- sidebar announcements ----

void ClientStore::sync_sidebar_announcements(const std::vector<AnnouncementRecord>& announcements) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_sidebar_announcements_cache(db);
        db.exec("DELETE FROM sidebar_announcements_cache");
        const std::string now = now_iso();
        SQLite::Statement st(db, R"sql(
            INSERT OR REPLACE INTO sidebar_announcements_cache(id, title, url, is_pinned, pin_order, active_until,
                                                               published_at, synced_at)
            VALUES(?, ?, ?, ?, ?, ?, ?, ?)
        )sql");
        for (const auto& entry : announcements) {
            st.bind(1, entry.id);
            st.bind(2, entry.title);
            st.bind(3, entry.url);
            st.bind(4, entry.is_pinned ? 1 : 0);
            st.bind(5, entry.pin_order);
            st.bind(6, entry.active_until);
            st.bind(7, entry.published_at);
            st.bind(8, now);
            st.exec();
            st.reset();
        }
    });
}

std::vector<AnnouncementRecord> ClientStore::list_sidebar_announcements(SystemTime now) const {
    return read_transaction([&](SQLite::Database& db) {
        ensure_sidebar_announcements_cache(db);
        // Pinned entries come first, then the lower pin_order, then the later published_at, which
        // is compared as text. The id makes the order definite when all of these are equal.
        SQLite::Statement st(
            db,
            "SELECT id, title, url, is_pinned, pin_order, active_until, published_at, synced_at "
            "FROM sidebar_announcements_cache "
            "ORDER BY is_pinned DESC, pin_order ASC, published_at DESC, id DESC");
        std::vector<AnnouncementRecord> out;
        while (st.executeStep()) {
            AnnouncementRecord a;
            a.id = st.getColumn(0).getString();
            a.title = st.getColumn(1).getString();
            a.url = st.getColumn(2).getString();
            a.is_pinned = st.getColumn(3).getInt() != 0;
            a.pin_order = st.getColumn(4).getInt64();
            a.active_until = st.getColumn(5).getString();
            a.published_at = st.getColumn(6).getString();
            a.synced_at = st.getColumn(7).getString();
            // An empty active_until means no end. Expiry is judged at reading time against the
            // caller's clock, so an announcement drops out of the list without a new sync, though
            // its row stays in the table.
            if (!a.active_until.empty()) {
                // An end the client cannot read keeps the announcement rather than hiding it.
                const auto until = parse_iso_time(a.active_until);
                // The comparison is strict: an announcement that ends exactly at now is still
                // listed.
                if (until && *until < now) continue;
            }
            out.push_back(std::move(a));
        }
        return out;
    });
}

// ---- support contact ----

void ClientStore::save_support_contact(const SupportContactRecord& contact) const {
    const SupportContactRecord normalized = records::normalize_support_contact(ordered_json(contact));
    write_transaction([&](SQLite::Database& db) {
        put_setting(db, "support_qq", normalized.qq);
        put_setting(db, "support_wechat", normalized.wechat);
        put_setting(db, "support_wechat_qr_url", normalized.wechat_qr_url);
        put_setting(db, "support_config_version", normalized.config_version);
        put_setting(db, "support_note", normalized.note);
        put_setting(db, "support_updated_at", normalized.updated_at);
        put_setting(db, "support_synced_at", now_iso());
    });
}

SupportContactRecord ClientStore::get_support_contact() const {
    const ordered_json stored = read_transaction([](SQLite::Database& db) {
        static const std::pair<const char*, const char*> KEYS[] = {
            {"support_qq", "qq"},
            {"support_wechat", "wechat"},
            {"support_wechat_qr_url", "wechat_qr_url"},
            {"support_config_version", "config_version"},
            {"support_note", "note"},
            {"support_updated_at", "updated_at"},
        };
        ordered_json record = ordered_json::object();
        SQLite::Statement st(db, "SELECT value FROM settings WHERE key = ?");
        for (const auto& [setting, field] : KEYS) {
            st.bind(1, setting);
            if (st.executeStep()) record[field] = st.getColumn(0).getString();
            st.reset();
        }
        return record;
    });
    return records::normalize_support_contact(stored);
}

}  // namespace vantora::store
