// The only translation unit that includes Boost.Beast: compile time stays in one place.
#include "tax_site/cdp_connection.h"

#include "platform/diagnostic_log.h"
#include "tax_site/page_error.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantora::tax_site {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

const char* const DISCONNECTED_MESSAGE = "税局浏览器连接已断开";

struct WsAddress {
    std::string host;
    std::string port;
    std::string target;
};

WsAddress parse_ws_url(const std::string& url) {
    const std::string scheme = "ws://";
    if (url.rfind(scheme, 0) != 0) throw PageError(PageErrorKind::protocol, "浏览器调试地址无效：" + url);
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    WsAddress address;
    address.target = slash == std::string::npos ? "/" : rest.substr(slash);
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) {
        address.host = authority;
        address.port = "80";
    } else {
        address.host = authority.substr(0, colon);
        address.port = authority.substr(colon + 1);
    }
    if (address.host.empty()) throw PageError(PageErrorKind::protocol, "浏览器调试地址无效：" + url);
    return address;
}

// Runs the io_context until the operations finish or the deadline passes.
void run_until(net::io_context& ioc, Millis timeout) {
    // The extra 250 ms let the stream's own expiry fire first and reach its handler as an error
    // code. run_for returns early once no work is left.
    ioc.run_for(timeout + Millis(250));
    // Leaves the io_context stopped; whoever wants to run it again has to call restart() first.
    ioc.stop();
}

}  // namespace

// Connect, write and read are chained handlers that run on the calling thread inside run_until, so
// the call blocks but stays bounded. The status is handed back unjudged; callers compare it
// themselves if they care.
HttpAnswer http_get_local(int port, const std::string& target, Millis timeout) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // Set by whichever step ends the chain, the first failure or the finished read. Empty means
    // that the chain did not end in time.
    std::optional<beast::error_code> outcome;

    // One deadline for the whole chain, not one per step.
    stream.expires_after(timeout);
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    stream.async_connect(endpoint, [&](beast::error_code ec) {
        if (ec) {
            outcome = ec;
            return;
        }
        http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
            if (ec) {
                outcome = ec;
                return;
            }
            http::async_read(stream, buffer, response,
                             [&](beast::error_code ec, std::size_t) { outcome = ec; });
        });
    });
    run_until(ioc, timeout);
    // An expiry reported by the stream itself arrives as an error code and is handled by the next
    // line instead.
    if (!outcome) throw PageError(PageErrorKind::timeout, "浏览器调试端口无响应：" + target);
    if (*outcome) throw PageError(PageErrorKind::disconnected, "浏览器调试端口不可用：" + outcome->message());
    return HttpAnswer{static_cast<int>(response.result_int()), std::move(response.body())};
}

struct CdpConnection::Impl : std::enable_shared_from_this<Impl> {
    // One waiting call. Caller and map share it, so it stays valid for the caller after the reader
    // has removed it from the map. Its fields are written under the mutex.
    struct Pending {
        bool done = false;
        json result;
        std::optional<PageError> error;
    };

    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    std::thread thread;
    beast::flat_buffer read_buffer;
    std::deque<std::string> write_queue;  // reader thread only
    bool writing = false;                 // reader thread only

    mutable std::mutex mutex;
    std::condition_variable answered;
    std::map<long long, std::shared_ptr<Pending>> pending;
    // Atomic because ids are drawn before the mutex is taken.
    std::atomic<long long> next_id{1};
    bool open = false;
    std::map<int, std::shared_ptr<EventListener>> listeners;
    int next_listener = 1;
    std::vector<std::function<void()>> close_callbacks;

    // Keeps one read outstanding and starts the next after dispatch() returns, so a slow listener
    // holds up all answers. A read error ends the loop for good.
    void start_reading() {
        ws.async_read(read_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->fail_all();
                return;
            }
            std::string text = beast::buffers_to_string(self->read_buffer.data());
            // Without this the next message would be appended to the old one.
            self->read_buffer.consume(self->read_buffer.size());
            self->dispatch(text);
            self->start_reading();
        });
    }

    void dispatch(const std::string& text) {
        json message = json::parse(text, nullptr, false);
        if (message.is_discarded() || !message.is_object()) return;
        auto id = message.find("id");
        if (id != message.end() && id->is_number_integer()) {
            std::lock_guard lock(mutex);
            auto it = pending.find(id->get<long long>());
            if (it == pending.end()) return;  // its caller already gave up
            auto& slot = *it->second;
            slot.done = true;
            if (auto error = message.find("error"); error != message.end() && error->is_object()) {
                std::string what = error->value("message", std::string("浏览器拒绝了操作"));
                if (auto data = error->find("data"); data != error->end() && data->is_string())
                    what += "：" + data->get<std::string>();
                slot.error = PageError(PageErrorKind::protocol, what);
            } else {
                slot.result = message.value("result", json::object());
            }
            pending.erase(it);
            answered.notify_all();
            return;
        }
        auto method = message.find("method");
        if (method == message.end() || !method->is_string()) return;
        std::vector<std::shared_ptr<EventListener>> targets;
        {
            std::lock_guard lock(mutex);
            for (auto& [key, listener] : listeners) targets.push_back(listener);
        }
        const std::string session = message.value("sessionId", std::string());
        const json params = message.value("params", json::object());
        for (auto& listener : targets) {
            try {
                (*listener)(session, method->get<std::string>(), params);
            } catch (...) {
                platform::diagnostic_caught("tax_site", "DevTools event listener failed");
                // A faulty listener must not stop the routing of answers.
            }
        }
    }

    // A websocket stream allows one write at a time, so further messages queue up until the
    // current one completes.
    void queue_write(std::string text) {
        write_queue.push_back(std::move(text));
        if (!writing) write_next();
    }

    void write_next() {
        if (write_queue.empty()) {
            writing = false;
            return;
        }
        writing = true;
        ws.text(true);
        // The buffer points into the front string, which therefore stays queued until the handler
        // pops it. Adding at the back of a deque does not move it.
        ws.async_write(net::buffer(write_queue.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->write_queue.pop_front();
                           if (ec) {
                               self->write_queue.clear();
                               self->writing = false;
                               self->fail_all();
                               return;
                           }
                           self->write_next();
                       });
    }

    void fail_all() {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(mutex);
            open = false;
            for (auto& [id, slot] : pending) {
                slot->done = true;
                slot->error = PageError(PageErrorKind::disconnected, DISCONNECTED_MESSAGE);
            }
            pending.clear();
            callbacks.swap(close_callbacks);
            answered.notify_all();
        }
        for (auto& callback : callbacks) {
            try {
                callback();
            } catch (...) {
                platform::diagnostic_caught("tax_site", "DevTools close callback failed");
            }
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    void send(std::string text) {
        // May be called from any thread; posting moves the queue work to the reader thread.
        net::post(ioc, [self = shared_from_this(), text = std::move(text)]() mutable {
            self->queue_write(std::move(text));
        });
    }
};

CdpConnection::CdpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<CdpConnection> CdpConnection::open(const std::string& ws_url, Millis timeout) {
    WsAddress address = parse_ws_url(ws_url);
    auto impl = std::make_shared<Impl>();
    std::optional<beast::error_code> outcome;
    tcp::resolver resolver(impl->ioc);
    beast::error_code ec;
    auto endpoints = resolver.resolve(address.host, address.port, ec);
    if (ec) throw PageError(PageErrorKind::disconnected, "无法连接浏览器调试端口：" + ec.message());

    auto& lowest = beast::get_lowest_layer(impl->ws);
    // Covers the TCP connection and the websocket handshake together.
    lowest.expires_after(timeout);
    const std::string host_header = address.host + ":" + address.port;
    lowest.async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
        if (ec) {
            outcome = ec;
            return;
        }
        // No Origin header: the browser accepts such clients without an allow-list.
        impl->ws.async_handshake(host_header, address.target, [&](beast::error_code ec) { outcome = ec; });
    });
    run_until(impl->ioc, timeout);
    if (!outcome) throw PageError(PageErrorKind::timeout, "连接浏览器调试端口超时");
    if (*outcome)
        throw PageError(PageErrorKind::disconnected, "无法连接浏览器调试端口：" + outcome->message());

    // The TCP timer has to be off before the websocket's own time-outs take over, or the connect
    // deadline would cut the running connection.
    lowest.expires_never();
    lowest.socket().set_option(tcp::no_delay(true), ec);
    impl->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // 256 MiB. A larger message fails the read and thereby the whole connection.
    impl->ws.read_message_max(256u * 1024u * 1024u);
    impl->open = true;
    // run_until stopped the io_context; without restart() the thread's run() would return at once.
    impl->ioc.restart();
    // Must come before the thread starts, since run() also returns at once when there is no work.
    impl->start_reading();
    impl->thread = std::thread([impl] { impl->ioc.run(); });
    return std::shared_ptr<CdpConnection>(new CdpConnection(impl));
}

CdpConnection::~CdpConnection() {
    close();
    if (!impl_->thread.joinable()) return;
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        // Dropped from one of its own listeners: the io_context cannot end under itself, so the
        // state is left to the running thread, whose own reference frees it once it has ended.
        impl_->thread.detach();
        return;
    }
    impl_->thread.join();
    // A message sent after the browser went may still wait in the queue with a reference to the
    // state: it fails now, so nothing is left holding the state after this.
    impl_->ioc.restart();
    impl_->ioc.poll();
}

json CdpConnection::call(const std::string& method, const json& params, const std::string& session_id,
                         Millis timeout) {
    const long long id = impl_->next_id++;
    json message{{"id", id}, {"method", method}, {"params", params}};
    if (!session_id.empty()) message["sessionId"] = session_id;
    // Registered before the message is sent, so that even an immediate answer finds its slot.
    auto slot = std::make_shared<Impl::Pending>();
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->open) throw PageError(PageErrorKind::disconnected, DISCONNECTED_MESSAGE);
        impl_->pending[id] = slot;
    }
    // Invalid UTF-8 is replaced rather than thrown as an exception, which would leave the slot
    // behind in the map.
    impl_->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
    std::unique_lock lock(impl_->mutex);
    // The condition is tested before waiting, so an answer that came before the lock was taken is
    // not missed.
    if (!impl_->answered.wait_for(lock, timeout, [&] { return slot->done; })) {
        // A late answer then finds no slot and is dropped. The browser may still have carried out
        // the command.
        impl_->pending.erase(id);
        throw PageError(PageErrorKind::timeout, "浏览器操作超时：" + method);
    }
    if (slot->error) throw *slot->error;
    return std::move(slot->result);
}

// Sends a command with an id but no slot, so dispatch() drops its answer, errors included. On a
// closed connection it does nothing.
void CdpConnection::notify(const std::string& method, const json& params, const std::string& session_id) {
    json message{{"id", impl_->next_id++}, {"method", method}, {"params", params}};
    if (!session_id.empty()) message["sessionId"] = session_id;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->open) return;
    }
    impl_->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Releases all waiting calls with the given error but leaves the connection open. Their late
// answers are dropped because the ids are gone. kind must be the number of a PageErrorKind.
void CdpConnection::fail_pending(const std::string& message, int kind) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [id, slot] : impl_->pending) {
        slot->done = true;
        slot->error = PageError(static_cast<PageErrorKind>(kind), message);
    }
    impl_->pending.clear();
    impl_->answered.notify_all();
}

int CdpConnection::add_listener(EventListener listener) {
    std::lock_guard lock(impl_->mutex);
    // Ids count up from 1 and are not reused, so a stale id cannot remove a newer listener.
    int id = impl_->next_listener++;
    impl_->listeners[id] = std::make_shared<EventListener>(std::move(listener));
    return id;
}

void CdpConnection::remove_listener(int id) {
    std::lock_guard lock(impl_->mutex);
    impl_->listeners.erase(id);
}

// Runs the callback on the reader thread when the connection ends, or at once on the caller's
// thread if it is already closed. Checking and storing under one lock ensures that fail_all()
// cannot slip in between.
void CdpConnection::on_close(std::function<void()> callback) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->open) {
            impl_->close_callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

bool CdpConnection::is_open() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

void CdpConnection::close() {
    // Returns before the connection is closed. A call registered in the meantime is still released
    // by fail_all().
    net::post(impl_->ioc, [impl = impl_] { impl->fail_all(); });
}

}  // namespace vantora::tax_site
