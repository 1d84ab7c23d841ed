// Automatic invoicing end to end: the runner with the real page flows in headless Chromium on
// the replica's issuing page, with a real store and the downloaded PDFs in the day folder.
#include "tax_site/auto_invoice_runner.h"
#include "tests/store/store_test_support.h"
#include "tests/tax_site/chromium_process.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>

namespace vantora::tax_site {
namespace {

using nlohmann::ordered_json;

ordered_json task_form(const std::string& id, const std::string& buyer, const std::string& email) {
    return {{"task_id", id},
            {"status", "pending"},
            {"buyer_name", buyer},
            {"buyer_tax_id", "91310000MA1FL8XQ3K"},
            {"buyer_email", email},
            {"total_amount", "51.85"},
            {"items", ordered_json::array({{{"product_id", "P1"},
                                            {"product_name", "蔬菜"},
                                            {"search_keyword", "*蔬菜*蔬菜"},
                                            {"spec", ""},
                                            {"unit", "千克"},
                                            {"quantity", "2"},
                                            {"unit_price", "25.925"},
                                            {"amount", "51.85"}}})},
            {"invoice_subject",
             {{"id", "S1"},
              {"name", "上海测试科技有限公司"},
              {"bank_name", "工商银行"},
              {"bank_account", "6222"}}},
            {"created_at", "2026-12-20T10:00:0" + id + "+00:00"}};
}

std::string file_head(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(5, '\0');
    file.read(head.data(), 5);
    return head;
}

TEST(AutoInvoiceRunnerInBrowser, IssuesEveryWaitingTaskAndQueuesItsMail) {
    testing::ChromiumProcess chromium;
    taxsite::TaxSiteServer site;
    store::testing::TempDir dir;
    store::ClientStore store(dir.path() / "client.db");
    {
        Browser browser = Browser::attach(chromium.port());
        testing::navigate(browser.page(testing::first_page_id(browser)),
                          site.base_url() + "/blue-invoice-makeout/invoice-makeout?bank=1");
    }
    store.upsert_invoice_task(task_form("1", "测试购方甲", "a@example.cn"));
    store.upsert_invoice_task(task_form("2", "测试购方乙", ""));

    auto manager = std::make_shared<BrowserManager>("http://127.0.0.1/unused", chromium.port());
    manager->open_browser();
    ASSERT_TRUE(manager->page());

    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto queued = std::make_shared<std::vector<std::string>>();
    flows::Pacing pacing = flows::Pacing::real();
    pacing.pause_scale = 0.05;
    const auto pdf_dir = dir.path() / "fapiao_pdf" / "2026-12-20";
    store::EmailConfig hosted_mail;
    hosted_mail.email_provider = store::OFFICIAL_EMAIL_PROVIDER;
    AutoInvoiceRunner runner(
        manager, store, hosted_mail, pdf_dir,
        [lines, mutex](const std::string& line) {
            std::lock_guard lock(*mutex);
            lines->push_back(line);
        },
        {}, "S1",
        [queued, mutex](const store::TaskRecord& task, const std::string& pdf) {
            std::lock_guard lock(*mutex);
            queued->push_back(task.task_id + " " + pdf);
            return true;
        },
        AutoInvoiceServices::standard(manager, pacing));

    EXPECT_EQ(runner.run_all_pending(), (RunOutcome{true, ""}));
    ASSERT_TRUE(runner.wait_for_background_mail(std::chrono::seconds(5)));
    std::lock_guard lock(*mutex);

    for (const std::string id : {"1", "2"}) {
        SCOPED_TRACE(id);
        const store::TaskRecord task = store.get_task(id).value();
        EXPECT_EQ(task.status, "success") << task.failure_reason;
        EXPECT_EQ(task.sync_status, "pending_sync");
        EXPECT_EQ(task.invoice_number.size(), 20u);
        EXPECT_EQ(std::filesystem::path(task.local_pdf_path).parent_path(), pdf_dir);
        EXPECT_EQ(file_head(task.local_pdf_path), "%PDF-");
        EXPECT_NE(std::find(lines->begin(), lines->end(),
                            "[" + task.buyer_name + "] 开票成功 #" + task.invoice_number),
                  lines->end());
    }
    EXPECT_EQ(site.pdf_downloads(), 2);
    ASSERT_EQ(queued->size(), 1u);
    EXPECT_EQ(queued->front(), "1 " + store.get_task("1")->local_pdf_path);
    EXPECT_NE(std::find(lines->begin(), lines->end(), "[测试购方甲] 已加入官方邮件代发上传队列"),
              lines->end());
    EXPECT_NE(std::find(lines->begin(), lines->end(), "自动开票完成，共处理 2 个任务"), lines->end());
    // The bank-account prompt is looked for in the first flow only.
    auto has_line = [&](const std::string& prefix) {
        return std::any_of(lines->begin(), lines->end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has_line("[测试购方甲] [银行账号提示] 已勾选本周不再提示并点击我知道了"));
    EXPECT_FALSE(has_line("[测试购方乙] [银行账号提示]"));
    if (HasFailure())
        for (const auto& line : *lines) std::cout << line << "\n";
}

}  // namespace
}  // namespace vantora::tax_site
