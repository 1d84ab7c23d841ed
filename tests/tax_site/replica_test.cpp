// The replica's issuing page driven through the page-operation layer, the PDF download into a
// chosen folder under a chosen name, and the browser manager attaching to the operator's tab.
#include "tax_site/browser_manager.h"
#include "tax_site/page.h"
#include "tests/tax_site/chromium_process.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vantora::tax_site {
namespace {

using testing::ChromiumProcess;
using testing::navigate;

// The process id keeps parallel runs apart, and leftovers under the same name are removed first.
// The caller deletes the folder when done.
std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("vantora-taxsite-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Directory order is unspecified, so the names are sorted to make comparisons stable.
std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Polls for up to 200 times 50 ms, about 10 seconds. It answers as soon as the name exists and
// says nothing about the content.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One browser, one site and one page serve all the tests of this suite. Page storage, download
// counts and finished downloads therefore carry over, so each test navigates first and the ones
// that change stored values remove them again.
class TaxSiteReplica : public ::testing::Test {
  protected:
    // The order matters: the browser can only attach to a Chromium that is running, and the page
    // comes from that attached browser.
    static void SetUpTestSuite() {
        chromium_ = new ChromiumProcess();
        site_ = new taxsite::TaxSiteServer();
        browser_ = new Browser(Browser::attach(chromium_->port()));
        page_ = new Page(browser_->page(testing::first_page_id(*browser_)));
    }
    static void TearDownTestSuite() {
        // The browser goes first: its keep-alive connections would hold the servers' stop.
        delete page_;
        delete browser_;
        delete chromium_;
        delete site_;
    }
    const Page& page() { return *page_; }
    std::string issuing_url(const std::string& query = {}) {
        return site_->base_url() + "/blue-invoice-makeout/invoice-makeout" + query;
    }

    static ChromiumProcess* chromium_;
    static taxsite::TaxSiteServer* site_;
    static Browser* browser_;
    static Page* page_;
};

ChromiumProcess* TaxSiteReplica::chromium_ = nullptr;
taxsite::TaxSiteServer* TaxSiteReplica::site_ = nullptr;
Browser* TaxSiteReplica::browser_ = nullptr;
Page* TaxSiteReplica::page_ = nullptr;

TEST_F(TaxSiteReplica, TheTicketDrawerIsAnsweredThroughPageOperations) {
    navigate(page(), issuing_url());
    ASSERT_TRUE(page().wait_until_displayed(Locator::exact_text("选择开具信息"), 5));
    // The lookups for the placeholder and the confirm button go through this element, so a match
    // elsewhere on the page is not clicked by mistake.
    Element drawer = page().find(Locator::css(".t-drawer"));
    drawer.find(Locator::attribute("placeholder", "请选择")).click();
    ASSERT_TRUE(page().wait_until_displayed(Locator::exact_text("普通发票"), 3));
    page().find(Locator::exact_text("普通发票")).click();
    EXPECT_EQ(drawer.find(Locator::css("#ticket-kind")).value(), "普通发票");
    drawer.find(Locator::exact_text("确定")).click();
    // The element stays in the document after it closes, so the same handle can still be asked
    // whether it shows.
    EXPECT_FALSE(drawer.is_displayed());
}

TEST_F(TaxSiteReplica, AnIssuedInvoiceDownloadsUnderTheChosenNameInTheChosenFolder) {
    navigate(page(), issuing_url("?drawer=0"));
    page().find(Locator::attribute("placeholder", "请输入")).type("测试购方");
    // The project field is found by position, as the first input after the element with the text
    // "1", the way a flow must find a field it has no id for.
    Element project = page().find(Locator::text_contains("1")).after(Locator::tag("input"));
    project.type("蔬菜");
    ASSERT_TRUE(page().wait_until_displayed(Locator::exact_text("*蔬菜*蔬菜"), 3));
    page().find(Locator::css(".auto-complete__list .auto-complete__item")).click();
    EXPECT_EQ(project.value(), "*蔬菜*蔬菜");
    page().find(Locator::css("#quantity")).type("2");
    page().find(Locator::css("#amount")).type("51.85");
    // Leaving the amount field makes the page work out the unit price: 51.85 divided by 2 gives
    // 25.925.
    page().press_key(Key::tab);
    EXPECT_EQ(page().find(Locator::css("#unit-price")).value(), "25.925");
    page().find(Locator::exact_text("发票开具")).click();

    Element button = page().find(Locator::text_contains("发票下载PDF"), 5);
    ASSERT_TRUE(button);
    // The value stands in the element after its label. Digits take one byte each, so a size of 20
    // means 20 digits.
    const std::string number = page().find(Locator::text_contains("数电发票号码")).next_sibling().text();
    EXPECT_EQ(number.size(), 20u);
    EXPECT_EQ(page().find(Locator::text_contains("购方名称")).next_sibling().text(), "测试购方");

#ifdef _WIN32
    GTEST_SKIP() << "the build machine's browser cannot write to a Windows folder; the Linux run downloads";
#endif
    const auto staging = fresh_dir("download");
    page().set_download_folder(staging);
    EXPECT_EQ(page().download_folder(), staging);
    const std::string name = "测试购方_" + number + ".pdf";
    // Must be set before the click and holds for one download only; the second click below shows
    // that it is used up.
    page().set_next_download_name(name);
    button.click();
    ASSERT_TRUE(wait_for_file(staging / name));
    // Exactly one entry also proves that no temporary or partly written file stayed in the folder.
    EXPECT_EQ(file_names(staging), std::vector<std::string>{name});
    std::ifstream pdf(staging / name, std::ios::binary);
    std::string head(5, '\0');
    pdf.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    // The site is shared by the suite, so this count of one holds only while no other test
    // downloads a PDF before this one.
    EXPECT_EQ(site_->pdf_downloads(), 1);

    // Without a chosen name the browser's own name stays.
    button.click();
    ASSERT_TRUE(wait_for_file(staging / ("dzfp_" + number + ".pdf")));
    // Counts over the whole life of the shared browser: the renamed download and the one under the
    // browser's own name.
    EXPECT_EQ(browser_->finished_downloads().size(), 2u);

    page().find(Locator::text_contains("继续开票")).click();
    EXPECT_TRUE(page().wait_until_displayed(Locator::exact_text("选择开具信息"), 3));
    std::filesystem::remove_all(staging);
}

TEST_F(TaxSiteReplica, TheManagerAttachesOnlyToAnIssuingFrontTab) {
    navigate(page(), issuing_url("?drawer=0"));
    std::vector<std::string> lines;
    // The address is a dummy, because with a browser already listening on the port the manager
    // attaches to it and opens nothing.
    BrowserManager manager("http://127.0.0.1/unused", chromium_->port(), std::nullopt, "edge",
                           [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(manager.get_status_text(), "浏览器未打开");
    EXPECT_EQ(manager.preflight_browser().status, "ok");
    manager.open_browser();
    ASSERT_TRUE(manager.page());
    // The same tab id shows that the manager took over the operator's tab and did not open a
    // second one.
    EXPECT_EQ(manager.page()->tab_id(), page().tab_id());
    EXPECT_FALSE(manager.started_process());
    EXPECT_TRUE(manager.is_ready());
    EXPECT_EQ(manager.get_status_text(), "已连接税局浏览器，请确认税局已扫码登录");
    EXPECT_EQ(manager.page()->title(), "蓝字发票开具");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "浏览器检测：调试端口 " + std::to_string(chromium_->port()) +
                            " 已可连接，复用现有税局浏览器。"),
              lines.end());
    // Closing only lets go of a browser the manager did not start: the same page is navigated
    // again right below.
    manager.close();
    EXPECT_FALSE(manager.page());

    navigate(page(), site_->base_url() + "/");
    BrowserManager second("http://127.0.0.1/unused", chromium_->port());
    try {
        second.open_browser();
        // Reached only when open_browser did not throw, so a manager that accepts the wrong tab
        // fails the test here.
        ADD_FAILURE() << "the front page is not the issuing page";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "当前选中的浏览器标签页不是蓝字发票开具页面，请手动切到开票页面后重试。");
    }
    // A refused tab must not stay attached, or a later run could work on the wrong page.
    EXPECT_FALSE(second.page());
}

TEST_F(TaxSiteReplica, TheIdentityMenuSwitchesTheCompany) {
    navigate(page(), site_->base_url() + "/loginb/");
    // Clears a company chosen by an earlier visit; the page is then loaded again so that it starts
    // from the default one.
    page().run_script("localStorage.removeItem('company'); return true;");
    navigate(page(), site_->base_url() + "/loginb/?fresh=1");
    const std::string target = "杭州示例科技有限公司";
    // The zero means no waiting, since the company is expected to be absent and a longer search
    // would only cost time.
    EXPECT_FALSE(page().find(Locator::css(".leftTopItem .title[title=\"" + target + "\"]"), 0));
    // The menu opens on hover, so the pointer has to rest here before the account entry can be
    // found and clicked.
    page().find(Locator::css(".tdesign-demo-dropdown__text")).hover();
    page()
        .find(Locator::xpath("//span[contains(@class, 'grBtnTitle') and contains(., '账户中心')]"), 2)
        .click();
    page().find(Locator::text_contains("身份切换")).click();
    Element row = page().find(Locator::xpath("//tr[contains(@class, 'el-table__row') and contains(., " +
                                             xpath_literal(target) + ")]"),
                              2);
    ASSERT_TRUE(row);
    // Searched inside the row, so that the switch button of another company is not the one
    // clicked.
    row.find(Locator::text_contains("切换")).click();
    page()
        .find(Locator::xpath("//button[contains(@class, 'el-button--primary') and contains(., '确定')]"), 2)
        .click();
    EXPECT_TRUE(page().find(Locator::css(".leftTopItem .title[title=\"" + target + "\"]"), 2));
    // Puts the default company back for the tests that share this browser.
    page().run_script("localStorage.removeItem('company'); return true;");
}

TEST_F(TaxSiteReplica, ThePromptsAppearWhenAsked) {
    // The site's storage is reachable only from one of its pages, not from a fresh tab.
    navigate(page(), site_->base_url() + "/");
    // A muted flag left from an earlier visit would keep the bank prompt away and fail the wait
    // for it below.
    page().run_script("localStorage.removeItem('bankPromptMuted'); return true;");
    navigate(page(), issuing_url("?bank=1&confirm=1"));
    ASSERT_TRUE(page().wait_until_displayed(Locator::exact_text("选择开具信息"), 5));
    page().find(Locator::css("#ticket-kind")).click();
    page().find(Locator::exact_text("普通发票")).click();
    page().find(Locator::css("#drawer-ok")).click();
    ASSERT_TRUE(
        page().wait_until_displayed(Locator::css(".stopPrompDialog.t-dialog__ctx--fixed .t-dialog"), 2));
    // The box has to be ticked before the button closes the prompt, because closing is what stores
    // the choice checked below as "1".
    page().find(Locator::css("label.stopPromp.t-checkbox")).click();
    page().find(Locator::exact_text("我知道了")).click();
    EXPECT_FALSE(page().find(Locator::css("#bank-prompt")).is_displayed());
    EXPECT_EQ(page().run_script("return localStorage.getItem('bankPromptMuted');"), "1");

    page().find(Locator::attribute("placeholder", "请输入")).type("测试购方");
    page().find(Locator::css("#project")).type("技术服务");
    page().find(Locator::exact_text("*现代服务*技术服务费"), 3).click();
    page().find(Locator::exact_text("发票开具")).click();
    ASSERT_TRUE(page().wait_until_displayed(Locator::css(".invoice-makeout-confirm-dialog .t-dialog"), 2));
    // The dialog names the reason it stopped: the buyer was typed as a bare name, with no taxpayer
    // details behind it.
    EXPECT_NE(page()
                  .find(Locator::css(".invoice-makeout-confirm-dialog .t-dialog"))
                  .text()
                  .find("当前未查询到购买方纳税人信息"),
              std::string::npos);
    // Confirming lets the issue go through in spite of the warning, so the download button of the
    // result page must follow.
    page().find(Locator::css(".t-dialog__confirm")).click();
    EXPECT_TRUE(page().wait_until_displayed(Locator::text_contains("发票下载PDF"), 3));
    page().run_script("localStorage.removeItem('bankPromptMuted'); return true;");
}

}  // namespace
}  // namespace vantora::tax_site
