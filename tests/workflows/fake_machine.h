#pragma once
// A machine with one Edge install whose debugging port answers once it is launched.
#include "tax_site/browser_manager.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora::workflows::testing {

struct FakeMachine {
    unsigned edge_major = 122;
    platform::WindowsVersion windows{10, 0, 19045};
    bool launched = false;
    std::atomic<int> launches{0};

    tax_site::BrowserEnvironment environment() {
        const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
        tax_site::BrowserEnvironment env;
        env.windows_version = [this] { return std::optional(windows); };
        env.file_exists = [edge](const std::filesystem::path& path) { return path.string() == edge; };
        env.file_version = [this,
                            edge](const std::filesystem::path& path) -> std::optional<platform::FileVersion> {
            if (path.string() != edge) return std::nullopt;
            return platform::FileVersion{edge_major, 0, 1, 1};
        };
        env.environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        env.find_on_path = [](const std::string&) -> std::optional<std::filesystem::path> {
            return std::nullopt;
        };
        env.home_directory = [] { return std::filesystem::path("C:\\Users\\op"); };
        env.port_alive = [this](int) { return launched; };
        env.tab_list = [](int) {
            return std::string(
                R"([{"type":"page","id":"T1","title":"蓝字发票开具","url":"https://dppt.example/blue-invoice-makeout/invoice-makeout"}])");
        };
        env.launch = [this](const std::vector<std::string>&) {
            launched = true;
            ++launches;
            return 4242LL;
        };
        env.attach_browser = [](int) { return std::shared_ptr<tax_site::Browser>(); };
        env.open_tab = [](const std::shared_ptr<tax_site::Browser>&, const std::string&) {
            return std::shared_ptr<tax_site::Page>();
        };
        env.now = [] { return std::chrono::steady_clock::now(); };
        env.sleep = [](std::chrono::milliseconds) {};
        env.windows_layout = true;
        return env;
    }
};

}  // namespace vantora::workflows::testing
