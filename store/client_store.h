#pragma once
// The client's only persistent state: one SQLite file, one connection per operation.
// Operations of each table group are implemented in their own source file
// (settings_and_session.cpp, requests.cpp, tasks.cpp, reference_data.cpp, email_settings.cpp,
// pdf_upload_queue.cpp); this header declares them all, grouped the same way.
#include "store/credential_crypto.h"
#include "store/store_error.h"
#include "store/task_record.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantora::store {

using ordered_json = nlohmann::ordered_json;

struct SessionRecord {
    std::string base_url;
    std::string username;
    std::string password;           // clear text after decryption; empty unless remembered
    std::string remember_password;  // "1" or "0"
    std::string device_id;
    std::string device_token;
    std::string account_name;

    bool logged_in() const { return !device_id.empty() && !device_token.empty(); }
};

struct TaxConfig {
    std::string province;
    std::string tax_url;
};

class ClientStore {
public:
    // Creates the parent folders, the key file if missing, and creates or extends the schema.
    explicit ClientStore(std::filesystem::path db_path);

    const std::filesystem::path& db_path() const { return db_path_; }
    std::filesystem::path data_dir() const { return db_path_.parent_path(); }
    const CredentialCrypto& crypto() const { return *crypto_; }

    // A new connection with the 5-second busy wait; the caller owns its transaction.
    SQLite::Database connect() const;

    // One operation = one connection and one transaction, committed when `fn(db)` returns and
    // rolled back when it throws. Writers take the write lock at BEGIN (IMMEDIATE): a deferred
    // transaction that reads first and then writes can fail at once with "database is locked"
    // instead of waiting, when another writer got there in between.
    template <class Fn>
    decltype(auto) write_transaction(Fn&& fn) const {
        SQLite::Database db = connect();
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        if constexpr (std::is_void_v<decltype(fn(db))>) {
            std::forward<Fn>(fn)(db);
            tx.commit();
        } else {
            auto result = std::forward<Fn>(fn)(db);
            tx.commit();
            return result;
        }
    }
    // Several reads that must see one state.
    template <class Fn>
    decltype(auto) read_transaction(Fn&& fn) const {
        SQLite::Database db = connect();
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
        if constexpr (std::is_void_v<decltype(fn(db))>) {
            std::forward<Fn>(fn)(db);
            tx.commit();
        } else {
            auto result = std::forward<Fn>(fn)(db);
            tx.commit();
            return result;
        }
    }

    // ---- settings, session, device identifier, tax-site configuration ----
    void set_setting(const std::string& key, const std::string& value) const;
    std::string get_setting(const std::string& key, const std::string& fallback = {}) const;
    std::string get_or_create_device_uid() const;
    void save_session(const std::string& base_url, const std::string& username, const std::string& password,
                      const std::string& device_id, const std::string& device_token,
                      const std::string& account_name, bool remember_password) const;
    SessionRecord load_session() const;
    void clear_session(bool clear_saved_password = false) const;
    void save_tax_config(const std::string& province, const std::string& tax_url) const;
    TaxConfig load_tax_config() const;

    // ---- invoice requests and approval queue ----
    // `requests` is the cloud's list; returns the records not stored before, in input order. A record
    // without `id` fails the whole batch (StoreError) and nothing is stored.
    std::vector<ordered_json> upsert_pending_requests(const ordered_json& requests) const;
    int mark_missing_pending_requests_synced(const std::set<std::string>& server_request_ids,
                                             const std::string& subject_id = {}) const;
    void mark_request_synced(const std::string& request_id) const;
    // Shown requests (records with `local_status`), newest first.
    std::vector<ordered_json> list_requests(const std::string& subject_id = {}) const;
    std::optional<ordered_json> get_request(const std::string& request_id) const;
    void update_request_payload(const std::string& request_id, const ordered_json& payload) const;
    std::string queue_approval(const std::string& request_id, ordered_json payload) const;
    void update_queued_approval_payload(const std::string& request_id, const ordered_json& payload) const;
    // Bodies to send, oldest first, each with `attempts`.
    std::vector<ordered_json> queued_approvals(int limit = 5) const;
    void mark_synced(const std::string& local_operation_id) const;
    void mark_failed(const std::string& local_operation_id, const std::string& error) const;

    // ---- invoice tasks ----
    // Merges one cloud task form; StoreError when it has no `task_id`.
    void upsert_invoice_task(const ordered_json& task_data) const;
    // Several cloud task forms in one transaction: all of them or, on an error, none.
    void upsert_invoice_tasks(const ordered_json& tasks) const;
    bool apply_task_event(const ordered_json& event) const;
    std::optional<TaskRecord> get_task(const std::string& task_id) const;
    std::vector<TaskRecord> list_pending_tasks(const std::string& subject_id = {}) const;
    std::vector<TaskRecord> list_all_tasks(const std::string& subject_id = {}) const;
    std::int64_t count_history_tasks(const std::string& subject_id = {}, const std::string& search_field = "buyer_name",
                                     const std::string& keyword = {}) const;
    std::vector<TaskRecord> list_history_tasks_page(const std::string& subject_id = {},
                                                    const std::string& search_field = "buyer_name",
                                                    const std::string& keyword = {}, int page = 1,
                                                    int page_size = 20) const;
    void mark_task_running(const std::string& task_id) const;
    void mark_task_success(const std::string& task_id, const std::string& invoice_number,
                           const std::string& pdf_path) const;
    void mark_task_retry_pending(const std::string& task_id, const std::string& reason) const;
    void update_task_fields(const std::string& task_id, const ordered_json& fields, bool mark_pending_sync = false) const;
    // "pending" or "success"; any other status is a StoreError "不支持的状态: {status}".
    void update_task_status(const std::string& task_id, const std::string& status) const;
    std::vector<TaskRecord> list_unsynced_tasks() const;
    void mark_task_synced(const std::string& task_id) const;
    void mark_task_sync_failed(const std::string& task_id, const std::string& error) const;
    void mark_task_edit_sync_failed(const std::string& task_id, const std::string& error) const;

    // ---- reference data caches ----

    // ---- e-mail settings ----

    // ---- official PDF upload queue ----

private:
    std::filesystem::path db_path_;
    std::shared_ptr<CredentialCrypto> crypto_;
};

// Local time stamps: UTC, ISO 8601 with microseconds and "+00:00".
std::string now_iso();
// Reads a flag from any cloud value.
bool truthy(const nlohmann::json& value);
bool truthy(const ordered_json& value);
std::string invoice_subject_id_from_payload(const ordered_json& payload);
// A random version-4 UUID, 36 lower-case characters.
std::string new_uuid4();

}  // namespace vantora::store
