#pragma once
// An in-process stand-in of the cloud on 127.0.0.1: each test sets the answers it needs and
// reads what the client sent.
#include "cloud/merchant_client_api.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::workflows::testing {

class FakeCloud {
  public:
    FakeCloud() { server_.set_tcp_nodelay(true); }
    ~FakeCloud() { stop(); }
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // `status` with `body` on GET or POST `path`; call before start().
    void answer(const std::string& method, const std::string& path, nlohmann::ordered_json body,
                int status = 200) {
        auto handler = [this, body, status](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                received_.push_back(request.path + " " + request.body);
            }
            response.status = status;
            response.set_content(body.dump(), "application/json");
        };
        if (method == "GET")
            server_.Get(path, handler);
        else
            server_.Post(path, handler);
    }
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }
    std::function<cloud::MerchantClientApi()> build_api() const {
        cloud::ClientConfig config;
        config.base_url = "http://127.0.0.1:" + std::to_string(port_);
        return [config] { return cloud::MerchantClientApi(config); };
    }
    // "path body" of each call, in order.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

}  // namespace vantora::workflows::testing
