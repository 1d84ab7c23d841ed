#pragma once
// The client's only persistent state: one SQLite file, one connection per operation.
// Operations of each table group are implemented in their own source file
// (settings_and_session.cpp, requests.cpp, tasks.cpp, reference_data.cpp, email_settings.cpp,
// pdf_upload_queue.cpp); this header declares them all, grouped the same way.
#include "platform/json_fields.h"
#include "platform/uuid.h"
#include "records/invoice_request.h"
#include "store/credential_crypto.h"
#include "store/email_records.h"
#include "store/history_counts.h"
#include "store/iso_time.h"
#include "store/pdf_upload_records.h"
#include "store/reference_records.h"
#include "store/request_list_row.h"
#include "store/startup_reads.h"
#include "store/storage_failure.h"
#include "store/store_error.h"
#include "store/task_record.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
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

inline constexpr int APPROVAL_REFUSAL_LIMIT = 3;

struct RefusedApproval {
    std::string request_id;
    std::string local_operation_id;
    std::string last_error;  // the cloud's text
    int refusals = 0;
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
        StartupReads::wrote(db_path_);
        return in_transaction(SQLite::TransactionBehavior::IMMEDIATE, std::forward<Fn>(fn));
    }
    // Several reads that must see one state.
    template <class Fn>
    decltype(auto) read_transaction(Fn&& fn) const {
        return in_transaction(SQLite::TransactionBehavior::DEFERRED, std::forward<Fn>(fn));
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
    // `requests` is the cloud's list; returns the positions in it of the records not stored before,
    // in input order. A record without an id fails the whole batch (StoreError) and nothing is stored.
    std::vector<size_t> upsert_pending_requests(const std::vector<records::InvoiceRequest>& requests) const;
    // The "submitted" requests, read before a full download so that only they may be hidden by it.
    std::set<std::string> submitted_request_ids(const std::string& subject_id = {}) const;
    // Hides the submitted requests missing from a full download; with `known_before`, only those
    // among them. Hidden this way, a request comes back when a later list holds it again.
    int mark_missing_pending_requests_synced(
        const std::set<std::string>& server_request_ids, const std::string& subject_id = {},
        const std::optional<std::set<std::string>>& known_before = std::nullopt) const;
    void mark_request_synced(const std::string& request_id) const;
    // Shown requests (records with `local_status`), newest first.
    std::vector<ordered_json> list_requests(const std::string& subject_id = {}) const;
    // The same rows as keys only, without their records, newest first.
    std::vector<RequestListRow> list_request_rows(const std::string& subject_id = {}) const;
    // The rows of the given requests that exist, whatever their status, in the given order.
    std::vector<RequestListRow> get_request_rows(const std::vector<std::string>& request_ids) const;
    std::optional<ordered_json> get_request(const std::string& request_id) const;
    void update_request_payload(const std::string& request_id, const ordered_json& payload) const;
    std::string queue_approval(const std::string& request_id, ordered_json payload) const;
    void update_queued_approval_payload(const std::string& request_id, const ordered_json& payload) const;
    // Bodies to send, oldest first, each with `attempts`.
    std::vector<ordered_json> queued_approvals(int limit = 5) const;
    void mark_synced(const std::string& local_operation_id) const;
    // `final_answer`: the cloud refused the approval in a way a resend cannot change. After
    // APPROVAL_REFUSAL_LIMIT such answers the entry is "refused" and no longer sent.
    void mark_failed(const std::string& local_operation_id, const std::string& error,
                     bool final_answer = false) const;
    // Refused approvals, newest first, for the merchant to retry or drop.
    std::vector<RefusedApproval> list_refused_approvals() const;
    // Queues the refused approval again from the start; false when there is none.
    bool retry_refused_approval(const std::string& request_id) const;
    // Gives the refused approval up; the request returns to review. False when there is none.
    bool drop_refused_approval(const std::string& request_id) const;

    // ---- invoice tasks ----
    // Merges one cloud task form.
    void upsert_invoice_task(const CloudTask& task) const;
    // Several cloud task forms in one transaction: all of them or, on an error, none.
    void upsert_invoice_tasks(const std::vector<CloudTask>& tasks) const;
    bool apply_task_event(const TaskEvent& event) const;
    std::optional<TaskRecord> get_task(const std::string& task_id) const;
    std::vector<TaskRecord> list_pending_tasks(const std::string& subject_id = {}) const;
    std::vector<TaskRecord> list_all_tasks(const std::string& subject_id = {}) const;
    // The tasks in one of `statuses`, in the order of list_all_tasks; read through the status index,
    // so years of finished tasks cost nothing.
    std::vector<TaskRecord> list_tasks_in_statuses(const std::vector<std::string>& statuses,
                                                   const std::string& subject_id = {}) const;
    std::int64_t count_history_tasks(const std::string& subject_id = {},
                                     const std::string& search_field = "buyer_name",
                                     const std::string& keyword = {}) const;
    std::vector<TaskRecord> list_history_tasks_page(const std::string& subject_id = {},
                                                    const std::string& search_field = "buyer_name",
                                                    const std::string& keyword = {}, int page = 1,
                                                    int page_size = 20) const;
    void mark_task_running(const std::string& task_id) const;
    // mail_owed: its mail is about to go out; cleared by mark_task_mail_tried.
    void mark_task_success(const std::string& task_id, const std::string& invoice_number,
                           const std::string& pdf_path, bool mail_owed = false) const;
    void mark_task_mail_tried(const std::string& task_id) const;
    // Successes whose mail a crash interrupted, oldest first.
    std::vector<TaskRecord> list_tasks_owing_mail() const;
    void mark_task_retry_pending(const std::string& task_id, const std::string& reason) const;
    // Submitted on the tax site, PDF not in hand: out of every run until it succeeds or the
    // operator changes it. An empty number keeps the stored one.
    void mark_task_issued_pdf_missing(const std::string& task_id, const std::string& invoice_number,
                                      const std::string& reason) const;
    void update_task_fields(const std::string& task_id, const ordered_json& fields,
                            bool mark_pending_sync = false) const;
    // "pending" or "success"; any other status is a StoreError "不支持的状态: {status}".
    void update_task_status(const std::string& task_id, const std::string& status) const;
    std::vector<TaskRecord> list_unsynced_tasks() const;
    void mark_task_synced(const std::string& task_id) const;
    void mark_task_sync_failed(const std::string& task_id, const std::string& error) const;
    void mark_task_edit_sync_failed(const std::string& task_id, const std::string& error) const;

    // ---- reference data caches ----
    // Refreshes merge: rows the cloud no longer sends stay until deleted; a subject's empty bank
    // details keep the local ones.
    void sync_subject_cache(const std::vector<SubjectRecord>& subjects) const;
    // Default subject first, then by name.
    std::vector<SubjectRecord> list_cached_subjects() const;
    std::optional<SubjectRecord> get_subject_by_name(const std::string& name) const;
    void save_default_subject(const std::string& subject_id) const;
    // Bank details typed locally; kept pending until uploaded.
    void update_subject_cache(const std::string& subject_id, const std::string& bank_name,
                              const std::string& bank_account, bool bank_info_preset = false) const;
    std::vector<PendingSubjectUpdate> get_pending_subject_updates() const;
    void mark_subject_synced(const std::string& subject_id) const;
    // Also removes the subject's QR codes and, when it names the subject, the default setting.
    void delete_cached_subject(const std::string& subject_id) const;
    void sync_product_cache(const std::vector<ProductRecord>& products) const;
    std::vector<ProductRecord> list_cached_products() const;
    void delete_cached_product(const std::string& product_id) const;
    void sync_qrcode_cache(const std::vector<QrCodeRecord>& qrcodes) const;
    std::vector<QrCodeRecord> list_cached_qrcodes() const;
    void delete_cached_qrcode(const std::string& qrcode_id) const;
    void sync_tax_regions(const std::vector<TaxRegionRecord>& regions) const;
    std::string get_cached_tax_url(const std::string& province) const;
    // The cloud's list is complete: it replaces the cached one.
    void sync_sidebar_announcements(const std::vector<AnnouncementRecord>& announcements) const;
    // Display order, without those whose `active_until` lies before `now`.
    std::vector<AnnouncementRecord> list_sidebar_announcements(
        SystemTime now = std::chrono::system_clock::now()) const;
    void save_support_contact(const SupportContactRecord& contact) const;
    SupportContactRecord get_support_contact() const;

    // ---- e-mail settings ----
    // Provider "official" (or its label) is hosted mail; any other text names an SMTP profile.
    // An empty password keeps the one already stored for the provider.
    void save_email_config(const std::string& provider, const std::string& email_address,
                           const std::string& password, const std::string& smtp_server,
                           const std::string& smtp_port, bool use_ssl, bool mark_pending_sync = true) const;
    EmailConfig load_email_config() const;
    EmailConfig load_email_profile(const std::string& provider) const;
    // The configuration to upload (never with a password), or nothing while none is owed or the
    // back-off after a failed upload runs.
    std::optional<CloudEmailConfig> get_pending_email_config_sync(
        SystemTime now = std::chrono::system_clock::now()) const;
    void mark_email_config_synced() const;
    // Retried after 60 s, doubling up to 3600 s.
    void mark_email_config_sync_failed(const std::string& error,
                                       SystemTime now = std::chrono::system_clock::now()) const;
    // Imports never replace a password typed on this machine; a record without provider is refused.
    bool import_email_config_from_cloud(const CloudEmailConfig& config) const;
    // Every configuration of the answer; the active one is the answer's, else the one marked active.
    int import_email_configs_from_cloud(const CloudEmailConfigs& answer) const;

    // ---- official PDF upload queue ----
    // One entry per task: queueing again refreshes the file data and keeps the queue position;
    // a completed entry stays completed.
    void queue_official_pdf_upload(const std::string& task_id, const std::string& pdf_path,
                                   const std::string& file_name, std::int64_t file_size,
                                   const std::string& sha256, const std::string& reservation_id) const;
    // Retryable entries, oldest first.
    std::vector<OfficialPdfUploadEntry> list_official_pdf_uploads_for_processing(int limit = 1) const;
    OfficialPdfUploadCounts official_pdf_upload_counts() const;
    // Entries left in an in-progress status by a pass that ended without finishing (the client
    // was killed or crashed) go back to "pending": all of them when `changed_before` is empty,
    // else those last changed before that ISO time. Returns how many.
    int recover_interrupted_official_pdf_uploads(const std::string& changed_before = {}) const;
    // A non-empty error counts an attempt; a non-empty key is kept as the object key.
    void mark_official_pdf_upload_status(const std::string& task_id, const std::string& status,
                                         const std::string& error = {},
                                         const std::string& qiniu_key = {}) const;

  private:
    // A failure of SQLite reaches the caller as StoreError with its Chinese line.
    template <class Fn>
    decltype(auto) in_transaction(SQLite::TransactionBehavior behaviour, Fn&& fn) const {
        try {
            SQLite::Database db = connect();
            SQLite::Transaction tx(db, behaviour);
            if constexpr (std::is_void_v<decltype(fn(db))>) {
                std::forward<Fn>(fn)(db);
                tx.commit();
            } else {
                auto result = std::forward<Fn>(fn)(db);
                tx.commit();
                return result;
            }
        } catch (const SQLite::Exception& error) {
            throw storage_failure(error, data_dir());
        }
    }
    std::filesystem::path db_path_;
    std::shared_ptr<CredentialCrypto> crypto_;
    std::shared_ptr<HistoryCounts> history_counts_ = std::make_shared<HistoryCounts>();
};

// Local time stamps: UTC, ISO 8601 with microseconds and "+00:00".
std::string now_iso();
using platform::truthy;
using records::invoice_subject_id_from_payload;
// Operation identifiers and the device identifier are version-4 UUIDs.
using platform::new_uuid4;

}  // namespace vantora::store
