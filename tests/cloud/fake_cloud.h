/*
 * Gives client tests a server on a loopback port of its own, run by a thread that starts in the
 * constructor and is joined in the destructor. FakeCloud works at the level of parsed requests:
 * its handler records what came in and answers with the status, body and type set last. RawServer
 * works on the socket and keeps the bytes as they arrived. In both, the test thread and the server
 * thread share state under a mutex, and a request is stored before its answer goes out, so a
 * client that has its answer can look the request up.
 */
#pragma once
// In-process stand-ins for the tests: an httplib server (HTTP or HTTPS) that records
// every request and answers what the test set, and a raw socket server for the
// cases httplib would hide (exact body bytes of a multipart upload, a dropped connection).
#include "cloud/merchant_client_api.h"
#include "tests/cloud/test_certs.h"

#include <httplib.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#define SHUT_RDWR SD_BOTH
// Elsewhere this flag keeps a send to a closed connection from raising SIGPIPE and ending the test
// process. Windows has no such signal, so 0 will do.
#define MSG_NOSIGNAL 0
inline void close_socket(socket_t s) { ::closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
inline void close_socket(socket_t s) { ::close(s); }
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::cloud::testing {

struct Received {
    std::string method;
    std::string target;  // path and query as sent
    httplib::Headers headers;
    std::string body;

    bool has(const std::string& header) const { return headers.count(header) > 0; }
    // Gives an empty string for an absent header; has() tells that apart from a header sent empty.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string{} : it->second;
    }
};

enum class Tls { none, trusted, other_host, unknown_ca };

// A complete HTTP/1.1 answer for RawServer.
inline std::string http_reply(const std::string& body, const std::string& status = "200 OK") {
    // Content-Length counts bytes, not characters: a body of "{}" gives 2, and one Chinese
    // character in UTF-8 gives 3.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// An answer stays in force for all later requests until answer() replaces it; before the first
// call it is status 200 with "{}". GET and POST on any path reach the same handler, while a PUT,
// for example, has none and is not recorded.
class FakeCloud {
  public:
    explicit FakeCloud(Tls tls = Tls::none) : tls_(tls) {
        if (tls == Tls::none) {
            server_ = std::make_unique<httplib::Server>();
        } else {
            const auto& certs = TestCerts::get();
            const std::string& cert = tls == Tls::trusted      ? certs.server_cert
                                      : tls == Tls::other_host ? certs.other_host_cert
                                                               : certs.unknown_ca_cert;
            const std::string& key = tls == Tls::trusted      ? certs.server_key
                                     : tls == Tls::other_host ? certs.other_host_key
                                                              : certs.unknown_ca_key;
            // SSLServer derives from Server, so the rest of the class treats both alike.
            server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        }
        server_->set_tcp_nodelay(true);
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            received_.push_back({req.method, req.target, req.headers, req.body});
            if (hang_) {
                // The wait releases mutex_, so the test can still call received() or answer()
                // while the request hangs. The answer is read after the wait, and after 20 seconds
                // it is sent even if hang_ is still set.
                hanging_.wait_for(lock, std::chrono::seconds(20), [this] { return !hang_; });
            }
            res.status = status_;
            res.set_content(body_, content_type_.c_str());
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
        // Binding here and not on the thread means port_ is known before the constructor returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    ~FakeCloud() {
        {
            // The order matters: a handler still waiting has to be released before stop() and
            // join(), or the destructor could sit out the rest of its 20 seconds.
            std::lock_guard lock(mutex_);
            hang_ = false;
        }
        hanging_.notify_all();
        server_->stop();
        thread_.join();
    }

    std::string base_url() const {
        return std::string(tls_ == Tls::none ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
    }

    void answer(int status, std::string body, std::string content_type = "application/json") {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        content_type_ = std::move(content_type);
    }
    void hang() {
        std::lock_guard lock(mutex_);
        // Stays set until the destructor clears it, so later requests hang as well.
        hang_ = true;
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, which the test can read without the lock while requests keep coming.
        return received_;
    }
    Received last() const {
        std::lock_guard lock(mutex_);
        return received_.empty() ? Received{} : received_.back();
    }

    // A client for this server; over TLS it trusts the test CA.
    ClientConfig config(std::string device_id = "dev-1", std::string token = "tok-1",
                        std::string version = "0.2.76") const {
        ClientConfig config;
        config.base_url = base_url();
        config.device_id = std::move(device_id);
        config.device_token = std::move(token);
        config.client_version = std::move(version);
        config.timeout = 60;  // generous: a loaded machine answers loopback calls late, not never
        // The same CA is given in all three TLS modes; what changes is the certificate the server
        // shows.
        if (tls_ != Tls::none) config.trust_anchors_file = TestCerts::get().ca;
        return config;
    }

  private:
    Tls tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable hanging_;
    std::vector<Received> received_;
    int status_ = 200;
    std::string body_ = "{}";
    std::string content_type_ = "application/json";
    bool hang_ = false;
};

// Accepts connections one at a time, keeps the raw request bytes, then answers with
// `reply` (or drops the connection with a reset when reply is empty).
class RawServer {
  public:
    explicit RawServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        // sin_port was left 0, so the system picked a free port at bind; reading the address back
        // tells which.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        // Has to be set before the connection below, or serve() would take that one for a client
        // and wait for its request.
        stopping_ = true;
        // A connection of our own ends a waiting accept: closing the listener alone does not
        // wake it everywhere (Wine).
        socket_t wake = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Joined before the listener is closed, because serve() still uses listener_ until it
        // returns.
        thread_.join();
        close_socket(wake);
        ::shutdown(listener_, SHUT_RDWR);
        close_socket(listener_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }
    // The body after the blank line that ends the headers.
    std::string body() const {
        // Works on the copy request() makes, so no lock is held during the search.
        std::string raw = request();
        auto end = raw.find("\r\n\r\n");
        return end == std::string::npos ? std::string{} : raw.substr(end + 4);
    }

  private:
    void serve() {
        // One connection is finished before the next is accepted, and each overwrites request_, so
        // request() shows the latest. If stopping_ is set during an exchange, the loop ends
        // without another accept.
        while (!stopping_) {
            socket_t connection = ::accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            if (stopping_) {
                close_socket(connection);
                return;
            }
            // A client that stopped reading (an answer past its cap) never holds the server.
            set_send_timeout(connection, 10);
            std::string raw = read_request(connection);
            {
                // Stored before the reply is sent, and under the lock because request() runs on
                // the test's thread.
                std::lock_guard lock(mutex_);
                request_ = raw;
            }
            if (reply_.empty()) {
                // Linger on with zero seconds turns the close below into a reset instead of an
                // orderly end.
                linger reset{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                             sizeof reset);
            } else {
                ::send(connection, reply_.data(), static_cast<int>(reply_.size()), MSG_NOSIGNAL);
            }
            close_socket(connection);
        }
    }

    static void set_send_timeout(socket_t connection, int seconds) {
#ifdef _WIN32
        // Windows takes this option as milliseconds in a DWORD, so 10 seconds become 10000; the
        // other branch needs a timeval.
        const DWORD limit = static_cast<DWORD>(seconds) * 1000;
#else
        const timeval limit{seconds, 0};
#endif
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit);
    }

    // Collects until the headers and the announced body are complete. If the client closes first
    // or recv fails, what has arrived so far is returned.
    static std::string read_request(socket_t connection) {
        std::string raw;
        char buffer[65536];
        size_t expected = std::string::npos;
        while (expected == std::string::npos || raw.size() < expected) {
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            raw.append(buffer, static_cast<size_t>(n));
            auto end = raw.find("\r\n\r\n");
            if (expected == std::string::npos && end != std::string::npos) {
                size_t length = 0;
                auto at = raw.find("Content-Length: ");
                // The at < end test ignores a Content-Length inside the body, such as in a
                // multipart part. 16 is the length of the name with colon and space, and stoul
                // stops at the line end.
                if (at != std::string::npos && at < end) length = std::stoul(raw.substr(at + 16));
                // Set once, when the blank line is first seen. With it at offset 80 and a length
                // of 5, reading goes on to 80 + 4 + 5 = 89 bytes; without a length it ends at 84.
                expected = end + 4 + length;
            }
        }
        return raw;
    }

    std::string reply_;
    socket_t listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the destructor sets it while the serving thread reads it without the mutex.
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string request_;
};

}  // namespace vantora::cloud::testing
