/*
 * Owns the top-level window and swaps its content between the login screen and the main shell as a
 * session begins and ends. login() sends the cloud call to a background job, finish_login() stores
 * the answer, and the shell then replaces the login screen while the update gate governs the start
 * of the workers. Leaving an account goes through end_session(), which halts workers and jobs
 * before the stored session is cleared. News from background work reaches the widgets through
 * ui_queue_, which a timer drains, or through calls queued into the Qt event loop.
 */
#include "ui/shell/main_window.h"

#include "platform/json_fields.h"
#include "platform/text.h"
#include "startup/app_info.h"
#include "startup/base_url_migration.h"
#include "startup/data_dir.h"
#include "sync/ui_messages.h"
#include "ui/common/busy_job.h"
#include "ui/common/qt_text.h"
#include "ui/common/store_views.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/shell/account_dialogs.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/support_contact_view.h"
#include "ui/shell/update_progress_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantora::ui {

// Blanks around the host name are dropped: " PC-7 " gives "PC-7 客户端", and an empty or blank host
// name gives "Windows 客户端".
std::string login_device_name(const std::string& host_name) {
    const std::string name = platform::trim_blanks(host_name);
    return (name.empty() ? std::string("Windows") : name) + " 客户端";
}

void apply_app_window_icon(QWidget* window, const std::filesystem::path& resource_root) {
    const auto path = brand_icon_path(resource_root);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return;
    // Each image of the file read directly: an icon built from the path first loads every
    // icon-engine plugin, which made up a large part of the start-up.
    QImageReader reader(QString::fromStdU16String(path.u16string()));
    QIcon icon;
    // At least one read is tried even when the reader reports no image count. The first image
    // needs no jump. If a later jump fails the loop stops, and the sizes read so far still make
    // the icon.
    for (int i = 0, count = std::max(reader.imageCount(), 1); i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    if (icon.isNull()) return;
    QApplication::setWindowIcon(icon);
    if (window) window->setWindowIcon(icon);
}

MerchantClientApp::MerchantClientApp(const store::ClientStore& store, UiServices services,
                                     SectionFactory sections, bool startup_update_checked, QWidget* parent)
    : QWidget(parent),
      store_(store),
      services_(std::move(services)),
      sections_(std::move(sections)),
      ui_queue_(std::make_shared<sync::UiQueue>()) {
    // The window and its sections read their settings from one read of the table.
    const store::StartupReads startup_reads(store_);
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QString::fromUtf8(APP_NAME));
    bind_window_geometry_persistence(this, store_, "main", MAIN_WINDOW_DEFAULT_GEOMETRY,
                                     MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);
    setAutoFillBackground(true);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) install_styles(*app);

    session_ = store_.load_session();
    startup::migrate_legacy_base_url(store_, session_);

    // Workers get a way to make a client, not a finished one: each call loads the session from a
    // copy of the store, so a request after a new login carries the new device identity. The
    // lambda captures no window pointer and does not depend on the window's life.
    WorkerContext context{
        store_, ui_queue_,
        [this_store = store_, make = services_.make_api, version = services_.client_version] {
            return workflows::session_client(this_store.load_session(), version, make);
        },
        services_.client_version};
    if (services_.workers) workers_ = services_.workers(context);
    // Must exist before the login branch below, which asks it to start the workers. It is built
    // after workers_ is filled, since its start_workers service reads that member.
    update_gate_ = std::make_unique<update::WindowUpdateGate>(update_services(), startup_update_checked);

    content_ = new QFrame(this);
    content_->setObjectName(QStringLiteral("content"));
    set_named_style(content_, style::ROOT);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    content_layout_ = new QVBoxLayout(content_);
    content_layout_->setContentsMargins(0, 0, 0, 0);

    if (workers_.start_support_contact_sync) workers_.start_support_contact_sync();

    if (session_.logged_in()) {
        show_main_shell();
        if (workers_.start_pdf_cleanup) {
            // The cleanup may report from another thread, so the line is queued to the interface
            // thread. The call is addressed to qApp, which outlives the window, and self is tested
            // only there; after a logout main_shell() is null and the line is dropped.
            workers_.start_pdf_cleanup([self = QPointer<MerchantClientApp>(this)](std::string line) {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, text = QString::fromStdString(line)] {
                        if (self && self->main_shell()) self->main_shell()->tasks()->append_log(text);
                    },
                    Qt::QueuedConnection);
            });
        }
        start_workers_after_update_check();
    } else {
        show_login();
    }

    // Single shot: process_ui_queue() starts the timer again when it has finished, so a slow
    // message delays the next read instead of letting reads pile up.
    queue_timer_.setSingleShot(true);
    connect(&queue_timer_, &QTimer::timeout, this, [this] { process_ui_queue(); });
    queue_timer_.start(UI_QUEUE_FIRST_READ_MS);
    update_gate_->window_created();
}

QSize MerchantClientApp::sizeHint() const { return {MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT}; }

// The gate's services hold lambdas that capture this window. Resetting it here, after the workers
// are stopped, ends it while the other members are still alive, whatever order they are declared
// in.
MerchantClientApp::~MerchantClientApp() {
    stop_workers();
    update_gate_.reset();
}

// Uses the session held in memory, unlike the workers' client, which loads it from the store.
// After a save or a clear, reload_session() has to run before this gives a matching client.
cloud::MerchantClientApi MerchantClientApp::build_api() const {
    return workflows::session_client(session_, services_.client_version, services_.make_api);
}

void MerchantClientApp::show_box(MessageKind kind, const QString& title, const QString& text) {
    if (services_.message_box) services_.message_box(this, kind, title, text);
}

void MerchantClientApp::clear_content() {
    // Deferred: the request to switch may come from a button inside what is removed.
    while (QLayoutItem* item = content_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Cleared at once, although the widgets live until the event loop deletes them, so that code
    // running in between finds no screen to write to.
    login_ = nullptr;
    shell_ = nullptr;
}

void MerchantClientApp::reload_session() { session_ = store_.load_session(); }

// ---------------------------------------------------------------- login screen

void MerchantClientApp::show_login() {
    clear_content();
    const std::string base_url = workflows::cloud_base_url(session_.base_url);
    const records::SupportContact contact = current_support_contact(store_);
    // Only a stored "0" unticks the remember box; an empty value or anything else leaves it
    // ticked.
    auto* screen =
        new LoginScreen(qs(session_.username), qs(session_.password), session_.remember_password != "0",
                        base_url, qs(records::support_contact_line(contact)), content_);
    content_layout_->addWidget(screen);
    login_ = screen;
    login_built_once_ = true;
    connect(screen->login_button(), &QPushButton::clicked, this, [this] { login(); });
    screen->set_submit([this] { login(); });
    connect(screen->register_button(), &QPushButton::clicked, this, [this] { open_register_dialog(); });
    connect(screen->reset_button(), &QPushButton::clicked, this, [this] { open_password_reset_page(); });
    screen->show();
    screen->focus_first_empty_field();
}

void MerchantClientApp::refresh_support_contact_display() {
    if (!login_built_once_ || !login_) return;
    login_->set_support_line(qs(records::support_contact_line(current_support_contact(store_))));
}

void MerchantClientApp::open_register_dialog() {
    // The address on the login screen comes first, as it may differ from the one saved with the
    // session. The session's address serves when no login screen is up.
    AccountCallContext context{&services_, login_ ? login_->base_url() : session_.base_url};
    RegisterDialog dialog(store_, context, this);
    dialog.exec();
}

void MerchantClientApp::open_password_reset_page() {
    AccountCallContext context{&services_, login_ ? login_->base_url() : session_.base_url};
    const QString name = login_ ? login_->username_edit()->text() : QString();
    PasswordResetDialog dialog(store_, context, name, this);
    dialog.exec();
}

void MerchantClientApp::login() {
    // Both the button and the screen's submit hook end here. A disabled screen means an attempt is
    // already running, so a second press starts no second login.
    if (!login_ || !login_->isEnabled()) return;
    QPointer<LoginScreen> screen = login_;
    const workflows::AccountAccess access = account_access({&services_, screen->base_url()});
    // The name is trimmed but the password is taken as typed: a password made of spaces passes the
    // check below and is sent unchanged.
    const std::string username = platform::trim_blanks(screen->username_edit()->text().toStdString());
    const std::string password = screen->password_edit()->text().toStdString();
    const bool remember = screen->remember_box()->isChecked();
    if (username.empty() || password.empty()) {
        show_box(MessageKind::warning, QStringLiteral("缺少信息"), QStringLiteral("请输入账号和密码。"));
        return;
    }
    std::string device_uid;
    try {
        device_uid = store_.get_or_create_device_uid();
    } catch (const std::exception& error) {
        show_box(MessageKind::error, QStringLiteral("登录失败"), QString::fromUtf8(error.what()));
        return;
    }
    const std::string device_name = login_device_name(services_.host_name ? services_.host_name() : "");
    // The screen takes no input while the cloud answers.
    login_running_ = true;
    // The job works on copies of the input and touches no widget. The address is copied for the
    // second callback too, so the session is saved with the address that answered, even if the
    // field differs by then.
    run_busy_job<nlohmann::ordered_json>(
        jobs_.get(), screen,
        [access, username, password, device_name, device_uid](const std::stop_token&) {
            return access.login(username, password, device_name, device_uid);
        },
        [this, base_url = access.base_url(), username, password,
         remember](const BusyOutcome<nlohmann::ordered_json>& outcome) {
            login_running_ = false;
            // close() runs closeEvent() again, which lets the window go only because
            // login_running_ was lowered above. The answer is dropped: no session is saved and no
            // error box appears for a window the user has already closed.
            if (close_pending_) {
                close();
                return;
            }
            if (!outcome.value) {
                show_box(MessageKind::error, QStringLiteral("登录失败"), QString::fromUtf8(outcome.error));
                return;
            }
            finish_login(*outcome.value, base_url, username, password, remember);
        });
}

// Nothing is shown or started until the session is stored and read back. Each failure returns with
// the login screen still in place, so the user can try again. A device id or token made only of
// blanks counts as missing.
void MerchantClientApp::finish_login(const nlohmann::ordered_json& response, const std::string& base_url,
                                     const std::string& username, const std::string& password,
                                     bool remember) {
    const std::string device_id = platform::text_of(response, "device_id");
    const std::string device_token = platform::text_of(response, "device_token");
    if (platform::trim_blanks(device_id).empty() || platform::trim_blanks(device_token).empty()) {
        // Without a device identity there is no session to keep.
        show_box(MessageKind::error, QStringLiteral("登录失败"),
                 QStringLiteral("服务器返回的登录信息不完整，请稍后重试。"));
        return;
    }
    const std::string account_name = platform::text_of(platform::object_of(response, "account"), "username");
    try {
        store_.save_session(base_url, username, password, device_id, device_token, account_name, remember);
        reload_session();
    } catch (const std::exception& error) {
        show_box(MessageKind::error, QStringLiteral("登录失败"), QString::fromUtf8(error.what()));
        return;
    }
    show_main_shell();
    start_workers_after_update_check();
}

// ---------------------------------------------------------------- shell and session

void MerchantClientApp::show_main_shell() {
    clear_content();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) install_styles(*app);
    ShellCallbacks callbacks;
    callbacks.logout = [this] { logout(); };
    callbacks.password_changed = [this](const QString& password) { handle_password_changed(password); };
    // workers_ is looked up when the callback runs, and a worker set without this function makes
    // it do nothing. The two triggers below work the same way.
    callbacks.sync_and_refresh_async = [this] {
        if (workers_.sync_and_refresh_async) workers_.sync_and_refresh_async();
    };
    callbacks.trigger_task_result_sync = [this] {
        if (workers_.trigger_task_result_sync) workers_.trigger_task_result_sync();
    };
    callbacks.trigger_official_pdf_upload_sync = [this] {
        if (workers_.trigger_official_pdf_upload_sync) workers_.trigger_official_pdf_upload_sync();
    };
    callbacks.bring_main_window_forward = [this] { bring_forward(); };
    callbacks.build_api = [this] { return build_api(); };
    // Later, so that the section that noticed is not destroyed inside its own call.
    callbacks.remote_password_changed = [this](const QString& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { handle_remote_password_changed(message); }, Qt::QueuedConnection);
    };
    callbacks.jobs = jobs_.get();
    // The shell refers to services_ and jobs_ without owning them, and the callbacks capture this
    // window. Making it a child of content_ keeps its life inside the window's.
    auto* shell = new MainShell(store_, session_, services_, sections_, std::move(callbacks), content_);
    content_layout_->addWidget(shell);
    shell_ = shell;
    shell->show();
}

void MerchantClientApp::stop_workers() {
    // Workers still waiting for the update check are dropped first; otherwise the gate could start
    // them after this stop. Also called from the destructor, where either part may be absent.
    if (update_gate_) update_gate_->drop_pending_workers();
    if (workers_.stop) workers_.stop();
}

// A plain logout passes false; both password-change paths pass true, because the saved password no
// longer fits the account. If the store fails, the device identity is emptied in memory, so
// build_api() does not go on using it.
void MerchantClientApp::end_session(bool clear_saved_password) {
    stop_workers();
    // Before the session goes: no job of this login may call the cloud or write the store after.
    jobs_->end_login();
    try {
        store_.clear_session(clear_saved_password);
        reload_session();
    } catch (const std::exception& error) {
        // The window still leaves the account; the next start shows whatever the store kept.
        session_.device_id.clear();
        session_.device_token.clear();
        session_.account_name.clear();
        show_box(MessageKind::error, QStringLiteral("退出登录"), QString::fromUtf8(error.what()));
    }
}

void MerchantClientApp::logout() {
    end_session(false);
    show_login();
}

void MerchantClientApp::handle_password_changed(const QString&) {
    end_session(true);
    show_login();
}

void MerchantClientApp::handle_remote_password_changed(const QString& message) {
    end_session(true);
    // Takes the shell away before the box opens, so the user does not see the ended session behind
    // it. show_login() clears again, which does nothing on an empty layout.
    clear_content();
    const QString text =
        message.trimmed().isEmpty() ? QStringLiteral("账号密码已修改，请重新登录。") : message;
    show_box(MessageKind::warning, QStringLiteral("需要重新登录"), text);
    show_login();
}

void MerchantClientApp::start_workers_after_update_check() {
    update_gate_->start_workers_after_update_check();
}

void MerchantClientApp::finish_update_check() { update_gate_->finish_startup_update_check(); }

void MerchantClientApp::bring_forward() {
    // showNormal() only for a minimized window: on a maximized one it would shrink it back to its
    // normal size.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// The icon file is read once the window is on screen: decoding it is not worth a later first paint.
void MerchantClientApp::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Repaints come often, so the flag lets the icon be loaded once. The zero timer runs it after
    // this paint event has returned.
    if (icon_requested_) return;
    icon_requested_ = true;
    QTimer::singleShot(0, this, [this] { apply_app_window_icon(this, services_.resource_root); });
}

void MerchantClientApp::closeEvent(QCloseEvent* event) {
    // The close is refused but remembered; the login callback calls close() when the answer comes,
    // whether it succeeded or failed.
    if (login_running_ && login_) {
        // Closed once the login in progress returns.
        close_pending_ = true;
        event->ignore();
        return;
    }
    // Workers and jobs are halted before shutdown, and the queue timer stops so that no message is
    // handled for a closed window.
    stop_workers();
    jobs_->end_login();
    if (workers_.shutdown) workers_.shutdown();
    queue_timer_.stop();
    // Request toasts are top-level windows of their own and would stay on screen after the main
    // window closes. They are recognised by object name.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != this && widget->objectName() == QStringLiteral("request_toast")) widget->close();
    }
    event->accept();
}

// ---------------------------------------------------------------- interface messages

void MerchantClientApp::process_ui_queue() {
    // A modal box opened by one message must not let the timer read the next ones under it.
    if (!reading_queue_) {
        reading_queue_ = true;
        while (auto message = ui_queue_->try_pop()) {
            try {
                handle_ui_message(*message);
            } catch (const std::exception&) {
                // One bad message never stops the reader.
            }
        }
        reading_queue_ = false;
    }
    queue_timer_.start(UI_QUEUE_READ_INTERVAL_MS);
}

// ---------------------------------------------------------------- update check

update::WindowUpdateServices MerchantClientApp::update_services() {
    // Runs in the constructor before content_ exists, so it only collects values and lambdas;
    // those that need the window look at its members when they are called. The environment starts
    // empty and is filled in below.
    update::WindowUpdateServices s{store_, {}, store_.data_dir()};
    const startup::StartupEnvironment environment = startup::StartupEnvironment::current();
    s.env.version = services_.client_version;
    s.env.packaged_build = environment.packaged_build;
    s.env.install_dir = environment.install_dir;
    s.env.local_test_release = startup::is_local_test_release_install(environment);

    // The update information is public: no device identity, no version header, five seconds.
    s.fetch_update_info = [store = store_, make = services_.make_api](std::stop_token stop) {
        return workflows::update_info_client(store.load_session().base_url,
                                             update::UPDATE_INFO_TIMEOUT_SECONDS, std::move(stop), make)
            .latest_version();
    };
    // Both outcomes post a message, so the reader learns that the check has ended even when there
    // is nothing to decide.
    s.post_check_result = [queue = ui_queue_](std::optional<update::UpdateDecision> decision) {
        if (decision)
            queue->post(sync::UpdateDecisionChecked{nlohmann::ordered_json(*decision)});
        else
            queue->post(sync::UpdateCheckFinished{});
    };
    // The window may be gone by the time the queued call runs. self is therefore tested inside it,
    // on the interface thread, and not when the call is posted.
    s.run_on_ui = [self = QPointer<MerchantClientApp>(this)](std::function<void()> call) {
        QMetaObject::invokeMethod(
            qApp,
            [self, call = std::move(call)] {
                if (self) call();
            },
            Qt::QueuedConnection);
    };

    auto box = [this](MessageKind kind) {
        return [this, kind](const std::string& title, const std::string& text) {
            show_box(kind, QString::fromStdString(title), QString::fromStdString(text));
        };
    };
    // Without a message box service the answer is false, so a question that cannot be shown counts
    // as declined.
    s.ask = [this](const std::string& title, const std::string& text) {
        return services_.message_box &&
               services_.message_box(this, MessageKind::question, QString::fromStdString(title),
                                     QString::fromStdString(text));
    };
    s.warn = box(MessageKind::warning);
    s.show_error = box(MessageKind::error);
    s.open_url = [this](const std::string& url) {
        if (services_.open_url) services_.open_url(QUrl(QString::fromStdString(url)));
    };
    // With this window as the timer's context, a call still waiting when the window is destroyed
    // is never made.
    s.schedule = [this](int ms, std::function<void()> call) {
        QTimer::singleShot(ms, this, std::move(call));
    };
    s.close_window = [this] { close(); };
    // The session is checked at the moment of starting, because the update check may finish after
    // a logout or while the login screen is still up.
    s.start_workers = [this] {
        if (session_.logged_in() && workers_.start) workers_.start();
    };
    // A window already open is reused and only its text changes; the title is used on creation
    // alone. The text and byte updates below do nothing when no progress window is there.
    s.show_progress = [this](const std::string& title, const std::string& text) {
        if (!update_progress_)
            update_progress_ = new UpdateProgressWindow(this, QString::fromStdString(title), {});
        static_cast<UpdateProgressWindow*>(update_progress_.data())->set_text(QString::fromStdString(text));
    };
    s.set_progress_text = [this](const std::string& text) {
        if (update_progress_)
            static_cast<UpdateProgressWindow*>(update_progress_.data())
                ->set_text(QString::fromStdString(text));
    };
    s.set_progress_bytes = [this](std::int64_t received, std::int64_t total) {
        if (update_progress_)
            static_cast<UpdateProgressWindow*>(update_progress_.data())->set_bytes(received, total);
    };
    s.close_progress = [this] {
        if (update_progress_) static_cast<UpdateProgressWindow*>(update_progress_.data())->finish();
    };
    s.busy_cursor = [this](bool busy) {
        if (busy)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    };
    return s;
}

}  // namespace vantora::ui
