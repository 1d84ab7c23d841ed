#pragma once
// The tasks section: waiting tasks, the tax bureau browser, automatic invoicing and its log.
#include "sync/section_jobs.h"
#include "ui/common/sections.h"
#include "ui/tasks/tasks_editor.h"
#include "workflows/invoicing_run.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace vantora::ui {

class TaskTableModel;
class JobHandle;
class ProgressRow;

// What tests and the demo substitute: the run's browser and flows, and the questions a worker
// asks the operator.
struct TasksTabOptions : workflows::InvoicingSubstitutes {
    // The old-browser question; true means "强制尝试". Empty shows the dialog.
    std::function<bool(QWidget* parent, const QString& message)> confirm_old_browser;
};

class TasksTab : public TasksSection {
  public:
    TasksTab(QWidget* parent, const SectionContext& context, TasksTabOptions options = {});
    ~TasksTab() override;

    void refresh_tasks() override;
    void append_log(const QString& line) override;
    void refresh_official_email_status() override;
    void refresh_subject_filter() override;

    std::string subject_filter_id() const;
    // True while the runner works through the tasks.
    bool run_active() const;

    void open_browser();
    void start_auto_invoice();
    void stop_auto_invoice();
    // The download-only retry of an issued task still without its PDF.
    void retry_pdf_download(const std::string& task_id);
    // The task editor's "导入发票PDF", completing the task as a run would.
    TaskPdfImport pdf_import_for(const std::string& task_id);
    void sync_tasks();
    void set_browser_choice(const std::string& choice);
    void edit_task(const std::string& task_id);

    // For tests and the shell.
    QTableView* task_view() const { return table_; }
    TaskTableModel* task_model() const { return model_; }
    QString browser_status() const;
    QString official_email_status() const;
    std::string browser_choice() const { return browser_choice_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* stop_button() const { return stop_; }
    QPushButton* open_button() const { return open_; }
    QPushButton* retry_pdf_button() const { return retry_pdf_; }
    QPlainTextEdit* log_view() const { return log_view_; }
    // The run's progress, hidden while no run is under way.
    ProgressRow* run_progress() const { return run_progress_; }
    bool has_browser_manager() const { return browser_manager_ != nullptr; }

  private:
    // Shows what a run reports, on the interface thread.
    struct RunView;
    // A run's object reporting to this section.
    std::shared_ptr<workflows::InvoicingRun> invoicing();
    // The parts of the section, top to bottom.
    void build_heading();
    void build_browser_choice();
    void build_toolbar();
    void build_status_lines();
    void build_run_progress();
    void show_run_progress(const tax_site::RunProgress& progress);
    void build_task_table();
    void build_log();
    void load_subject_filter();
    void on_browser_opened(const std::shared_ptr<tax_site::BrowserManager>& manager);
    // Opens the browser as a job; an old one ends the job on the question, asked here.
    void start_browser_opening(const std::shared_ptr<tax_site::BrowserManager>& manager,
                               bool old_browser_approved);
    // True for "强制尝试".
    bool ask_old_browser(const std::string& question);
    void launch_run(const workflows::InvoicingRequest& request);
    // A run that ended on the old-browser question goes on with the answer, or ends.
    void answer_run_question(workflows::InvoicingRequest request, const std::string& question);
    void finish_run();
    void poll_waiting_tasks();
    std::string selected_task_id() const;
    void update_retry_button();
    void on_subject_filter_changed();
    void show_box(MessageKind kind, const QString& title, const QString& text);
    void post(std::function<void()> call);
    bool start_job(std::function<void(const JobHandle&)> work);
    void show_browser_closed(const QString& status);
    void finish_task_pull(const sync::TaskPullOutcome& outcome);

    SectionContext context_;
    TasksTabOptions options_;
    std::string browser_choice_;
    std::string filter_value_;
    QWidget* filter_row_ = nullptr;
    QRadioButton* edge_ = nullptr;
    QRadioButton* chrome_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* sync_ = nullptr;
    QPushButton* retry_pdf_ = nullptr;
    int waiting_rows_ = 0;
    bool retrying_ = false;
    QLabel* browser_status_ = nullptr;
    QLabel* official_status_ = nullptr;
    ProgressRow* run_progress_ = nullptr;
    QTableView* table_ = nullptr;
    TaskTableModel* model_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    std::shared_ptr<tax_site::BrowserManager> browser_manager_;
    std::shared_ptr<workflows::InvoicingRun> active_run_;  // from "开始自动开票" to its end
};

}  // namespace vantora::ui
