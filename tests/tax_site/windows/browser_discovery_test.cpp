// Browser discovery on Windows itself: the install folders and the variables of the Wine
// prefix hold copies of a stub program with a browser's version resource; the manager finds
// them through the real file system and version reader and starts the one it chose.
#include "platform/user_paths.h"
#include "platform/utf8_path.h"
#include "tax_site/browser_manager.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace vantora::tax_site {
namespace {

namespace fs = std::filesystem;

const fs::path STUB = fs::path(VANTORA_BROWSER_STUB);

fs::path chrome_in(const fs::path& root) { return root / "Google" / "Chrome" / "Application" / "chrome.exe"; }
fs::path edge_in(const fs::path& root) { return root / "Microsoft" / "Edge" / "Application" / "msedge.exe"; }

const fs::path PROGRAM_FILES = "C:\\Program Files";
const fs::path PROGRAM_FILES_X86 = "C:\\Program Files (x86)";
fs::path local_app_data() { return platform::home_dir() / "AppData" / "Local"; }

// Copies of the stub at the given places, removed again with the object.
class InstalledBrowsers {
  public:
    explicit InstalledBrowsers(const std::vector<fs::path>& programs) : programs_(programs) {
        for (const auto& program : programs_) {
            fs::create_directories(program.parent_path());
            fs::copy_file(STUB, program, fs::copy_options::overwrite_existing);
        }
    }
    ~InstalledBrowsers() {
        std::error_code ec;
        for (const auto& program : programs_) {
            fs::remove(program, ec);
            fs::remove(program.string() + ".args", ec);
        }
    }

  private:
    std::vector<fs::path> programs_;
};

void set_variable(const char* name, const std::string& value) {
    SetEnvironmentVariableW(platform::wide_of_utf8(name).c_str(),
                            value.empty() ? nullptr : platform::wide_of_utf8(value).c_str());
}

TEST(WindowsBrowserDiscovery, CandidatesInTheirOrder) {
    struct Case {
        const char* name;
        std::string choice;
        std::vector<fs::path> installed;
        std::string variable;  // "CHROME_PATH=..." or "EDGE_PATH=..."
        fs::path expected;
        std::string expected_choice;
    };
    const fs::path elsewhere = fs::temp_directory_path() / "vantora-browser-elsewhere" / "msedge.exe";
    const Case cases[] = {
        {"edge in Program Files before the other two",
         "edge",
         {edge_in(PROGRAM_FILES), edge_in(PROGRAM_FILES_X86), edge_in(local_app_data())},
         "",
         edge_in(PROGRAM_FILES),
         "edge"},
        {"edge in Program Files (x86) before the user's own",
         "edge",
         {edge_in(PROGRAM_FILES_X86), edge_in(local_app_data())},
         "",
         edge_in(PROGRAM_FILES_X86),
         "edge"},
        {"edge only for this user",
         "edge",
         {edge_in(local_app_data())},
         "",
         edge_in(local_app_data()),
         "edge"},
        {"EDGE_PATH first",
         "edge",
         {elsewhere, edge_in(PROGRAM_FILES)},
         "EDGE_PATH=" + platform::utf8_of(elsewhere),
         elsewhere,
         "edge"},
        {"chrome in the home folder",
         "chrome",
         {chrome_in(local_app_data()), edge_in(PROGRAM_FILES)},
         "",
         chrome_in(local_app_data()),
         "chrome"},
        {"auto prefers chrome",
         "auto",
         {edge_in(PROGRAM_FILES), chrome_in(PROGRAM_FILES_X86)},
         "",
         chrome_in(PROGRAM_FILES_X86),
         "chrome"},
        {"edge missing: chrome", "edge", {chrome_in(PROGRAM_FILES)}, "", chrome_in(PROGRAM_FILES), "chrome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InstalledBrowsers browsers(c.installed);
        const auto equals = c.variable.find('=');
        if (!c.variable.empty())
            set_variable(c.variable.substr(0, equals).c_str(), c.variable.substr(equals + 1));
        BrowserManager manager("https://tax.example/", 9555, std::nullopt, c.choice);
        const BrowserPreflightResult result = manager.preflight_browser();
        if (!c.variable.empty()) set_variable(c.variable.substr(0, equals).c_str(), "");
        ASSERT_TRUE(result.browser) << result.message;
        EXPECT_EQ(platform::path_from_utf8(result.browser->path), c.expected);
        EXPECT_EQ(result.browser->choice, c.expected_choice);
        EXPECT_EQ(result.browser->version_text, "122.0.2365.92");
        EXPECT_EQ(result.status, "ok");
    }
    std::error_code ec;
    fs::remove_all(elsewhere.parent_path(), ec);
}

TEST(WindowsBrowserDiscovery, NoneInstalled) {
    BrowserManager manager("https://tax.example/", 9555, std::nullopt, "chrome");
    EXPECT_FALSE(manager.preflight_browser().browser);
}

// The program really started, with the command line Windows hands it.
TEST(WindowsBrowserDiscovery, TheFoundBrowserIsStartedWithItsCommandLine) {
    const fs::path program = edge_in(PROGRAM_FILES);
    const InstalledBrowsers browsers({program});
    const fs::path args = program.string() + ".args";
    const fs::path profile = fs::temp_directory_path() / "vantora-discovery-profile" / "chrome_tax_profile";
    BrowserEnvironment env = BrowserEnvironment::system();
    env.port_alive = [&](int) { return fs::exists(args); };  // the stub opens no port
    env.attach_browser = [](int) { return std::shared_ptr<Browser>(); };
    env.tab_list = [](int) -> std::string { throw std::runtime_error("no tabs"); };
    BrowserManager manager("https://tax.example/login?a=1&b=2", 9555, profile, "edge", {}, env);
    try {
        manager.open_browser();
    } catch (const TaxSiteError& e) {
        EXPECT_STREQ(e.what(), "未检测到浏览器标签页，请手动打开蓝字发票开具页面后重试。");
    }
    std::ifstream in(args, std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(line, "\"" + platform::utf8_of(program) +
                        "\" --remote-debugging-port=9555 --no-first-run --no-default-browser-check "
                        "--user-data-dir=" +
                        platform::utf8_of(profile) + " https://tax.example/login?a=1&b=2");
    EXPECT_TRUE(fs::is_directory(profile));
    std::error_code ec;
    fs::remove_all(profile.parent_path(), ec);
}

}  // namespace
}  // namespace vantora::tax_site
