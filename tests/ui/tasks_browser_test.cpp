// The tasks section's run in headless Chromium on the replica's issuing page: the real browser
// manager, runner and page flows, started and ended through the section's buttons.
#include "mail/pdf_archive.h"
#include "tax_site/tax_config.h"
#include "tests/tax_site/replica_task.h"
#include "tools/taxsite/taxsite_server.h"
#include "ui/common/background_jobs.h"
#include "ui/tasks/tasks_section.h"
#include "ui/tasks/tasks_table.h"
#include "ui_test_support.h"

#include <QPushButton>

namespace vantora::ui {
namespace {

// The click only starts the run; the test then turns the event loop until the start button is
// enabled again, so the checks after the wait read the stored task, the log and the site's
// counters of a finished run.
TEST(TasksSectionInBrowser, StartIssuesTheWaitingTaskIntoTodaysFolder) {
    tax_site::testing::ChromiumProcess chromium;
    taxsite::TaxSiteServer site;
    tax_site::testing::open_issuing_page(chromium.port(),
                                         site.base_url() + "/blue-invoice-makeout/invoice-makeout?bank=1");
    store::ClientStore store = testing::fresh_store("tasks_browser");
    // A run without a stored tax site ends before a browser is started, so the replica's address
    // has to be saved before the click.
    tax_site::ClientStoreTaxConfig(store).save_tax_config("上海", site.base_url() + "/");
    store.upsert_invoice_task(
        records::cloud_task_from_json(tax_site::testing::replica_task("1", "测试购方甲")));

    testing::MessageRecorder boxes;
    UiServices services = testing::test_services(boxes);
    // Jobs, services and the sync counter are declared before the tab and so are destroyed after
    // it, which keeps the pointer and the reference handed over in the context valid while the tab
    // lives.
    BackgroundJobs jobs;
    SectionContext context(store, services);
    context.jobs = &jobs;
    context.data_dir = store.data_dir();
    int result_syncs = 0;
    context.trigger_task_result_sync = [&] { ++result_syncs; };
    TasksTabOptions options;
    const int port = chromium.port();
    options.make_browser_manager = [port](const std::string& url, const std::filesystem::path& profile,
                                          const std::string& choice,
                                          tax_site::BrowserManager::LogCallback log) {
        return std::make_shared<tax_site::BrowserManager>(url, port, profile, choice, log);
    };
    options.runner_services = [](std::shared_ptr<tax_site::BrowserManager> manager) {
        tax_site::flows::Pacing pacing = tax_site::flows::Pacing::real();
        pacing.pause_scale = 0.05;
        return tax_site::AutoInvoiceServices::standard(std::move(manager), pacing);
    };
    TasksTab tab(nullptr, context, options);
    tab.resize(1100, 760);
    tab.show();
    tab.start_button()->click();
    // Waits up to 240000 ms, four minutes, in 50 ms steps. QTest::qWait processes events
    // meanwhile; a plain sleep would block the updates that enable the button again.
    QElapsedTimer timer;
    timer.start();
    while (!tab.start_button()->isEnabled() && timer.elapsed() < 240000) QTest::qWait(50);
    ASSERT_TRUE(tab.start_button()->isEnabled()) << tab.log_lines().join('\n').toStdString();

    const store::TaskRecord task = store.get_task("1").value();
    EXPECT_EQ(task.status, "success") << tab.log_lines().join('\n').toStdString();
    EXPECT_EQ(task.invoice_number.size(), 20u);
    EXPECT_EQ(std::filesystem::path(task.local_pdf_path).parent_path(),
              mail::invoice_pdf_dir_for_today(store.data_dir()));
    EXPECT_TRUE(tab.log_lines().contains(QStringLiteral("税局浏览器已打开，请人工确认税局登录状态")));
    EXPECT_TRUE(
        tab.log_lines().contains(QString::fromStdString("[测试购方甲] 开票成功 #" + task.invoice_number)));
    EXPECT_EQ(tab.task_model()->rowCount(), 0);
    // The number of result syncs is left open above one, but the PDF must be fetched exactly once,
    // so a repeated download fails the test.
    EXPECT_GE(result_syncs, 1);
    EXPECT_EQ(site.pdf_downloads(), 1);
}

}  // namespace
}  // namespace vantora::ui
