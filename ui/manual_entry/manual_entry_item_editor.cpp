/*
 * Lets the user edit one invoice line in a modal form and hands the result to the on_save
 * callback, leaving the line it was given untouched. A picked product refills the fields through
 * choose_product, while quantity and price edits run through recalculate_amount into the amount
 * field. save() reads the form back, passes the figures through the shared line rules and closes
 * the dialog. Products are found by their label, so the label text links the combobox to the
 * records in products_.
 */
#include "ui/manual_entry/manual_entry_item_editor.h"

#include "invoice_rules/line_rules.h"
#include "invoice_rules/text.h"
#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantora::ui {
namespace {

// The result is copied into its own string within this expression, while the temporary made by
// toStdString() still exists.
std::string trimmed(const QString& text) { return std::string(invoice_rules::trim_text(text.toStdString())); }

}  // namespace

ManualEntryItemEditor::ManualEntryItemEditor(QWidget* parent, const store::ClientStore& store,
                                             const MessageBoxHook& message_box, ordered_json products,
                                             const InvoiceLine& line,
                                             std::function<void(const InvoiceLine&)> on_save)
    : QDialog(parent),
      message_box_(message_box),
      products_(std::move(products)),
      on_save_(std::move(on_save)) {
    setObjectName(QStringLiteral("manual_entry_item_editor"));
    setWindowTitle(QStringLiteral("修改商品明细"));
    setModal(true);
    set_named_style(this, style::ROOT);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    int row = 0;
    auto add_row = [&](const QString& caption, QWidget* field) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    };

    product_ = new QComboBox(this);
    product_->setObjectName(QStringLiteral("item_product"));
    for (const auto& product : products_) product_->addItem(qs(manual_entry_product_label(product)));
    // findText gives -1 for a name that is not offered, for instance one an AI result brought in.
    // The combobox then opens without a selection and save() asks for a product.
    product_->setCurrentIndex(product_->findText(qs(line.product_name)));
    add_row(QStringLiteral("商品 *"), product_);
    spec_ = new QLineEdit(qs(line.spec), this);
    add_row(QStringLiteral("规格型号"), spec_);
    unit_ = new QLineEdit(qs(line.unit.empty() ? MANUAL_ENTRY_DEFAULT_UNIT : line.unit), this);
    add_row(QStringLiteral("单位"), unit_);
    quantity_ = new QLineEdit(this);
    add_row(QStringLiteral("数量 *"), quantity_);
    unit_price_ = new QLineEdit(this);
    add_row(QStringLiteral("单价 *"), unit_price_);
    amount_ = new QLineEdit(this);
    add_row(QStringLiteral("金额 *"), amount_);
    layout->addStretch(1);

    // Any change of quantity or price, typed or filled in, makes the amount follow them.
    connect(quantity_, &QLineEdit::textChanged, this, [this] { recalculate_amount(); });
    connect(unit_price_, &QLineEdit::textChanged, this, [this] { recalculate_amount(); });
    // The handlers are already connected, so these two calls fill the amount by calculation. The
    // line's own amount is set last for that reason; set earlier, it would be overwritten.
    quantity_->setText(qs(line.quantity.empty() ? "1" : line.quantity));
    unit_price_->setText(qs(line.unit_price));
    amount_->setText(qs(line.amount));
    // textActivated reports choices made by the user, not setCurrentIndex calls. Opening the
    // editor therefore keeps the line's values instead of replacing them with product defaults.
    connect(product_, &QComboBox::textActivated, this,
            [this](const QString& label) { choose_product(label); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    save_ = new QPushButton(QStringLiteral("保存"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });

    bind_window_geometry_persistence(this, store, MANUAL_ENTRY_ITEM_EDITOR_KEY, "560x360", 520, 340);
}

// Returns the first product with this label, or null for an empty or unknown one. The pointer
// leads into products_, which stays unchanged after construction, so it holds for the editor's
// lifetime.
const ordered_json* ManualEntryItemEditor::product_for(const QString& label) const {
    const std::string wanted = label.toStdString();
    for (const auto& product : products_) {
        if (!wanted.empty() && manual_entry_product_label(product) == wanted) return &product;
    }
    return nullptr;
}

// Replaces spec, unit and figures with the product's defaults; an unknown label changes nothing.
// The amount comes last because setting quantity and price triggers recalculate_amount, first with
// a mix of the new quantity and the old price.
void ManualEntryItemEditor::choose_product(const QString& label) {
    const ordered_json* product = product_for(label);
    if (!product) return;
    product_->setCurrentIndex(product_->findText(label));
    const InvoiceLine line = manual_entry_line_from_product(*product);
    spec_->setText(qs(line.spec));
    unit_->setText(qs(line.unit));
    quantity_->setText(qs(line.quantity));
    unit_price_->setText(qs(line.unit_price));
    amount_->setText(qs(line.amount));
}

// Passes an empty amount so that the result rests on quantity and price alone, whereas save() also
// passes the amount as it stands in the field.
void ManualEntryItemEditor::recalculate_amount() {
    if (!amount_) return;
    amount_->setText(qs(invoice_rules::recalculate_invoice_line(quantity_->text().toStdString(),
                                                                unit_price_->text().toStdString(), {})
                            .amount));
}

void ManualEntryItemEditor::save() {
    const ordered_json* product = product_for(product_->currentText());
    if (!product) {
        if (message_box_)
            message_box_(this, MessageKind::warning, QStringLiteral("请选择商品"),
                         QStringLiteral("请选择商品。"));
        return;
    }
    const auto recalculated = invoice_rules::recalculate_invoice_line(
        quantity_->text().toStdString(), unit_price_->text().toStdString(), amount_->text().toStdString());
    // Starts from a blank line: id, name and search keyword come from the chosen product, the rest
    // from the form. The check for figures above zero comes later, in
    // normalize_manual_entry_items.
    InvoiceLine line;
    line.product_id = manual_entry_product_id(*product);
    line.product_name = manual_entry_product_label(*product);
    line.search_keyword = platform::text_of(*product, "search_keyword");
    line.spec = trimmed(spec_->text());
    line.unit = trimmed(unit_->text());
    if (line.unit.empty()) line.unit = MANUAL_ENTRY_DEFAULT_UNIT;
    line.quantity = recalculated.quantity;
    line.unit_price = recalculated.unit_price;
    line.amount = recalculated.amount;
    // The callback runs before accept(), because closing may delete a dialog that has
    // WA_DeleteOnClose set.
    if (on_save_) on_save_(line);
    accept();
}

}  // namespace vantora::ui
