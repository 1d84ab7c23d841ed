#pragma once
// An in-process update host on 127.0.0.1: documents and release files by path, plus the ways a
// real host fails (a 404, a connection that breaks in the middle of a file).
#include "update/release_manifest.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::update::testing {

// Hash and size describe the bytes passed in, so a test gets a mismatching entry by passing bytes
// other than those it stores.
inline ReleaseFile entry_for(const std::string& path, const std::string& bytes, const std::string& url = {}) {
    return {path, sha256_hex(bytes), static_cast<std::int64_t>(bytes.size()), url};
}

class ReleaseServer {
  public:
    ReleaseServer() {
        server_.set_tcp_nodelay(true);
        server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            requested_.push_back(request.path);
            if (const auto broken = broken_.find(request.path); broken != broken_.end()) {
                // Announces the whole file, sends half of it and drops the connection.
                const std::string body = broken->second;
                response.set_content_provider(body.size(), "application/octet-stream",
                                              [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                                  sink.write(body.data(), body.size() / 2);
                                                  return false;
                                              });
                return;
            }
            if (const auto slow = slow_.find(request.path); slow != slow_.end()) {
                // A piece at a time with a pause between, as a slow line brings a large file.
                const std::string body = slow->second;
                response.set_content_provider(
                    body.size(), "application/octet-stream",
                    [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(40));
                        return sink.write(body.data() + offset, std::min<std::size_t>(length, 8192));
                    });
                return;
            }
            const auto found = content_.find(request.path);
            if (found == content_.end()) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            response.set_content(found->second, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~ReleaseServer() {
        server_.stop();
        thread_.join();
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Serves the bytes and returns the address.
    std::string put(const std::string& path, const std::string& bytes) {
        std::lock_guard lock(mutex_);
        content_[path] = bytes;
        return url(path);
    }
    std::string put_document(const std::string& path, const ordered_json& document) {
        return put(path, document_text(document));
    }
    std::string put_broken(const std::string& path, const std::string& bytes) {
        std::lock_guard lock(mutex_);
        broken_[path] = bytes;
        return url(path);
    }
    // A release file served under /files/ with its entry pointing there.
    ReleaseFile put_file(const std::string& path, const std::string& bytes) {
        // The map key is the plain path although the address is quoted, because httplib decodes
        // the path before the handler sees it.
        put("/files/" + path, bytes);
        return entry_for(path, bytes, url("/files/" + quote_key_path(path)));
    }

    // A release file sent in pieces of 8 KB, 40 ms apart.
    ReleaseFile put_slow_file(const std::string& path, const std::string& bytes) {
        {
            std::lock_guard lock(mutex_);
            slow_["/slow/" + path] = bytes;
        }
        return entry_for(path, bytes, url("/slow/" + quote_key_path(path)));
    }

    // Returns a copy made under the lock, so the caller can walk it while requests still arrive.
    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> content_;
    std::map<std::string, std::string> broken_;
    std::map<std::string, std::string> slow_;
    std::vector<std::string> requested_;
};

}  // namespace vantora::update::testing
