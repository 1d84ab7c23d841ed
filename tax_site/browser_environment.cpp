/*
 * Fills the function slots of BrowserEnvironment with the real machine: platform calls for files,
 * versions and launching, local HTTP requests for the debugging port, and the steady clock for
 * waiting. BrowserManager calls these slots wherever it probes, launches or attaches, so it can
 * run against substitutes.
 */
#include "platform/executable_search.h"
#include "platform/process_launcher.h"
#include "platform/user_paths.h"
#include "tax_site/browser_manager.h"

#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantora::tax_site {

BrowserEnvironment BrowserEnvironment::system() {
    BrowserEnvironment env;
    env.windows_version = [] { return platform::read_windows_version(); };
    env.file_exists = [](const std::filesystem::path& path) {
        // With the error_code overload an unreadable path counts as no file instead of throwing,
        // so the search moves on to the next candidate.
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    env.file_version = [](const std::filesystem::path& path) { return platform::read_file_version(path); };
    env.environment = [](const std::string& name) { return platform::environment_variable(name); };
    env.find_on_path = [](const std::string& name) { return platform::find_executable_on_path(name); };
    env.home_directory = [] { return platform::home_dir(); };
    env.port_alive = [](int port) {
        // A refused connection or a time-out throws in http_get_local; here it just means that no
        // browser answers yet.
        try {
            return http_get_local(port, "/json/version", Millis(1000)).status == 200;
        } catch (...) {
            return false;
        }
    };
    env.tab_list = [](int port) { return http_get_local(port, "/json", Millis(1500)).body; };
    env.launch = [](const std::vector<std::string>& argv) { return platform::launch_detached(argv); };
    env.attach_browser = [](int port) { return std::make_shared<Browser>(Browser::attach(port)); };
    env.open_tab = [](const std::shared_ptr<Browser>& browser, const std::string& id) {
        return std::make_shared<Page>(browser->page(id));
    };
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
#ifdef _WIN32
    env.windows_layout = true;
#else
    env.needs_no_sandbox = ::geteuid() == 0;
#endif
    return env;
}

}  // namespace vantora::tax_site
