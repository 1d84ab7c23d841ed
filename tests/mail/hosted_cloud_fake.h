/*
 * Runs a local HTTP server on a free loopback port that answers the hosted-mail calls and takes
 * the PDF upload, so client code can be driven over real HTTP. A request goes from its handler
 * into arrive(), which records it, blocks it while its path is held and may give a scripted
 * answer; otherwise the handler builds the normal one. Authorising issues a token for a key, and
 * the upload must then present that pair, so the order of these calls matters. One mutex guards
 * the state shared by the server's threads and the test; two condition variables signal arrivals
 * and releases.
 */
#pragma once
// An in-process stand-in of the cloud's hosted-mail endpoints and of the object storage's
// form upload. Records every request; a test can script failures per path or hold a path
// until it is released.
#include "cloud/merchant_client_api.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::mail::testing {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* PREFLIGHT = "/api/client/official-email/preflight/";
inline constexpr const char* AUTHORIZE = "/api/client/official-email/uploads/authorize/";
inline constexpr const char* COMPLETE = "/api/client/official-email/uploads/complete/";
inline constexpr const char* RESEND_PREPARE = "/api/client/official-email/resend/prepare/";
inline constexpr const char* RESEND_AUTHORIZE = "/api/client/official-email/resend/uploads/authorize/";
inline constexpr const char* RESEND_COMPLETE = "/api/client/official-email/resend/uploads/complete/";
inline constexpr const char* STORAGE = "/storage/upload";

// One recorded request. The JSON calls fill body and the storage upload fills the form fields;
// what a request did not carry keeps its default.
struct Arrived {
    std::string path;
    ordered_json body;  // JSON calls
    std::string device_id;
    // The form upload.
    std::string token, key, file_name, file_type, file_bytes;
};

class HostedCloudFake {
  public:
    HostedCloudFake() {
        server_.set_tcp_nodelay(true);
        for (const char* path :
             {PREFLIGHT, AUTHORIZE, COMPLETE, RESEND_PREPARE, RESEND_AUTHORIZE, RESEND_COMPLETE})
            server_.Post(
                path, [this](const httplib::Request& req, httplib::Response& res) { json_call(req, res); });
        server_.Post(STORAGE,
                     [this](const httplib::Request& req, httplib::Response& res) { storage(req, res); });
        // The port is bound before the thread starts, so port_ no longer changes once requests can
        // arrive and base_url() needs no lock.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the listen loop runs would be missed and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HostedCloudFake() {
        // Release comes first: a handler still blocked in arrive() would otherwise keep the
        // shutdown waiting until its 20-second limit runs out.
        release();
        server_.stop();
        thread_.join();
    }
    HostedCloudFake(const HostedCloudFake&) = delete;
    HostedCloudFake& operator=(const HostedCloudFake&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    cloud::ClientConfig config() const {
        cloud::ClientConfig config;
        config.base_url = base_url();
        // Tests compare the recorded X-Device-ID header with this value.
        config.device_id = "dev-1";
        config.device_token = "tok-1";
        config.client_version = "0.2.76";
        config.timeout = 5;
        return config;
    }

    // The next `times` calls of `path` answer this instead of the normal answer.
    void script(const std::string& path, int status, const std::string& body, int times = 1) {
        std::lock_guard lock(mutex_);
        // Answers are appended, so several scripts for one path are used up in order; after the
        // last one the path gives its normal answer again.
        for (int i = 0; i < times; ++i) scripted_[path].push_back({status, body});
    }
    // What the completion and resend answers carry (any JSON value; null leaves the key out).
    void set_quota(ordered_json quota) {
        std::lock_guard lock(mutex_);
        quota_ = std::move(quota);
    }
    void set_resend_status(std::string status) {
        std::lock_guard lock(mutex_);
        resend_status_ = std::move(status);
    }
    // Calls of `path` wait until release().
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        // One path is held at a time; a second hold() replaces the first.
        held_ = path;
    }
    void release() {
        {
            // Cleared under the lock, so a handler that has just tested held_ and is about to
            // sleep cannot miss the wake-up.
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        released_.notify_all();
    }
    // True once `count` calls of `path` have arrived.
    bool wait_arrival(const std::string& path, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Counts from construction on, answered calls included: a test that has already seen one
        // upload asks for 2 to wait for the next. The arrival is signalled before the answer is
        // made, so true does not mean the call has finished. False means the timeout passed.
        return arrived_cv_.wait_for(lock, timeout, [&] { return count_locked(path) >= count; });
    }

    std::vector<Arrived> arrived(const std::string& path = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<Arrived> out;
        for (const auto& a : arrived_)
            if (path.empty() || a.path == path) out.push_back(a);
        return out;
    }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& a : arrived_) out.push_back(a.path);
        return out;
    }

  private:
    struct Scripted {
        int status;
        std::string body;
    };

    // The caller must hold mutex_. Each comparison adds 1 or 0.
    std::size_t count_locked(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& a : arrived_) n += a.path == path;
        return n;
    }

    // Records the call, waits while held; true when a scripted answer was given.
    bool arrive(Arrived arrived, httplib::Response& res, std::unique_lock<std::mutex>& lock) {
        // Copied because the record is moved away on the next line while the path is still needed.
        const std::string path = arrived.path;
        arrived_.push_back(std::move(arrived));
        arrived_cv_.notify_all();
        // Waiting gives up the lock, so other requests and the test can go on meanwhile. After 20
        // seconds the call continues even without a release().
        released_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ != path; });
        // Looked up after the wait, so an answer scripted while the call was held still counts.
        auto found = scripted_.find(path);
        if (found == scripted_.end() || found->second.empty()) return false;
        res.status = found->second.front().status;
        res.set_content(found->second.front().body, "application/json");
        found->second.pop_front();
        return true;
    }

    void json_call(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        // With exceptions switched off a malformed body gives a discarded value instead of a
        // throw, so the call still reaches the record.
        ordered_json body = ordered_json::parse(req.body, nullptr, false);
        Arrived a;
        a.path = req.path;
        a.body = body;
        a.device_id = req.get_header_value("X-Device-ID");
        // A scripted answer ends the call here: no reservation number is used up and no upload
        // token is issued.
        if (arrive(std::move(a), res, lock)) return;
        ordered_json answer = {{"ok", true}};
        const std::string task_id = body.value("task_id", "");
        if (req.path == PREFLIGHT) {
            answer["reservation_id"] = "rsv-" + std::to_string(++reservations_);
            answer["quota"] = {{"remaining_count", 9}, {"pending_delivery_count", 1}};
        } else if (req.path == AUTHORIZE || req.path == RESEND_AUTHORIZE) {
            // For task "task-1" and hash "ab12" the key is "official/task-1/ab12.pdf" and the
            // token "up-task-1".
            const std::string key = "official/" + task_id + "/" + body.value("sha256", "") + ".pdf";
            tokens_[key] = "up-" + task_id;
            answer["upload"] = {
                {"upload_url", base_url() + STORAGE}, {"upload_token", tokens_[key]}, {"key", key}};
        } else if (req.path == RESEND_PREPARE) {
            answer["status"] = resend_status_;
            answer["reservation_id"] = "rsv-resend";
        }
        // Completion, resend preparation and resend completion carry quota_. The preflight has its
        // own fixed numbers and the two authorise answers carry none.
        if (req.path != PREFLIGHT && req.path != AUTHORIZE && req.path != RESEND_AUTHORIZE &&
            !quota_.is_null())
            answer["quota"] = quota_;
        res.set_content(answer.dump(), "application/json");
    }

    void storage(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        Arrived a;
        a.path = req.path;
        a.token = req.has_file("token") ? req.get_file_value("token").content : "";
        a.key = req.has_file("key") ? req.get_file_value("key").content : "";
        a.device_id = req.get_header_value("X-Device-ID");
        if (req.has_file("file")) {
            const auto file = req.get_file_value("file");
            a.file_name = file.filename;
            a.file_type = file.content_type;
            a.file_bytes = file.content;
        }
        const std::string key = a.key, token = a.token;
        if (arrive(std::move(a), res, lock)) return;
        // The token must be the one issued for this key, so an upload that presents another task's
        // token gets 401.
        if (tokens_[key] != token) {
            res.status = 401;
            res.set_content(R"({"error":"bad token"})", "application/json");
            return;
        }
        res.set_content(ordered_json{{"key", key}}.dump(), "application/json");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_, arrived_cv_;
    std::vector<Arrived> arrived_;
    std::map<std::string, std::deque<Scripted>> scripted_;
    std::map<std::string, std::string> tokens_;
    // These differ from the preflight's 9 and 1, so a stored quota shows which answer it came
    // from.
    ordered_json quota_ = {{"remaining_count", 8}, {"pending_delivery_count", 2}};
    std::string resend_status_ = "upload_required";
    std::string held_;
    int reservations_ = 0;
};

}  // namespace vantora::mail::testing
