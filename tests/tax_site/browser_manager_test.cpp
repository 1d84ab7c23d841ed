// The browser manager against a substitute machine: installed browsers and their versions,
// the Windows version, the debugging port, the tab list and a clock that never really waits.
#include "tax_site/browser_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vantora::tax_site {
namespace {

// These strings serve both as keys of FakeMachine::installed and as expected command-line paths,
// so they must match, character for character, the candidate paths the manager probes.
const std::string CHROME = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const std::string EDGE = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string TAX_URL = "https://etax.example.gov.cn/";
// Title and URL both mark this as the issuing page. Cases T3 and T4 further down carry one mark
// each, to show that either is enough.
const std::string ISSUING_TAB =
    R"({"type":"page","id":"T1","title":"蓝字发票开具","url":"https://dppt.example/blue-invoice-makeout/invoice-makeout"})";
// Neither the title nor the URL marks this tab as the issuing page, so with it in front an attach
// has to be refused.
const std::string FRONT_TAB =
    R"({"type":"page","id":"T2","title":"电子税务局","url":"https://etax.example.gov.cn/"})";

platform::FileVersion version(unsigned a, unsigned b, unsigned c, unsigned d) { return {a, b, c, d}; }

// The lambdas from environment() capture this, so a FakeMachine must outlive its managers and stay
// where it is once environment() has been called. In return, changes made to its fields later are
// seen by managers already built, which several tests use to alter the machine between two calls.
struct FakeMachine {
    std::optional<platform::WindowsVersion> windows = platform::WindowsVersion{10, 0, 19045};
    // There are two levels of absence: a missing key means the browser is not installed, while a
    // key holding nullopt means the file exists but its version cannot be read.
    std::map<std::string, std::optional<platform::FileVersion>> installed;
    std::map<std::string, std::string> variables;
    // When true the port answers at once, with or without a launch, and polls stays untouched.
    bool alive = false;
    int answers_after_polls = -1;  // after a launch; -1: never
    std::string tabs = "[" + ISSUING_TAB + "]";
    bool open_fails = false;
    std::vector<std::vector<std::string>> launches;
    std::vector<std::string> opened;
    int polls = 0;
    // Counts file_exists calls and environment variable reads. Version reads and PATH lookups are
    // not counted.
    int file_probes = 0;
    std::chrono::steady_clock::time_point clock{};
    std::chrono::milliseconds slept{0};

    BrowserEnvironment environment() {
        BrowserEnvironment env;
        env.windows_version = [this] { return windows; };
        env.file_exists = [this](const std::filesystem::path& path) {
            ++file_probes;
            return installed.count(path.string()) > 0;
        };
        // A missing file and an unreadable version both give nullopt here, so file_exists is what
        // tells the two apart.
        env.file_version = [this](const std::filesystem::path& path) {
            auto it = installed.find(path.string());
            return it == installed.end() ? std::nullopt : it->second;
        };
        env.environment = [this](const std::string& name) -> std::optional<std::string> {
            ++file_probes;
            auto it = variables.find(name);
            return it == variables.end() ? std::nullopt : std::optional(it->second);
        };
        // Bare names are looked up in the same installed map under /usr/bin/, so a test puts a
        // program on the PATH by adding that full key.
        env.find_on_path = [this](const std::string& name) -> std::optional<std::filesystem::path> {
            if (installed.count("/usr/bin/" + name)) return std::filesystem::path("/usr/bin/" + name);
            return std::nullopt;
        };
        env.home_directory = [] { return std::filesystem::path("C:\\Users\\op"); };
        env.port_alive = [this](int) {
            if (alive) return true;
            if (launches.empty() || answers_after_polls < 0) return false;
            // The count rises before the comparison: with answers_after_polls at 2, the first and
            // second polls after a launch fail and the third succeeds; with 0 the first one
            // succeeds.
            return ++polls > answers_after_polls;
        };
        env.tab_list = [this](int) { return tabs; };
        // Nothing is started. Recording the command line is what lets port_alive begin counting
        // polls, and 4242 is the process number that started_process() is later expected to
        // return.
        env.launch = [this](const std::vector<std::string>& argv) {
            launches.push_back(argv);
            return 4242LL;
        };
        env.attach_browser = [](int) { return std::shared_ptr<Browser>(); };
        // The throw comes before the push, so opened lists just the tabs that were attached
        // successfully. The null browser from attach_browser is ignored, and a null page is
        // returned.
        env.open_tab = [this](const std::shared_ptr<Browser>&,
                              const std::string& id) -> std::shared_ptr<Page> {
            if (open_fails) throw std::runtime_error("boom");
            opened.push_back(id);
            return nullptr;
        };
        env.now = [this] { return clock; };
        // Sleeping is the one thing that moves the clock, so a timeout runs through instantly. A
        // wait loop that read now() without sleeping would never reach its deadline here.
        env.sleep = [this](std::chrono::milliseconds pause) {
            clock += pause;
            slept += pause;
        };
        // A plain value, not a lambda: it is fixed in each copy of the environment, so a test that
        // wants the Linux layout changes its own copy before building a manager.
        env.windows_layout = true;
        return env;
    }
};

// The callback captures this, so the object has to outlive the manager that logs to it. That is
// why the tests declare it before the manager.
struct LogLines {
    std::vector<std::string> lines;
    BrowserManager::LogCallback log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    // Compares whole lines, not parts of them, so a changed punctuation mark or an extra character
    // in a log message fails the test.
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Returns the message of whatever std::exception open_browser() throws, or an empty string on
// success. Cases expecting no error therefore compare with an empty string.
std::string open_error(BrowserManager& manager) {
    try {
        manager.open_browser();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

TEST(BrowserChoice, NormalisesToTheAcceptedWords) {
    // Surrounding blanks and letter case are dropped before the word is compared, and an empty or
    // unknown word becomes edge. Auto stays auto, since it is resolved later against the installed
    // browsers.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "edge"}, {"firefox", "edge"}, {"Chrome ", "chrome"}, {" AUTO", "auto"}, {"edge", "edge"}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(normalize_browser_choice(value), expected) << value;
    EXPECT_EQ(browser_display_name("chrome"), "谷歌浏览器");
    EXPECT_EQ(browser_display_name("edge"), "微软 Edge 浏览器");
    // With auto and no check run yet there is no concrete browser to name, so a neutral name is
    // expected.
    EXPECT_EQ(BrowserManager(TAX_URL, 9222, std::nullopt, "auto").active_browser_name(), "税局浏览器");
}

TEST(BrowserPreflight, ResolvesTheChoiceWithItsFallBacks) {
    struct Case {
        std::string choice;
        bool chrome;
        bool edge;
        std::string status;
        std::string found;
        bool fell_back;
        std::string message;
    };
    const std::string NONE_EDGE = "未找到微软 Edge 浏览器，也未找到谷歌浏览器，请先安装浏览器后重试";
    const std::string NONE_CHROME = "未找到谷歌浏览器，也未找到微软 Edge 浏览器，请先安装浏览器后重试";
    // A named choice that is missing falls back to the other browser and sets fell_back. Auto
    // tries Chrome first, and settling for Edge is not a fallback because nothing specific was
    // asked for. With neither installed, auto gives the same message as chrome.
    const std::vector<Case> cases = {
        {"edge", true, true, "ok", "edge", false, ""},
        {"edge", true, false, "ok", "chrome", true, ""},
        {"chrome", false, true, "ok", "edge", true, ""},
        {"chrome", true, true, "ok", "chrome", false, ""},
        {"auto", false, true, "ok", "edge", false, ""},
        {"auto", true, true, "ok", "chrome", false, ""},
        {"edge", false, false, "unsupported", "", false, NONE_EDGE},
        {"chrome", false, false, "unsupported", "", false, NONE_CHROME},
        {"auto", false, false, "unsupported", "", false, NONE_CHROME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice + " chrome=" + std::to_string(c.chrome) + " edge=" + std::to_string(c.edge));
        FakeMachine machine;
        // Both versions lie above the recommended 110 and the default system is Windows 10, so the
        // outcome of each row depends purely on which browsers are present.
        if (c.chrome) machine.installed[CHROME] = version(120, 0, 6099, 109);
        if (c.edge) machine.installed[EDGE] = version(122, 0, 2365, 92);
        LogLines run;
        BrowserManager manager(TAX_URL, 9222, std::nullopt, c.choice, run.log(), machine.environment());
        BrowserPreflightResult result = manager.preflight_browser();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        ASSERT_EQ(result.browser.has_value(), !c.found.empty());
        if (result.browser) {
            EXPECT_EQ(result.browser->choice, c.found);
            EXPECT_EQ(result.browser->fell_back, c.fell_back);
            EXPECT_EQ(result.browser->path, c.found == "chrome" ? CHROME : EDGE);
            // After a check the active choice is the browser found, not the one asked for.
            EXPECT_EQ(manager.active_browser_choice(), c.found);
        } else {
            EXPECT_TRUE(run.has("浏览器检测：失败，" + c.message));
        }
        // This line belongs to a request for Edge with Edge missing, whether or not Chrome then
        // turns up. Auto must not log it, even though it may also find no Edge.
        EXPECT_EQ(run.has("浏览器检测：未找到微软 Edge 浏览器，尝试检测谷歌浏览器。"),
                  c.choice == "edge" && !c.edge);
        EXPECT_EQ(run.lines.front(), "浏览器检测：开始检测本机税局浏览器环境。");
    }
}

TEST(BrowserPreflight, RatesTheVersionAndTheOperatingSystem) {
    struct Case {
        std::optional<platform::WindowsVersion> windows;
        std::string choice;
        std::optional<platform::FileVersion> chrome;  // installed when set (nullopt version: unreadable)
        // A separate flag is needed because an empty version already means installed but
        // unreadable.
        bool chrome_installed;
        std::optional<platform::FileVersion> edge;
        bool edge_installed;
        std::string status;
        std::string found;
        std::string message;
        std::string line;
    };
    // Windows 8.1 shares major version 6 with Windows 7, so telling them apart takes the minor
    // number: 6.3 follows the ordinary rules, 6.1 the special ones.
    const platform::WindowsVersion WIN10{10, 0, 19045}, WIN7{6, 1, 7601}, WIN81{6, 3, 9600};
    // Ordinarily 109 is below the recommended 110 and gives old_but_tryable, 122 gives ok, and an
    // unreadable version also passes as ok. On Windows 7 only Chrome with major version 109 will
    // do: Edge 122 is passed over, and Chrome 120 or an unreadable Chrome is unsupported. Those
    // last two still report the Chrome they found, while a Windows 7 machine without Chrome
    // reports no browser.
    const std::vector<Case> cases = {
        {WIN10,
         "edge",
         {},
         false,
         version(109, 0, 1518, 140),
         true,
         "old_but_tryable",
         "edge",
         OLD_BROWSER_WARNING_MESSAGE,
         "浏览器检测：微软 Edge 浏览器版本 109.0.1518.140 低于推荐版本 110。"},
        {WIN10,
         "edge",
         {},
         false,
         version(122, 0, 2365, 92),
         true,
         "ok",
         "edge",
         "",
         "浏览器检测：微软 Edge 浏览器版本 122.0.2365.92，满足自动开票要求。"},
        {WIN10,
         "edge",
         {},
         false,
         std::nullopt,
         true,
         "ok",
         "edge",
         "",
         "浏览器检测：未能从浏览器文件读取版本号，将跳过版本判断以避免打开额外浏览器窗口。"},
        {std::nullopt,
         "chrome",
         version(120, 0, 1, 2),
         true,
         {},
         false,
         "ok",
         "chrome",
         "",
         "浏览器检测：操作系统 未知。"},
        {WIN81,
         "chrome",
         version(120, 0, 1, 2),
         true,
         {},
         false,
         "ok",
         "chrome",
         "",
         "浏览器检测：操作系统 Windows (6.3.9600)。"},
        {WIN7,
         "edge",
         {},
         false,
         version(122, 0, 1, 1),
         true,
         "unsupported",
         "",
         UNSUPPORTED_WIN7_BROWSER_MESSAGE,
         "浏览器检测：Windows 7 未找到谷歌浏览器 109。"},
        {WIN7, "edge", version(109, 0, 5414, 120), true, version(122, 0, 1, 1), true, "old_but_tryable",
         "chrome", OLD_BROWSER_WARNING_MESSAGE,
         "浏览器检测：Windows 7 已找到谷歌浏览器 109，将作为兼容模式尝试。"},
        {WIN7,
         "chrome",
         version(120, 0, 6099, 109),
         true,
         {},
         false,
         "unsupported",
         "chrome",
         UNSUPPORTED_WIN7_BROWSER_MESSAGE,
         "浏览器检测：Windows 7 当前谷歌浏览器版本为 120.0.6099.109，不是 109。"},
        {WIN7,
         "chrome",
         std::nullopt,
         true,
         {},
         false,
         "unsupported",
         "chrome",
         UNSUPPORTED_WIN7_BROWSER_MESSAGE,
         "浏览器检测：Windows 7 当前谷歌浏览器版本为 无法读取版本，不是 109。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FakeMachine machine;
        machine.windows = c.windows;
        if (c.chrome_installed) machine.installed[CHROME] = c.chrome;
        if (c.edge_installed) machine.installed[EDGE] = c.edge;
        LogLines run;
        BrowserManager manager(TAX_URL, 9222, std::nullopt, c.choice, run.log(), machine.environment());
        auto result = manager.preflight_browser();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        // An absent browser is compared as an empty string, so one column covers both the choice
        // and its absence.
        EXPECT_EQ(result.browser ? result.browser->choice : "", c.found);
        EXPECT_TRUE(run.has(c.line));
        if (c.windows && c.windows->major == 6 && c.windows->minor == 1) {
            EXPECT_TRUE(run.has("浏览器检测：操作系统 Windows 7 (6.1.7601)。"));
            // Among the Windows 7 rows just one has this status. It asked for Edge and was given
            // Chrome 109, so the fallback flag and the changed active choice are both expected.
            if (c.status == "old_but_tryable") {
                EXPECT_TRUE(result.browser->fell_back);
                EXPECT_EQ(manager.active_browser_choice(), "chrome");
            }
        }
        EXPECT_TRUE(machine.launches.empty()) << "the version is never read by starting the browser";
    }
}

TEST(BrowserPreflight, ALivePortNeedsNoSearchAndIsReused) {
    FakeMachine machine;
    machine.alive = true;
    LogLines run;
    BrowserManager manager(TAX_URL, 9222, std::nullopt, "edge", run.log(), machine.environment());
    auto result = manager.preflight_browser();
    EXPECT_EQ(result.status, "ok");
    EXPECT_FALSE(result.browser);
    // An answering port ends the check before any file or variable is looked at, which is also why
    // the result is ok but carries no browser.
    EXPECT_EQ(machine.file_probes, 0);
    EXPECT_TRUE(run.has("浏览器检测：调试端口 9222 已可连接。"));
    manager.open_browser();
    EXPECT_TRUE(machine.launches.empty());
    EXPECT_TRUE(run.has("浏览器检测：调试端口 9222 已可连接，复用现有税局浏览器。"));
    // Reusing the running browser still goes through the tab check: the issuing tab of the default
    // list is attached, and nothing is launched.
    EXPECT_EQ(machine.opened, std::vector<std::string>{"T1"});

    // The port answered at the check but is gone at the launch.
    FakeMachine vanishing;
    vanishing.alive = true;
    BrowserManager second(TAX_URL, 9222, std::nullopt, "edge", {}, vanishing.environment());
    second.preflight_browser();
    // The manager's environment reads this field through the captured pointer, so the port goes
    // dead for a manager that already passed its check. That check resolved no browser path, so
    // there is nothing to launch and open_browser() must fail with the general message.
    vanishing.alive = false;
    EXPECT_EQ(open_error(second), "浏览器检测失败，请联系客服协助处理");
}

TEST(BrowserLaunch, StartsTheResolvedBrowserWithTheFixedCommandLine) {
    // The process number keeps test runs at the same time apart. The profile sits one level below
    // a directory that does not exist yet, so creating it takes both levels.
    const auto profile = std::filesystem::temp_directory_path() /
                         ("vantora-profile-" + std::to_string(::getpid())) / "chrome_tax_profile";
    // Clears leftovers, so that finding the directory later proves the manager created it. The
    // fake launch creates nothing.
    std::filesystem::remove_all(profile.parent_path());
    struct Case {
        std::string choice;
        bool chrome;
        std::optional<std::filesystem::path> profile;
        std::string started;
        std::string fallback_message;
    };
    // Edge is installed in all three rows. The message about switching browsers is expected only
    // where Chrome was named and is missing; auto ending up with Edge stays silent.
    const std::vector<Case> cases = {
        {"chrome", false, profile, EDGE, "已自动改用 微软 Edge 浏览器。"},
        {"edge", true, std::nullopt, EDGE, ""},
        {"auto", false, std::nullopt, EDGE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        FakeMachine machine;
        machine.installed[EDGE] = version(122, 0, 2365, 92);
        if (c.chrome) machine.installed[CHROME] = version(120, 0, 6099, 109);
        // The port stays dead for two polls after the launch and answers on the third, so the
        // manager has to keep polling instead of giving up at the first failure.
        machine.answers_after_polls = 2;
        LogLines run;
        BrowserManager manager(TAX_URL, 9222, c.profile, c.choice, run.log(), machine.environment());
        EXPECT_EQ(open_error(manager), "");
        ASSERT_EQ(machine.launches.size(), 1u);
        // The whole vector is compared, so order counts: the executable, the fixed switches, the
        // profile switch if a profile was given, and the tax site address last.
        std::vector<std::string> expected{c.started, "--remote-debugging-port=9222", "--no-first-run",
                                          "--no-default-browser-check"};
        if (c.profile) expected.push_back("--user-data-dir=" + c.profile->string());
        expected.push_back(TAX_URL);
        EXPECT_EQ(machine.launches.front(), expected);
        EXPECT_EQ(manager.last_fallback_message(), c.fallback_message);
        EXPECT_EQ(manager.active_browser_choice(), "edge");
        EXPECT_EQ(manager.started_process(), 4242);
        EXPECT_TRUE(run.has("浏览器检测：准备启动微软 Edge 浏览器，调试端口 9222。"));
        EXPECT_TRUE(run.has("浏览器检测：调试端口 9222 已就绪。"));
        if (c.profile) {
            EXPECT_TRUE(std::filesystem::is_directory(*c.profile));
        }
    }
    std::filesystem::remove_all(profile.parent_path());

    FakeMachine root_on_linux;
    auto env = root_on_linux.environment();
    // Set on the local copy before the manager takes it. The switch it adds is expected after the
    // fixed ones and before the address.
    env.needs_no_sandbox = true;
    BrowserManager manager(TAX_URL, 9333, std::nullopt, "edge", {}, env);
    auto argv =
        manager.launch_command(BrowserResolution{"/usr/bin/chromium", "chrome", "谷歌浏览器", "", {}, false});
    EXPECT_EQ(argv,
              (std::vector<std::string>{"/usr/bin/chromium", "--remote-debugging-port=9333", "--no-first-run",
                                        "--no-default-browser-check", "--no-sandbox", TAX_URL}));
}

TEST(BrowserLaunch, AnOldBrowserNeedsTheOperatorsConsentEachTime) {
    FakeMachine machine;
    machine.installed[EDGE] = version(109, 0, 1518, 140);
    // Zero makes the first poll after a launch succeed, so a launch that is allowed goes straight
    // on to the tab.
    machine.answers_after_polls = 0;
    BrowserManager manager(TAX_URL, 9222, std::nullopt, "edge", {}, machine.environment());
    EXPECT_EQ(manager.preflight_browser().status, "old_but_tryable");
    EXPECT_THROW(manager.open_browser(), BrowserCompatibilityConfirmationRequired);
    // A second attempt is refused just like the first: having been warned once does not count as
    // consent, and no browser is started either time.
    EXPECT_EQ(open_error(manager), OLD_BROWSER_WARNING_MESSAGE);
    EXPECT_TRUE(machine.launches.empty());

    manager.approve_old_browser_once();
    // The order matters: consent counts only if given after the latest check, so it cannot carry
    // over to a browser that a later check may find.
    manager.preflight_browser();  // a new check forgets the consent
    EXPECT_THROW(manager.open_browser(), BrowserCompatibilityConfirmationRequired);

    manager.approve_old_browser_once();
    // Consent goes straight into the launch here. Any check that open_browser() makes itself must
    // not drop it, or this call would throw again.
    EXPECT_EQ(open_error(manager), "");
    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(machine.launches.front().front(), EDGE);
}

TEST(BrowserLaunch, WaitsFifteenSecondsForThePortThenGivesUp) {
    FakeMachine machine;
    machine.installed[EDGE] = version(122, 0, 2365, 92);
    // answers_after_polls keeps its default of -1, so the port never answers. No check is run
    // beforehand either, which makes open_browser() find the browser itself.
    BrowserManager manager(TAX_URL, 9222, std::nullopt, "edge", {}, machine.environment());
    EXPECT_EQ(open_error(manager), "税局浏览器调试端口 9222 未就绪");
    EXPECT_EQ(machine.launches.size(), 1u);
    // The pauses must add up to exactly 15 seconds of fake time. A fixed pause of 400 ms, for
    // example, would not divide 15000 and would overshoot to 15200, failing this line.
    EXPECT_EQ(machine.slept, std::chrono::seconds(15));
    EXPECT_TRUE(machine.opened.empty());

    FakeMachine unsupported;
    BrowserManager nothing(TAX_URL, 9222, std::nullopt, "edge", {}, unsupported.environment());
    // Without any installed browser, open_browser() throws the message that the check produces,
    // and does so before launching anything.
    EXPECT_EQ(open_error(nothing), "未找到微软 Edge 浏览器，也未找到谷歌浏览器，请先安装浏览器后重试");
    EXPECT_TRUE(unsupported.launches.empty());
}

TEST(BrowserAttach, OnlyTheFrontTabCountsAndMustBeTheIssuingPage) {
    struct Case {
        std::string tabs;
        std::string error;
        std::string attached;
    };
    const std::string NOT_ISSUING = "当前选中的浏览器标签页不是蓝字发票开具页面，请手动切到开票页面后重试。";
    const std::string NO_TABS = "未检测到浏览器标签页，请手动打开蓝字发票开具页面后重试。";
    // The first entry of type page counts as the front tab; a service worker ahead of it is
    // skipped. If that page is not the issuing one, the manager must not look further down the
    // list, as the second row shows. A title or a URL match is enough, even with a query after the
    // URL. An empty list, JSON that is not a list and text that is not JSON all count as no tabs.
    // An empty id has its own error, and an invalid UTF-8 byte in a title must not spoil the
    // parse.
    const std::vector<Case> cases = {
        {"[" + ISSUING_TAB + "," + FRONT_TAB + "]", "", "T1"},
        {"[" + FRONT_TAB + "," + ISSUING_TAB + "]", NOT_ISSUING, ""},
        {R"([{"type":"page","id":"T3","title":"蓝字发票开具","url":"https://dppt.example/other"}])", "",
         "T3"},
        {R"([{"type":"page","id":"T4","title":"任意标题","url":"https://x/invoice-makeout?a=1"}])", "", "T4"},
        {R"([{"type":"service_worker","id":"W","title":"蓝字发票开具","url":"https://x/invoice-makeout"},)" +
             ISSUING_TAB + "]",
         "", "T1"},
        {"[]", NO_TABS, ""},
        {R"({"not":"a list"})", NO_TABS, ""},
        {"<html>", NO_TABS, ""},
        {R"([{"type":"service_worker","id":"W","title":"x","url":"https://x/invoice-makeout"}])", NO_TABS,
         ""},
        {R"([{"type":"page","id":"","title":"蓝字发票开具","url":"https://x/invoice-makeout"}])",
         "无法获取当前蓝字发票开具标签页编号，请刷新开票页面后重试。", ""},
        {"[{\"type\":\"page\",\"id\":\"T5\",\"title\":\"\xff蓝字发票开具\",\"url\":\"https://x/\"}]", "",
         "T5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tabs);
        FakeMachine machine;
        machine.alive = true;
        machine.tabs = c.tabs;
        LogLines run;
        BrowserManager manager(TAX_URL, 9222, std::nullopt, "edge", run.log(), machine.environment());
        EXPECT_EQ(open_error(manager), c.error);
        // Exactly one tab is opened on success and none on an error, so a refused tab is never
        // touched.
        EXPECT_EQ(machine.opened,
                  c.attached.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.attached});
        EXPECT_EQ(run.has("浏览器检测：按人工当前标签页连接。"), !c.attached.empty());
        EXPECT_TRUE(machine.launches.empty()) << "an attach never opens the tax site again";
    }

    FakeMachine failing;
    failing.alive = true;
    // The front tab passes the check here and the failure comes from opening it. The text of the
    // inner exception must appear after the manager's own prefix, and the manager must be left
    // neither open nor ready.
    failing.open_fails = true;
    BrowserManager manager(TAX_URL, 9222, std::nullopt, "edge", {}, failing.environment());
    EXPECT_EQ(open_error(manager), "连接当前蓝字发票开具标签页失败：boom");
    EXPECT_EQ(manager.get_status_text(), "浏览器未打开");
    EXPECT_FALSE(manager.is_ready());
}

TEST(BrowserAttach, LogsTheFrontTabCutToItsLimits) {
    FakeMachine machine;
    machine.alive = true;
    std::string title;
    // One hundred characters exceed both limits. Each takes three bytes in UTF-8, so a cut at 80
    // bytes would fall inside the 27th character.
    for (int i = 0; i < 100; ++i) title += "票";
    machine.tabs =
        R"([{"type":"page","id":"T9","title":")" + title + R"(","url":"https://x/invoice-makeout"}])";
    LogLines run;
    BrowserManager manager(TAX_URL, 9222, std::nullopt, "edge", run.log(), machine.environment());
    manager.open_browser(true);  // headless is refused: the login needs a QR scan
    std::string eighty, sixty;
    for (int i = 0; i < 80; ++i) eighty += "票";
    for (int i = 0; i < 60; ++i) sixty += "票";
    // The limits count characters, not bytes: 80 for the line about the front tab and 60 for the
    // line about the attached one. As has() compares whole lines, one character more or less
    // fails.
    EXPECT_TRUE(run.has("浏览器检测：人工当前标签页 title=" + eighty));
    EXPECT_TRUE(run.has("浏览器检测：已连接税局标签页 title=" + sixty + " url=https://x/invoice-makeout"));
}

TEST(BrowserLocate, LinuxLooksAtTheVariablesThenThePath) {
    FakeMachine machine;
    machine.installed["/opt/custom/chrome"] = version(120, 0, 0, 1);
    machine.installed["/usr/bin/chromium"] = version(156, 0, 8078, 149);
    machine.installed["/usr/bin/microsoft-edge"] = version(121, 0, 0, 1);
    machine.windows = std::nullopt;
    // The layout flag is changed in this copy, which every manager below receives, while the
    // lambdas still read machine. Variables and programs changed later in the test therefore take
    // effect without a new environment.
    auto env = machine.environment();
    env.windows_layout = false;
    {
        BrowserManager manager(TAX_URL, 9222, std::nullopt, "chrome", {}, env);
        // No variable is set yet, so the search goes on to the PATH, where chromium is accepted as
        // an answer to the choice chrome.
        EXPECT_EQ(manager.preflight_browser().browser->path, "/usr/bin/chromium");
    }
    machine.variables["CHROME_PATH"] = "/opt/custom/chrome";
    {
        BrowserManager manager(TAX_URL, 9222, std::nullopt, "chrome", {}, env);
        // The variable wins over the PATH: /usr/bin/chromium is still installed but is no longer
        // chosen.
        EXPECT_EQ(manager.preflight_browser().browser->path, "/opt/custom/chrome");
        BrowserManager edge(TAX_URL, 9222, std::nullopt, "edge", {}, env);
        // CHROME_PATH has no say in the search for Edge, which is still found on the PATH.
        EXPECT_EQ(edge.preflight_browser().browser->path, "/usr/bin/microsoft-edge");
    }
    machine.variables["EDGE_PATH"] = "";  // empty counts as unset
    // With Edge gone from the PATH and its variable empty, the search falls back to Chrome and
    // follows Chrome's own order, so CHROME_PATH decides and fell_back is set.
    machine.installed.erase("/usr/bin/microsoft-edge");
    BrowserManager edge(TAX_URL, 9222, std::nullopt, "edge", {}, env);
    auto result = edge.preflight_browser();
    EXPECT_EQ(result.browser->path, "/opt/custom/chrome");
    EXPECT_TRUE(result.browser->fell_back);
}

TEST(BrowserLocate, WindowsCandidatesIncludeTheUsersOwnInstall) {
    FakeMachine machine;
    // The sole installed browser lies under the fake home directory C:\Users\op, so the manager
    // must build this candidate from home_directory(). The separators must be backslashes
    // throughout: on a POSIX host, joining with the path type's own operator would insert a
    // forward slash and the lookup would miss.
    machine.installed["C:\\Users\\op\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"] =
        version(120, 0, 0, 1);
    LogLines run;
    BrowserManager manager(TAX_URL, 9222, std::nullopt, "chrome", run.log(), machine.environment());
    auto result = manager.preflight_browser();
    EXPECT_EQ(result.browser->path, "C:\\Users\\op\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe");
    EXPECT_TRUE(run.has("浏览器检测：正在查找谷歌浏览器。"));
    EXPECT_TRUE(run.has("浏览器检测：已找到浏览器路径 " + result.browser->path));
    EXPECT_TRUE(run.has("浏览器检测：谷歌浏览器版本 120.0.0.1。"));
}

}  // namespace
}  // namespace vantora::tax_site
