// The window with the sync's real workers against the cloud stand-in: what the workers
// report reaches the sidebar, the support contact and the new-request notice.
#include "tests/ui/ui_test_support.h"
#include "ui/common/toast.h"
#include "ui/shell/main_window.h"
#include "ui/shell/support_contact_view.h"
#include "ui/shell/sync_workers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <httplib.h>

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
    // The address is stored before the window is built, so the workers talk to the local cloud
    // from their first request.
    store.set_setting("base_url", cloud.base_url());
    testing::MessageRecorder boxes;
    UiServices services = testing::test_services(boxes);
    // The real worker hooks replace those of the test services; from here on, results arrive from
    // the workers and have to be waited for.
    services.workers = sync_worker_hooks();

    MerchantClientApp app(store, services, default_section_factory(), true);
    app.show();
    // Before any login the support contact is synchronised, QR image included.
    const auto qr = support_contact_qr_cache_path(store.data_dir());
    // qWaitFor keeps handling events while it polls, which lets reports reach the window. The
    // times are upper limits, not fixed pauses.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(qr); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.login_screen() && app.login_screen()->support_label()->text().contains("vantora_kefu");
        },
        5000));
    // An image that could not be loaded has no alpha channel either, so this also shows that the
    // cached file is readable.
    EXPECT_TRUE(QImage(QString::fromStdString(qr.string())).hasAlphaChannel());

    app.login_screen()->username_edit()->setText("demo");
    app.login_screen()->password_edit()->setText("demo1234");
    app.login();
    // login() has to finish the change to the main shell before it returns, as there is no wait
    // here. On failure the last message box explains why.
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
    // The request is created behind the client's back, after the first pass, so only the workers
    // can bring it to the window. The notice is recognised by a buyer name chosen for this
    // request.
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
    // The window is closed and its events are handled while the store and the cloud still exist.
    app.close();
    settle();
}

}  // namespace
}  // namespace vantora::ui
