#pragma once
// One DevTools-protocol WebSocket: synchronous commands matched to answers by id, a reader
// thread that routes answers and events, and a time-out on every command.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantora::tax_site {

using json = nlohmann::json;
using Millis = std::chrono::milliseconds;

// A command that the page should answer at once; long waits are loops of short commands.
inline constexpr Millis DEFAULT_COMMAND_TIMEOUT{30'000};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// An HTTP GET on 127.0.0.1:port (the DevTools "/json" endpoints). Throws PageError on any
// failure, including the time-out, which covers connecting and reading.
HttpAnswer http_get_local(int port, const std::string& target, Millis timeout);

class CdpConnection {
  public:
    // Called on the reader thread; must not block or issue commands and wait for them.
    using EventListener =
        std::function<void(const std::string& session_id, const std::string& method, const json& params)>;

    // ws_url like "ws://127.0.0.1:9222/devtools/page/<id>". Throws PageError.
    static std::shared_ptr<CdpConnection> open(const std::string& ws_url, Millis timeout);

    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Sends the command and waits for its answer; returns "result". Throws PageError.
    json call(const std::string& method, const json& params = json::object(),
              const std::string& session_id = {}, Millis timeout = DEFAULT_COMMAND_TIMEOUT);
    // Sends a command whose answer nobody waits for (releasing remote objects).
    void notify(const std::string& method, const json& params, const std::string& session_id = {});

    // Ends every command still waiting with this error (their late answers are dropped).
    void fail_pending(const std::string& message, int kind);

    int add_listener(EventListener listener);
    void remove_listener(int id);
    // Called once, on the reader thread, when the socket closes for any reason.
    void on_close(std::function<void()> callback);

    bool is_open() const;
    void close();

    struct Impl;

  private:
    explicit CdpConnection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantora::tax_site
