// Every page operation and locator kind against real headless Chromium and local pages,
// including frames on a second origin served from another port.
#include "tax_site/page.h"
#include "tests/tax_site/chromium_process.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantora::tax_site {
namespace {

using testing::ChromiumProcess;
using testing::navigate;
using Clock = std::chrono::steady_clock;

// The source folder comes from the build, so the fixtures are found from any working directory.
const std::filesystem::path FIXTURES = std::filesystem::path(VANTORA_SOURCE_DIR) / "tests/tax_site/fixtures";

// Both servers get the same mounts, so either port can serve the frame pages, and their origin is
// all that differs.
taxsite::TaxSiteServer::Mounts site_mounts() {
    return {{"/", taxsite::default_site_root()}, {"/fixtures", FIXTURES}};
}

// An element without an id answers with its tag name, so a failed comparison still shows what was
// found.
std::string id_of(const Element& element) {
    return element.run_script_on("return this.id || this.tagName.toLowerCase();").get<std::string>();
}

std::vector<std::string> ids_of(const std::vector<Element>& elements) {
    std::vector<std::string> ids;
    for (const auto& element : elements) ids.push_back(id_of(element));
    return ids;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One browser, two servers and one tab serve the whole suite, because starting them for each test
// would be slow. They are static for that reason, and the tests stay independent through the page
// load in SetUp.
class PageOperations : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        chromium_ = new ChromiumProcess();
        site_ = new taxsite::TaxSiteServer(site_mounts());
        other_origin_ = new taxsite::TaxSiteServer(site_mounts());
        browser_ = new Browser(Browser::attach(chromium_->port()));
        page_ = new Page(browser_->page(testing::first_page_id(*browser_)));
    }
    static void TearDownTestSuite() {
        // The browser goes first: its keep-alive connections would hold the servers' stop.
        delete page_;
        delete browser_;
        delete chromium_;
        delete other_origin_;
        delete site_;
    }
    void SetUp() override {
        // "localhost" on the other port is another site too, so its frame runs in its own process.
        ops_url_ = site_->base_url() +
                   "/fixtures/ops.html?cross=http://localhost:" + std::to_string(other_origin_->port());
        // A fresh load before each test discards the nodes, logs and focus that the previous one
        // changed.
        navigate(*page_, ops_url_);
    }
    const Page& page() { return *page_; }

    static ChromiumProcess* chromium_;
    static taxsite::TaxSiteServer* site_;
    static taxsite::TaxSiteServer* other_origin_;
    static Browser* browser_;
    static Page* page_;
    std::string ops_url_;
};

ChromiumProcess* PageOperations::chromium_ = nullptr;
taxsite::TaxSiteServer* PageOperations::site_ = nullptr;
taxsite::TaxSiteServer* PageOperations::other_origin_ = nullptr;
Browser* PageOperations::browser_ = nullptr;
Page* PageOperations::page_ = nullptr;

// A text match on a child also holds for its ancestors, so the lookup must keep just the deepest
// match. Exact text compares the element's whole text: "确定" does not match the button reading "确定
// 取消".
TEST_F(PageOperations, EveryLocatorKindFindsTheInnermostMatchesInDocumentOrder) {
    struct Case {
        Locator locator;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        // Not the container, not the script that mentions the same text.
        {Locator::text_contains("发票下载PDF"), {"inner"}},
        {Locator::text_contains("蓝字发票开具"), {"split"}},
        {Locator::text_contains("发票"), {"inner", "b"}},
        {Locator::exact_text("确定"), {"exact"}},
        {Locator::exact_text("确定 取消"), {"exact-btn"}},
        {Locator::css("li.item"), {"li1", "li2", "li3"}},
        {Locator::xpath("//li[@data-k='a']"), {"li1", "li3"}},
        {Locator::attribute("maxlength", "20"), {"tax-wrap", "tax"}},
        {Locator::attribute("data-k", "b"), {"li2"}},
        {Locator::tag("ul"), {"list"}},
        {Locator::text_contains("没有这段文字"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator.describe());
        // With a wait of 0 the page is searched once, which also keeps the case without matches
        // fast. The single lookup must then agree with the first entry of the full list.
        EXPECT_EQ(ids_of(page().find_all(c.locator, 0)), c.ids);
        Element first = page().find(c.locator, 0);
        ASSERT_EQ(static_cast<bool>(first), !c.ids.empty());
        if (first) {
            EXPECT_EQ(id_of(first), c.ids.front());
        }
    }
    // The page's own element count is the yardstick, so a long result list that was cut short or
    // held duplicates would show.
    const auto every = page().find_all(Locator::tag("*"), 0);
    EXPECT_EQ(every.size(),
              page().run_script("return document.getElementsByTagName('*').length;").get<std::size_t>());
}

TEST_F(PageOperations, AMissIsEmptyAfterTheWaitAndActionsOnItFail) {
    auto start = Clock::now();
    // The lower time bound shows that the whole wait is used before giving up, and the upper one
    // that the lookup ends soon afterwards.
    Element missing = page().find(Locator::css("#nope"), 0.3);
    EXPECT_FALSE(missing);
    EXPECT_GE(seconds_since(start), 0.3);
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_TRUE(page().find_all(Locator::css("#nope"), 0).empty());
    // An empty result may be held and tested, but using it throws no_element. That holds for
    // reading text and for moving to the parent as well as for clicks.
    for (auto action :
         std::vector<std::function<void()>>{[&] { missing.click(); }, [&] { (void)missing.text(); },
                                            [&] { missing.type("x"); }, [&] { (void)missing.parent(); }}) {
        try {
            action();
            ADD_FAILURE() << "an action on an empty result must fail";
        } catch (const PageError& error) {
            EXPECT_EQ(error.kind(), PageErrorKind::no_element);
        }
    }
}

TEST_F(PageOperations, LookupsWaitForLateElementsAndForDisplay) {
    page().run_script("addLater(400); return true;");
    // The element is due 400 ms later, so a lookup without a wait must miss it. The next call
    // finds it only by looking again until it appears.
    EXPECT_FALSE(page().find(Locator::css("#later"), 0));
    Element later = page().wait_for(Locator::text_contains("后来的元素"), 5);
    ASSERT_TRUE(later);
    EXPECT_EQ(id_of(later), "later");

    // Running out of time gives false here, not an error, so callers can branch on it.
    EXPECT_FALSE(page().wait_until_displayed(Locator::css("#reveal"), 0.3));
    page().run_script("revealLater(300); return true;");
    EXPECT_TRUE(page().wait_until_displayed(Locator::css("#reveal"), 5));
}

// A lookup does not care whether an element can be seen, so callers that need visibility must ask
// is_displayed. An element without size counts as hidden too.
TEST_F(PageOperations, DisplayedMeansRenderedAndVisible) {
    const std::vector<std::pair<std::string, bool>> cases = {{"#inner", true},
                                                             {"#hidden-none", false},
                                                             {"#hidden-visibility", false},
                                                             {"#hidden-opacity", false},
                                                             {"#zero", false}};
    for (const auto& [selector, displayed] : cases) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(page().find(Locator::css(selector), 0).is_displayed(), displayed);
    }
}

TEST_F(PageOperations, RelativesFollowTheDocument) {
    Element first = page().find(Locator::css("#li1"), 0);
    EXPECT_EQ(id_of(first.next_sibling()), "li2");
    EXPECT_FALSE(page().find(Locator::css("#li3"), 0).next_sibling());
    EXPECT_EQ(id_of(page().find(Locator::css("#inner"), 0).parent()), "outer");
    EXPECT_EQ(id_of(first.after(Locator::tag("li"))), "li2");
    // The position counts from 1 and starts behind the element itself: from li1, the second li is
    // li3, and a third does not exist.
    EXPECT_EQ(id_of(first.after(Locator::tag("li"), 2)), "li3");
    EXPECT_FALSE(first.after(Locator::tag("li"), 3, 0));
    EXPECT_EQ(ids_of(first.all_after(Locator::css("li.item"))), (std::vector<std::string>{"li2", "li3"}));
    EXPECT_EQ(id_of(page().find(Locator::text_contains("一"), 0).after(Locator::text_contains("三"))), "li3");
    Element list = page().find(Locator::css("#list"), 0);
    EXPECT_EQ(id_of(list.find(Locator::tag("li"), 0)), "li1");
    EXPECT_EQ(list.find_all(Locator::text_contains("二"), 0).size(), 1u);
    // A lookup on an element stays among its descendants, so #inner is not found from the list
    // although the page has it.
    EXPECT_FALSE(list.find(Locator::css("#inner"), 0));
    // Two elements carry this attribute and the first is the wrapper, so the input has to be
    // looked up inside it.
    Element wrap = page().find(Locator::attribute("maxlength", "20"), 0);
    EXPECT_EQ(id_of(wrap.find(Locator::tag("input"), 0)), "tax");
}

// The page logs how each click reached it. click() and click_at go through the mouse, while
// click(true) is a script call that the page can tell apart. The log is read once at the end, so
// the order of the three clicks is checked as well.
TEST_F(PageOperations, OnlyTheMouseClickIsTrusted) {
    Element button = page().find(Locator::text_contains("真点击"), 0);
    button.click();
    button.click(true);
    // click_at takes whole viewport coordinates, which is what the rounded bounding box gives.
    json centre = page().run_script(
        "const r = document.getElementById('trusted').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    page().click_at(centre[0].get<int>(), centre[1].get<int>());
    EXPECT_EQ(page().find(Locator::css("#trusted-log"), 0).text(), "trusted;script;trusted;");
}

TEST_F(PageOperations, HoverMovesThePointerOverTheElement) {
    page().find(Locator::css("#hover-target"), 0).hover();
    // A single entry shows that the pointer came onto the element once and that no click was sent
    // along.
    EXPECT_EQ(page().find(Locator::css("#hover-log"), 0).text(), "entered;");
}

TEST_F(PageOperations, TypingChineseTextClearingAndKeysAtTheFocus) {
    Element name = page().find(Locator::attribute("placeholder", "请输入"), 0);
    name.type("测试购方ABC 12.5");
    EXPECT_EQ(name.value(), "测试购方ABC 12.5");
    // Typing adds to what the field already holds. Passing true, as further down, clears the field
    // first, so "旧" is replaced.
    name.type("甲");
    EXPECT_EQ(name.value(), "测试购方ABC 12.5甲");
    name.clear();
    EXPECT_EQ(name.value(), "");
    name.type("旧");
    name.type("上海测试商贸有限公司", true);
    EXPECT_EQ(name.value(), "上海测试商贸有限公司");

    // type_at_focus names no element, so the text goes wherever Tab has left the focus. The check
    // on the active element makes sure of that first.
    page().press_key(Key::tab);
    EXPECT_EQ(page().run_script("return document.activeElement.id;"), "next");
    page().type_at_focus("第二栏 2.25");
    EXPECT_EQ(page().find(Locator::css("#next"), 0).value(), "第二栏 2.25");
    EXPECT_EQ(page().find(Locator::css("#inner"), 0).text(), "发票下载PDF");
    // An element that is no input field answers an empty value rather than failing.
    EXPECT_EQ(page().find(Locator::css("#inner"), 0).value(), "");
}

TEST_F(PageOperations, ScrollIntoViewBringsAFarElementIntoTheViewport) {
    const std::string in_view =
        "const r = document.getElementById('far').getBoundingClientRect();"
        "return r.top >= 0 && r.bottom <= window.innerHeight;";
    // The element must be outside the viewport at first, or the check after scrolling would prove
    // nothing.
    EXPECT_EQ(page().run_script(in_view), false);
    page().find(Locator::css("#far"), 0).scroll_into_view();
    EXPECT_EQ(page().run_script(in_view), true);
}

// The text is run as a function body: without a return the answer is null, and a promise is
// awaited so that its result, 7 here, comes back. Values keep their JSON types, nested ones
// included.
TEST_F(PageOperations, ScriptsAnswerJsonAndRaiseTheirErrors) {
    const std::vector<std::pair<std::string, json>> cases = {
        {"return '文字';", "文字"},
        {"return 1.5;", 1.5},
        {"return 1 > 0;", true},
        {"return {a: [1, '二'], b: null};", json{{"a", {1, "二"}}, {"b", nullptr}}},
        {"return null;", nullptr},
        {"const x = 1;", nullptr},
        {"return new Promise((r) => setTimeout(() => r(7), 50));", 7},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(page().run_script(body), expected);
    }
    try {
        page().run_script("throw new Error('脚本坏了');");
        ADD_FAILURE() << "a script error must surface";
    } catch (const PageError& error) {
        EXPECT_EQ(error.kind(), PageErrorKind::script);
        // The page's own error text has to survive inside the message, since it is the best hint
        // at what went wrong.
        EXPECT_NE(std::string(error.what()).find("脚本坏了"), std::string::npos);
    }
    EXPECT_EQ(page().title(), "页面操作");
    EXPECT_EQ(page().url(), ops_url_);
}

TEST_F(PageOperations, FramesOfEveryOriginAndDepthRunScriptsAndTakeTrustedInput) {
    std::vector<Frame> frames;
    // Frames attach some time after the page has loaded, so they are polled for up to about five
    // seconds.
    for (int i = 0; i < 50 && frames.size() < 3; ++i) {
        frames = page().frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The checks below index three frames, so the test must stop here if one is missing.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[0].cross_process());
    EXPECT_TRUE(frames[1].cross_process());
    // The innermost frame comes from the page's own server but sits inside the other origin's
    // frame, and is still reported as running in another process.
    EXPECT_TRUE(frames[2].cross_process());
    const std::vector<std::string> who = {"?who=same", "?who=cross&nest=" + site_->base_url(), "?who=nested"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(who[i]);
        const Frame& frame = frames[i];
        ASSERT_TRUE(frame.wait_until_displayed(Locator::css("#frame-btn"), 5));
        // The query string proves that the script ran in this frame's document and not in the page
        // around it.
        EXPECT_EQ(frame.run_script("return location.search;"), who[i]);
        Element button = frame.find(Locator::text_contains("框架按钮"));
        button.click();
        button.click(true);
        EXPECT_EQ(frame.find(Locator::css("#frame-log")).text(), "trusted;script;");
        Element input = frame.find(Locator::css("#frame-input"));
        input.type("框架里的中文 42");
        EXPECT_EQ(input.value(), "框架里的中文 42");
        // #inner belongs to the page, so a lookup in a frame must not reach up to it.
        EXPECT_FALSE(frame.find(Locator::css("#inner"), 0));
    }
}

TEST_F(PageOperations, HandlesFailCleanlyOnceTheirNodeIsGone) {
    Element doomed = page().find(Locator::css("#doomed"), 0);
    // This second handle shows that removing one node leaves the handles on others usable.
    Element kept = page().find(Locator::css("#inner"), 0);
    EXPECT_EQ(doomed.text(), "将被删除");
    page().run_script("document.getElementById('doomed').remove(); return true;");
    EXPECT_EQ(kept.text(), "发票下载PDF");
    // A removed node gives stale_element, unlike the no_element of a lookup that found nothing, so
    // callers can tell the two failures apart.
    for (auto action : std::vector<std::function<void()>>{
             [&] { doomed.click(); }, [&] { (void)doomed.text(); }, [&] { (void)doomed.is_displayed(); }}) {
        try {
            action();
            ADD_FAILURE() << "a removed node must fail";
        } catch (const PageError& error) {
            EXPECT_EQ(error.kind(), PageErrorKind::stale_element);
        }
    }
    // Loading another address replaces the whole document. Even a handle on an element that exists
    // again in the new page must fail, and a new lookup is needed.
    navigate(page(), ops_url_ + "&again=1");
    EXPECT_THROW((void)kept.text(), PageError);
    EXPECT_EQ(page().find(Locator::css("#inner")).text(), "发票下载PDF");
}

TEST_F(PageOperations, ASecondHandleOnTheTabNeitherReloadsNorLosesTheFirst) {
    // A reload would wipe this global, so reading 17 through the second handle proves that
    // attaching left the page alone.
    page().run_script("window.marker = 17; return true;");
    Page again = browser_->page(page().tab_id());
    EXPECT_EQ(again.run_script("return window.marker;"), 17);
    EXPECT_EQ(again.url(), ops_url_);
    EXPECT_EQ(page().run_script("return window.marker;"), 17);
}

TEST_F(PageOperations, AnAlertBoxFailsWaitingCallsAtOnceWithItsText) {
    // The open box blocks scripts in the tab, so a separate connection is set up beforehand to
    // close it later.
    auto control = CdpConnection::open(
        "ws://127.0.0.1:" + std::to_string(chromium_->port()) + "/devtools/page/" + page().tab_id(),
        Millis(3000));
    control->call("Page.enable");
    // The delay lets this call return before the box opens. An immediate alert would block the
    // call itself.
    page().run_script("setTimeout(() => alert('会话即将超时'), 300); return true;");
    auto start = Clock::now();
    try {
        page().find(Locator::css("#nope"), 10);
        ADD_FAILURE() << "expected the dialog";
    } catch (const PageError& error) {
        EXPECT_EQ(error.kind(), PageErrorKind::dialog);
        EXPECT_STREQ(error.what(), "页面弹出了对话框，请先关闭：会话即将超时");
    }
    // The lookup was allowed ten seconds, so ending within five shows that the box interrupted the
    // wait.
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_THROW(page().run_script("return 1;"), PageError);
    control->call("Page.handleJavaScriptDialog", {{"accept", true}});
    // The page handle learns on its own connection that the box is gone, which may lag behind the
    // command. Failures are ignored for about a second, and the check after the loop has the last
    // word.
    for (int i = 0; i < 50; ++i) {
        try {
            if (page().run_script("return 2;") == 2) break;
        } catch (const PageError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(page().run_script("return 2;"), 2);
}

TEST_F(PageOperations, ACommandWithoutAnswerTimesOutAndTheConnectionGoesOn) {
    auto connection = CdpConnection::open(
        "ws://127.0.0.1:" + std::to_string(chromium_->port()) + "/devtools/page/" + page().tab_id(),
        Millis(3000));
    auto start = Clock::now();
    try {
        // The promise never settles, and awaitPromise makes the browser hold back its answer, so
        // the 300 ms limit must end the call.
        connection->call("Runtime.evaluate",
                         {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, {}, Millis(300));
        ADD_FAILURE() << "expected a time-out";
    } catch (const PageError& error) {
        EXPECT_EQ(error.kind(), PageErrorKind::timeout);
    }
    EXPECT_LT(seconds_since(start), 2.0);
    // The time-out abandons one command, not the connection. The next call on it must get its own
    // answer, 42.
    json answer = connection->call("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}});
    EXPECT_EQ(answer["result"]["value"], 42);
    try {
        // A method the browser does not know is answered with a refusal, which is reported as a
        // protocol error and not as a time-out.
        connection->call("No.suchMethod");
        ADD_FAILURE() << "expected a refusal";
    } catch (const PageError& error) {
        EXPECT_EQ(error.kind(), PageErrorKind::protocol);
    }
}

// This test kills its browser, so it starts one of its own instead of using the suite's shared
// one.
TEST(BrowserGone, EveryCallFailsWithTheDisconnectText) {
    ChromiumProcess chromium;
    Browser browser = Browser::attach(chromium.port());
    Page page = browser.page(testing::first_page_id(browser));
    EXPECT_EQ(page.run_script("return 1;"), 1);
    chromium.kill();
    // The page's and the browser's sockets each learn of the end on their own reader thread.
    for (int i = 0; i < 250 && (page.is_connected() || browser.is_connected()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(page.is_connected());
    EXPECT_FALSE(browser.is_connected());
    try {
        page.run_script("return 1;");
        ADD_FAILURE() << "expected the disconnect";
    } catch (const PageError& error) {
        EXPECT_EQ(error.kind(), PageErrorKind::disconnected);
        EXPECT_STREQ(error.what(), "税局浏览器连接已断开");
    }
    // Asking for the address of a lost page gives empty text, where running a script throws.
    // Callers must not take a quiet url() as a sign of a live page.
    EXPECT_EQ(page.url(), "");
    EXPECT_THROW(Browser::attach(chromium.port(), Millis(500)), PageError);
}

}  // namespace
}  // namespace vantora::tax_site
