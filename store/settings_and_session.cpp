/*
 * Opens the client's SQLite database and keeps key/value records in its settings table, among them
 * the device identifier, the login session and the tax region's address. The constructor prepares
 * the folder, the password encryption and the schema, and the other methods rely on that work.
 * Settings are read and written by short lambdas run inside read_transaction and
 * write_transaction. The session password is encrypted before it is stored and decrypted on load;
 * the other values are stored as given.
 */
#include "platform/file_permissions.h"
#include "platform/json_fields.h"
#include "platform/text.h"
#include "store/client_store.h"
#include "store/iso_time.h"
#include "store/schema.h"
#include "store/store_error.h"

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

namespace vantora::store {
namespace {

// Milliseconds SQLite waits for a lock held by another connection before it reports the database
// as busy, here five seconds.
constexpr int BUSY_WAIT_MS = 5000;

}  // namespace

std::string now_iso() { return iso_utc(std::chrono::system_clock::now()); }

// The folder comes first because SQLite does not create missing parent folders. The handler
// translates file-system errors of this block only; the schema step runs after it.
ClientStore::ClientStore(std::filesystem::path db_path) : db_path_(std::move(db_path)) {
    try {
        // The database holds the device token in the clear: the folder and the file are the
        // owner's alone, and folders made by an older version are closed at the next open.
        if (db_path_.has_parent_path()) {
            std::filesystem::create_directories(db_path_.parent_path());
            platform::set_owner_only(db_path_.parent_path());
        }
        crypto_ =
            std::make_shared<CredentialCrypto>(data_dir().empty() ? std::filesystem::path(".") : data_dir());
    } catch (const std::filesystem::filesystem_error& error) {
        throw storage_failure(error, data_dir());
    }
    // Runs at every open, since the schema statements add only what is missing. On the first open
    // this also creates the file, so its permissions can be set only afterwards.
    write_transaction([](SQLite::Database& db) { ensure_schema(db); });
    platform::set_owner_only(db_path_);
}

SQLite::Database ClientStore::connect() const {
    // SQLite takes UTF-8 file names; path::string() would use the ANSI code page on Windows.
    const std::u8string utf8 = db_path_.u8string();
    return SQLite::Database(std::string(utf8.begin(), utf8.end()),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_WAIT_MS);
}

void ClientStore::set_setting(const std::string& key, const std::string& value) const {
    write_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "INSERT INTO settings(key, value) VALUES(?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        st.bind(1, key);
        st.bind(2, value);
        st.exec();
    });
}

std::string ClientStore::get_setting(const std::string& key, const std::string& fallback) const {
    // The outer optional tells whether this thread holds a copy of the settings, the inner one
    // whether the key was in it. A key absent from the copy gives the fallback without a query;
    // the table is read only when there is no copy.
    if (auto read_at_start = StartupReads::find(db_path_, key)) return read_at_start->value_or(fallback);
    return read_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(db, "SELECT value FROM settings WHERE key = ?");
        st.bind(1, key);
        return st.executeStep() ? st.getColumn(0).getString() : fallback;
    });
}

// Looks the identifier up and stores a new one within one write transaction, so the check and the
// insert are not split.
std::string ClientStore::get_or_create_device_uid() const {
    return write_transaction([](SQLite::Database& db) {
        SQLite::Statement read(db, "SELECT value FROM settings WHERE key = 'device_uid'");
        if (read.executeStep()) {
            std::string existing = platform::trim_blanks(read.getColumn(0).getString());
            if (!existing.empty()) return existing;
        }
        // Reached when the row is missing or holds only blanks; the second case is why the insert
        // needs its conflict clause.
        std::string uid = new_uuid4();
        SQLite::Statement write(db,
                                "INSERT INTO settings(key, value) VALUES('device_uid', ?) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        write.bind(1, uid);
        write.exec();
        return uid;
    });
}

void ClientStore::save_session(const std::string& base_url, const std::string& username,
                               const std::string& password, const std::string& device_id,
                               const std::string& device_token, const std::string& account_name,
                               bool remember_password) const {
    // Without remember_password an empty text is stored, which also overwrites a password kept by
    // an earlier login.
    const std::string stored_password = remember_password ? crypto_->encrypt(password) : std::string{};
    set_setting("base_url", base_url);
    set_setting("username", username);
    set_setting("password", stored_password);
    set_setting("remember_password", remember_password ? "1" : "0");
    set_setting("device_id", device_id);
    set_setting("device_token", device_token);
    set_setting("account_name", account_name);
}

// One read for all seven keys: every pass loads the session, and a login in between must not
// give a device id of one login with the token of another.
SessionRecord ClientStore::load_session() const {
    std::map<std::string, std::string> values = read_transaction([](SQLite::Database& db) {
        std::map<std::string, std::string> found;
        SQLite::Statement st(
            db,
            "SELECT key, value FROM settings WHERE key IN ('base_url', 'username', 'password', "
            "'remember_password', 'device_id', 'device_token', 'account_name')");
        while (st.executeStep()) found[st.getColumn(0).getString()] = st.getColumn(1).getString();
        return found;
    });
    SessionRecord session;
    // operator[] gives an empty string for a key without a row, so a fresh database yields empty
    // fields. decrypt is called then too, with empty text.
    session.base_url = values["base_url"];
    session.username = values["username"];
    session.password = crypto_->decrypt(values["password"]);
    session.remember_password = values["remember_password"];
    session.device_id = values["device_id"];
    session.device_token = values["device_token"];
    session.account_name = values["account_name"];
    return session;
}

void ClientStore::clear_session(bool clear_saved_password) const {
    write_transaction([&](SQLite::Database& db) {
        // base_url and username outlive both forms; the short form also leaves password and
        // remember_password in place.
        db.exec(clear_saved_password
                    ? "DELETE FROM settings WHERE key IN ('device_id', 'device_token', 'account_name', "
                      "'password', "
                      "'remember_password')"
                    : "DELETE FROM settings WHERE key IN ('device_id', 'device_token', 'account_name')");
    });
}

void ClientStore::save_tax_config(const std::string& province, const std::string& tax_url) const {
    set_setting("tax_province", province);
    set_setting("tax_url", tax_url);
}

TaxConfig ClientStore::load_tax_config() const {
    return TaxConfig{get_setting("tax_province"), get_setting("tax_url")};
}

}  // namespace vantora::store
