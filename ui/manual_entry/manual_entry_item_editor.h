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

// The rules of the entry, used throughout the section.
using invoice_rules::InvoiceLine;
using nlohmann::ordered_json;
using workflows::flatten_manual_entry_ai_result;
using workflows::manual_entry_ai_buyer;
using workflows::manual_entry_ai_quota_text;
using workflows::manual_entry_default_product_for_subject;
using workflows::MANUAL_ENTRY_DEFAULT_UNIT;
using workflows::manual_entry_items_from_ai_result;
using workflows::manual_entry_line_from_product;
using workflows::manual_entry_product_id;
using workflows::manual_entry_product_label;
using workflows::MANUAL_ENTRY_SOURCE_AI;
using workflows::MANUAL_ENTRY_SOURCE_MANUAL;
using workflows::manual_entry_subject_id;
using workflows::manual_entry_total_text;
using workflows::ManualEntryAiBuyer;
using workflows::ManualEntryInputError;
using workflows::ManualEntryItems;
using workflows::normalize_manual_entry_items;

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
