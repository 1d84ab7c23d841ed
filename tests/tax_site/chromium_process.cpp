/*
 * Launches a headless Chromium for the tests, waits until it can be driven, and loads pages in it.
 * The constructor picks a free port, makes a profile folder, starts the process and polls the
 * debugging port, so a finished object already has a browser that answers. kill() ends that
 * process, either early from a test or from the destructor. navigate() and first_page_id() work on
 * the DevTools side instead: one finds the tab, the other loads an address in it by script.
 */
#include "tests/tax_site/chromium_process.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantora::tax_site::testing {
namespace {

// Root on the build machine: Chromium's sandbox refuses to start there. /proc/self is the
// build machine's view on both sides, Wine's own process under Wine.
bool host_user_is_root() {
    std::ifstream status("/proc/self/status");
    // The line lists several ids with the real one first. std::stoi skips the tab after "Uid:" and
    // stops at the next one, so "Uid:\t1000\t1000..." gives 1000 and only a leading 0 means root.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Uid:")) return std::stoi(line.substr(4)) == 0;
    return false;
}

}  // namespace

int free_local_port() {
    boost::asio::io_context io;
    // Port 0 lets the system choose. The acceptor closes on return, which frees the port for
    // Chromium to bind.
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

ChromiumProcess::ChromiumProcess() {
    port_ = free_local_port();
    const std::filesystem::path profile = folder_.path() / "profile";
    std::filesystem::create_directories(profile);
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
                                  "--user-data-dir=" + profile.generic_string(),
                                  "--remote-debugging-port=" + std::to_string(port_)};
    if (host_user_is_root()) argv.push_back("--no-sandbox");
    argv.push_back("about:blank");
    process_ = std::make_unique<vantora::testing::HostProcess>(argv, std::vector<std::string>{},
                                                               folder_.path() / "chromium.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // A PageError counts as "not up yet" and leads to another try after 100 ms.
        try {
            if (http_get_local(port_, "/json/version", Millis(1000)).status == 200) return;
        } catch (const PageError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The destructor does not run for a constructor that throws, so the process is stopped here.
    kill();
    throw std::runtime_error("chromium did not open its debugging port");
}

void ChromiumProcess::kill() {
    if (process_) process_->stop();
}

ChromiumProcess::~ChromiumProcess() { kill(); }

void navigate(const Page& page, const std::string& url) {
    // A new document has a new time origin; without this, navigating to the address already
    // shown would return while the old document still answers "complete".
    const json before = page.run_script("return performance.timeOrigin;");
    // dump() quotes and escapes the address as a script string literal.
    page.run_script("location.href = " + json(url).dump() + "; return true;");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // A script can fail while one document replaces the other, so a PageError only means
        // asking again.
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
