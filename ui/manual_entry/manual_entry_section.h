#pragma once
// The manual entry section: an invoicing task typed (or recognised by the cloud's AI from
// pasted text) and created through the cloud without a buyer's request.
#include "ui/common/sections.h"
#include "ui/manual_entry/manual_entry_item_editor.h"
#include "workflows/manual_entry.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace vantora::ui {

inline constexpr const char* MANUAL_ENTRY_ITEMS_TABLE_KEY = "manual_entry.items";
inline constexpr const char* MANUAL_ENTRY_AI_QUOTA_INITIAL = "AI识别剩余次数：-- 次";

using workflows::ManualEntryAiPolling;

class JobHandle;

class ManualEntryTab : public ManualEntrySection {
  public:
    ManualEntryTab(QWidget* parent, const SectionContext& context, ManualEntryAiPolling polling = {});
    ~ManualEntryTab() override;

    void reload_reference_data() override { refresh_local_reference_data(); }
    void refresh_local_reference_data();

    // User actions.
    void on_subject_selected(const QString& name);
    void on_default_product_selected(const QString& label);
    void add_line();
    ManualEntryItemEditor* edit_selected_line();
    void delete_selected_line();
    void on_buyer_name_edited();
    void on_buyer_picked(const QString& name);
    // A search answer back on the interface thread; used only while `query` is the latest search.
    void apply_buyer_suggestions(const std::string& query, const ordered_json& buyers);
    void start_ai_recognition();
    void save_and_approve();
    void clear_form();

    // The body of a task creation; ManualEntryInputError with the first failed check.
    ordered_json build_task_payload() const;

    const std::vector<InvoiceLine>& lines() const { return lines_; }
    const std::string& ai_job_id() const { return ai_job_id_; }
    const std::string& latest_buyer_search() const { return latest_buyer_search_; }
    QString total_text() const;
    QString ai_quota_text() const;
    QString ai_status_text() const;
    bool bootstrap_done() const { return bootstrap_done_; }
    // Tasks created through this section whose answer has not come back yet.
    int saves_in_flight() const { return saves_in_flight_; }

    QComboBox* subject_combo() const { return subject_; }
    QComboBox* product_combo() const { return product_; }
    QComboBox* buyer_name_combo() const { return buyer_name_; }
    QLineEdit* tax_id_edit() const { return tax_id_; }
    QComboBox* email_combo() const { return email_; }
    QPlainTextEdit* note_edit() const { return note_; }
    QPlainTextEdit* ai_text_edit() const { return ai_text_; }
    QPushButton* ai_button() const { return ai_button_; }
    QTreeView* items_view() const { return items_view_; }
    QPushButton* add_line_button() const { return add_line_; }
    QPushButton* edit_line_button() const { return edit_line_; }
    QPushButton* delete_line_button() const { return delete_line_; }
    QPushButton* clear_button() const { return clear_; }
    QPushButton* save_button() const { return save_; }
    ManualEntryItemEditor* item_editor() const { return editor_; }

  private:
    void build_heading();
    QWidget* build_form_box();
    QWidget* build_ai_box();
    QWidget* build_items_box();

    void refresh_select_options();
    void set_reference_lists(ordered_json subjects, ordered_json products, ordered_json qrcodes);
    void redraw_lines();
    int selected_row() const;
    const ordered_json* chosen_subject() const;
    const ordered_json* chosen_product() const;
    const ordered_json* product_by_id(const std::string& id) const;
    std::vector<InvoiceLine> lines_from_chosen_product() const;
    void show_box(MessageKind kind, const QString& title, const QString& text);

    // Each piece of cloud work runs as a job of the login and reports back through it.
    // The entry's cloud calls; none without a session.
    std::optional<workflows::ManualEntry> entry() const;
    // Runs `body` on a new thread that the section's destructor waits for briefly.
    bool launch_worker(std::function<void(const JobHandle&)> body);
    void start_bootstrap();
    void apply_bootstrap(const ordered_json& answer, const std::string& cache_error);
    void apply_ai_result(const std::string& job_id, const ordered_json& result);
    void fail_ai_recognition(const std::string& message);
    void finish_save(bool ok, const std::string& message);

    SectionContext context_;
    ManualEntryAiPolling polling_;

    ordered_json subjects_ = ordered_json::array();
    ordered_json products_ = ordered_json::array();
    ordered_json qrcodes_ = ordered_json::array();
    // Records with a usable name or label, in list order: what the drop-downs offer.
    ordered_json named_subjects_ = ordered_json::array();
    ordered_json labelled_products_ = ordered_json::array();
    std::vector<InvoiceLine> lines_;
    ordered_json buyer_suggestions_ = ordered_json::array();
    std::string latest_buyer_search_;
    std::string ai_job_id_;
    bool bootstrap_done_ = false;
    int saves_in_flight_ = 0;

    QComboBox* subject_ = nullptr;
    QComboBox* product_ = nullptr;
    QComboBox* buyer_name_ = nullptr;
    QLineEdit* tax_id_ = nullptr;
    QComboBox* email_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QLabel* ai_quota_ = nullptr;
    QPlainTextEdit* ai_text_ = nullptr;
    QPushButton* ai_button_ = nullptr;
    QLabel* ai_status_ = nullptr;
    QTreeView* items_view_ = nullptr;
    QStandardItemModel* items_model_ = nullptr;
    QLabel* total_ = nullptr;
    QPushButton* add_line_ = nullptr;
    QPushButton* edit_line_ = nullptr;
    QPushButton* delete_line_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* save_ = nullptr;
    QPointer<ManualEntryItemEditor> editor_;
};

}  // namespace vantora::ui
