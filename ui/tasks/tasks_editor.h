#pragma once
// The task editor of the tasks section and its line editor.
#include "invoice_rules/invoice_line.h"
#include "store/client_store.h"
#include "store/task_record.h"
#include "ui/common/services.h"

#include <QDialog>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTableView;

namespace vantora::ui {

// "导入发票PDF": the file the operator picks, and the core's answer for it (empty when taken).
struct TaskPdfImport {
    OpenFileDialogHook choose_file;
    std::function<std::string(const std::string& pdf_path)> import;
};

class TaskEditorDialog : public QDialog {
  public:
    TaskEditorDialog(QWidget* parent, store::ClientStore store, store::TaskRecord task,
                     MessageBoxHook message_box, std::function<void()> on_saved,
                     TaskPdfImport pdf_import = {});

    QLineEdit* field(const std::string& key) const;
    QRadioButton* success_choice() const { return success_; }
    const std::vector<invoice_rules::InvoiceLine>& lines() const { return lines_; }
    void set_line(int row, const invoice_rules::InvoiceLine& line);
    // Writes the task; false (dialog stays) when there is nothing to save.
    bool save();
    void open_line_editor(int row);
    // Asks for the PDF and hands it to the import; closes the dialog once the task is complete.
    void import_pdf();
    QPushButton* import_pdf_button() const { return import_pdf_button_; }

  private:
    void refresh_row(int row);
    void on_total_edited(const QString& text);

    store::ClientStore store_;
    store::TaskRecord task_;
    MessageBoxHook message_box_;
    std::function<void()> on_saved_;
    TaskPdfImport pdf_import_;
    std::map<std::string, QLineEdit*> fields_;
    QPushButton* import_pdf_button_ = nullptr;
    QRadioButton* pending_ = nullptr;
    QRadioButton* success_ = nullptr;
    QTableView* items_view_ = nullptr;
    QStandardItemModel* items_ = nullptr;
    std::vector<invoice_rules::InvoiceLine> lines_;
    bool syncing_total_ = false;
};

class TaskLineEditorDialog : public QDialog {
  public:
    TaskLineEditorDialog(QWidget* parent, const store::ClientStore& store, invoice_rules::InvoiceLine& line,
                         std::function<void()> on_saved);
    QLineEdit* field(const std::string& key) const;
    void calculate_from_price();
    void calculate_from_amount();
    void save();

  private:
    void load();
    void on_changed(const std::string& key);

    // The caller's line, changed while the user types; it must outlive the dialog.
    invoice_rules::InvoiceLine& line_;
    std::function<void()> on_saved_;
    std::map<std::string, QLineEdit*> fields_;
    // "price" or "amount": the direction of calculation that save() repeats.
    std::string last_source_ = "price";
    bool updating_ = false;
};

}  // namespace vantora::ui
