#include "cloud/merchant_client_api.h"

#include "cloud/base_url.h"
#include "cloud/form_upload_body.h"
#include "cloud/http_transport.h"
#include "platform/json_fields.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vantora::cloud {
namespace {

// The waiting requests come in one answer, some 250 bytes each: room for about half a million.
constexpr size_t MAX_PENDING_LIST_BYTES = 128u * 1024u * 1024u;
// The one download is a QR code image of some tens of kilobytes.
constexpr size_t MAX_DOWNLOAD_BYTES = 4u * 1024u * 1024u;

// Shown whenever an answer that passed the status check is not JSON; the parser's own English text
// is dropped.
constexpr const char* NOT_JSON_MESSAGE = "服务器返回的数据格式不正确，请稍后重试";

std::string dump_utf8(const ordered_json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ordered_json parse_success_body(const std::string& body) {
    try {
        return ordered_json::parse(body);
    } catch (const nlohmann::json::exception&) {
        throw MerchantClientApiError(NOT_JSON_MESSAGE, CloudFailure::bad_answer);
    }
}

// Gives a field as text for an operator: a string without its quotes, any other value as compact
// JSON, so {"code":5} stays readable. A missing field and a null both give the empty string, which
// http_error_message takes as "try the next source".
std::string text_or_dump(const ordered_json& object, const char* key) {
    const ordered_json* value = platform::field_of(object, key);
    if (!value || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    return value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The cloud rejects a device whose account password was changed elsewhere with an answer
// that says so in its code or its message.
bool says_password_changed(const ordered_json& data, const std::string& message) {
    return text_or_dump(data, "code") == "password_changed" ||
           message.find("password_changed") != std::string::npos ||
           message.find("账号密码已修改") != std::string::npos;
}

// The cloud's error answer as its operator reads it, and what kind of failure it is.
MerchantClientApiError http_error(long status, const std::string& raw_body) {
    std::string body = utf8_with_replacement(raw_body);
    ordered_json data;
    try {
        data = ordered_json::parse(body);
    } catch (const nlohmann::json::exception&) {
        data = nullptr;
    }
    if (!data.is_object()) data = ordered_json{{"message", body}};
    std::string message = text_or_dump(data, "message");
    if (message.empty()) message = text_or_dump(data, "error");
    if (message.empty()) message = body;
    if (status >= 500 && ascii_lower(message).find("<html") != std::string::npos)
        message = SERVER_INTERNAL_ERROR_MESSAGE;
    const CloudFailure kind =
        says_password_changed(data, message) ? CloudFailure::password_changed : failure_of_status(status);
    return MerchantClientApiError(message, kind);
}

CloudFailure failure_of(const HttpTransportError& error) {
    switch (error.kind()) {
        case TransportFailure::timed_out:
            return CloudFailure::timed_out;
        case TransportFailure::cancelled:
            return CloudFailure::cancelled;
        case TransportFailure::too_large:
            return CloudFailure::too_large;
        case TransportFailure::network:
        case TransportFailure::local:  // its text says the network failed, and the operator reads that
            break;
    }
    return CloudFailure::network;
}

// An oversized answer is the cloud's fault, not the network's: it keeps its own text rather than
// turning into "no response".
MerchantClientApiError network_failure(const HttpTransportError& error, const std::string& prefix) {
    const CloudFailure kind = failure_of(error);
    if (kind == CloudFailure::too_large) return MerchantClientApiError(error.what(), kind);
    return MerchantClientApiError(prefix + error.what(), kind);
}

// Text returned by curl_easy_escape belongs to libcurl's allocator and has to go back through
// curl_free, not delete or free.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Every byte but letters, digits and "-._~" percent-encoded, "/" included.
std::string percent_encoded(std::string_view text) {
    if (text.empty()) return {};
    std::unique_ptr<char, CurlTextDeleter> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    if (!escaped) throw MerchantClientApiError("内存不足，无法完成网络请求", CloudFailure::local);
    return escaped.get();
}

// Returns a copy of the field only if its JSON type equals that of the fallback. With an array as
// fallback, a missing "tasks", {"tasks":null} and {"tasks":{}} all give [], so callers can iterate
// without checking the type, but cannot tell a malformed answer from an empty one.
ordered_json key_or(const ordered_json& response, const char* key, const ordered_json& fallback) {
    const ordered_json* value = platform::field_of(response, key);
    if (!value || value->type() != fallback.type()) return fallback;
    return *value;
}
ordered_json list_of(const ordered_json& response, const char* key) {
    return key_or(response, key, ordered_json::array());
}
ordered_json object_in(const ordered_json& response, const char* key) {
    return key_or(response, key, ordered_json::object());
}

// The answer's list read into records: the one place the client reads that answer.
template <class Parse>
auto read_records(const ordered_json& list, Parse parse) -> decltype(parse(list)) {
    try {
        return parse(list);
    } catch (const records::RecordError& error) {
        throw MerchantClientApiError(error.what(), CloudFailure::bad_answer);
    }
}

// The request records of an answer, read from its text without a tree of the whole list.
std::optional<std::vector<records::InvoiceRequest>> requests_in(const std::string& body) {
    try {
        return records::invoice_requests_in_answer(body);
    } catch (const records::RecordError& error) {
        throw MerchantClientApiError(error.what(), CloudFailure::bad_answer);
    } catch (const nlohmann::json::exception&) {
        throw MerchantClientApiError(NOT_JSON_MESSAGE, CloudFailure::bad_answer);
    }
}

}  // namespace

// Percent-encodes first and then turns each "%20" into "+", so "a b+c" becomes "a%20b%2Bc" and
// then "a+b%2Bc". A "%20" typed by the user is not mistaken for a blank, because its percent sign
// has already become "%25".
std::string form_encode(std::string_view text) {
    std::string escaped = percent_encoded(text);
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 3, "%20") == 0) {
            out += '+';
            // Skips the two digits; the loop's own increment passes the third character.
            i += 2;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

// Blanks become "%20" here, not "+" as in form_encode, because "+" stands for a blank only in form
// data. "a/b" becomes "a%2Fb" and stays one segment.
std::string path_segment(std::string_view text) {
    // The escaping leaves "." and "..", which would still walk the path.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return percent_encoded(text);
}

// The path must not carry a query of its own, since the first item is always joined with "?".
// Items "days"="30" and "subject_id"="a b" give "?days=30&subject_id=a+b". An item with an empty
// value is still written as "name=", so callers leave out the items they do not want sent.
std::string with_query(std::string path, const QueryItems& items) {
    char separator = '?';
    for (const auto& [name, value] : items) {
        path += separator;
        path += form_encode(name) + "=" + form_encode(value);
        separator = '&';
    }
    return path;
}

ClientConfig session_client_config(std::string_view session_base_url, std::string device_id,
                                   std::string device_token, std::string client_version,
                                   std::stop_token stop) {
    ClientConfig config;
    config.base_url = client_base_url(session_base_url);
    config.device_id = std::move(device_id);
    config.device_token = std::move(device_token);
    config.client_version = std::move(client_version);
    config.stop = std::move(stop);
    return config;
}

MerchantClientApi::MerchantClientApi(ClientConfig config) : config_(std::move(config)) {}

// Strips every trailing slash of the base, because the paths start with one: a base ending in "//"
// plus "/updates/latest.json" still has a single slash at the join. A path passed in must
// therefore begin with "/".
std::string MerchantClientApi::address(const std::string& path) const {
    std::string base = config_.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// With always_device false the device id and token go out as a pair or not at all, which covers
// calls made before a login has supplied them. With true both headers are sent even when their
// values are empty.
std::vector<std::pair<std::string, std::string>> MerchantClientApi::identity_headers(
    bool always_device) const {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!config_.client_version.empty()) headers.emplace_back("X-Client-Version", config_.client_version);
    if (always_device || (!config_.device_id.empty() && !config_.device_token.empty())) {
        headers.emplace_back("X-Device-ID", config_.device_id);
        headers.emplace_back("X-Device-Token", config_.device_token);
    }
    return headers;
}

HttpResponse MerchantClientApi::exchange(const HttpRequest& request) const {
    HttpResponse response;
    try {
        response = perform_http_request(request);
    } catch (const HttpTransportError& error) {
        MerchantClientApiError failure = network_failure(error, NETWORK_FAILURE_PREFIX);
        const bool unanswered =
            error.kind() == TransportFailure::network || error.kind() == TransportFailure::timed_out;
        if (config_.on_contact && unanswered) config_.on_contact(false, failure.what());
        throw failure;
    }
    if (config_.on_contact) {
        // A gateway in front of the cloud answers for it when the cloud itself is gone.
        const bool gateway = response.status >= 502 && response.status <= 504;
        std::string failure;
        if (gateway) failure = http_error(response.status, response.body).what();
        if (gateway && failure.empty()) failure = "HTTP " + std::to_string(response.status);
        config_.on_contact(!gateway, failure);
    }
    return response;
}

ordered_json MerchantClientApi::request_json(const std::string& method, const std::string& path,
                                             const std::optional<ordered_json>& payload) const {
    return parse_success_body(answer_body(method, path, payload, MAX_JSON_BODY_BYTES));
}

std::string MerchantClientApi::answer_body(const std::string& method, const std::string& path,
                                           const std::optional<ordered_json>& payload,
                                           std::size_t max_body_bytes) const {
    HttpRequest request;
    request.method = method;
    request.url = address(path);
    request.headers = {{"Content-Type", "application/json"}};
    for (auto& header : identity_headers(false)) request.headers.push_back(std::move(header));
    if (payload) request.body = dump_utf8(*payload);
    request.timeout_seconds = config_.timeout;
    request.trust_anchors_file = config_.trust_anchors_file;
    request.stop = config_.stop;
    request.max_body_bytes = max_body_bytes;

    HttpResponse response = exchange(request);
    if (response.status >= 400) throw http_error(response.status, response.body);
    return std::move(response.body);
}

std::string MerchantClientApi::download(const std::string& path) const {
    HttpRequest request;
    request.url = address(path);
    request.headers = identity_headers(false);
    request.max_body_bytes = MAX_DOWNLOAD_BYTES;
    request.download_size_limit = MAX_DOWNLOAD_BYTES;
    request.timeout_seconds = config_.timeout;
    request.trust_anchors_file = config_.trust_anchors_file;
    request.stop = config_.stop;
    HttpResponse response = exchange(request);
    if (response.status >= 400)
        throw MerchantClientApiError(
            "HTTP " + std::to_string(response.status) + ": " + utf8_with_replacement(response.body),
            failure_of_status(response.status));
    return std::move(response.body);
}

ordered_json MerchantClientApi::upload_file_to_qiniu(const std::string& upload_url,
                                                     const std::string& upload_token, const std::string& key,
                                                     const std::string& file_path) const {
    FormUploadBody form = form_upload_body(upload_token, key, file_path);
    HttpRequest request;
    request.method = "POST";
    request.url = upload_url;
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + form.boundary}};
    request.streamed_body = std::move(form.body);
    request.timeout_seconds = std::max<long>(config_.timeout, 60);
    request.trust = TrustStore::system;
    request.trust_anchors_file = config_.trust_anchors_file;
    request.stop = config_.stop;
    HttpResponse response;
    try {
        response = perform_http_request(request);
    } catch (const HttpTransportError& error) {
        throw network_failure(error, "七牛上传网络失败: ");
    }
    std::string text = utf8_with_replacement(response.body);
    if (response.status >= 400)
        throw MerchantClientApiError("七牛上传失败 HTTP " + std::to_string(response.status) + ": " + text,
                                     failure_of_status(response.status));
    if (trim_blanks(text).empty()) return ordered_json::object();
    return parse_success_body(response.body);
}

ordered_json MerchantClientApi::post_task_result_report(const std::string& path,
                                                        const ordered_json& report) const {
    HttpRequest request;
    request.method = "POST";
    request.url = address(path);
    request.headers = {{"Content-Type", "application/json"}};
    for (auto& header : identity_headers(true)) request.headers.push_back(std::move(header));
    request.body = dump_utf8(report);
    request.timeout_seconds = config_.timeout;
    request.trust_anchors_file = config_.trust_anchors_file;
    request.stop = config_.stop;
    HttpResponse response = exchange(request);
    if (response.status >= 400) {
        std::string line = "HTTP Error " + std::to_string(response.status);
        if (!response.reason.empty()) line += ": " + utf8_with_replacement(response.reason);
        throw MerchantClientApiError(line, failure_of_status(response.status));
    }
    return parse_success_body(response.body);
}

// Account.
ordered_json MerchantClientApi::register_account(const ordered_json& payload) const {
    return post("/api/client/register/", payload);
}
// The answer is handed back whole and config_ stays as it was. A client that is to send a device
// identity has to be constructed with one.
ordered_json MerchantClientApi::login(const std::string& username, const std::string& password,
                                      const std::string& device_name, const std::string& device_uid,
                                      const std::string& version) const {
    return post("/api/client/login/", {{"username", username},
                                       {"password", password},
                                       {"device_name", device_name},
                                       {"device_uid", device_uid},
                                       {"version", version}});
}
// Unwraps "profile"; an answer without that object gives {}, not an exception.
ordered_json MerchantClientApi::fetch_account_profile() const {
    return object_in(get("/api/client/account/profile/"), "profile");
}
ordered_json MerchantClientApi::save_account_profile(const ordered_json& payload) const {
    return object_in(post("/api/client/account/profile/", payload), "profile");
}
ordered_json MerchantClientApi::change_password(const ordered_json& payload) const {
    return post("/api/client/account/password/change/", payload);
}
ordered_json MerchantClientApi::request_password_reset_code(const std::string& email) const {
    return post("/api/client/account/password/reset/request/", {{"email", email}});
}
ordered_json MerchantClientApi::confirm_password_reset_code(const ordered_json& payload) const {
    return post("/api/client/account/password/reset/confirm/", payload);
}

// Updates.
ordered_json MerchantClientApi::latest_version() const { return get("/updates/latest.json"); }

// Invoice requests and notifications.
namespace {
// An empty id means no filter. It yields no items, so with_query leaves the path without a "?"
// instead of sending "subject_id=".
QueryItems subject_query(const std::string& subject_id) {
    return subject_id.empty() ? QueryItems{} : QueryItems{{"subject_id", subject_id}};
}
}  // namespace

std::vector<records::InvoiceRequest> MerchantClientApi::pending_requests(
    const std::string& subject_id) const {
    return pending_request_list(subject_id).value_or(std::vector<records::InvoiceRequest>{});
}
std::optional<std::vector<records::InvoiceRequest>> MerchantClientApi::pending_request_list(
    const std::string& subject_id) const {
    return requests_in(answer_body("GET",
                                   with_query("/api/client/requests/pending/", subject_query(subject_id)),
                                   std::nullopt, MAX_PENDING_LIST_BYTES));
}
std::vector<records::InvoiceRequest> MerchantClientApi::wait_notifications(
    const std::string& subject_id) const {
    return requests_in(answer_body("GET",
                                   with_query("/api/client/notifications/wait/", subject_query(subject_id)),
                                   std::nullopt, MAX_JSON_BODY_BYTES))
        .value_or(std::vector<records::InvoiceRequest>{});
}
ordered_json MerchantClientApi::save_request(const ordered_json& payload) const {
    return post("/api/client/requests/save/", payload);
}
ordered_json MerchantClientApi::approve_request(const ordered_json& payload) const {
    return post("/api/client/requests/approve/", payload);
}
ordered_json MerchantClientApi::delete_request(const std::string& request_id) const {
    return post("/api/client/requests/delete/", {{"request_id", request_id}});
}

// Invoice tasks.
std::vector<records::CloudTask> MerchantClientApi::pull_tasks(int days, const std::string& subject_id) const {
    QueryItems query{{"days", std::to_string(days)}};
    if (!subject_id.empty()) query.emplace_back("subject_id", subject_id);
    return read_records(list_of(get(with_query("/api/client/tasks/pull/", query)), "tasks"),
                        records::cloud_tasks_from_json);
}
std::vector<records::CloudTask> MerchantClientApi::pull_waiting_tasks(const std::string& subject_id) const {
    QueryItems query{{"status", "waiting"}};
    if (!subject_id.empty()) query.emplace_back("subject_id", subject_id);
    return read_records(list_of(get(with_query("/api/client/tasks/pull/", query)), "tasks"),
                        records::cloud_tasks_from_json);
}
records::TaskEvents MerchantClientApi::task_events(const std::string& last_event_id) const {
    QueryItems query;
    if (!last_event_id.empty()) query.emplace_back("last_event_id", last_event_id);
    return records::task_events_from_json(get(with_query("/api/client/tasks/events/", query)));
}
std::vector<records::CloudTask> MerchantClientApi::reconcile_tasks(
    const std::vector<std::string>& task_ids) const {
    return read_records(list_of(post("/api/client/tasks/reconcile/", {{"task_ids", task_ids}}), "tasks"),
                        records::cloud_tasks_from_json);
}
ordered_json MerchantClientApi::save_task(const std::string& task_id, const ordered_json& payload) const {
    return post("/api/client/tasks/" + path_segment(task_id) + "/save/", payload);
}

// Reference data.
std::vector<records::SubjectRecord> MerchantClientApi::fetch_subjects() const {
    return read_records(list_of(get("/api/client/subjects/"), "subjects"), records::subjects_from_json);
}
ordered_json MerchantClientApi::save_subject(const ordered_json& payload) const {
    return post("/api/client/subjects/save/", payload);
}
ordered_json MerchantClientApi::update_subject(const std::string& subject_id, const std::string& bank_name,
                                               const std::string& bank_account, bool bank_info_preset) const {
    return post(
        "/api/client/subjects/" + path_segment(subject_id) + "/update/",
        {{"bank_name", bank_name}, {"bank_account", bank_account}, {"bank_info_preset", bank_info_preset}});
}
ordered_json MerchantClientApi::set_default_subject(const std::string& subject_id) const {
    return post("/api/client/subjects/set-default/", {{"subject_id", subject_id}});
}
ordered_json MerchantClientApi::delete_subject(const std::string& subject_id) const {
    return post("/api/client/subjects/delete/", {{"subject_id", subject_id}});
}
std::vector<records::ProductRecord> MerchantClientApi::fetch_products() const {
    return read_records(list_of(get("/api/client/products/"), "products"), records::products_from_json);
}
ordered_json MerchantClientApi::save_product(const ordered_json& payload) const {
    return post("/api/client/products/save/", payload);
}
ordered_json MerchantClientApi::delete_product(const std::string& product_id) const {
    return post("/api/client/products/delete/", {{"product_id", product_id}});
}
std::vector<records::QrCodeRecord> MerchantClientApi::fetch_qrcodes() const {
    return read_records(list_of(get("/api/client/qrcodes/"), "qrcodes"), records::qrcodes_from_json);
}
ordered_json MerchantClientApi::save_qrcode(const ordered_json& payload) const {
    return post("/api/client/qrcodes/save/", payload);
}
ordered_json MerchantClientApi::delete_qrcode(const std::string& qrcode_id) const {
    return post("/api/client/qrcodes/delete/", {{"qrcode_id", qrcode_id}});
}
std::string MerchantClientApi::download_qrcode_png(const std::string& qrcode_id) const {
    return download("/api/client/qrcodes/" + path_segment(qrcode_id) + "/download/");
}
std::vector<records::TaxRegionRecord> MerchantClientApi::fetch_tax_regions() const {
    return read_records(list_of(get("/api/client/tax-regions/"), "regions"), records::tax_regions_from_json);
}
std::vector<records::AnnouncementRecord> MerchantClientApi::fetch_sidebar_announcements() const {
    return read_records(list_of(get("/api/client/sidebar-announcements/"), "announcements"),
                        records::announcements_from_json);
}
records::SupportContact MerchantClientApi::fetch_support_contact() const {
    return records::normalize_support_contact(object_in(get("/api/client/support-contact/"), "contact"));
}

// E-mail configuration.
records::CloudEmailConfigs MerchantClientApi::fetch_email_configs() const {
    return records::email_configs_from_json(get("/api/client/email-config/"));
}
ordered_json MerchantClientApi::save_email_config(const ordered_json& payload) const {
    return object_in(post("/api/client/email-config/", payload), "config");
}

// Hosted mail.
ordered_json MerchantClientApi::official_email_quota() const {
    return object_in(get("/api/client/official-email/quota/"), "quota");
}
ordered_json MerchantClientApi::official_email_preflight(const std::vector<std::string>& task_ids) const {
    return post("/api/client/official-email/preflight/", {{"task_ids", task_ids}});
}
// An answer without an "upload" object gives {}, so the caller has to check the fields before
// using them for upload_file_to_qiniu.
ordered_json MerchantClientApi::authorize_official_email_upload(const ordered_json& payload) const {
    return object_in(post("/api/client/official-email/uploads/authorize/", payload), "upload");
}
// Nothing about an upload is remembered between authorizing, sending and completing it; the caller
// carries the task id and key across.
ordered_json MerchantClientApi::complete_official_email_upload(const std::string& task_id,
                                                               const std::string& key) const {
    return post("/api/client/official-email/uploads/complete/", {{"task_id", task_id}, {"key", key}});
}
ordered_json MerchantClientApi::prepare_official_email_resend(const ordered_json& payload) const {
    return post("/api/client/official-email/resend/prepare/", payload);
}
// The resend counterpart of authorize_official_email_upload, with the same unwrapping and the same
// {} when "upload" is missing.
ordered_json MerchantClientApi::authorize_official_email_resend_upload(const ordered_json& payload) const {
    return object_in(post("/api/client/official-email/resend/uploads/authorize/", payload), "upload");
}
ordered_json MerchantClientApi::complete_official_email_resend_upload(const ordered_json& payload) const {
    return post("/api/client/official-email/resend/uploads/complete/", payload);
}

// Manual entry.
ordered_json MerchantClientApi::manual_entry_bootstrap() const {
    return get("/api/client/manual-entry/bootstrap/");
}
// An empty query is still sent, as "?q=". Chinese text is percent-encoded byte by byte from its
// UTF-8 form.
ordered_json MerchantClientApi::manual_entry_buyer_search(const std::string& query) const {
    return list_of(get(with_query("/api/client/manual-entry/buyers/search/", {{"q", query}})), "results");
}
ordered_json MerchantClientApi::manual_entry_ai_job_create(const std::string& raw_text) const {
    return post("/api/client/manual-entry/ai/jobs/", {{"raw_text", raw_text}});
}
// A single GET that returns the job's current answer whole; any repeated polling is up to the
// caller.
ordered_json MerchantClientApi::manual_entry_ai_job_detail(const std::string& job_id) const {
    return get("/api/client/manual-entry/ai/jobs/" + path_segment(job_id) + "/");
}
ordered_json MerchantClientApi::manual_entry_task_create(const ordered_json& payload) const {
    return post("/api/client/manual-entry/tasks/create/", payload);
}

}  // namespace vantora::cloud
