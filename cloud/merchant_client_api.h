#pragma once
// The client's only channel to the cloud invoicing service. An object is immutable
// configuration; every call opens its own connection.
#include "cloud/api_errors.h"
#include "records/invoice_request.h"
#include "records/mail_settings.h"
#include "records/reference.h"
#include "records/support_contact.h"
#include "records/task.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::cloud {

using ordered_json = nlohmann::ordered_json;

struct HttpRequest;
struct HttpResponse;

struct ClientConfig {
    std::string base_url;
    std::string device_id;
    std::string device_token;
    std::string client_version;
    long timeout = 30;  // seconds, per network operation
    // Stops a blocking call within about 100 ms (workers of one login share it).
    std::stop_token stop;
    // Tests only: these trust anchors replace the shipped bundle; verification stays on.
    std::string trust_anchors_file;
    // Told after each call to the cloud's own address whether the cloud answered; a gateway's
    // 502-504 counts as no answer, and a stopped call tells nothing. Runs on the calling thread.
    std::function<void(bool answered, const std::string& failure)> on_contact;
};

// What a client built from the saved session uses: the session's base URL normalised, or the
// default API base URL when it has none; default time-out.
ClientConfig session_client_config(std::string_view session_base_url, std::string device_id,
                                   std::string device_token, std::string client_version,
                                   std::stop_token stop = {});

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Form encoding of query values in UTF-8 ("+" for a blank).
std::string form_encode(std::string_view text);
// An identifier as one path segment: "/", "?", "#", "%" and the rest percent-encoded, so a
// cloud-issued identifier can never reach another endpoint.
std::string path_segment(std::string_view text);
// path + "?" + the items that are present; no "?" without items.
std::string with_query(std::string path, const QueryItems& items);

class MerchantClientApi {
  public:
    explicit MerchantClientApi(ClientConfig config);
    const ClientConfig& config() const { return config_; }

    // Transport operations.
    ordered_json request_json(const std::string& method, const std::string& path,
                              const std::optional<ordered_json>& payload = std::nullopt) const;
    std::string download(const std::string& path) const;
    ordered_json upload_file_to_qiniu(const std::string& upload_url, const std::string& upload_token,
                                      const std::string& key, const std::string& file_path) const;
    // The task result reports of the sync: device headers always sent, an HTTP
    // error named by its status line only.
    ordered_json post_task_result_report(const std::string& path, const ordered_json& report) const;

    // Account.
    ordered_json register_account(const ordered_json& payload) const;  // "register" is a C++ keyword
    ordered_json login(const std::string& username, const std::string& password,
                       const std::string& device_name, const std::string& device_uid,
                       const std::string& version) const;
    ordered_json fetch_account_profile() const;
    ordered_json save_account_profile(const ordered_json& payload) const;
    ordered_json change_password(const ordered_json& payload) const;
    ordered_json request_password_reset_code(const std::string& email) const;
    ordered_json confirm_password_reset_code(const ordered_json& payload) const;

    // Updates.
    ordered_json latest_version() const;

    // Invoice requests and notifications.
    std::vector<records::InvoiceRequest> pending_requests(const std::string& subject_id = {}) const;
    // The same answer's `requests` only when it is a list: what may replace the local pending list.
    std::optional<std::vector<records::InvoiceRequest>> pending_request_list(
        const std::string& subject_id = {}) const;
    std::vector<records::InvoiceRequest> wait_notifications(const std::string& subject_id = {}) const;
    ordered_json save_request(const ordered_json& payload) const;
    ordered_json approve_request(const ordered_json& payload) const;
    ordered_json delete_request(const std::string& request_id) const;

    // Invoice tasks, each answer read into its records; one form without a task identifier is a bad answer.
    std::vector<records::CloudTask> pull_tasks(int days = 30, const std::string& subject_id = {}) const;
    std::vector<records::CloudTask> pull_waiting_tasks(const std::string& subject_id = {}) const;
    records::TaskEvents task_events(const std::string& last_event_id = {}) const;
    std::vector<records::CloudTask> reconcile_tasks(const std::vector<std::string>& task_ids) const;
    ordered_json save_task(const std::string& task_id, const ordered_json& payload) const;

    // Reference data, each list read into its records; a list the client cannot take is a bad answer.
    std::vector<records::SubjectRecord> fetch_subjects() const;
    ordered_json save_subject(const ordered_json& payload) const;
    ordered_json update_subject(const std::string& subject_id, const std::string& bank_name,
                                const std::string& bank_account, bool bank_info_preset = false) const;
    ordered_json set_default_subject(const std::string& subject_id) const;
    ordered_json delete_subject(const std::string& subject_id) const;
    std::vector<records::ProductRecord> fetch_products() const;
    ordered_json save_product(const ordered_json& payload) const;
    ordered_json delete_product(const std::string& product_id) const;
    std::vector<records::QrCodeRecord> fetch_qrcodes() const;
    ordered_json save_qrcode(const ordered_json& payload) const;
    ordered_json delete_qrcode(const std::string& qrcode_id) const;
    std::string download_qrcode_png(const std::string& qrcode_id) const;
    std::vector<records::TaxRegionRecord> fetch_tax_regions() const;
    std::vector<records::AnnouncementRecord> fetch_sidebar_announcements() const;
    records::SupportContact fetch_support_contact() const;

    // E-mail configuration.
    records::CloudEmailConfigs fetch_email_configs() const;
    ordered_json save_email_config(const ordered_json& payload) const;

    // Hosted mail.
    ordered_json official_email_quota() const;
    ordered_json official_email_preflight(const std::vector<std::string>& task_ids) const;
    ordered_json authorize_official_email_upload(const ordered_json& payload) const;
    ordered_json complete_official_email_upload(const std::string& task_id, const std::string& key) const;
    ordered_json prepare_official_email_resend(const ordered_json& payload) const;
    ordered_json authorize_official_email_resend_upload(const ordered_json& payload) const;
    ordered_json complete_official_email_resend_upload(const ordered_json& payload) const;

    // Manual entry.
    ordered_json manual_entry_bootstrap() const;
    ordered_json manual_entry_buyer_search(const std::string& query) const;
    ordered_json manual_entry_ai_job_create(const std::string& raw_text) const;
    ordered_json manual_entry_ai_job_detail(const std::string& job_id) const;
    ordered_json manual_entry_task_create(const ordered_json& payload) const;

  private:
    std::string address(const std::string& path) const;
    // The body of a successful answer; an HTTP error becomes the cloud error.
    std::string answer_body(const std::string& method, const std::string& path,
                            const std::optional<ordered_json>& payload, std::size_t max_body_bytes) const;
    // The exchange with the cloud's own address, told to `on_contact`; a failure below HTTP
    // becomes the cloud error.
    HttpResponse exchange(const HttpRequest& request) const;
    std::vector<std::pair<std::string, std::string>> identity_headers(bool always_device) const;
    ordered_json get(const std::string& path) const { return request_json("GET", path); }
    ordered_json post(const std::string& path, const ordered_json& payload) const {
        return request_json("POST", path, payload);
    }

    ClientConfig config_;
};

}  // namespace vantora::cloud
