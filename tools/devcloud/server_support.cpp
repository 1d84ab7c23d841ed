/*
 * Puts every endpoint registered through route() behind the same steps: log the call, hold it if a
 * rule asks, answer with an injected failure if one matches, check the device's login where
 * needed, then run the handler. The steps share the state's mutex, which is let go while a call is
 * held. The handler gets a Call with the request, the response, the state and the lock, plus
 * device and merchant on routes with device access.
 */
#include "tools/devcloud/server_support.h"

#include <filesystem>

#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace devcloud {
namespace {

// When the log is full, the oldest entry is dropped for each new one.
constexpr size_t RECEIVED_LIMIT = 5000;

int port_of(const sockaddr_storage& address) {
#ifdef __linux__
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
#endif
    (void)address;
    // Outside the range of real ports, so a socket of another family, such as a Unix one, does not
    // match a TCP port.
    return -1;
}

// Drops the request's connection without an answer. The server library hides the
// socket, so it is found among the open descriptors by its two ports.
bool drop_connection(const httplib::Request& req) {
#ifdef __linux__
    std::error_code ec;
    // With the error code an unreadable directory gives an empty loop and not an exception, and
    // the function ends in false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        // Plain files and pipes fail here, and listening sockets fail below because they have no
        // peer.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        // The local port is the same for all connections to this server, so the remote one must
        // match too. A client in the same process has the two ports the other way round and is
        // left alone.
        if (port_of(local) != req.local_port || port_of(peer) != req.remote_port) continue;
        // Lingering for zero seconds makes the later close reset the connection and discard unsent
        // data.
        linger abort_on_close{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        // Ends both directions but leaves the descriptor open: the server library still owns it
        // and closes it. Closing it here could let its number be reused under the library.
        shutdown(fd, SHUT_RDWR);
        return true;
    }
#endif
    (void)req;
    return false;
}

json headers_of(const httplib::Request& req) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
        // The server library adds these four itself; the client did not send them.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // A header sent more than once keeps only the last value visited.
        headers[name] = value;
    }
    return headers;
}

std::string query_of(const httplib::Request& req) {
    auto mark = req.target.find('?');
    // The part after the question mark stays as sent, still percent-encoded: "/a?x=1" gives "x=1".
    return mark == std::string::npos ? std::string{} : req.target.substr(mark + 1);
}

// True when an injected failure answered instead of the route.
bool inject_failure(CloudState& state, const httplib::Request& req, httplib::Response& res) {
    for (auto it = state.failures.begin(); it != state.failures.end(); ++it) {
        if (it->path != req.path || (!it->method.empty() && it->method != req.method)) continue;
        // Copied because the erase on the next line would leave the iterator invalid.
        FailureRule rule = *it;
        // With times 2 the first call leaves 1 and the second reaches 0 and removes the rule; a
        // negative count is not touched.
        if (it->times > 0 && --it->times == 0) state.failures.erase(it);
        // If the connection could not be dropped, as on systems other than Linux, the call goes on
        // to be answered with 500.
        if (rule.status == 0 && drop_connection(req)) return true;
        res.status = rule.status == 0 ? 500 : rule.status;
        std::string body = rule.body.empty() ? json{{"message", "injected failure"}}.dump() : rule.body;
        res.set_content(body, rule.content_type.c_str());
        return true;
    }
    return false;
}

void hold_if_asked(CloudState& state, const httplib::Request& req, std::unique_lock<std::mutex>& lock) {
    for (auto it = state.holds.begin(); it != state.holds.end(); ++it) {
        if (it->path != req.path) continue;
        // A negative count moves away from 0, so such a rule stays until the holds are cleared.
        if (--it->times == 0) state.holds.erase(it);
        ++state.held_calls;
        const int release = state.hold_release;
        state.changed.notify_all();
        // Waiting gives up the mutex, so other calls, including the one that releases the holds,
        // can run. The predicate ignores wake-ups meant for others. After 60 seconds the call goes
        // on unreleased.
        state.changed.wait_for(lock, std::chrono::seconds(60), [&] { return state.hold_release != release; });
        return;
    }
}

}  // namespace

json Call::body() const {
    json parsed = json::parse(req.body, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

std::string Call::query(const char* name) const {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

void Call::reply(const json& answer, int status) {
    res.status = status;
    res.set_content(answer.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void Call::fail(int status, const std::string& message) {
    reply({{"ok", false}, {"message", message}}, status);
}

void route(httplib::Server& server, CloudState& state, const std::string& method, const std::string& pattern,
           Access access, Handler handler) {
    // The state is captured by reference and must outlive the server; access and handler are
    // copied.
    auto wrapped = [&state, access, handler](const httplib::Request& req, httplib::Response& res) {
        // A unique_lock, because hold_if_asked has to wait on it and the handler gets it through
        // Call.
        std::unique_lock lock(state.mutex);
        if (state.received.size() >= RECEIVED_LIMIT) state.received.erase(state.received.begin());
        // Logged before the other steps, so calls that are held, made to fail or refused with 401
        // show up as well.
        state.received.push_back({{"method", req.method},
                                  {"path", req.path},
                                  {"query", query_of(req)},
                                  {"headers", headers_of(req)},
                                  {"body", req.is_multipart_form_data() ? "" : req.body}});
        hold_if_asked(state, req, lock);
        // Looked at after the hold, so a failure rule added while the call was waiting still
        // applies to it.
        if (inject_failure(state, req, res)) return;
        Call call{req, res, state, lock};
        if (access == Access::device) {
            std::string id = req.get_header_value("X-Device-ID");
            std::string token = req.get_header_value("X-Device-Token");
            auto found = state.devices.find(id);
            // A missing header, an unknown device and a wrong token all get the same answer. The
            // check for an empty token keeps a device stored without one from matching a call that
            // sends none.
            if (id.empty() || token.empty() || found == state.devices.end() || found->second.token != token) {
                call.reply({{"ok", false}, {"message", "设备未登录或登录已失效，请重新登录"}}, 401);
                return;
            }
            // Reached only with the right token; the code lets the client tell a changed password
            // from a plain lost login.
            if (found->second.password_changed) {
                call.reply({{"ok", false},
                            {"code", "password_changed"},
                            {"message", "账号密码已修改，请重新登录。"}},
                           401);
                return;
            }
            call.device = &found->second;
            // The lookup throws for an unknown name, so a device's username must belong to a
            // loaded account.
            call.merchant = &state.merchant(found->second.username);
        }
        handler(call);
    };
    // Methods are compared exactly, in capitals; any other value registers nothing.
    if (method == "GET")
        server.Get(pattern, wrapped);
    else if (method == "POST")
        server.Post(pattern, wrapped);
    else if (method == "DELETE")
        server.Delete(pattern, wrapped);
}

}  // namespace devcloud
