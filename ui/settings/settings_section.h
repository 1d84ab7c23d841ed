#pragma once
// The settings section: the page navigation and the services its pages share. The pages are
// classes of their own: the basic page with the subjects, products, QR codes, the import page
// and the profile. The cloud is the master of every record here: a change goes to the cloud
// first and the caches take the cloud's answer.
#include "ui/common/busy_job.h"
#include "ui/common/sections.h"
#include "workflows/account.h"
#include "workflows/catalogue.h"
#include "workflows/settings_payloads.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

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
class ProfilePage;
class SubjectsPage;
class ProductsPage;
class QrCodesPage;

// A flag as the settings tables show it: "是" or "否".
QString yes_no(int flag);

inline constexpr const char* DEFAULT_SETTINGS_PAGE = "basic";

// Asks for a line of text; nothing when cancelled.
using TextPromptHook =
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt)>;

class SettingsTab : public SettingsSection {
  public:
    SettingsTab(QWidget* parent, const SectionContext& context);

    void fetch_account_profile_quietly() override;

    void show_page(const std::string& key, bool allow_server_load = true);
    std::string current_page() const { return current_page_; }
    QWidget* page(const std::string& key) const;
    QPushButton* nav_button(const std::string& key) const;

    ProfilePage* profile() const { return profile_; }
    SubjectsPage* subjects() const { return subjects_; }
    ProductsPage* products() const { return products_; }
    QrCodesPage* qrcodes() const { return qrcodes_; }

    // Redraws every page from the caches.
    void refresh_all_from_local();
    void set_text_prompt(TextPromptHook hook) { text_prompt_ = std::move(hook); }

    // What the pages and their dialogs use.
    const store::ClientStore& store() const { return context_.store; }
    const SectionContext& context() const { return context_; }
    const UiServices& services() const;
    void add_page(const std::string& key, QWidget* page);
    // Background work of this tab and its boxes, on the login's stop signal; false when none
    // could be started.
    bool start_job(QObject* receiver, std::function<void(const JobHandle&)> work) const;
    bool show_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text);
    // True when the operator typed "确认" under `prompt`.
    bool confirm_typed(const QString& title, const QString& prompt);
    workflows::Catalogue catalogue() const;
    workflows::Account account() const;
    // Runs `work` as a job while `control` (a page or a dialog) takes no input; `done` gets the
    // outcome on the interface thread, and a job that could not run as the outcome's error.
    template <class Outcome>
    void run_waited(QWidget* control, std::function<Outcome()> work,
                    std::function<void(const Outcome&)> done) {
        run_busy_job<Outcome>(
            context_.jobs, control, [work = std::move(work)](const std::stop_token&) { return work(); },
            [done = std::move(done)](const BusyOutcome<Outcome>& outcome) {
                if (outcome.value) {
                    done(*outcome.value);
                    return;
                }
                Outcome failed;
                failed.error = outcome.error;
                done(failed);
            });
    }
    // A catalogue call run that way.
    void catalogue_call(QWidget* control,
                        std::function<workflows::CatalogueOutcome(const workflows::Catalogue&)> work,
                        std::function<void(const workflows::CatalogueOutcome&)> done);
    void subjects_changed();

  private:
    void build_navigation(QGridLayout* grid, QWidget* root);
    void build_pages();

    SectionContext context_;
    TextPromptHook text_prompt_;
    std::string current_page_;
    QStackedWidget* stack_ = nullptr;
    std::map<std::string, QWidget*> pages_;
    std::map<std::string, QPushButton*> nav_;
    ProfilePage* profile_ = nullptr;
    SubjectsPage* subjects_ = nullptr;
    ProductsPage* products_ = nullptr;
    QrCodesPage* qrcodes_ = nullptr;
};

// Pieces the pages share.
QTreeWidget* make_settings_table(QWidget* parent, const SettingsColumn* columns, int count);
QWidget* settings_table_frame(QWidget* parent, QTreeWidget* table);
QLineEdit* settings_entry(QWidget* parent, int chars);
// A table row of centred values that keeps the record's id.
void fill_settings_row(QTreeWidgetItem* item, const std::string& id, std::initializer_list<QString> values);
// A dialog's "保存" button in row `row`, column `column` of its grid.
QPushButton* add_dialog_save_row(QWidget* dialog, QGridLayout* grid, int row, int column);
// A field caption, with a red star when the field is required.
QLabel* required_label(QWidget* parent, const char* text, bool required);
// A record's modal dialog, deleted once closed.
void set_up_record_dialog(QWidget* dialog, const char* name, const QString& title);
// A form's grid: `margin` around, the usual spacing.
QGridLayout* form_grid(QWidget* owner, int margin);
// A field's caption, right-aligned before it.
QLabel* form_label(QWidget* parent, const char* text);
// The value under `key`, none when absent.
template <class Map>
typename Map::mapped_type value_or_null(const Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}
// A page's heading.
QLabel* settings_heading(QWidget* parent, const QString& text);

}  // namespace vantora::ui
