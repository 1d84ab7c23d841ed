// Serves the tax-site replica for the demo: taxsite --port 8766
#include "tools/taxsite/taxsite_server.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
    CLI::App app{"Local tax-site replica"};
    int port = 8766;
    std::string root = vantora::taxsite::default_site_root().string();
    app.add_option("--port", port, "port on 127.0.0.1 (0 picks one)");
    app.add_option("--root", root, "folder of the pages");
    CLI11_PARSE(app, argc, argv);
    // Mounts the root folder at "/". The constructor returns only once the server is listening and
    // throws if it cannot bind the port.
    vantora::taxsite::TaxSiteServer server({{"/", root}}, port);
    // Printed after binding, so with --port 0 this line carries the port that was picked; endl
    // flushes it at once for a waiting parent process.
    std::cout << server.base_url() << std::endl;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
