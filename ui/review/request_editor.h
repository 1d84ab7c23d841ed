#pragma once
// The request editor: buyer fields, the invoice lines with live recalculation, the total, and
// saving (or saving and approving) through the review section.
#include "invoice_rules/invoice_line.h"
#include "store/client_store.h"
#include "ui/common/services.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace vantora::ui {

struct EditorColumn {
    const char* id;
    const char* heading;
    int width;
};

inline constexpr std::array<EditorColumn, 6> EDITOR_ITEM_COLUMNS{{
    {"product_name", "商品名称", 130},
    {"spec", "规格", 90},
    {"unit", "单位", 90},
    {"quantity", "数量", 90},
    {"unit_price", "单价", 90},
    {"amount", "金额", 90},
}};

// The editor's lines. A row shows what was last refreshed into it, so a line dialog closed by
// its window button leaves its typed values in the line without redrawing the row.
class EditorLinesModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_lines(std::vector<invoice_rules::InvoiceLine> lines);
    const std::vector<invoice_rules::InvoiceLine>& lines() const { return lines_; }
    invoice_rules::InvoiceLine& line(int row) { return lines_[static_cast<size_t>(row)]; }
    void refresh_row(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<invoice_rules::InvoiceLine> lines_;
    std::vector<invoice_rules::InvoiceLine> shown_;
};

class ReviewItemDialog;

class RequestEditor : public QDialog {
  public:
    // `save` receives the collected payload and whether approval follows.
    using SaveHandler = std::function<void(const nlohmann::ordered_json& payload, bool approve_after_save)>;

    RequestEditor(const store::ClientStore& store, const UiServices& services, nlohmann::ordered_json request,
                  SaveHandler save, QWidget* parent);

    const std::string& request_id() const { return request_id_; }
    void set_save_handler(SaveHandler save) { on_save_ = std::move(save); }

    // Normalises the lines against the total, writes the total back, returns the review payload.
    nlohmann::ordered_json collect_payload();
    void start_save(bool approve_after_save);
    // The end of a save: the status text and, after a failure, the buttons again.
    void set_saving_status(const QString& text);
    void set_buttons_enabled(bool enabled);

    // The line dialog for the focused line; null without one.
    ReviewItemDialog* open_item_dialog();
    // Called by the line dialog's "保存".
    void finish_item_edit(int row);

    QLineEdit* buyer_name_edit() const { return buyer_name_; }
    QLineEdit* buyer_tax_id_edit() const { return buyer_tax_id_; }
    QLineEdit* buyer_email_edit() const { return buyer_email_; }
    QLineEdit* buyer_phone_edit() const { return buyer_phone_; }
    QLineEdit* total_edit() const { return total_; }
    QPlainTextEdit* note_edit() const { return note_; }
    QTableView* items_view() const { return items_view_; }
    EditorLinesModel* items_model() const { return items_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* save_approve_button() const { return save_approve_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* edit_item_button() const { return edit_item_; }
    QLabel* saving_status() const { return status_; }
    QString header_text(int index) const;

  private:
    void on_total_changed(const QString& text);
    void set_total_text(const QString& text);

    store::ClientStore store_;
    const UiServices& services_;
    nlohmann::ordered_json request_;
    std::string request_id_;
    SaveHandler on_save_;
    bool writing_total_ = false;
    std::array<QLabel*, 3> header_{};
    QLineEdit* buyer_name_ = nullptr;
    QLineEdit* buyer_tax_id_ = nullptr;
    QLineEdit* buyer_email_ = nullptr;
    QLineEdit* buyer_phone_ = nullptr;
    QLineEdit* total_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QTableView* items_view_ = nullptr;
    EditorLinesModel* items_ = nullptr;
    QPushButton* edit_item_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_approve_ = nullptr;
    QPushButton* save_ = nullptr;
};

// "修改商品明细": one entry per visible column, bound to the line itself.
class ReviewItemDialog : public QDialog {
  public:
    ReviewItemDialog(const store::ClientStore& store, RequestEditor* editor, int row);

    int row() const { return row_; }
    QLineEdit* field(const std::string& column_id) const;
    void recalculate(bool prefer_amount);
    void save();
    bool last_edit_was_amount() const { return amount_last_; }

  private:
    void on_field_edited(const std::string& column_id, const QString& text);
    void write_back();

    RequestEditor* editor_;
    int row_;
    bool writing_ = false;
    bool amount_last_ = false;
    std::vector<std::pair<std::string, QLineEdit*>> fields_;
};

}  // namespace vantora::ui
