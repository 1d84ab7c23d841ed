#pragma once
// The client's one top-level window. It shows the login screen or the main shell, owns the
// store, the interface message queue and the background work of the current login.
#include "store/client_store.h"
#include "sync/ui_queue.h"
#include "ui/common/background_jobs.h"
#include "ui/common/sections.h"
#include "ui/common/services.h"
#include "ui/shell/login_screen.h"
#include "ui/shell/main_shell.h"
#include "update/update_check.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QFrame;
class QVBoxLayout;

namespace vantora::ui {

inline constexpr int UI_QUEUE_FIRST_READ_MS = 200;
inline constexpr int UI_QUEUE_READ_INTERVAL_MS = 300;
inline constexpr int MAIN_WINDOW_WIDTH = 1180;
inline constexpr int MAIN_WINDOW_HEIGHT = 760;
inline constexpr const char* MAIN_WINDOW_DEFAULT_GEOMETRY = "1180x760";
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 1000;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 680;

class MerchantClientApp : public QWidget {
  public:
    MerchantClientApp(const store::ClientStore& store, UiServices services, SectionFactory sections,
                      bool startup_update_checked, QWidget* parent = nullptr);
    ~MerchantClientApp() override;
    // The default window size, whatever the current content would like.
    QSize sizeHint() const override;

    void show_login();
    void show_main_shell();
    void open_register_dialog();
    void open_password_reset_page();
    // Starts the login as a job; the screen takes no input until it ends.
    void login();
    bool login_running() const { return login_running_; }
    void refresh_support_contact_display();
    void logout();
    void handle_password_changed(const QString& new_password);
    void handle_remote_password_changed(const QString& message);

    // Worker start rules around the update check.
    void start_workers_after_update_check();
    void finish_update_check();
    void set_forced_update_active(bool active) { update_gate_->set_forced_update_active(active); }
    bool workers_pending() const { return update_gate_->workers_pending(); }
    update::WindowUpdateGate& update_gate() { return *update_gate_; }
    QWidget* update_progress_window() const { return update_progress_; }

    // Reads every queued message, oldest first; the timer calls it.
    void process_ui_queue();
    void handle_ui_message(const sync::UiMessage& message);

    cloud::MerchantClientApi build_api() const;
    const store::ClientStore& store() const { return store_; }
    const store::SessionRecord& session() const { return session_; }
    const std::shared_ptr<sync::UiQueue>& ui_queue() const { return ui_queue_; }
    LoginScreen* login_screen() const { return login_; }
    MainShell* main_shell() const { return shell_; }
    const UiServices& services() const { return services_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool icon_requested_ = false;
    void clear_content();
    void end_session(bool clear_saved_password);
    void reload_session();
    void finish_login(const nlohmann::ordered_json& response, const std::string& base_url,
                      const std::string& username, const std::string& password, bool remember);
    void show_box(MessageKind kind, const QString& title, const QString& text);
    void bring_forward();
    void stop_workers();
    update::WindowUpdateServices update_services();

    store::ClientStore store_;
    UiServices services_;
    SectionFactory sections_;
    std::shared_ptr<sync::UiQueue> ui_queue_;
    WorkerHooks workers_;
    store::SessionRecord session_;
    QFrame* content_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
    QPointer<LoginScreen> login_;
    QPointer<MainShell> shell_;
    bool login_built_once_ = false;
    std::unique_ptr<update::WindowUpdateGate> update_gate_;
    // The sections' background work; ended (and waited for) at logout, and with the window
    // before the sections are destroyed.
    std::unique_ptr<BackgroundJobs> jobs_ = std::make_unique<BackgroundJobs>();
    QPointer<QWidget> update_progress_;
    bool reading_queue_ = false;
    bool close_pending_ = false;
    bool login_running_ = false;
    QTimer queue_timer_;
};

// Installs the brand icon as the default of this and every later window; a missing file is skipped.
void apply_app_window_icon(QWidget* window, const std::filesystem::path& resource_root);

// The device name sent at login: the computer's network name (or "Windows") + " 客户端".
std::string login_device_name(const std::string& host_name);

}  // namespace vantora::ui
