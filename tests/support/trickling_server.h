#pragma once
// A server that answers at once and then sends one byte per interval without ever finishing. Each
// gap is shorter than a client's silence time-out, so only an overall limit ends the call.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vantora::testing {

class TricklingServer {
  public:
    explicit TricklingServer(std::chrono::milliseconds interval = std::chrono::seconds(2))
        : interval_(interval) {
        const auto trickle = [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [this](size_t, httplib::DataSink& sink) {
                    std::unique_lock lock(mutex_);
                    if (stopping_ || !sink.write(" ", 1)) return false;
                    woken_.wait_for(lock, interval_, [this] { return stopping_; });
                    return !stopping_;
                });
        };
        server_.Get(".*", trickle);
        server_.Post(".*", trickle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~TricklingServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        server_.stop();
        thread_.join();
    }
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

  private:
    std::chrono::milliseconds interval_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
};

}  // namespace vantora::testing
