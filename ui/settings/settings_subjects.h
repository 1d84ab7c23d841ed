#pragma once
// The basic page: the default subject, the subjects table with its dialog, and the place of
// the e-mail settings.
#include "ui/settings/settings_page.h"

#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QVBoxLayout;

namespace vantora::ui {

class SubjectsPage;

class SubjectDialog : public RecordDialog<SubjectsPage, store::SubjectRecord> {
  public:
    SubjectDialog(SubjectsPage* page, std::optional<store::SubjectRecord> existing, QWidget* parent);
    QComboBox* province_combo() const { return province_; }
    QLineEdit* tax_url_edit() const { return tax_url_; }
    QCheckBox* bank_preset_box() const { return preset_; }

  private:
    QLineEdit* add_entry(const char* key, const char* caption, bool required);
    void build_province();
    void fill_from_existing();
    void update_tax_url();
    nlohmann::ordered_json payload() const override;

    QComboBox* province_ = nullptr;
    QLineEdit* tax_url_ = nullptr;
    QCheckBox* preset_ = nullptr;
};

class SubjectsPage : public RecordPage<store::SubjectRecord, SubjectDialog> {
  public:
    explicit SubjectsPage(SettingsTab* tab);

    // The table and the default subject's choices.
    void refresh_from_local() override;
    void remove_focused() override;

    // The tax regions into the cache and the province list of the dialog; `then` runs after,
    // whatever the end.
    void fetch_regions(std::function<void()> then = {});
    // The page's "从服务器同步开票主体和省份".
    void sync_subjects_and_regions();
    void choose_default_subject(const std::string& subject_id);

    const std::map<std::string, std::string>& province_map() const { return province_map_; }
    QWidget* default_subject_box() const { return default_box_; }
    // The place of the e-mail settings on the page.
    QVBoxLayout* email_settings_slot() const { return email_slot_; }

  protected:
    void records_changed() override;
    void add_row(const store::SubjectRecord& subject) override;
    SubjectDialog* make_dialog(std::optional<store::SubjectRecord> existing) override;

  private:
    void build_default_box(QVBoxLayout* layout);
    void build_subjects_box(QVBoxLayout* layout);
    void build_email_slot(QVBoxLayout* layout);
    void add_default_choice(const store::SubjectRecord& subject, bool is_default);

    std::map<std::string, std::string> province_map_;
    QWidget* default_box_ = nullptr;
    QVBoxLayout* default_list_ = nullptr;
    QButtonGroup* default_group_ = nullptr;
    QVBoxLayout* email_slot_ = nullptr;
    std::string default_id_;        // while the rows are added
    bool default_checked_ = false;  // one choice is checked, the first default
};

}  // namespace vantora::ui
