// devcloud: a local stand-in of the cloud invoicing service for tests and the demo.
//   devcloud --port N --seed FILE [--tls-cert C --tls-key K] [--long-poll-seconds S]
//            [--static-dir DIR [--static-prefix /taxsite]] [--releases DIR]
// With --port 0 a free port is chosen; the first line on stdout names it.
#include "tools/devcloud/server_support.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

namespace {

// Atomic because the signal handler and the main thread set it while the watcher thread reads it.
std::atomic<bool> stop_requested{false};

// Only sets the flag, since locking a mutex or notifying a condition variable is not allowed in a
// signal handler. The watcher thread does that work.
extern "C" void on_signal(int) { stop_requested = true; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Local stand-in of the cloud invoicing service"};
    int port = 8765;
    std::string seed_path, tls_cert, tls_key, static_dir, static_prefix = "/taxsite", releases_dir;
    double long_poll_seconds = 25;
    bool verbose = false;
    app.add_option("--port", port, "TCP port on 127.0.0.1 (0 picks a free one)");
    app.add_option("--seed", seed_path, "seed JSON with accounts and reference data")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--tls-cert", tls_cert, "PEM certificate: serve HTTPS")->check(CLI::ExistingFile);
    app.add_option("--tls-key", tls_key, "PEM private key of the certificate")->check(CLI::ExistingFile);
    app.add_option("--long-poll-seconds", long_poll_seconds, "how long a notification wait is held");
    app.add_option("--static-dir", static_dir, "folder served as static files")
        ->check(CLI::ExistingDirectory);
    app.add_option("--static-prefix", static_prefix, "URL prefix of the static folder");
    app.add_option("--releases", releases_dir,
                   "release folder of tools/release-publish, served under /releases; its "
                   "updates/latest.json answers the update check")
        ->check(CLI::ExistingDirectory);
    app.add_flag("--verbose", verbose, "print every request on stderr");
    CLI11_PARSE(app, argc, argv);
    // Differs only when exactly one of the two was given. Unusable options or input end with code
    // 2, a failed bind with 1.
    if (tls_cert.empty() != tls_key.empty()) {
        std::cerr << "devcloud: --tls-cert and --tls-key go together\n";
        return 2;
    }

    devcloud::json seed;
    try {
        std::ifstream in(seed_path);
        // A file that is empty or cannot be opened also ends up in the catch, because parsing no
        // input throws.
        seed = devcloud::json::parse(in);
    } catch (const std::exception& error) {
        std::cerr << "devcloud: cannot read seed " << seed_path << ": " << error.what() << "\n";
        return 2;
    }

    std::unique_ptr<httplib::Server> server;
    if (tls_cert.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        server = std::make_unique<httplib::SSLServer>(tls_cert.c_str(), tls_key.c_str());
        // The SSL server's constructor does not report a bad certificate or key, so it has to be
        // asked before binding.
        if (!server->is_valid()) {
            std::cerr << "devcloud: the TLS certificate or key cannot be used\n";
            return 2;
        }
    }
    server->set_tcp_nodelay(true);
    // Long polls hold a worker each; leave plenty for everything else.
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    server->set_keep_alive_max_count(100);
    if (verbose) {
        server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << req.method << " " << req.target << " -> " << res.status << "\n";
        });
    }

    // Binding comes before the state is filled because with port 0 the real port is known only
    // now. Both ways end in a port number, or a value of 0 or less on failure.
    int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                          : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "devcloud: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }

    devcloud::CloudState state;
    state.base_url =
        std::string(tls_cert.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(bound);
    state.long_poll_seconds = long_poll_seconds;
    state.load_seed(seed);
    state.releases_dir = releases_dir;

    devcloud::register_account_routes(*server, state);
    devcloud::register_request_routes(*server, state);
    devcloud::register_task_routes(*server, state);
    devcloud::register_reference_routes(*server, state);
    devcloud::register_mail_routes(*server, state);
    devcloud::register_manual_entry_routes(*server, state);
    devcloud::register_admin_routes(*server, state);
    devcloud::register_buyer_routes(*server, state);
    if (!static_dir.empty() && !server->set_mount_point(static_prefix, static_dir)) {
        std::cerr << "devcloud: cannot serve " << static_dir << "\n";
        return 2;
    }

    if (!releases_dir.empty() && !server->set_mount_point("/releases", releases_dir)) {
        std::cerr << "devcloud: cannot serve " << releases_dir << "\n";
        return 2;
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Turns the flag into an orderly stop, noticing it within about 100 ms. It starts after the
    // last early return, because destroying a thread that was not joined would terminate the
    // program.
    std::thread watcher([&] {
        while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            // Setting the flag under the mutex keeps a long poll from missing it between checking
            // and going to sleep. The lock is released before the notification so that woken
            // handlers can take it.
            std::lock_guard lock(state.mutex);
            state.shutting_down = true;
        }
        state.changed.notify_all();
        // Makes listen_after_bind return in the main thread.
        server->stop();
    });

    // std::endl flushes, so a program reading the port through a pipe gets the line at once.
    std::cout << "listening 127.0.0.1:" << bound << std::endl;
    server->listen_after_bind();
    // Listening can also end without a signal; setting the flag here lets the watcher finish,
    // otherwise join would wait forever.
    stop_requested = true;
    watcher.join();
    return 0;
}
