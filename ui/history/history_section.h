#pragma once
// The history section: finished tasks with search, pages of 20, resending the invoice by
// e-mail, the detail dialog, the 30-day cloud pull and the PDF retention setting.
#include "sync/section_jobs.h"
#include "ui/common/sections.h"
#include "ui/common/task_rows.h"
#include "workflows/invoice_resend.h"

#include <QDialog>
#include <QPointer>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace vantora::ui {

inline constexpr int HISTORY_PAGE_SIZE = 20;
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> HISTORY_SEARCH_FIELDS{{
    {"公司名称", "buyer_name"},
    {"税号", "buyer_tax_id"},
    {"邮箱", "buyer_email"},
    {"发票号码", "invoice_number"},
}};
// The task field a label searches; an unknown label searches the buyer name.
std::string history_search_field(std::string_view label);

// Cells carry the full text as their tooltip; the status, the time and the resend cell stay whole.
inline constexpr std::array<TaskColumn, 10> HISTORY_COLUMNS{{
    {"buyer_name", "购方名称", 160, TEXT_GIVES},
    {"product_names", "商品", 180, TEXT_GIVES},
    {"quantities", "数量", 80, {ColumnGive::second, 52}},
    {"unit_prices", "单价", 90, FIGURE_GIVES},
    {"total_amount", "总金额", 90, FIGURE_GIVES},
    {"invoice_number", "发票号码", 150, {ColumnGive::first, 96}},
    {"buyer_email", "邮箱", 180, TEXT_GIVES},
    {"status", "状态", 90, KEEPS},
    {"finished_at", "完成时间", 130, KEEPS},
    {"operation", "操作", 110, KEEPS},
}};
inline constexpr const char* HISTORY_RESEND_CELL = "再次邮件发送";

// Finished tasks: the task rows plus the finish time and the resend cell.
class HistoryTableModel : public TaskRowsModel {
  public:
    explicit HistoryTableModel(QObject* parent = nullptr);
};

// What tests and the program substitute.
struct HistoryTabOptions {
    // The text question of "更改邮箱发送发票"; none means cancelled. Empty shows the dialog.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt,
                                         const QString& value)>
        ask_text;
    // The retention question (minimum 1); none means cancelled. Empty shows the dialog.
    std::function<std::optional<int>(QWidget* parent, const QString& title, const QString& prompt, int value)>
        ask_days;
    // Runs a started send; empty makes it a job of the tab.
    workflows::ResendSpawn spawn;
    // Stands in for the mail client's resend.
    workflows::ResendSender send;
};

class HistoryDetailDialog;
class ProgressRow;

class HistoryOrdersTab : public HistorySection {
  public:
    HistoryOrdersTab(QWidget* parent, const SectionContext& context, HistoryTabOptions options = {});
    ~HistoryOrdersTab() override;

    void refresh_history() override { refresh(); }
    void focus_search() override;
    void refresh_subject_filter() override { refresh_subject_filter_controls(); }
    void refresh(bool reset = false);
    void sync_recent_history_tasks();
    void refresh_subject_filter_controls();
    void next_page() {
        ++page_;
        refresh();
    }
    void previous_page() {
        --page_;
        refresh();
    }
    void set_search(const QString& label, const QString& keyword);
    void clear_search();
    void open_history_settings();
    // Sends again to the stored address; `parent` owns the boxes.
    void resend(const store::TaskRecord& task, QWidget* parent);
    // "更改邮箱发送发票" of the detail dialog.
    void resend_to_changed_address(const std::string& task_id, HistoryDetailDialog* dialog);
    HistoryDetailDialog* open_detail(const std::string& task_id);

    // For tests and the shell.
    int page() const { return page_; }
    QString page_status() const;
    QTableView* history_view() const { return table_; }
    HistoryTableModel* history_model() const { return model_; }
    std::string subject_filter_id() const;
    const std::map<std::string, store::TaskRecord>& visible_tasks() const { return tasks_by_id_; }
    // Shown while the 30-day pull runs.
    ProgressRow* pull_progress() const { return pull_progress_; }
    QPushButton* pull_button() const { return pull_; }

  private:
    // The parts of the tab, top to bottom.
    void build_heading();
    void build_search_row();
    void build_table();
    workflows::InvoiceResend resend_service() const;
    void show_email_send_result(QWidget* parent, bool ok, const QString& message, const QString& address);
    void show_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
    void on_subject_filter_changed();
    void on_clicked(const QModelIndex& index);
    void on_double_clicked(const QModelIndex& index);
    void log(const QString& line) const;
    void finish_pull(const sync::HistoryPullOutcome& outcome);

    SectionContext context_;
    HistoryTabOptions options_;
    // Results of the resend threads reach the tab through this guard.
    QPointer<QObject> self_;
    int page_ = 1;
    std::vector<store::TaskRecord> page_tasks_;
    std::map<std::string, store::TaskRecord> tasks_by_id_;
    std::string filter_value_;
    QWidget* filter_row_ = nullptr;
    QComboBox* field_ = nullptr;
    QLineEdit* keyword_ = nullptr;
    QLabel* page_status_ = nullptr;
    QPushButton* pull_ = nullptr;
    ProgressRow* pull_progress_ = nullptr;
    QTableView* table_ = nullptr;
    HistoryTableModel* model_ = nullptr;
    bool suppress_next_press_selection_ = false;
};

class HistoryDetailDialog : public QDialog {
  public:
    HistoryDetailDialog(QWidget* parent, const store::ClientStore& store, const store::TaskRecord& task);
    const store::TaskRecord& task() const { return task_; }
    void set_email(const std::string& address);
    QString field_text(const QString& label) const;
    QPushButton* resend_button() const { return resend_; }
    QPushButton* change_button() const { return change_; }
    QTableView* items_view() const { return items_; }

  private:
    store::TaskRecord task_;
    std::map<QString, QLineEdit*> fields_;
    QPushButton* resend_ = nullptr;
    QPushButton* change_ = nullptr;
    QTableView* items_ = nullptr;
};

}  // namespace vantora::ui
