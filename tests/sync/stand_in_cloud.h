#pragma once
// A cloud stand-in in the test process: each path answers as the test says, every call is
// logged, and a path can be held open until the test lets it answer.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantora::sync::testing {

class StandInCloud {
  public:
    using json = nlohmann::ordered_json;
    // The answer to one call: status and body.
    struct Answer {
        int status = 200;
        json body = json::object();
    };
    using Handler = std::function<Answer(const json& body)>;

    StandInCloud() {
        server_.set_tcp_nodelay(true);
        auto serve = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_.Get(".*", serve);
        server_.Post(".*", serve);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandInCloud() {
        release_all();
        server_.stop();
        thread_.join();
    }
    StandInCloud(const StandInCloud&) = delete;
    StandInCloud& operator=(const StandInCloud&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void on(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(handler);
    }
    // Calls of `path` wait, after their answer is made, until release().
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    // True once a call of `path` is being held.
    bool wait_until_holding(const std::string& path,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return holding_.count(path) > 0; });
    }
    // "METHOD path" of every call so far, in arrival order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& call : calls())
            if (call.size() >= path.size() && call.compare(call.size() - path.size(), path.size(), path) == 0)
                ++n;
        return n;
    }

  private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(req.method + " " + req.path);
            if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
        }
        Answer answer{404, {{"message", "not here"}}};
        if (handler) answer = handler(json::parse(req.body.empty() ? "{}" : req.body, nullptr, false));
        {
            std::unique_lock lock(mutex_);
            if (held_.count(req.path)) {
                ++holding_[req.path];
                changed_.notify_all();
                changed_.wait(lock, [&] { return held_.count(req.path) == 0; });
                --holding_[req.path];
                if (holding_[req.path] == 0) holding_.erase(req.path);
            }
        }
        res.status = answer.status;
        res.set_content(answer.body.dump(), "application/json");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Handler> handlers_;
    std::set<std::string> held_;
    std::map<std::string, int> holding_;
    std::vector<std::string> calls_;
};

}  // namespace vantora::sync::testing
