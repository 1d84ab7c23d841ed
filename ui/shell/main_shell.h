#pragma once
// The main shell shown while a device session exists: sidebar (logo, navigation,
// announcements, version, support), status bar, and the body with the five sections.
#include "store/client_store.h"
#include "ui/common/sections.h"
#include "ui/common/services.h"
#include "ui/shell/section_factory.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vantora::ui {

class BackgroundJobs;
class RequestToast;

struct ShellCallbacks {
    std::function<void()> logout;
    std::function<void(const QString&)> password_changed;
    std::function<void()> sync_and_refresh_async;
    std::function<void()> trigger_task_result_sync;
    std::function<void()> trigger_official_pdf_upload_sync;
    std::function<void()> bring_main_window_forward;
    workflows::CloudSession build_api;
    std::function<void(const QString&)> remote_password_changed;
    BackgroundJobs* jobs = nullptr;
};

class MainShell : public QFrame {
  public:
    MainShell(const store::ClientStore& store, const store::SessionRecord& session,
              const UiServices& services, const SectionFactory& sections, ShellCallbacks callbacks,
              QWidget* parent);

    void show_section(const std::string& key);
    std::string current_section() const { return current_; }
    void refresh_subject_filter_controls();
    void on_manual_entry_task_created();
    void mark_sync_activity(bool done = true);
    void refresh_official_email_status_bar();
    void render_sidebar_announcements();
    void show_support_contact_dialog();
    RequestToast* show_toast(const records::InvoiceRequest& request);
    // The cloud no longer knows this device: the status bar says so and offers to log in again.
    void show_session_lost(const QString& message);
    // The workers found no cloud; `last_answer` is invalid when it never answered. Both say
    // whether this shell saw the cloud change, so that its log tells each change once.
    bool show_cloud_unreachable(const QDateTime& last_answer, const QString& reason);
    bool show_cloud_reachable();
    QString server_status_text() const;
    QPushButton* relogin_button() const { return relogin_; }

    // A section is built when it is first shown or asked for; the start builds only the one shown.
    ManualEntrySection* manual_entry();
    ReviewSection* review();
    TasksSection* tasks();
    HistorySection* history();
    SettingsSection* settings();
    // The section if it was built: news for a section not built yet is read when it is.
    ReviewSection* review_if_built() const { return review_; }
    TasksSection* tasks_if_built() const { return tasks_; }
    HistorySection* history_if_built() const { return history_; }
    // The review tab's status line, kept until the tab is built.
    void set_review_status_line(const QString& text);
    QPushButton* nav_button(const std::string& key) const;
    QPushButton* logout_button() const { return logout_; }
    QPushButton* support_button() const { return support_; }
    QString startup_sync_text() const;
    QString last_sync_text() const;
    QString official_email_text() const;
    QString account_text() const;
    QStringList announcement_titles() const;
    bool has_logo_image() const { return has_logo_; }

  private:
    // Ctrl+1 … Ctrl+5 switch tabs, Ctrl+F goes to the history search.
    void add_shortcuts();
    QWidget* build_sidebar();
    QWidget* build_status_bar(const store::SessionRecord& session);
    QVBoxLayout* build_content(const store::SessionRecord& session);
    void wire_section_context();
    template <class S>
    S* built(S*& slot, const std::function<S*(QWidget*, const SectionContext&)>& make);
    Section* section_for(const std::string& key);
    void add_section(Section* section);

    store::ClientStore store_;
    const UiServices& services_;
    ShellCallbacks callbacks_;
    SectionFactory factory_;
    SectionContext context_;
    QString review_status_;
    std::map<std::string, QPushButton*> nav_;
    std::string current_;
    QStackedWidget* stack_ = nullptr;
    QVBoxLayout* announcements_ = nullptr;
    QLabel* server_status_ = nullptr;
    QPushButton* relogin_ = nullptr;
    QLabel* startup_sync_ = nullptr;
    QLabel* last_sync_ = nullptr;
    QLabel* official_email_ = nullptr;
    QLabel* account_ = nullptr;
    QPushButton* logout_ = nullptr;
    QPushButton* support_ = nullptr;
    bool has_logo_ = false;
    // A lost session outranks reachability: the way out is to log in again.
    bool session_lost_ = false;
    bool cloud_down_ = false;
    ManualEntrySection* manual_ = nullptr;
    ReviewSection* review_ = nullptr;
    TasksSection* tasks_ = nullptr;
    HistorySection* history_ = nullptr;
    SettingsSection* settings_ = nullptr;
};

QString official_email_status_text(const store::ClientStore& store);

}  // namespace vantora::ui
