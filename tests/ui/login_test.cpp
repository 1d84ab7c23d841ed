// The login screen and the account dialogs against the cloud stand-in.
#include "cloud/api_errors.h"
#include "sync/ui_messages.h"
#include "tests/support/trickling_server.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/account_dialogs.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace vantora::ui {
namespace {

using testing::MessageRecorder;
using testing::settle;

// Opens the client window or an account dialog on a store of its own for each test, while one
// cloud process serves the whole suite. What a test changes in the cloud is therefore still there
// for the next one, and a changed password has to be put back.
class LoginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { cloud_ = new testing::DevCloud; }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }

    // The address must be stored before a window is opened on the store. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(cloud_->running()) << "devcloud did not start";
        store_.set_setting("base_url", cloud_->base_url());
    }

    // Opens the client with recorded message boxes and with workers replaced by two counters, so a
    // login starts no background work and the tests can check when workers would start and stop.
    std::unique_ptr<MerchantClientApp> open() {
        UiServices services = testing::test_services(boxes_);
        services.workers = [this](const WorkerContext&) {
            WorkerHooks hooks;
            hooks.start = [this] { ++worker_starts_; };
            hooks.stop = [this] { ++worker_stops_; };
            return hooks;
        };
        auto app = std::make_unique<MerchantClientApp>(store_, services, default_section_factory(), true);
        app->show();
        settle();
        return app;
    }

    // A login runs as a job: waits for its end.
    static void finish_login(MerchantClientApp& app) {
        // A failed assertion leaves this helper but not the calling test, so callers check the
        // screen or the shell afterwards.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.login_running(); }, 20000));
        settle();
    }
    // An account dialog's call runs as its job, the dialog disabled meanwhile.
    static void finish_call(QDialog& dialog) {
        // Being enabled again is the sign that the call has ended. A dialog that never started a
        // call passes at once, so use this after a submit that reaches the cloud.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isEnabled(); }, 20000));
        settle();
    }

    // Fills the widgets without pressing anything; the test then chooses between the button, the
    // Return key and login().
    static void type_login(MerchantClientApp& app, const QString& user, const QString& password,
                           bool remember) {
        app.login_screen()->username_edit()->setText(user);
        app.login_screen()->password_edit()->setText(password);
        app.login_screen()->remember_box()->setChecked(remember);
    }

    // A client with no device identity, as a computer has before its first login.
    cloud::MerchantClientApi open_api() const {
        cloud::ClientConfig config;
        config.base_url = cloud_->base_url();
        return cloud::MerchantClientApi(config);
    }

    // Shared by the suite and freed in TearDownTestSuite; the members below are built anew for
    // each test.
    static testing::DevCloud* cloud_;
    store::ClientStore store_ = testing::fresh_store("login");
    MessageRecorder boxes_;
    int worker_starts_ = 0;
    int worker_stops_ = 0;
};
testing::DevCloud* LoginTest::cloud_ = nullptr;

TEST_F(LoginTest, TheScreenAsksForNameAndPasswordOnly) {
    auto app = open();
    LoginScreen* screen = app->login_screen();
    ASSERT_NE(screen, nullptr);
    // Exactly two input fields: the server address is not offered for editing.
    EXPECT_EQ(screen->findChildren<QLineEdit*>().size(), 2);
    EXPECT_EQ(screen->password_edit()->echoMode(), QLineEdit::Password);
    // On a fresh store the remember box starts ticked.
    EXPECT_TRUE(screen->remember_box()->isChecked());
    EXPECT_EQ(screen->support_label()->text(),
              QStringLiteral("客服QQ：") + QString::fromStdString(store_.get_support_contact().qq) +
                  QStringLiteral("    微信号：") +
                  QString::fromStdString(store_.get_support_contact().wechat));
    EXPECT_EQ(screen->support_label()->font().pointSize(), 18);
    EXPECT_EQ(screen->base_url(), cloud_->base_url());

    // Qt reports a focus widget for the active window, so the window is activated before the focus
    // is read.
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    EXPECT_EQ(QApplication::focusWidget(), screen->username_edit());
    const QWidget* expected[] = {screen->password_edit(), screen->remember_box(), screen->login_button(),
                                 screen->register_button(), screen->reset_button()};
    // Each Tab goes to whichever widget has the focus, so the loop walks the real chain. One
    // widget out of place fails its own step and shifts those after it.
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST_F(LoginTest, MissingOrWrongCredentialsKeepTheScreen) {
    auto app = open();
    // A name of blanks counts as missing. The box appears at once and no job is started, so there
    // is nothing to wait for.
    type_login(*app, "  ", "x", true);
    app->login_screen()->login_button()->click();
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("缺少信息"));
    EXPECT_EQ(boxes_.last_text(), QStringLiteral("请输入账号和密码。"));

    type_login(*app, "demo", "wrong-password", true);
    // Return in the password field logs in just as the button does.
    QTest::keyClick(app->login_screen()->password_edit(), Qt::Key_Return);
    finish_login(*app);
    // One box from the missing name and one from the refused login.
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[1].kind, MessageKind::error);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("登录失败"));
    EXPECT_EQ(boxes_.last_text(), QStringLiteral("账号或密码错误"));
    ASSERT_NE(app->login_screen(), nullptr);
    // The wrong password stays in the field so that the user can correct it.
    EXPECT_EQ(app->login_screen()->password_edit()->text(), QStringLiteral("wrong-password"));
    EXPECT_FALSE(store_.load_session().logged_in());
    EXPECT_EQ(worker_starts_, 0);
}

TEST_F(LoginTest, ANetworkFailureIsReportedAsALoginFailure) {
    // Replaces the address from SetUp before the window opens. The connection to this local port
    // is expected to be refused, which ends the login quickly.
    store_.set_setting("base_url", "http://127.0.0.1:1");
    auto app = open();
    type_login(*app, "demo", "demo1234", true);
    app->login();
    finish_login(*app);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("登录失败"));
    // Plain Chinese with the server, never libcurl's English.
    EXPECT_EQ(boxes_.last_text(), QStringLiteral("网络连接失败: 无法连接到服务器（127.0.0.1:1）"));
}

// A server that sends a byte every 2 s against a 3 s time-out: the login still ends, at the
// call's overall limit; meanwhile the window keeps drawing, the screen takes no input and the
// cursor is busy.
TEST_F(LoginTest, ATricklingServerEndsTheLoginInTimeWhileTheWindowDraws) {
    vantora::testing::TricklingServer trickling;
    store_.set_setting("base_url", trickling.base_url());
    // Without the limit the login would wait for ever; the test stops it and fails instead.
    std::stop_source give_up;
    // The timer runs on the same event loop as the window. After 20 seconds it sets the stop token
    // that the call below carries, so a hanging call ends and the time check fails.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] { give_up.request_stop(); });
    watchdog.start(20000);
    UiServices services = testing::test_services(boxes_);
    // Alters the client's own configuration on its way to the API: a short time-out and the stop
    // token, with the address left as it was.
    services.make_api = [&give_up](cloud::ClientConfig config) {
        config.timeout = 3;
        config.stop = give_up.get_token();
        return cloud::MerchantClientApi(std::move(config));
    };
    // Built by hand instead of with open(), because the services need the changed API factory.
    // Declared after the stop source, it is destroyed before it.
    MerchantClientApp app(store_, services, default_section_factory(), true);
    app.show();
    settle();
    type_login(app, "demo", "demo1234", true);
    // The ticker advances while the event loop turns. Six seconds at 100 ms give about 60 ticks;
    // asking for more than 30 leaves room for a slow machine, yet a blocked window would fail.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    const auto started = std::chrono::steady_clock::now();
    app.login();
    // The call must already be running when login() returns, with the screen locked and the busy
    // cursor set.
    EXPECT_TRUE(app.login_running());
    EXPECT_FALSE(app.login_screen()->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A second press while it runs starts nothing.
    app.login();
    finish_login(app);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ticker.stop();
    EXPECT_TRUE(app.login_screen()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A single box shows that the second login() neither started another call nor reported
    // anything.
    EXPECT_EQ(boxes_.shown.size(), 1u);

    // A byte every 2 seconds never lets the 3-second time-out pass in silence, so the overall
    // limit of 6 seconds has to end the call. The upper bound of 11 leaves slack but stays well
    // below the watchdog's 20, which proves that the limit and not the watchdog ended it.
    EXPECT_GE(elapsed, std::chrono::seconds(6));
    EXPECT_LT(elapsed, std::chrono::seconds(11));
    EXPECT_GT(ticks, 30);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("登录失败"));
    EXPECT_EQ(
        boxes_.last_text(),
        QStringLiteral("网络连接失败: 连接超时（127.0.0.1:%1），6 秒内没有收完数据").arg(trickling.port()));
    EXPECT_FALSE(store_.load_session().logged_in());
}

TEST_F(LoginTest, LoginStoresTheSessionAndLogoutKeepsNameAndAddress) {
    struct Case {
        bool remember;
    };
    // Both passes use the same store, so the second starts from what the first logout left behind.
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.remember ? "remembered" : "not remembered");
        auto app = open();
        // The blanks around the name are cut off: the session and the shell show plain demo.
        type_login(*app, " demo ", "demo1234", c.remember);
        QTest::keyClick(app->login_screen()->password_edit(), Qt::Key_Return);
        finish_login(*app);
        ASSERT_NE(app->main_shell(), nullptr) << boxes_.last_text().toStdString();
        EXPECT_TRUE(boxes_.shown.empty());
        const auto session = store_.load_session();
        EXPECT_TRUE(session.logged_in());
        EXPECT_EQ(session.username, "demo");
        EXPECT_EQ(session.base_url, cloud_->base_url());
        EXPECT_EQ(session.password, c.remember ? "demo1234" : "");
        const std::string stored = store_.get_setting("password");
        // The setting is filled exactly when the password is remembered.
        EXPECT_EQ(stored.empty(), !c.remember);
        // The stored text does not contain the password itself, although load_session() above
        // gives it back readable.
        EXPECT_EQ(stored.find("demo1234"), std::string::npos);
        EXPECT_EQ(store_.get_setting("remember_password"), c.remember ? "1" : "0");
        EXPECT_EQ(app->main_shell()->account_text(), QStringLiteral("当前账号：demo"));

        // The counter grows over both passes, so it is compared with its value just before the
        // logout, which must not start workers.
        const int starts = worker_starts_;
        app->main_shell()->logout_button()->click();
        settle();
        EXPECT_EQ(worker_starts_, starts);
        EXPECT_GE(worker_stops_, 1);
        // The window holds either the login screen or the main shell, so the one appears as the
        // other goes.
        ASSERT_NE(app->login_screen(), nullptr);
        EXPECT_EQ(app->main_shell(), nullptr);
        EXPECT_EQ(app->login_screen()->username_edit()->text(), QStringLiteral("demo"));
        EXPECT_EQ(app->login_screen()->password_edit()->text(),
                  c.remember ? QStringLiteral("demo1234") : QString());
        EXPECT_EQ(app->login_screen()->remember_box()->isChecked(), c.remember);
        EXPECT_FALSE(store_.load_session().logged_in());
        // Logging out ends the session but keeps the server address for the next login.
        EXPECT_EQ(store_.get_setting("base_url"), cloud_->base_url());
    }
}

TEST_F(LoginTest, ReturnAfterLogoutLogsInFromWhereverTheFocusIs) {
    // After a logout the filled screen puts the focus on 登录; Return there, in a field or on the
    // remember box logs in. On the other two buttons Return presses them instead.
    struct Case {
        const char* name;
        // A function and not a widget pointer, because each pass opens a new window and a logout
        // builds a new screen.
        QWidget* (*focus)(LoginScreen&);
    };
    const Case cases[] = {
        {"login button", [](LoginScreen& s) -> QWidget* { return s.login_button(); }},
        {"user name", [](LoginScreen& s) -> QWidget* { return s.username_edit(); }},
        {"password", [](LoginScreen& s) -> QWidget* { return s.password_edit(); }},
        {"remember box", [](LoginScreen& s) -> QWidget* { return s.remember_box(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = open();
        // Remembering the password is what leaves the screen filled after the logout.
        type_login(*app, "demo", "demo1234", true);
        app->login();
        finish_login(*app);
        ASSERT_NE(app->main_shell(), nullptr) << boxes_.last_text().toStdString();
        app->main_shell()->logout_button()->click();
        settle();
        ASSERT_NE(app->login_screen(), nullptr);
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
        // Checked in the first pass alone, before setFocus() below moves the focus away from where
        // the logout put it.
        if (std::string(c.name) == "login button") {
            EXPECT_EQ(QApplication::focusWidget(), app->login_screen()->login_button());
        }
        QWidget* target = c.focus(*app->login_screen());
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, Qt::Key_Return);
        finish_login(*app);
        EXPECT_NE(app->main_shell(), nullptr);
        EXPECT_TRUE(store_.load_session().logged_in());
        // Ends the session again so that the next pass opens on a logged-out store. The check
        // keeps a failed login from turning into a null access.
        if (app->main_shell()) app->main_shell()->logout_button()->click();
        settle();
    }
}

TEST_F(LoginTest, APasswordChangedElsewhereLogsOutAndForgetsThePassword) {
    auto app = open();
    type_login(*app, "demo", "demo1234", true);
    app->login();
    finish_login(*app);
    ASSERT_NE(app->main_shell(), nullptr) << boxes_.last_text().toStdString();

    // Another computer changes the password; this device's next call is refused.
    const auto other = open_api().login("demo", "demo1234", "其他电脑 客户端", "other-uid", "0.2.76");
    // The other computer's client uses the device id and token from its own login, so the change
    // is made in that device's name and not in this window's.
    cloud::ClientConfig other_config;
    other_config.base_url = cloud_->base_url();
    other_config.device_id = other["device_id"];
    other_config.device_token = other["device_token"];
    cloud::MerchantClientApi(other_config)
        .change_password({{"old_password", "demo1234"},
                          {"new_password", "demo5678"},
                          {"new_password_confirm", "demo5678"}});
    std::string refusal;
    bool password_changed = false;
    // The window's own client must be refused now. If the call went through, the flag would stay
    // false and the assertion below would fail.
    try {
        app->build_api().task_events();
    } catch (const cloud::MerchantClientApiError& error) {
        refusal = error.what();
        password_changed = cloud::is_password_changed_error(error);
    }
    ASSERT_TRUE(password_changed) << refusal;

    // The workers are counters here, so the test posts the message itself and empties the queue by
    // hand.
    app->ui_queue()->post(sync::PasswordChanged{refusal});
    app->process_ui_queue();
    settle();
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("需要重新登录"));
    EXPECT_EQ(boxes_.last_text(), QString::fromStdString(refusal));
    ASSERT_NE(app->login_screen(), nullptr);
    // The password is forgotten, while the name and the ticked remember box stay for the next
    // login.
    EXPECT_EQ(app->login_screen()->password_edit()->text(), QString());
    EXPECT_TRUE(app->login_screen()->remember_box()->isChecked());
    // The fallback comes back when the key is missing, so this proves that the setting was removed
    // and not just emptied.
    EXPECT_EQ(store_.get_setting("password", "absent"), "absent");
    EXPECT_EQ(store_.get_setting("username"), "demo");
    EXPECT_GE(worker_stops_, 1);

    // Put the seed password back for the other tests.
    type_login(*app, "demo", "demo5678", true);
    app->login();
    finish_login(*app);
    ASSERT_NE(app->main_shell(), nullptr);
    // The cloud is shared by the suite and the other tests log in with the old password.
    app->build_api().change_password(
        {{"old_password", "demo5678"}, {"new_password", "demo1234"}, {"new_password_confirm", "demo1234"}});
    // The settings page's own change ends the session without a message.
    const size_t boxes = boxes_.shown.size();
    // The password field stays empty even though the new password is passed in, and the box count
    // shows that no message appeared.
    app->handle_password_changed(QStringLiteral("demo1234"));
    settle();
    EXPECT_EQ(boxes_.shown.size(), boxes);
    ASSERT_NE(app->login_screen(), nullptr);
    EXPECT_EQ(app->login_screen()->password_edit()->text(), QString());
    EXPECT_EQ(app->login_screen()->username_edit()->text(), QStringLiteral("demo"));
}

TEST_F(LoginTest, RegistrationDialog) {
    // The services pointer starts as null and is set two lines below, before the dialog gets the
    // context.
    AccountCallContext context{nullptr, cloud_->base_url()};
    UiServices services = testing::test_services(boxes_);
    context.services = &services;
    RegisterDialog dialog(store_, context, nullptr);
    dialog.field("username")->setText(QStringLiteral("newshop"));
    dialog.field("password")->setText(QStringLiteral("newshop123"));
    dialog.field("password_confirm")->setText(QStringLiteral("newshop123"));
    // Phone and email are both empty, so the dialog refuses by itself and makes no call.
    dialog.submit();
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("缺少信息"));
    EXPECT_TRUE(boxes_.last_text().contains(QStringLiteral("手机号和邮箱至少填写一个")));

    dialog.field("phone")->setText(QStringLiteral(" 139-0000-0000 "));
    // Differing passwords are not caught by the dialog: it is disabled after the submit, which
    // means the call went out, and the refusal comes from the cloud. Its wording is the server's,
    // so the test asks just for some text.
    dialog.field("password_confirm")->setText(QStringLiteral("other"));
    dialog.submit();
    EXPECT_FALSE(dialog.isEnabled());
    finish_call(dialog);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("申请失败"));
    EXPECT_FALSE(boxes_.last_text().isEmpty());

    dialog.field("password_confirm")->setText(QStringLiteral("newshop123"));
    // Return walks through the fields and submits from the last one.
    const size_t shown = boxes_.shown.size();
    // Return in the phone field merely moves on, so no box is added. Email is the last field, and
    // Return there submits.
    QTest::keyClick(dialog.field("phone"), Qt::Key_Return);
    EXPECT_EQ(boxes_.shown.size(), shown);
    QTest::keyClick(dialog.field("email"), Qt::Key_Return);
    finish_call(dialog);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("申请已提交"));
    EXPECT_EQ(boxes_.last_text(), QStringLiteral("账号已提交，等待管理员审核后即可登录。"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_GE(dialog.width(), 420);
}

TEST_F(LoginTest, PasswordResetDialog) {
    UiServices services = testing::test_services(boxes_);
    AccountCallContext context{&services, cloud_->base_url()};
    // A login name that is an email address is carried over without its blanks; a plain name, as
    // in the second dialog, leaves the field empty.
    PasswordResetDialog dialog(store_, context, QStringLiteral(" Demo@Vantora-Invoice.com "), nullptr);
    EXPECT_EQ(dialog.field("email")->text(), QStringLiteral("Demo@Vantora-Invoice.com"));
    PasswordResetDialog plain(store_, context, QStringLiteral("demo"), nullptr);
    EXPECT_EQ(plain.field("email")->text(), QString());

    struct Case {
        QString email;
        const char* title;
    };
    // Both inputs are refused before a call is made, each under its own title, so the box is there
    // at once.
    for (const Case& c : {Case{"bad@", "邮箱不正确"}, Case{"  ", "缺少邮箱"}}) {
        plain.field("email")->setText(c.email);
        plain.send_code();
        EXPECT_EQ(boxes_.last_title(), QString::fromUtf8(c.title));
    }

    dialog.send_code();
    EXPECT_FALSE(dialog.isEnabled());
    finish_call(dialog);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("验证码已发送"));
    // A sent code locks the button for 60 seconds and the label shows the time left.
    EXPECT_EQ(dialog.send_code_button()->text(), QStringLiteral("60秒后可重新发送"));
    EXPECT_FALSE(dialog.send_code_button()->isEnabled());
    // Restarts the countdown at 1 second to spare the test the full minute; 1300 ms leaves 300 ms
    // of margin for the timer.
    dialog.start_resend_countdown(1);
    QTest::qWait(1300);
    EXPECT_EQ(dialog.send_code_button()->text(), QStringLiteral("发送验证码"));
    EXPECT_TRUE(dialog.send_code_button()->isEnabled());

    dialog.field("code")->setText(QStringLiteral(" 123456 "));
    // Seven characters, one below the minimum, are refused by the dialog itself before the code is
    // tried.
    dialog.field("new_password")->setText(QStringLiteral("1234567"));
    dialog.field("new_password_confirm")->setText(QStringLiteral("1234567"));
    dialog.confirm();
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("信息不完整"));
    EXPECT_EQ(boxes_.last_text(), QStringLiteral("密码长度不能少于 8 位。"));

    // A wrong code passes the dialog's own checks and is refused by the cloud. The dialog stays
    // open, so the right code can follow.
    dialog.field("code")->setText(QStringLiteral("000000"));
    dialog.field("new_password")->setText(QStringLiteral("demo1234"));
    dialog.field("new_password_confirm")->setText(QStringLiteral("demo1234"));
    dialog.confirm();
    finish_call(dialog);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("重置失败"));

    // The code is accepted with blanks around it. The new password is the one the other tests log
    // in with, so the reset leaves the shared cloud fit for them.
    dialog.field("code")->setText(QStringLiteral(" 123456 "));
    dialog.confirm();
    finish_call(dialog);
    EXPECT_EQ(boxes_.last_title(), QStringLiteral("已重置"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace vantora::ui
