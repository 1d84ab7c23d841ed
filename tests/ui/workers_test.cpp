// The window with the sync's real workers against the cloud stand-in: what the workers
// report reaches the sidebar, the support contact and the new-request notice.
#include "tests/ui/ui_test_support.h"
#include "ui/common/style.h"
#include "ui/common/toast.h"
#include "ui/shell/main_window.h"
#include "ui/shell/support_contact_view.h"
#include "ui/shell/sync_workers.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <httplib.h>

#include <fstream>

namespace vantora::ui {
namespace {

using testing::settle;

// Toasts are windows of their own, not children of the main window, so they are found among the
// application's top-level widgets. Closed ones may still exist there and are skipped.
std::vector<RequestToast*> visible_toasts() {
    std::vector<RequestToast*> out;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* toast = dynamic_cast<RequestToast*>(widget); toast && toast->isVisible())
            out.push_back(toast);
    }
    return out;
}

TEST(WindowWithWorkers, ReportsOfTheWorkersReachTheWindow) {
    testing::DevCloud cloud;
    ASSERT_TRUE(cloud.running());
    auto store = testing::fresh_store("workers");
    store.set_setting("base_url", cloud.base_url());
    testing::MessageRecorder boxes;
    UiServices services = testing::test_services(boxes);
    services.workers = sync_worker_hooks();

    MerchantClientApp app(store, services, default_section_factory(), true);
    app.show();
    // Before any login the support contact is synchronised, QR image included.
    const auto qr = support_contact_qr_cache_path(store.data_dir());
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(qr); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.login_screen() && app.login_screen()->support_label()->text().contains("vantora_kefu");
        },
        5000));
    EXPECT_TRUE(QImage(QString::fromStdString(qr.string())).hasAlphaChannel());

    app.login_screen()->username_edit()->setText("demo");
    app.login_screen()->password_edit()->setText("demo1234");
    app.login();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.login_running(); }, 20000));
    ASSERT_NE(app.main_shell(), nullptr) << boxes.last_text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return app.main_shell()->announcement_titles() ==
                   QStringList{"开票客户端使用说明", "春节期间客服安排"};
        },
        10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return app.main_shell()->startup_sync_text() == "✓ 启动已自动同步"; }, 10000));

    // Wait for the pass's own notices about the seed requests to come and go.
    settle(1500);
    for (auto* toast : visible_toasts()) toast->close();
    httplib::Client admin(cloud.base_url());
    auto created =
        admin.Post("/__admin/requests",
                   R"({"username": "demo", "qrcode_id": "qr-demo-1", "buyer": {"name": "合肥新买方有限公司"},
                                  "total_amount": "88.00"})",
                   "application/json");
    ASSERT_TRUE(created && created->status == 200);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* toast : visible_toasts()) {
                if (toast->buyer_text() == QStringLiteral("合肥新买方有限公司")) return true;
            }
            return false;
        },
        10000));
    for (auto* toast : visible_toasts()) toast->close();
    app.close();
    settle();
}

int log_lines_with(const TasksSection* tasks, const QString& text) {
    int count = 0;
    for (const QString& line : tasks->log_lines()) count += line.contains(text);
    return count;
}

// The cloud stand-in stops and comes back: the header says so in the error colour, with the time
// of the last answer, and the tasks log says it once each way.
TEST(WindowWithWorkers, HeaderAndLogFollowTheCloudGoingAndComingBack) {
    // The client's device is in the seed, so the stand-in started again still knows it.
    const auto folder = testing::fresh_dir("reachability");
    QFile base(QStringLiteral(VANTORA_SOURCE_DIR "/tools/devcloud/seed.json"));
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    auto seed = nlohmann::ordered_json::parse(base.readAll().toStdString());
    seed["devices"] = {{{"device_id", "dev-reach"}, {"device_token", "tok-reach"}, {"username", "demo"}}};
    const auto seed_path = folder / "seed.json";
    std::ofstream(seed_path) << seed.dump();
    testing::DevCloud cloud(0, QString::fromStdString(seed_path.string()));
    ASSERT_TRUE(cloud.running());
    const int port = cloud.port();
    store::ClientStore store(folder / "client.db");
    store.save_session(cloud.base_url(), "demo", "demo1234", "dev-reach", "tok-reach", "demo", true);
    testing::MessageRecorder boxes;
    UiServices services = testing::test_services(boxes);
    services.workers = sync_worker_hooks();
    MerchantClientApp app(store, services, default_section_factory(), true);
    app.resize(1180, 760);
    app.show();
    MainShell* shell = app.main_shell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->startup_sync_text() == "✓ 启动已自动同步"; }, 10000));
    auto* status = shell->findChild<QLabel*>("server_status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "● 服务器正常");

    cloud.stop();
    // As the operator found it: the cloud gone and "立即同步" pressed.
    for (auto* button : shell->review()->findChildren<QPushButton*>()) {
        if (button->text() == "立即同步") button->click();
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status->text().startsWith("● 服务器连接失败（最后成功 "); }, 10000))
        << status->text().toStdString();
    EXPECT_EQ(status->property(STYLE_PROPERTY).toString(), style::STATUS_DANGER);
    EXPECT_TRUE(status->toolTip().startsWith("网络连接失败: ")) << status->toolTip().toStdString();
    // The long poll keeps failing every few seconds; the log said it once.
    settle(4000);
    EXPECT_EQ(log_lines_with(shell->tasks(), "服务器连接失败"), 1);
    if (const QString shots = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR"); !shots.isEmpty())
        app.grab().save(shots + "/cloud_unreachable.png");

    cloud.start(port);
    ASSERT_TRUE(cloud.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "● 服务器正常"; }, 15000))
        << status->text().toStdString();
    EXPECT_EQ(status->property(STYLE_PROPERTY).toString(), style::STATUS_OK);
    settle(1500);
    EXPECT_EQ(log_lines_with(shell->tasks(), "服务器连接已恢复"), 1);
    EXPECT_EQ(log_lines_with(shell->tasks(), "服务器连接失败"), 1);
    app.close();
    settle();
}

}  // namespace
}  // namespace vantora::ui
