#pragma once
// The review section: the requests waiting for review from the local copy, check marks for
// approving or deleting several at once, the subject filter, and the request editor.
#include "ui/common/background_jobs.h"
#include "ui/common/sections.h"
#include "ui/review/refused_approvals_panel.h"
#include "ui/review/request_editor.h"
#include "ui/review/request_table_model.h"

#include <QPointer>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace vantora::ui {

class ProgressRow;

class RequestReviewSection : public ReviewSection {
  public:
    RequestReviewSection(QWidget* parent, const SectionContext& context);
    ~RequestReviewSection() override;

    // Shell and interface messages.
    void reload_requests() override { reload_request_list(); }
    void refresh_requests() override { refresh_request_list(); }
    void apply_request_arrivals(const std::vector<records::InvoiceRequest>& arrived) override;
    void refresh_subject_filter() override;
    void handle_request_message(const sync::RequestResult& result) override;
    void show_pending_refresh(bool running) override;

    void refresh_review_subject_filter_controls();
    std::string review_subject_filter_id() const;
    void on_review_subject_filter_changed();
    // The store's list for the filter, or nothing (the reason is on the status line).
    std::optional<std::vector<store::RequestListRow>> read_request_rows();
    void reload_request_list();
    void load_requests_to_listbox(std::vector<store::RequestListRow> rows);
    // The store's list applied as row changes, not a reset.
    void refresh_request_list();
    void toggle_request_selection(const std::string& id);
    void toggle_all_review_selection();
    void refresh_review_selection_state();
    void delete_selected_requests();
    void queue_selected_approval();
    RequestEditor* open_request_editor(const std::string& id);
    void save_request_async(const std::string& id, const nlohmann::ordered_json& payload,
                            bool approve_after_save);
    void finish_request_editor_save(const std::string& id, bool success, const QString& message,
                                    bool close_dialog);

    QTableView* table() const { return table_; }
    RequestTableModel* model() const { return model_; }
    QLabel* counter() const { return counter_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* sync_button() const { return sync_; }
    QPushButton* approve_button() const { return approve_; }
    QWidget* filter_row() const { return filter_row_; }
    RefusedApprovalsPanel* refused_approvals() const { return refused_; }
    ProgressRow* refresh_progress() const { return refresh_progress_; }
    const std::string& selected_request_id() const { return selected_id_; }
    bool has_in_flight_save(const std::string& id) const { return in_flight_.count(id) != 0; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct InFlightSave {
        QPointer<RequestEditor> editor;
        bool approve_after_save = false;
    };

    void focus_row(int row);
    // Status line, counter and focus after the rows changed; `read` requests are listed.
    void list_changed(size_t read);
    int focused_row() const;
    // A job of this section; false when none could be started.
    bool start_job(std::function<void(const JobHandle&)> work);
    // Runs on job threads: hands the result to the section as the message it stands for.
    // The parts of the tab, top to bottom, and what its controls do.
    QLabel* build_heading();
    void build_toolbar();
    void build_filter_row();
    QWidget* build_table();
    void build_lower_part(QWidget* table_frame, QLabel* status);
    void connect_actions();
    static void post_result(const JobHandle& job, sync::RequestResult result);
    // One per result; each runs after the list was reloaded.
    void show_result(const sync::RequestSaved& result);
    void show_result(const sync::RequestSaveMismatch& result);
    void show_result(const sync::RequestSaveFailed& result);
    void show_result(const sync::RequestApproved& result);
    void show_result(const sync::RequestApproveFailed& result);
    void show_result(const sync::RequestsDeleted& result);
    void show_result(const sync::RequestsDeleteFailed& result);
    void show_save_failure(const std::string& request_id, const QString& shown, const QString& box_title);
    bool show_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
    std::optional<nlohmann::ordered_json> find_request(const std::string& id) const;

    SectionContext context_;
    QLabel* counter_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* sync_ = nullptr;
    QPushButton* approve_ = nullptr;
    ProgressRow* refresh_progress_ = nullptr;
    int refreshes_running_ = 0;
    QWidget* filter_row_ = nullptr;
    RefusedApprovalsPanel* refused_ = nullptr;
    std::string filter_value_;
    QTableView* table_ = nullptr;
    RequestTableModel* model_ = nullptr;
    std::string selected_id_;
    std::map<std::string, InFlightSave> in_flight_;
    // Editors belong to the main window; they must not outlive the section they report to.
    std::vector<QPointer<RequestEditor>> editors_;
};

}  // namespace vantora::ui
