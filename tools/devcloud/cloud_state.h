#pragma once
// Everything devcloud remembers, in memory, behind one mutex. Handlers lock it for
// the length of one answer; the long poll waits on its condition variable.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devcloud {

using json = nlohmann::ordered_json;

struct Device {
    std::string device_id;
    std::string token;
    std::string username;
    std::string device_uid;
    bool password_changed = false;   // revoked because the password changed elsewhere
    std::int64_t notify_cursor = 0;  // last request sequence the long poll handed out
};

struct StoredRequest {
    json record;
    std::string status = "submitted";  // submitted, approved, deleted
    std::int64_t seq = 0;
};

struct UploadGrant {
    std::string token;
    std::string task_id;
    std::string sha256;
    std::int64_t file_size = 0;
};

struct AiJob {
    std::string job_id;
    int polls = 0;
    std::string status;  // final status after the first poll
    json result;
    std::string error_message;
};

// One merchant account with its catalogue and work.
struct Merchant {
    std::string username;
    std::string password;
    std::string phone;
    std::string email;
    std::string reset_code = "123456";
    std::vector<json> subjects;
    std::vector<json> products;
    std::vector<json> qrcodes;
    std::vector<StoredRequest> requests;
    std::vector<json> tasks;
    std::vector<json> events;
    std::map<std::string, std::string> approvals;  // local_operation_id -> task_id
    std::vector<json> email_configs;
    std::vector<json> buyers;  // name, tax_id, emails
    std::int64_t remaining_count = 100;
    std::int64_t pending_delivery_count = 0;
    std::int64_t pdf_max_bytes = 5 * 1024 * 1024;
    std::map<std::string, std::vector<std::string>> reservations;  // id -> task ids
    std::map<std::string, UploadGrant> upload_grants;              // key -> grant
    std::map<std::string, std::string> task_pdfs;                  // task id -> stored key
    std::vector<json> deliveries;
    std::int64_t ai_total_quota = 20;
    std::int64_t ai_used_count = 0;
    std::map<std::string, AiJob> ai_jobs;
};

struct FailureRule {
    std::string method;  // empty: any
    std::string path;
    int status = 500;  // 0: drop the connection without an answer
    std::string body;
    std::string content_type = "application/json";
    int times = 1;  // negative: every time
};

// A call on the path waits, counted, until the holds are released (or a minute passed): a test
// can end a client while the cloud has its call in hand.
struct HoldRule {
    std::string path;
    int times = 1;
};

class CloudState {
  public:
    std::mutex mutex;
    std::condition_variable_any changed;
    bool shutting_down = false;

    std::string base_url;  // scheme://127.0.0.1:port, known after binding
    double long_poll_seconds = 25;

    std::map<std::string, Merchant> merchants;
    std::string default_username;  // the seed's first account: admin calls without "username" act on it
    std::map<std::string, Device> devices;  // by device_id
    std::vector<json> tax_regions;
    std::vector<json> announcements;
    json support_contact = json::object();
    json update_info = json::object();
    // A folder written by tools/release-publish: its update information wins over update_info.
    std::string releases_dir;
    std::map<std::string, std::string> stored_objects;  // object storage: key -> bytes

    std::vector<FailureRule> failures;
    std::vector<HoldRule> holds;
    int held_calls = 0;
    int hold_release = 0;
    std::vector<json> received;

    void load_seed(const json& seed);
    void add_merchant(const json& account);

    std::string next_id(const std::string& prefix);
    std::string random_token();
    std::int64_t next_request_seq() { return ++request_seq_; }
    std::int64_t request_seq() const { return request_seq_; }

    Merchant& merchant(const std::string& username) { return merchants.at(username); }

    // Record builders shared by the route groups.
    json* find_by_public_id(std::vector<json>& list, const std::string& id);
    json* find_task(Merchant& m, const std::string& task_id);
    json subject_summary(const json& subject) const;
    StoredRequest& create_request(Merchant& m, const json& input);
    json& create_task(Merchant& m, const json& fields, const json& subject, const std::string& source);
    void record_task_event(Merchant& m, const json& task);
    void remember_buyer(Merchant& m, const std::string& name, const std::string& tax_id,
                        const std::string& email);
    json quota_of(const Merchant& m) const;

  private:
    std::int64_t counter_ = 0;
    std::int64_t request_seq_ = 0;
};

// Local time in +08:00 with microseconds, the way the cloud stamps its records.
std::string now_text();
std::string text(const json& object, const char* key, const std::string& fallback = {});
bool flag(const json& object, const char* key, bool fallback = false);
// Replaces "${BASE_URL}" in every string of the seed with devcloud's own address.
json with_base_url(const json& value, const std::string& base_url);

}  // namespace devcloud
