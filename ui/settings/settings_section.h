#pragma once
// The settings section: page navigation, the account profile and password, the invoicing
// subjects with the default subject, the products and the QR codes. The cloud is the master of
// every record here: a change goes to the cloud first and the caches take the cloud's answer.
#include "ui/common/sections.h"
#include "workflows/settings_payloads.h"

#include <QDialog>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;

namespace vantora::ui {

using workflows::build_product_payload;
using workflows::build_qrcode_payload;
using workflows::build_subject_payload;
using workflows::product_edit_check_options;
using workflows::PRODUCT_TABLE_COLUMNS;
using workflows::ProductFlags;
using workflows::QRCODE_TABLE_COLUMNS;
using workflows::SettingsColumn;
using workflows::SettingsValidationError;
using workflows::SettingsValues;
using workflows::SUBJECT_TABLE_COLUMNS;

class JobHandle;

// A flag as the settings tables show it: "是" or "否".
QString yes_no(int flag);

inline constexpr const char* DEFAULT_SETTINGS_PAGE = "basic";

// Asks for a line of text; nothing when cancelled.
using TextPromptHook =
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt)>;

class SettingsTab;

class SubjectDialog : public QDialog {
  public:
    SubjectDialog(SettingsTab* tab, std::optional<store::SubjectRecord> existing, QWidget* parent);
    void save();

    QLineEdit* field(const std::string& key) const;
    QComboBox* province_combo() const { return province_; }
    QLineEdit* tax_url_edit() const { return tax_url_; }
    QCheckBox* bank_preset_box() const { return preset_; }

  private:
    void update_tax_url();

    SettingsTab* tab_;
    std::optional<store::SubjectRecord> existing_;
    std::map<std::string, QLineEdit*> fields_;
    QComboBox* province_ = nullptr;
    QLineEdit* tax_url_ = nullptr;
    QCheckBox* preset_ = nullptr;
};

class ProductDialog : public QDialog {
  public:
    ProductDialog(SettingsTab* tab, std::optional<store::ProductRecord> existing, QWidget* parent);
    void save();

    QLineEdit* field(const std::string& key) const;
    QCheckBox* option(const std::string& key) const;

  private:
    SettingsTab* tab_;
    std::optional<store::ProductRecord> existing_;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QCheckBox*> options_;
};

class QrCodeDialog : public QDialog {
  public:
    QrCodeDialog(SettingsTab* tab, std::optional<store::QrCodeRecord> existing,
                 std::vector<store::SubjectRecord> subjects, std::vector<store::ProductRecord> products,
                 QWidget* parent);
    void save();

    QLineEdit* name_edit() const { return name_; }
    QComboBox* subject_combo() const { return subject_; }
    QComboBox* product_combo() const { return product_; }
    QCheckBox* email_blank_box() const { return email_blank_; }

  private:
    SettingsTab* tab_;
    std::optional<store::QrCodeRecord> existing_;
    std::vector<store::SubjectRecord> subjects_;
    std::vector<store::ProductRecord> products_;
    QLineEdit* name_ = nullptr;
    QComboBox* subject_ = nullptr;
    QComboBox* product_ = nullptr;
    QCheckBox* email_blank_ = nullptr;
};

class SettingsTab : public SettingsSection {
  public:
    SettingsTab(QWidget* parent, const SectionContext& context);

    void fetch_account_profile_quietly() override { fetch_account_profile(true); }

    void show_page(const std::string& key, bool allow_server_load = true);
    std::string current_page() const { return current_page_; }
    QWidget* page(const std::string& key) const;
    QPushButton* nav_button(const std::string& key) const;

    // Profile page.
    void fetch_account_profile(bool silent);
    void save_account_profile();
    void change_password();

    // Redraws from the caches.
    void refresh_all_from_local();
    void refresh_subjects_from_local();
    void refresh_products_from_local();
    void refresh_qrcodes_from_local();

    // Fetches into the caches.
    void fetch_regions();
    void fetch_subjects();
    void fetch_products(bool silent);
    void fetch_qrcodes(bool silent);
    void sync_subjects_and_regions();

    // Subjects.
    void choose_default_subject(const std::string& subject_id);
    SubjectDialog* open_subject_dialog(bool edit);
    void delete_subject();
    // Products.
    ProductDialog* open_product_dialog(bool edit);
    void delete_product();
    // QR codes.
    QrCodeDialog* open_qrcode_dialog(bool edit);
    void download_qrcode();
    void delete_qrcode();

    void set_text_prompt(TextPromptHook hook) { text_prompt_ = std::move(hook); }
    const std::map<std::string, std::string>& province_map() const { return province_map_; }

    QLineEdit* username_edit() const { return username_; }
    QLineEdit* phone_edit() const { return phone_; }
    QLineEdit* email_edit() const { return email_; }
    QLineEdit* old_password_edit() const { return old_password_; }
    QLineEdit* new_password_edit() const { return new_password_; }
    QLineEdit* confirm_password_edit() const { return confirm_password_; }
    QTreeWidget* subjects_table() const { return subjects_; }
    QTreeWidget* products_table() const { return products_; }
    QTreeWidget* qrcodes_table() const { return qrcodes_; }
    QWidget* default_subject_box() const { return default_box_; }
    // The place of the e-mail settings on the basic page.
    QVBoxLayout* email_settings_slot() const { return email_slot_; }

    // Used by the dialogs.
    const store::ClientStore& store() const { return context_.store; }
    // Background work of this tab and its boxes, on the login's stop signal; false when none
    // could be started.
    bool start_job(QObject* receiver, std::function<void(const JobHandle&)> work) const;
    bool show_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
    // Runs a cloud call, the window waiting for it; the user-visible error text on failure.
    std::optional<std::string> call_cloud(const std::function<void(const cloud::MerchantClientApi&)>& work);
    void subjects_changed();

  private:
    QWidget* build_profile_page();
    QWidget* build_basic_page();
    QWidget* build_products_page();
    QWidget* build_qrcodes_page();
    QWidget* new_page(const std::string& key);
    std::string focused_id(QTreeWidget* table) const;

    SectionContext context_;
    TextPromptHook text_prompt_;
    std::string current_page_;
    QStackedWidget* stack_ = nullptr;
    std::map<std::string, QWidget*> pages_;
    std::map<std::string, QPushButton*> nav_;
    std::map<std::string, std::string> province_map_;

    QLineEdit* username_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* old_password_ = nullptr;
    QLineEdit* new_password_ = nullptr;
    QLineEdit* confirm_password_ = nullptr;

    QWidget* default_box_ = nullptr;
    QVBoxLayout* default_list_ = nullptr;
    QButtonGroup* default_group_ = nullptr;
    QTreeWidget* subjects_ = nullptr;
    QVBoxLayout* email_slot_ = nullptr;
    std::map<std::string, store::SubjectRecord> subject_rows_;

    QTreeWidget* products_ = nullptr;
    std::map<std::string, store::ProductRecord> product_rows_;

    QTreeWidget* qrcodes_ = nullptr;
    std::map<std::string, store::QrCodeRecord> qrcode_rows_;
};

// Pieces the pages share.
QTreeWidget* make_settings_table(QWidget* parent, const SettingsColumn* columns, int count);
QWidget* settings_table_frame(QWidget* parent, QTreeWidget* table);
QLineEdit* settings_entry(QWidget* parent, int chars);

}  // namespace vantora::ui
