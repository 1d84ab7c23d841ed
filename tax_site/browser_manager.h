#pragma once
// The client's link to the operator's tax-site browser: machine check, launch with a debugging
// port and a profile of the client's own, and attachment to the tab the operator has in front.
// It never logs in and never navigates. Its operations take turns: the open-browser worker and the
// invoicing worker of the tasks tab may call it at the same time.
#include "platform/file_version.h"
#include "platform/windows_version.h"
#include "tax_site/page.h"
#include "tax_site/tax_site_error.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::tax_site {

inline constexpr int DEFAULT_CHROME_PORT = 9222;
inline constexpr const char* BROWSER_CHROME = "chrome";
inline constexpr const char* BROWSER_EDGE = "edge";
inline constexpr const char* BROWSER_AUTO = "auto";
inline constexpr std::array<std::string_view, 3> BROWSER_CHOICES = {"chrome", "edge", "auto"};
inline constexpr int MIN_RECOMMENDED_BROWSER_MAJOR = 110;
inline constexpr int WIN7_CHROME_MAJOR = 109;
inline constexpr const char* GENERIC_BROWSER_DISPLAY_NAME = "税局浏览器";
inline constexpr const char* OLD_BROWSER_WARNING_MESSAGE =
    "当前电脑系统或浏览器版本较老，可能无法稳定完成自动开票。\n建议联系客服协助安装兼容版本浏览器，或升级电脑"
    "系统后使用。";
inline constexpr const char* UNSUPPORTED_WIN7_BROWSER_MESSAGE =
    "当前 浏览器版本太老了,无法支持自动开票.请联系客服咨询协助";
// The setting in which the tasks tab keeps the operator's choice.
inline constexpr const char* TAX_BROWSER_CHOICE_SETTING = "tax_browser_choice";

// BROWSER_DISPLAY_NAMES: "谷歌浏览器" and "微软 Edge 浏览器"; empty for "auto" and anything else.
std::string browser_display_name(const std::string& choice);
// Trimmed and lower-cased; anything outside BROWSER_CHOICES gives "edge".
std::string normalize_browser_choice(const std::string& value);

struct BrowserResolution {
    std::string path;
    std::string choice;  // "chrome" or "edge": the browser actually found
    std::string display_name;
    std::string version_text;  // empty when unknown
    std::optional<int> version_major;
    bool fell_back = false;
};

struct BrowserPreflightResult {
    std::string status;                        // "ok", "old_but_tryable" or "unsupported"
    std::optional<BrowserResolution> browser;  // none with "ok": a browser already answers on the port
    std::string message;
};

class BrowserCompatibilityConfirmationRequired : public TaxSiteError {
  public:
    using TaxSiteError::TaxSiteError;
};

struct TabEntry {
    std::string id;
    std::string title;
    std::string url;
};

// The "page" entries of a "/json" body in their order; anything unreadable gives none.
std::vector<TabEntry> page_tabs_from_json(const std::string& body);

// What the manager asks of the machine. system() is the real one; tests substitute parts.
struct BrowserEnvironment {
    std::function<std::optional<platform::WindowsVersion>()> windows_version;
    std::function<bool(const std::filesystem::path&)> file_exists;
    std::function<std::optional<platform::FileVersion>(const std::filesystem::path&)> file_version;
    std::function<std::optional<std::string>(const std::string&)> environment;
    std::function<std::optional<std::filesystem::path>(const std::string&)> find_on_path;
    std::function<std::filesystem::path()> home_directory;
    // GET "/json/version" with a 1-second time-out answered 200.
    std::function<bool(int port)> port_alive;
    // The body of GET "/json" (1.5-second time-out); throws on failure.
    std::function<std::string(int port)> tab_list;
    // Starts the browser detached, output discarded; returns its process id.
    std::function<long long(const std::vector<std::string>& argv)> launch;
    std::function<std::shared_ptr<Browser>(int port)> attach_browser;
    std::function<std::shared_ptr<Page>(const std::shared_ptr<Browser>&, const std::string& tab_id)> open_tab;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // The fixed install folders of Windows; elsewhere the programs on PATH.
    bool windows_layout = false;
    // Linux only, as root: the browser refuses to start sandboxed there.
    bool needs_no_sandbox = false;

    static BrowserEnvironment system();
};

class BrowserManager {
  public:
    using LogCallback = std::function<void(const std::string&)>;

    BrowserManager(std::string tax_url, int chrome_port = DEFAULT_CHROME_PORT,
                   std::optional<std::filesystem::path> user_data_dir = std::nullopt,
                   const std::string& browser_choice = BROWSER_EDGE, LogCallback log = {},
                   BrowserEnvironment environment = BrowserEnvironment::system());

    std::shared_ptr<Page> page() const {
        std::lock_guard lock(mutex_);
        return page_;
    }
    std::shared_ptr<Browser> browser() const {
        std::lock_guard lock(mutex_);
        return browser_;
    }

    BrowserPreflightResult preflight_browser();
    void approve_old_browser_once() {
        std::lock_guard lock(mutex_);
        old_browser_approved_ = true;
    }
    // Throws TaxSiteError (BrowserCompatibilityConfirmationRequired for the question) with the operator's
    // text.
    void open_browser(bool headless = false);
    bool is_ready();
    std::string get_status_text();
    void close();

    const std::string& tax_url() const { return tax_url_; }
    int chrome_port() const { return chrome_port_; }
    const std::optional<std::filesystem::path>& user_data_dir() const { return user_data_dir_; }
    const std::string& browser_choice() const { return browser_choice_; }
    const std::string& active_browser_choice() const { return active_browser_choice_; }
    const std::string& active_browser_name() const { return active_browser_name_; }
    const std::string& last_fallback_message() const { return last_fallback_message_; }
    const std::optional<BrowserPreflightResult>& preflight_result() const { return preflight_; }
    std::optional<long long> started_process() const { return process_; }

    std::vector<std::string> launch_command(const BrowserResolution& browser) const;

  private:
    void log(const std::string& line) const;
    bool port_alive() const;
    std::optional<std::string> locate(const std::string& choice) const;
    std::pair<std::string, std::optional<int>> read_version(const std::string& path) const;
    BrowserResolution complete(const std::string& path, const std::string& choice, bool fell_back) const;
    BrowserResolution resolve_browser() const;
    BrowserPreflightResult rate(const BrowserResolution& browser);
    BrowserPreflightResult windows7_rule();
    void ensure_browser_running();
    void attach_operator_tab();

    std::string tax_url_;
    int chrome_port_;
    std::optional<std::filesystem::path> user_data_dir_;
    std::string browser_choice_;
    std::string active_browser_choice_;
    std::string active_browser_name_;
    std::string last_fallback_message_;
    std::optional<BrowserPreflightResult> preflight_;
    bool old_browser_approved_ = false;
    std::shared_ptr<Browser> browser_;
    std::shared_ptr<Page> page_;
    bool ready_ = false;
    std::optional<long long> process_;
    LogCallback log_;
    BrowserEnvironment env_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace vantora::tax_site
