#pragma once
// TCP on 127.0.0.1 for the mail tests, the same on every platform: a free port, whether a
// port answers, and a listener that accepts into its backlog and never says a word.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>

namespace vantora::mail::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

inline int free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

inline bool port_open(int port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    return !ec;
}

class SilentServer {
  public:
    SilentServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        acceptor_.non_blocking(true);
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    // Whether a connection arrived (looked at after a short wait).
    bool knocked() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        return !ec;
    }

  private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

}  // namespace vantora::mail::testing
