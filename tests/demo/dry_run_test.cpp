// The dry run (docs/devcloud.md) in one sitting: a buyer files a request on the cloud stand-in, the
// merchant logs in, approves it, opens the tax-site browser from the tasks tab, switches to the
// issuing page as an operator would and starts automatic invoicing. The PDF must be in the
// day's folder, the same bytes must reach the mail server as the attachment, and the invoice
// must be in the history. tests/demo/dry_run.sh starts the stand-ins exactly as scripts/run.sh
// does and passes them in through DEMO_* variables.
#include "mail/pdf_archive.h"
#include "platform/sha256.h"
#include "platform/utf8_path.h"
#include "tax_site/browser_manager.h"
#include "tests/tax_site/chromium_process.h"
#include "tests/ui/ui_test_support.h"
#include "ui/history/history_section.h"
#include "ui/review/request_table_model.h"
#include "ui/review/review_section.h"
#include "ui/shell/default_services.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/main_window.h"
#include "ui/tasks/tasks_section.h"
#include "ui/tasks/tasks_table.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantora::ui {
namespace {

namespace fs = std::filesystem;

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run tests/demo/dry_run.sh");
    return value;
}

// The mail server's record of what it received: envelope and attachments as Python reads them.
std::vector<nlohmann::json> received_mail(const fs::path& folder) {
    std::vector<nlohmann::json> mails;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".json" || entry.path().filename().string().rfind("message-", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        mails.push_back(nlohmann::json::parse(in));
    }
    return mails;
}

// The walkthrough's pictures: tools/walkthrough_screenshots.sh sets VANTORA_SCREENSHOT_DIR.
QString screenshot_dir() { return qEnvironmentVariable("VANTORA_SCREENSHOT_DIR"); }

void save_window_shot(QWidget& window, const char* name) {
    if (screenshot_dir().isEmpty()) return;
    testing::settle(300);
    ASSERT_TRUE(window.grab().save(screenshot_dir() + "/" + name));
}

// The client's browser is a real window on the run's X display.
void save_screen_shot(const char* name, int paint_ms = 1500) {
    if (screenshot_dir().isEmpty()) return;
    QTest::qWait(paint_ms);  // the browser paints the new state
    const std::string command =
        "import -window root '" + (screenshot_dir() + "/" + name).toStdString() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(DryRun, FromBuyerRequestToMailedPdf) {
    const std::string cloud_url = required_env("CLIENT_API_BASE_URL");
    const std::string taxsite_url = required_env("DEMO_TAXSITE_URL");
    const fs::path data_dir = required_env("DEMO_DATA_DIR");
    const fs::path mail_dir = required_env("DEMO_MAIL_DIR");
    const store::ClientStore store(data_dir / "client.db");

    // The buyer, on the QR code's form (the curl in docs/devcloud.md).
    const std::string buyer = "杭州云帆网络科技有限公司";
    httplib::Client admin(cloud_url);
    const nlohmann::json request = {
        {"username", "demo"},
        {"qrcode_id", "qr-demo-1"},
        {"buyer", {{"name", buyer}, {"tax_id", "91330106MA2H4W9E1X"}, {"email", "buyer@yunfan.example"}}},
        {"total_amount", "88.00"}};
    auto filed = admin.Post("/__admin/requests", request.dump(), "application/json");
    ASSERT_TRUE(filed && filed->status == 200) << (filed ? filed->body : "no answer");
    const std::string request_id = nlohmann::json::parse(filed->body)["request"].value("id", "");
    ASSERT_FALSE(request_id.empty()) << filed->body;

    testing::MessageRecorder boxes;  // every question answered yes, as the walkthrough does
    UiServices services = default_ui_services();
    services.message_box = boxes.hook();
    services.open_url = [](const QUrl&) {};
    services.resource_root = VANTORA_SOURCE_DIR;
    // The client's own browser manager and Chromium, on a free debugging port instead of 9222.
    const int chrome_port = tax_site::testing::free_local_port();
    SectionFactory sections = default_section_factory();
    sections.tasks = [chrome_port](QWidget* parent, const SectionContext& context) -> TasksSection* {
        TasksTabOptions options;
        options.make_browser_manager = [chrome_port](const std::string& url, const fs::path& profile,
                                                     const std::string& choice,
                                                     tax_site::BrowserManager::LogCallback log) {
            return std::make_shared<tax_site::BrowserManager>(url, chrome_port, profile, choice, log);
        };
        return new TasksTab(parent, context, options);
    };

    MerchantClientApp app(store, services, sections, true);
    app.resize(1280, 820);
    app.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.login_screen() != nullptr; }, 10000));
    app.login_screen()->username_edit()->setText("demo");
    app.login_screen()->password_edit()->setText("demo1234");
    app.login();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.login_running(); }, 20000));
    ASSERT_NE(app.main_shell(), nullptr) << boxes.last_text().toStdString();

    // Review: the request arrives by the long poll; tick it and approve.
    auto* review = dynamic_cast<RequestReviewSection*>(app.main_shell()->review());
    ASSERT_NE(review, nullptr);
    app.main_shell()->show_section("review");
    const auto row_of_request = [&] {
        for (int row = 0; row < review->model()->rowCount(); ++row)
            if (review->model()->record_at(row).value("id", "") == request_id) return row;
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return row_of_request() >= 0; }, 60000)) << "the request never arrived";
    review->toggle_request_selection(request_id);
    save_window_shot(app, "02-review.png");
    review->approve_button()->click();

    // Tasks: the approval comes back as a task.
    auto* tasks = dynamic_cast<TasksTab*>(app.main_shell()->tasks());
    ASSERT_NE(tasks, nullptr);
    app.main_shell()->show_section("tasks");
    std::string task_id;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tasks->refresh_tasks();
            for (int row = 0; row < tasks->task_model()->rowCount(); ++row) {
                const auto task = store.get_task(tasks->task_model()->task_id_at(row));
                if (task && task->buyer_name == buyer) task_id = task->task_id;
            }
            return !task_id.empty();
        },
        90000))
        << tasks->log_lines().join('\n').toStdString();
    save_window_shot(app, "03-tasks.png");

    // 打开浏览器: the client starts Chromium on the replica with the run's own profile.
    tasks->open_button()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            try {
                tax_site::Browser::attach(chrome_port);
                return true;
            } catch (...) {
                return false;
            }
        },
        60000))
        << tasks->log_lines().join('\n').toStdString();
    EXPECT_TRUE(fs::is_directory(data_dir / "chrome_tax_profile"));
    {
        // The browser opens on the replica's front page; from there the operator logs in and
        // goes to the issuing page.
        tax_site::Browser browser = tax_site::Browser::attach(chrome_port);
        const tax_site::Page page = browser.page(tax_site::testing::first_page_id(browser));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                try {
                    const auto state = page.run_script("return [location.href, document.readyState];");
                    return state[0].get<std::string>().rfind(taxsite_url, 0) == 0 && state[1] == "complete";
                } catch (const std::exception&) {
                    return false;
                }
            },
            30000))
            << "the browser did not open the replica";
        if (!screenshot_dir().isEmpty()) {
            tax_site::testing::navigate(page, cloud_url + "/scan/qr-demo-1");
            save_screen_shot("01-buyer-form.png");
        }
        tax_site::testing::navigate(page, taxsite_url + "/blue-invoice-makeout/invoice-makeout");
    }

    // 开始自动开票, and wait for the run to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tasks->start_button()->isEnabled(); }, 30000));
    tasks->start_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tasks->run_active(); }, 10000));
    if (!screenshot_dir().isEmpty()) {
        // The picture of the form half filled: watched in the page itself, not in the log.
        tax_site::Browser browser = tax_site::Browser::attach(chrome_port);
        const tax_site::Page page = browser.page(tax_site::testing::first_page_id(browser));
        if (QTest::qWaitFor(
                [&] {
                    try {
                        return page.run_script(
                                   "const e = document.getElementById('project');"
                                   "return !!e && e.value.includes('*');") == true;
                    } catch (const std::exception&) {
                        return false;
                    }
                },
                120000))
            save_screen_shot("04-browser-filling.png", 300);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tasks->run_active(); }, 240000))
        << tasks->log_lines().join('\n').toStdString();
    save_screen_shot("05-browser-issued.png");
    save_window_shot(app, "06-tasks-log.png");

    const auto task = store.get_task(task_id);
    ASSERT_TRUE(task.has_value());
    ASSERT_TRUE(task->status == "success" || task->status == "pending_sync")
        << task->status << "\n"
        << tasks->log_lines().join('\n').toStdString();
    const fs::path pdf = platform::path_from_utf8(task->local_pdf_path);
    EXPECT_EQ(pdf.parent_path(), mail::invoice_pdf_dir_for_today(data_dir));
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const std::string pdf_sha256 = platform::sha256_file(pdf);

    // The mail with that PDF reached the local server.
    std::vector<nlohmann::json> mails;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            mails = received_mail(mail_dir);
            return !mails.empty();
        },
        60000))
        << tasks->log_lines().join('\n').toStdString();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"buyer@yunfan.example"}));
    const auto& attachments = mails[0]["python_reading"]["attachments"];
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]["type"], "application/pdf");
    EXPECT_EQ(attachments[0]["sha256"], pdf_sha256);

    // The history lists the invoice.
    auto* history = dynamic_cast<HistoryOrdersTab*>(app.main_shell()->history());
    ASSERT_NE(history, nullptr);
    app.main_shell()->show_section("history");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            history->refresh_history();
            const auto* model = history->history_view()->model();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                for (int column = 0; column < model->columnCount(); ++column)
                    if (model->index(row, column).data().toString() == QString::fromStdString(buyer))
                        return true;
            }
            return false;
        },
        30000));
    save_window_shot(app, "07-history.png");
    app.close();
    testing::settle(200);
}

}  // namespace
}  // namespace vantora::ui
