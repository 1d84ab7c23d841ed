#include "tax_site/browser_manager.h"

#include "platform/diagnostic_log.h"
#include "tax_site/diagnostic_log.h"
#include "tax_site/text_util.h"

#include <algorithm>
#include <system_error>

namespace vantora::tax_site {

namespace {

const char* const PREFIX = "浏览器检测：";

// 6, 1 and 7601 give "6.1.7601"; used for the log line on the operating system.
std::string join_version(unsigned a, unsigned b, unsigned c) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

}  // namespace

std::string browser_display_name(const std::string& choice) {
    if (choice == BROWSER_CHROME) return "谷歌浏览器";
    if (choice == BROWSER_EDGE) return "微软 Edge 浏览器";
    return {};
}

std::string normalize_browser_choice(const std::string& value) {
    std::string choice = ascii_lower(trim_blanks(value));
    for (auto accepted : BROWSER_CHOICES)
        if (choice == accepted) return choice;
    // An unknown setting ends here, which leaves later code with three possible values.
    return BROWSER_EDGE;
}

std::vector<TabEntry> page_tabs_from_json(const std::string& body) {
    // Parsing without exceptions yields a discarded value for broken JSON. That is no array, so
    // the list comes back empty.
    json list = json::parse(utf8_with_replacement(body), nullptr, false);
    std::vector<TabEntry> tabs;
    if (!list.is_array()) return tabs;
    // Missing or non-string fields become "". An entry with just type "page" and id "A7" is kept
    // with an empty title and url, so attach_operator_tab has to check the id itself.
    auto text = [](const json& entry, const char* key) {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const auto& entry : list) {
        // Other targets are skipped without changing the order of the pages, on which the choice
        // of the front tab rests.
        if (!entry.is_object() || text(entry, "type") != "page") continue;
        tabs.push_back(TabEntry{text(entry, "id"), text(entry, "title"), text(entry, "url")});
    }
    return tabs;
}

BrowserManager::BrowserManager(std::string tax_url, int chrome_port,
                               std::optional<std::filesystem::path> user_data_dir,
                               const std::string& browser_choice, LogCallback log,
                               BrowserEnvironment environment)
    : tax_url_(std::move(tax_url)),
      chrome_port_(chrome_port),
      user_data_dir_(std::move(user_data_dir)),
      browser_choice_(normalize_browser_choice(browser_choice)),
      active_browser_choice_(browser_choice_),
      log_(std::move(log)),
      env_(std::move(environment)) {
    // "auto" has no display name, so the generic one stands in until a check settles on a browser.
    active_browser_name_ = browser_display_name(browser_choice_);
    if (active_browser_name_.empty()) active_browser_name_ = GENERIC_BROWSER_DISPLAY_NAME;
}

// Mostly runs with mutex_ held. A callback may call back into the manager on the same thread, but
// must not wait for another thread that does.
void BrowserManager::log(const std::string& line) const {
    diagnostic_info(line);
    if (log_) log_(line);
}

// A throwing probe counts as a dead port, so the launch loop can poll without a handler of its
// own.
bool BrowserManager::port_alive() const {
    try {
        return env_.port_alive(chrome_port_);
    } catch (...) {
        return false;
    }
}

// Builds a list of candidate paths in order of preference and returns the first that exists as a
// file; nullopt leaves the fallback to the caller.
std::optional<std::string> BrowserManager::locate(const std::string& choice) const {
    const bool chrome = choice == BROWSER_CHROME;
    log(std::string(PREFIX) + (chrome ? "正在查找谷歌浏览器。" : "正在查找微软 Edge 浏览器。"));
    std::vector<std::string> candidates;
    // The path from the environment variable wins over the standard places, but it still has to
    // exist. A wrong one is passed over and the search goes on.
    if (auto configured = env_.environment(chrome ? "CHROME_PATH" : "EDGE_PATH");
        configured && !configured->empty())
        candidates.push_back(*configured);
    if (env_.windows_layout) {
        const std::string home = utf8_of(env_.home_directory());
        if (chrome) {
            candidates.push_back("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
            candidates.push_back("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe");
            candidates.push_back(home + "\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe");
        } else {
            candidates.push_back("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
            candidates.push_back("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe");
            candidates.push_back(home + "\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe");
        }
    } else {
        // Order matters: chromium is taken before google-chrome if both are on PATH.
        for (const char* name : chrome ? std::vector<const char*>{"chromium", "google-chrome"}
                                       : std::vector<const char*>{"microsoft-edge"})
            if (auto found = env_.find_on_path(name)) candidates.push_back(utf8_of(*found));
    }
    for (const auto& candidate : candidates) {
        if (env_.file_exists(path_from_utf8(candidate))) {
            log(std::string(PREFIX) + "已找到浏览器路径 " + candidate);
            return candidate;
        }
    }
    return std::nullopt;
}

// Asks env_.file_version and starts no browser for it. An error, a missing version and a major of
// 0 all end as empty text without a major; the callers decide what an unknown version means. Parts
// 109, 0, 5414 and 120 give "109.0.5414.120" and 109.
std::pair<std::string, std::optional<int>> BrowserManager::read_version(const std::string& path) const {
    log(std::string(PREFIX) + "正在读取浏览器版本号。");
    std::optional<platform::FileVersion> version;
    try {
        version = env_.file_version(path_from_utf8(path));
    } catch (const std::exception& error) {
        diagnostic_info(std::string("浏览器版本检测失败: ") + error.what());
    }
    if (!version || version->major == 0) {
        log(std::string(PREFIX) + "未能从浏览器文件读取版本号，将跳过版本判断以避免打开额外浏览器窗口。");
        return {"", std::nullopt};
    }
    std::string text = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                       std::to_string(version->build) + "." + std::to_string(version->patch);
    return {text, static_cast<int>(version->major)};
}

BrowserResolution BrowserManager::complete(const std::string& path, const std::string& choice,
                                           bool fell_back) const {
    BrowserResolution resolution;
    resolution.path = path;
    resolution.choice = choice;
    resolution.display_name = browser_display_name(choice);
    resolution.fell_back = fell_back;
    // Both parts come from one call, so version_text is empty exactly when version_major is unset.
    std::tie(resolution.version_text, resolution.version_major) = read_version(path);
    if (resolution.version_major)
        log(std::string(PREFIX) + resolution.display_name + "版本 " + resolution.version_text + "。");
    else
        log(std::string(PREFIX) + "未读取到" + resolution.display_name + "版本号。");
    return resolution;
}

// Edge is searched first for "edge", Chrome first for "chrome" and "auto". The other browser is
// the second try, and an exception follows when neither exists.
BrowserResolution BrowserManager::resolve_browser() const {
    const std::string choice = normalize_browser_choice(browser_choice_);
    if (choice == BROWSER_EDGE) {
        if (auto edge = locate(BROWSER_EDGE)) return complete(*edge, BROWSER_EDGE, false);
        log(std::string(PREFIX) + "未找到微软 Edge 浏览器，尝试检测谷歌浏览器。");
        if (auto chrome = locate(BROWSER_CHROME)) return complete(*chrome, BROWSER_CHROME, true);
        throw TaxSiteError("未找到微软 Edge 浏览器，也未找到谷歌浏览器，请先安装浏览器后重试");
    }
    if (auto chrome = locate(BROWSER_CHROME)) return complete(*chrome, BROWSER_CHROME, false);
    // Only an explicit wish for Chrome makes Edge a fallback; under "auto" it is a normal outcome
    // and no switch is reported.
    if (auto edge = locate(BROWSER_EDGE)) return complete(*edge, BROWSER_EDGE, choice == BROWSER_CHROME);
    throw TaxSiteError("未找到谷歌浏览器，也未找到微软 Edge 浏览器，请先安装浏览器后重试");
}

// Turns the version into a status: 109 gives "old_but_tryable", 110 gives "ok". An unknown version
// also gives "ok", since it does not prove that the browser is old.
BrowserPreflightResult BrowserManager::rate(const BrowserResolution& browser) {
    active_browser_choice_ = browser.choice;
    active_browser_name_ = browser.display_name;
    if (!browser.version_major) {
        log(std::string(PREFIX) + "未能读取" + browser.display_name + "版本号，将继续尝试。");
        return {"ok", browser, ""};
    }
    if (*browser.version_major < MIN_RECOMMENDED_BROWSER_MAJOR) {
        log(std::string(PREFIX) + browser.display_name + "版本 " + browser.version_text + " 低于推荐版本 " +
            std::to_string(MIN_RECOMMENDED_BROWSER_MAJOR) + "。");
        return {"old_but_tryable", browser, OLD_BROWSER_WARNING_MESSAGE};
    }
    log(std::string(PREFIX) + browser.display_name + "版本 " + browser.version_text + "，满足自动开票要求。");
    return {"ok", browser, ""};
}

// Accepts Chrome 109 and nothing else; Edge is not looked for, whatever the setting. Even a match
// is "old_but_tryable", so a launch still needs the operator's approval.
BrowserPreflightResult BrowserManager::windows7_rule() {
    log(std::string(PREFIX) + "检测到 Windows 7，正在检测谷歌浏览器 109 兼容版本。");
    auto chrome = locate(BROWSER_CHROME);
    if (!chrome) {
        log(std::string(PREFIX) + "Windows 7 未找到谷歌浏览器 109。");
        return {"unsupported", std::nullopt, UNSUPPORTED_WIN7_BROWSER_MESSAGE};
    }
    // Any setting but "chrome" counts as a fallback here, "auto" included, unlike in
    // resolve_browser.
    BrowserResolution browser =
        complete(*chrome, BROWSER_CHROME, normalize_browser_choice(browser_choice_) != BROWSER_CHROME);
    // An unset version_major compares unequal to 109, so an unreadable version is refused here,
    // where rate() would let it pass.
    if (browser.version_major != WIN7_CHROME_MAJOR) {
        log(std::string(PREFIX) + "Windows 7 当前谷歌浏览器版本为 " +
            (browser.version_text.empty() ? std::string("无法读取版本") : browser.version_text) +
            "，不是 109。");
        return {"unsupported", browser, UNSUPPORTED_WIN7_BROWSER_MESSAGE};
    }
    active_browser_choice_ = BROWSER_CHROME;
    active_browser_name_ = browser.display_name;
    log(std::string(PREFIX) + "Windows 7 已找到谷歌浏览器 109，将作为兼容模式尝试。");
    return {"old_but_tryable", browser, OLD_BROWSER_WARNING_MESSAGE};
}

BrowserPreflightResult BrowserManager::preflight_browser() {
    std::lock_guard lock(mutex_);
    old_browser_approved_ = false;
    log(std::string(PREFIX) + "开始检测本机税局浏览器环境。");
    auto store = [this](BrowserPreflightResult result) {
        preflight_ = result;
        return result;
    };
    if (port_alive()) {
        log(std::string(PREFIX) + "调试端口 " + std::to_string(chrome_port_) + " 已可连接。");
        return store({"ok", std::nullopt, ""});
    }
    std::optional<platform::WindowsVersion> windows;
    try {
        windows = env_.windows_version();
    } catch (...) {
        platform::diagnostic_caught("tax_site", "Windows version unreadable");
    }
    std::string system_text = "未知";
    if (windows) {
        const std::string numbers = join_version(windows->major, windows->minor, windows->build);
        if (windows->major == 6 && windows->minor == 1)
            system_text = "Windows 7 (" + numbers + ")";
        else if (windows->major == 10)
            system_text = "Windows 10/11 (" + numbers + ")";
        else
            system_text = "Windows (" + numbers + ")";
    }
    log(std::string(PREFIX) + "操作系统 " + system_text + "。");
    if (windows && windows->major == 6 && windows->minor == 1) return store(windows7_rule());
    BrowserResolution browser;
    try {
        browser = resolve_browser();
    } catch (const std::exception& error) {
        log(std::string(PREFIX) + "失败，" + error.what());
        return store({"unsupported", std::nullopt, error.what()});
    }
    return store(rate(browser));
}

std::vector<std::string> BrowserManager::launch_command(const BrowserResolution& browser) const {
    std::vector<std::string> argv{browser.path, "--remote-debugging-port=" + std::to_string(chrome_port_),
                                  "--no-first-run", "--no-default-browser-check"};
    if (env_.needs_no_sandbox) argv.push_back("--no-sandbox");
    // Without a separate profile, a browser already running on the default one would take over the
    // request, and the new port switch would have no effect.
    if (user_data_dir_) argv.push_back("--user-data-dir=" + utf8_of(*user_data_dir_));
    // A bare argument is the page to open at start, which is how the tax site appears without a
    // navigation command.
    argv.push_back(tax_url_);
    return argv;
}

void BrowserManager::ensure_browser_running() {
    const std::string port = std::to_string(chrome_port_);
    if (port_alive()) {
        log(std::string(PREFIX) + "调试端口 " + port + " 已可连接，复用现有税局浏览器。");
        return;
    }
    // The stored result is reused because a fresh preflight would clear the approval just given
    // and raise the same question again.
    BrowserPreflightResult result = preflight_ ? *preflight_ : preflight_browser();
    if (result.status == "unsupported") throw TaxSiteError(result.message);
    // To get past this, call approve_old_browser_once() and then open_browser() again: the same
    // stored result is judged with the approval set.
    if (result.status == "old_but_tryable" && !old_browser_approved_)
        throw BrowserCompatibilityConfirmationRequired(result.message);
    if (!result.browser) throw TaxSiteError("浏览器检测失败，请联系客服协助处理");
    const BrowserResolution& browser = *result.browser;
    active_browser_choice_ = browser.choice;
    active_browser_name_ = browser.display_name;
    last_fallback_message_ = browser.fell_back ? "已自动改用 " + browser.display_name + "。" : "";
    // An existing folder is fine; a failure throws before anything is launched.
    if (user_data_dir_) std::filesystem::create_directories(*user_data_dir_);
    const auto argv = launch_command(browser);
    log(std::string(PREFIX) + "准备启动" + browser.display_name + "，调试端口 " + port + "。");
    process_ = env_.launch(argv);
    const auto deadline = env_.now() + std::chrono::seconds(15);
    // The port is probed before the deadline is checked, so one more probe follows the last pause.
    // As a probe itself takes time, the wait can run somewhat past 15 seconds.
    for (;;) {
        if (port_alive()) {
            log(std::string(PREFIX) + "调试端口 " + port + " 已就绪。");
            return;
        }
        if (env_.now() >= deadline) break;
        env_.sleep(std::chrono::milliseconds(500));
    }
    throw TaxSiteError("税局浏览器调试端口 " + port + " 未就绪");
}

void BrowserManager::attach_operator_tab() {
    std::shared_ptr<Browser> browser = env_.attach_browser(chrome_port_);
    std::vector<TabEntry> tabs;
    try {
        tabs = page_tabs_from_json(env_.tab_list(chrome_port_));
    } catch (...) {
        platform::diagnostic_caught("tax_site", "tab list unreadable");
        // An unreadable list is an empty one.
    }
    if (tabs.empty()) throw TaxSiteError("未检测到浏览器标签页，请手动打开蓝字发票开具页面后重试。");
    // The operator's front tab is the only candidate: another tab may be an older issuing page.
    const TabEntry& front = tabs.front();
    log(std::string(PREFIX) + "人工当前标签页 title=" + cut_chars(front.title, 80));
    const bool issuing = front.url.find("invoice-makeout") != std::string::npos ||
                         front.title.find("蓝字发票开具") != std::string::npos;
    if (!issuing)
        throw TaxSiteError("当前选中的浏览器标签页不是蓝字发票开具页面，请手动切到开票页面后重试。");
    if (front.id.empty()) throw TaxSiteError("无法获取当前蓝字发票开具标签页编号，请刷新开票页面后重试。");
    std::shared_ptr<Page> page;
    try {
        page = env_.open_tab(browser, front.id);
    } catch (const std::exception& error) {
        throw TaxSiteError(std::string("连接当前蓝字发票开具标签页失败：") + error.what());
    }
    log(std::string(PREFIX) + "按人工当前标签页连接。");
    browser_ = browser;
    page_ = page;
    log(std::string(PREFIX) + "已连接税局标签页" + " title=" + cut_chars(front.title, 60) +
        " url=" + cut_chars(front.url, 160));
    ready_ = false;
}

void BrowserManager::open_browser(bool headless) {
    std::lock_guard lock(mutex_);
    // The flag has no effect beyond this warning, as launch_command() has no switch for it.
    if (headless) diagnostic_warning("税局登录需要扫码，已忽略无界面模式请求");
    ensure_browser_running();
    attach_operator_tab();
}

// Probes the page until one sign of the tax site is found, then answers from ready_ until the next
// attachment or close().
bool BrowserManager::is_ready() {
    std::lock_guard lock(mutex_);
    if (!page_) return false;
    if (ready_) return true;
    try {
        for (const char* text : {"企业名称", "纳税人识别号", "发票开具", "蓝字发票", "发票业务"}) {
            if (page_->find(Locator::text_contains(text), 1.0)) {
                ready_ = true;
                return true;
            }
        }
        // The address is the second chance when none of the texts is on the page.
        const std::string url = page_->url();
        for (const char* part : {"invoice", "loginb", "business", "makeout"})
            if (url.find(part) != std::string::npos) {
                ready_ = true;
                return true;
            }
    } catch (...) {
        // Nothing is cached on failure, so the next call probes again.
        return false;
    }
    return false;
}

std::string BrowserManager::get_status_text() {
    std::lock_guard lock(mutex_);
    if (!page_) return "浏览器未打开";
    // Locks mutex_ a second time on this thread, which works because it is recursive.
    if (is_ready()) return "已连接税局浏览器，请确认税局已扫码登录";
    return "税局浏览器已打开，请扫码登录税局";
}

// Drops the page and the cached readiness. browser_, process_ and preflight_ stay, and nothing
// here ends the browser process.
void BrowserManager::close() {
    std::lock_guard lock(mutex_);
    page_.reset();
    ready_ = false;
}

}  // namespace vantora::tax_site
