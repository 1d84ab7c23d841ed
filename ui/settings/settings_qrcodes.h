#pragma once
// The QR code page and its dialog.
#include "ui/settings/settings_page.h"

#include <QDialog>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vantora::ui {

class QrCodeDialog;

class QrCodesPage : public RecordPage<store::QrCodeRecord, QrCodeDialog> {
  public:
    explicit QrCodesPage(SettingsTab* tab);
    // The focused QR code's high-resolution image into a file the operator chooses.
    void download();
    void remove_focused() override;

  protected:
    bool ready_to_open() override;
    void add_row(const store::QrCodeRecord& qrcode) override;
    QrCodeDialog* make_dialog(std::optional<store::QrCodeRecord> existing) override;

  private:
    void write_png(const QString& path, const std::string& bytes);
    // What the next dialog offers to bind.
    std::vector<store::SubjectRecord> subjects_;
    std::vector<store::ProductRecord> products_;
};

class QrCodeDialog : public RecordDialog<QrCodesPage, store::QrCodeRecord> {
  public:
    QrCodeDialog(QrCodesPage* page, std::optional<store::QrCodeRecord> existing,
                 std::vector<store::SubjectRecord> subjects, std::vector<store::ProductRecord> products,
                 QWidget* parent);

    QLineEdit* name_edit() const { return field("name"); }
    QComboBox* subject_combo() const { return subject_; }
    QComboBox* product_combo() const { return product_; }
    QCheckBox* email_blank_box() const { return email_blank_; }

  private:
    void build_choices();
    nlohmann::ordered_json payload() const override;

    std::vector<store::SubjectRecord> subjects_;
    std::vector<store::ProductRecord> products_;
    QComboBox* subject_ = nullptr;
    QComboBox* product_ = nullptr;
    QCheckBox* email_blank_ = nullptr;
};

}  // namespace vantora::ui
