/*
 * The dialog edits one product and the page lists them all; the shared templates join the two by
 * calling make_dialog, add_row and payload.
 */
#pragma once
// The products page and its dialog.
#include "ui/settings/settings_page.h"

#include <QDialog>

#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;

namespace vantora::ui {

// Declared first because the dialog's base takes the page as a template argument and stores a
// pointer to it.
class ProductsPage;

class ProductDialog : public RecordDialog<ProductsPage, store::ProductRecord> {
  public:
    ProductDialog(ProductsPage* page, std::optional<store::ProductRecord> existing, QWidget* parent);
    QCheckBox* option(const std::string& key) const;

  private:
    void build_fields(const store::ProductRecord& product);
    void build_options(const store::ProductRecord& product);
    nlohmann::ordered_json payload() const override;

    // Check boxes by option key; payload() reads them back under the same keys.
    std::map<std::string, QCheckBox*> options_;
};

class ProductsPage : public RecordPage<store::ProductRecord, ProductDialog> {
  public:
    explicit ProductsPage(SettingsTab* tab);
    void remove_focused() override;

  protected:
    void add_row(const store::ProductRecord& product) override;
    ProductDialog* make_dialog(std::optional<store::ProductRecord> existing) override;
};

}  // namespace vantora::ui
