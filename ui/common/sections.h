#pragma once
// The five sections of the main shell. Each is a frame the shell creates, shows and
// notifies; the methods below are what the shell and the interface messages call.
// These base classes show the section's title; the full sections derive from them.
#include "store/client_store.h"
#include "sync/ui_messages.h"
#include "ui/common/services.h"
#include "workflows/cloud_session.h"

#include <QFrame>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace vantora::ui {

class BackgroundJobs;

class Section : public QFrame {
  public:
    Section(std::string key, const QString& title, QWidget* parent);
    const std::string& key() const { return key_; }
    // Called each time the section becomes the visible one.
    virtual void on_shown() {}
    // The subjects changed: rebuild the subject filter and reload.
    virtual void refresh_subject_filter() {}

  protected:
    QVBoxLayout* body() const { return body_; }

  private:
    std::string key_;
    QVBoxLayout* body_;
};

class ManualEntrySection : public Section {
  public:
    explicit ManualEntrySection(QWidget* parent);
    virtual void reload_reference_data() {}
    void refresh_subject_filter() override { reload_reference_data(); }
};

class ReviewSection : public Section {
    Q_OBJECT

  public:
    explicit ReviewSection(QWidget* parent);
    virtual void reload_requests() {}
    // The store's list again, as row changes where the section can.
    virtual void refresh_requests() { reload_requests(); }
    // Requests that just arrived (records with `id`): only their rows change.
    virtual void apply_request_arrivals(const std::vector<records::InvoiceRequest>&) { refresh_requests(); }
    virtual void set_status_line(const QString& text);
    QString status_line() const;
    // A full download of the pending list began or ended (several may overlap).
    virtual void show_pending_refresh(bool) {}
    // The results of the request editor's saves and of deletions.
    virtual void handle_request_message(const sync::RequestResult& result);

  signals:
    // A request became an invoicing task.
    void request_approved();

  private:
    QLabel* status_;
};

class TasksSection : public Section {
  public:
    explicit TasksSection(QWidget* parent);
    virtual void refresh_tasks() {}
    virtual void append_log(const QString& line);
    virtual void refresh_official_email_status() {}
    const QStringList& log_lines() const { return log_; }

  private:
    QStringList log_;
};

class HistorySection : public Section {
  public:
    explicit HistorySection(QWidget* parent);
    virtual void refresh_history() {}
    // The keyword entry of the search row takes the keyboard.
    virtual void focus_search() {}
    void on_shown() override { refresh_history(); }
};

class SettingsSection : public Section {
  public:
    explicit SettingsSection(QWidget* parent);
    // Fetched quietly whenever the section is shown.
    virtual void fetch_account_profile_quietly() {}
    void on_shown() override { fetch_account_profile_quietly(); }
};

// What the shell hands to the sections it creates.
struct SectionContext {
    // The services are the window's (or a test's); they outlive every section.
    SectionContext(store::ClientStore s, const UiServices& services_in)
        : store(std::move(s)), services(&services_in) {}
    store::ClientStore store;
    const UiServices* services;  // never null
    workflows::CloudSession build_api;
    std::filesystem::path data_dir;
    std::function<void()> on_manual_entry_task_created;
    std::function<void()> trigger_task_result_sync;
    std::function<void()> trigger_official_pdf_upload_sync;
    std::function<void()> sync_and_refresh_async;
    std::function<void()> on_subjects_changed;
    std::function<void(const QString&)> on_password_changed;
    // The cloud rejected the device because the password was changed elsewhere: end the login.
    std::function<void(const QString&)> on_remote_password_changed;
    // Runs the sections' background work on the login's stop signal; owned by the main window.
    BackgroundJobs* jobs = nullptr;
    std::function<void(const QString&)> tasks_log;  // the tasks section's log, for the history
};

struct SectionFactory {
    std::function<ManualEntrySection*(QWidget*, const SectionContext&)> manual_entry;
    std::function<ReviewSection*(QWidget*, const SectionContext&)> review;
    std::function<TasksSection*(QWidget*, const SectionContext&)> tasks;
    std::function<HistorySection*(QWidget*, const SectionContext&)> history;
    std::function<SettingsSection*(QWidget*, const SectionContext&)> settings;
};

}  // namespace vantora::ui
