#include "tests/tax_site/chromium_process.h"

#include "platform/process_launcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vantora::tax_site::testing {

int free_local_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

ChromiumProcess::ChromiumProcess() {
    port_ = free_local_port();
    profile_ = std::filesystem::temp_directory_path() /
               ("vantora-chromium-" + std::to_string(::getpid()) + "-" + std::to_string(port_));
    std::filesystem::remove_all(profile_);
    std::filesystem::create_directories(profile_);
    // Test-only flags keep the closed machine from reaching out; the product does not add them.
    std::vector<std::string> argv{"/usr/bin/chromium",
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--window-size=1280,900",
                                  "--user-data-dir=" + profile_.string(),
                                  "--remote-debugging-port=" + std::to_string(port_)};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("about:blank");
    pid_ = platform::launch_detached(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (http_get_local(port_, "/json/version", Millis(1000)).status == 200) return;
        } catch (const PageError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill();
    throw std::runtime_error("chromium did not open its debugging port");
}

void ChromiumProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    for (int i = 0; i < 100 && platform::process_exists(pid_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (platform::process_exists(pid_)) ::kill(static_cast<pid_t>(pid_), SIGKILL);
    pid_ = 0;
}

ChromiumProcess::~ChromiumProcess() {
    kill();
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
}

void navigate(const Page& page, const std::string& url) {
    // A new document has a new time origin; without this, navigating to the address already
    // shown would return while the old document still answers "complete".
    const json before = page.run_script("return performance.timeOrigin;");
    page.run_script("location.href = " + json(url).dump() + "; return true;");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            json state =
                page.run_script("return [location.href, document.readyState, performance.timeOrigin];");
            if (state[0] == url && state[1] == "complete" && state[2] != before) return;
        } catch (const PageError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("page did not load " + url);
}

std::string first_page_id(const Browser& browser) {
    for (const auto& tab : browser.tabs())
        if (tab.type == "page") return tab.id;
    throw std::runtime_error("no page tab");
}

}  // namespace vantora::tax_site::testing
