/*
 * Lists the cached products in a table and edits one of them in a dialog. The page supplies the
 * columns, the rows and the delete question, while the shared record page loads the cache and
 * finds the focused product. The dialog fills its fields from the existing product or from
 * defaults. On saving, payload() turns fields and check boxes into the record that the page sends
 * to the cloud.
 */
#include "ui/settings/settings_products.h"

#include "invoice_rules/line_rules.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_helpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace vantora::ui {

ProductsPage::ProductsPage(SettingsTab* tab)
    : RecordPage(tab, "products", workflows::CatalogueKind::products, QStringLiteral("商品")) {
    // The list method must be set before the first redraw, since refresh_from_local calls through
    // this pointer and it starts out null.
    set_cache(&store::ClientStore::list_cached_products);
    build_table_page(PRODUCT_TABLE_COLUMNS.data(), static_cast<int>(PRODUCT_TABLE_COLUMNS.size()));
}

// Constructing the item with the table as parent appends the row and gives the table ownership.
// The cells have to follow the order of PRODUCT_TABLE_COLUMNS.
void ProductsPage::add_row(const store::ProductRecord& product) {
    fill_settings_row(new QTreeWidgetItem(table()), product.id,
                      {qs(product.name), qs(product.search_keyword), qs(product.spec), qs(product.unit),
                       qs(invoice_rules::format_quantity_display(product.default_quantity)),
                       qs(invoice_rules::format_decimal_display(product.default_unit_price)),
                       yes_no(product.allow_quantity_edit), yes_no(product.allow_price_edit)});
}

ProductDialog* ProductsPage::make_dialog(std::optional<store::ProductRecord> existing) {
    return new ProductDialog(this, std::move(existing), tab_);
}

// Without a focused product, or when the operator declines, nothing happens. The product is a
// copy, so its name and id do not depend on the page's list while the question is open.
void ProductsPage::remove_focused() {
    const std::optional<store::ProductRecord> product = focused();
    if (!product ||
        !tab_->show_box(window(), MessageKind::question, QStringLiteral("确认删除"),
                        QStringLiteral("确认删除商品「") + qs(product->name) + QStringLiteral("」？")))
        return;
    remove_record(product->id);
}

ProductDialog::ProductDialog(ProductsPage* page, std::optional<store::ProductRecord> existing,
                             QWidget* parent)
    : RecordDialog(page, std::move(existing), parent, "product_dialog", QStringLiteral("商品")) {
    // A new product starts from a default record. Whether the dialog edits or creates is decided
    // by `existing_`, not by this copy.
    const store::ProductRecord product = existing_.value_or(store::ProductRecord{});
    build_fields(product);
    build_options(product);
    finish_form("dialog.product", "560x460", 520, 420);
}

void ProductDialog::build_fields(const store::ProductRecord& product) {
    const std::pair<const char*, const char*> entries[] = {
        {"name", "商品名称"}, {"search_keyword", "税局完整项目名称"}, {"spec", "规格型号"},
        {"unit", "单位"},     {"default_quantity", "默认数量"},       {"default_unit_price", "默认单价"},
    };
    // `row_` runs on through fields, options and save button: the six fields take rows 0 to 5, so
    // the options begin at row 6. The build order in the constructor is therefore the order on
    // screen.
    for (const auto& [key, text] : entries) {
        auto* edit = settings_entry(this, 40);
        grid_->addWidget(form_label(this, text), row_, 0);
        grid_->addWidget(edit, row_++, 1);
        fields_[key] = edit;
    }
    fields_["name"]->setText(qs(product.name));
    fields_["search_keyword"]->setText(qs(product.search_keyword));
    fields_["spec"]->setText(qs(product.spec));
    // An empty unit shows as "项" for an existing product too, so saving that form sends "项" unless
    // the operator changes it.
    fields_["unit"]->setText(product.unit.empty() ? QStringLiteral("项") : qs(product.unit));
    fields_["default_quantity"]->setText(
        existing_ ? qs(invoice_rules::format_quantity_display(product.default_quantity))
                  : QStringLiteral("1"));
    fields_["default_unit_price"]->setText(
        existing_ ? qs(invoice_rules::format_decimal_display(product.default_unit_price))
                  : QStringLiteral("0"));
}

void ProductDialog::build_options(const store::ProductRecord& product) {
    for (const auto& [key, text] : product_edit_check_options()) {
        auto* box = new QCheckBox(qs(text), this);
        // A new product has each box ticked. For an existing one, a key other than
        // "allow_quantity_edit" reads the price permission, so a further option needs its own case
        // here.
        box->setChecked(!existing_ || (key == "allow_quantity_edit" ? product.allow_quantity_edit
                                                                    : product.allow_price_edit));
        grid_->addWidget(box, row_++, 1);
        options_[key] = box;
    }
}

QCheckBox* ProductDialog::option(const std::string& key) const { return value_or_null(options_, key); }

// Both keys must have been created by build_options, because at() throws for a missing one. The
// existing product goes along as a pointer, null for a new one.
nlohmann::ordered_json ProductDialog::payload() const {
    ProductFlags flags;
    flags.allow_quantity_edit = options_.at("allow_quantity_edit")->isChecked();
    flags.allow_price_edit = options_.at("allow_price_edit")->isChecked();
    // Never shown: the amount permission travels as the product has it.
    flags.allow_amount_edit = existing_ ? existing_->allow_amount_edit != 0 : true;
    return build_product_payload(values(), flags, existing_ ? &*existing_ : nullptr);
}

}  // namespace vantora::ui
