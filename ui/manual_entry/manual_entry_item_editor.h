#pragma once
// The modal editor of one manual entry line: product, spec, unit, quantity, unit price and
// amount, with the amount following quantity × price as they are typed.
#include "store/client_store.h"
#include "ui/common/services.h"
#include "workflows/manual_entry_rules.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vantora::ui {

inline constexpr const char* MANUAL_ENTRY_ITEM_EDITOR_KEY = "manual_entry.item_editor";

class ManualEntryItemEditor : public QDialog {
  public:
    // `products` are the records offered (labels in this order); `on_save` receives the line.
    ManualEntryItemEditor(QWidget* parent, const store::ClientStore& store, const MessageBoxHook& message_box,
                          ordered_json products, const InvoiceLine& line,
                          std::function<void(const InvoiceLine&)> on_save);

    // The checks and the line of "保存"; closes the editor when the line was handed over.
    void save();
    void choose_product(const QString& label);

    QComboBox* product_combo() const { return product_; }
    QLineEdit* spec_edit() const { return spec_; }
    QLineEdit* unit_edit() const { return unit_; }
    QLineEdit* quantity_edit() const { return quantity_; }
    QLineEdit* unit_price_edit() const { return unit_price_; }
    QLineEdit* amount_edit() const { return amount_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    const ordered_json* product_for(const QString& label) const;
    void recalculate_amount();

    MessageBoxHook message_box_;
    ordered_json products_;
    std::function<void(const InvoiceLine&)> on_save_;
    QComboBox* product_ = nullptr;
    QLineEdit* spec_ = nullptr;
    QLineEdit* unit_ = nullptr;
    QLineEdit* quantity_ = nullptr;
    QLineEdit* unit_price_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace vantora::ui
