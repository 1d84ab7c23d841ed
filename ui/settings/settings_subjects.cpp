#include "ui/settings/settings_subjects.h"

#include "platform/diagnostic_log.h"
#include "ui/common/background_jobs.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/settings/settings_qrcodes.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantora::ui {

SubjectsPage::SubjectsPage(SettingsTab* tab)
    : RecordPage(tab, "basic", workflows::CatalogueKind::subjects, QStringLiteral("开票主体")) {
    set_cache(&store::ClientStore::list_cached_subjects);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_default_box(layout);
    build_subjects_box(layout);
    build_email_slot(layout);
}

void SubjectsPage::build_default_box(QVBoxLayout* layout) {
    auto* defaults = new QGroupBox(QStringLiteral("默认开票主体"), this);
    default_box_ = defaults;
    default_list_ = new QVBoxLayout(defaults);
    default_list_->setContentsMargins(8, 8, 8, 8);
    default_list_->setSpacing(2);
    layout->addWidget(defaults);
    layout->addSpacing(10);
}

void SubjectsPage::build_subjects_box(QVBoxLayout* layout) {
    auto* subjects = new QGroupBox(QStringLiteral("开票主体"), this);
    auto* subjects_layout = new QVBoxLayout(subjects);
    subjects_layout->setContentsMargins(8, 8, 8, 8);
    subjects_layout->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* sync = new QPushButton(QStringLiteral("从服务器同步开票主体和省份"), subjects);
    auto* add = new QPushButton(QStringLiteral("新增开票主体"), subjects);
    auto* edit = new QPushButton(QStringLiteral("编辑开票主体"), subjects);
    auto* remove = new QPushButton(QStringLiteral("删除开票主体"), subjects);
    for (QPushButton* button : {sync, add, edit, remove}) buttons->addWidget(button);
    buttons->addStretch(1);
    subjects_layout->addLayout(buttons);
    QTreeWidget* table = make_settings_table(subjects, SUBJECT_TABLE_COLUMNS.data(),
                                             static_cast<int>(SUBJECT_TABLE_COLUMNS.size()));
    table->setObjectName(QStringLiteral("settings_subjects"));
    set_table(table);
    subjects_layout->addWidget(settings_table_frame(subjects, table));
    bind_tree_column_width_persistence(tab_->store(), table, "settings.subjects");
    layout->addWidget(subjects);
    layout->addSpacing(10);
    connect(sync, &QPushButton::clicked, this, [this] { sync_subjects_and_regions(); });
    connect(add, &QPushButton::clicked, this, [this] { open_record_dialog(false); });
    connect(edit, &QPushButton::clicked, this, [this] { open_record_dialog(true); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_focused(); });
    connect(table, &QTreeWidget::itemDoubleClicked, this, [this] { open_record_dialog(true); });
}

void SubjectsPage::build_email_slot(QVBoxLayout* layout) {
    // The e-mail settings of the basic page are laid out here by their own part of the settings.
    auto* email = new QWidget(this);
    email->setObjectName(QStringLiteral("settings_email_slot"));
    email_slot_ = new QVBoxLayout(email);
    email_slot_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(email);
    layout->addStretch(1);
}

void SubjectsPage::refresh_from_local() {
    delete default_group_;
    default_group_ = new QButtonGroup(this);
    while (QLayoutItem* item = default_list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    try {
        default_id_ = tab_->store().get_setting("default_subject_id");
    } catch (const std::exception& error) {
        report_unreadable(error);
        default_id_.clear();
    }
    default_checked_ = false;
    RecordPage::refresh_from_local();
    const int rows = subject_table_visible_rows(static_cast<int>(records().size()));
    const int header = table()->header()->sizeHint().height();
    const int scrollbar = table()->horizontalScrollBar()->sizeHint().height();
    table()->setFixedHeight(header + rows * TABLE_ROW_HEIGHT + scrollbar + 4);
}

void SubjectsPage::add_row(const store::SubjectRecord& subject) {
    const bool is_default = subject.is_default != 0 || (!default_id_.empty() && subject.id == default_id_);
    fill_settings_row(new QTreeWidgetItem(table()), subject.id,
                      {yes_no(is_default), qs(subject.name), qs(subject.tax_id), qs(subject.province),
                       yes_no(subject.bank_info_preset), qs(subject.bank_name), qs(subject.bank_account),
                       qs(subject.contact_name), qs(subject.contact_phone)});
    add_default_choice(subject, is_default);
}

void SubjectsPage::add_default_choice(const store::SubjectRecord& subject, bool is_default) {
    auto* radio = new QRadioButton(
        qs(subject.name) + QStringLiteral("（") + qs(subject.province) + QStringLiteral("）"), default_box_);
    radio->setProperty("subject_id", qs(subject.id));
    default_group_->addButton(radio);
    default_list_->addWidget(radio);
    if (is_default && !default_checked_) {
        radio->setChecked(true);
        default_checked_ = true;
    }
    const std::string id = subject.id;
    connect(radio, &QRadioButton::toggled, this, [this, id](bool on) {
        if (on) choose_default_subject(id);
    });
}

void SubjectsPage::records_changed() { tab_->subjects_changed(); }

void SubjectsPage::choose_default_subject(const std::string& subject_id) {
    try {
        tab_->store().save_default_subject(subject_id);
    } catch (const std::exception& error) {
        platform::diagnostic_warning("ui",
                                     std::string("settings: default subject not saved: ") + error.what());
        return;
    }
    // Telling the cloud is best effort: the local default already holds.
    tab_->start_job(this, [catalogue = tab_->catalogue(), subject_id](const JobHandle& job) {
        catalogue.tell_default_subject(subject_id, job.stop());
    });
}

void SubjectsPage::fetch_regions(std::function<void()> then) {
    auto provinces = std::make_shared<std::map<std::string, std::string>>();
    tab_->catalogue_call(
        tab_,
        [provinces](const workflows::Catalogue& catalogue) { return catalogue.fetch_regions(*provinces); },
        [this, provinces, then = std::move(then)](const workflows::CatalogueOutcome& outcome) {
            if (outcome.ok()) province_map_ = std::move(*provinces);
            if (then) then();
        });
}

void SubjectsPage::sync_subjects_and_regions() {
    fetch_regions([this] {
        fetch(true, [this] {
            tab_->show_box(window(), MessageKind::information, QStringLiteral("已同步"),
                           QStringLiteral("已从服务器同步开票主体和省份/税局配置"));
        });
    });
}

SubjectDialog* SubjectsPage::make_dialog(std::optional<store::SubjectRecord> existing) {
    return new SubjectDialog(this, std::move(existing), tab_);
}

void SubjectsPage::remove_focused() {
    const std::optional<store::SubjectRecord> focused_subject = focused();
    if (!focused_subject) return;
    const store::SubjectRecord& subject = *focused_subject;
    if (!tab_->confirm_typed(QStringLiteral("删除开票主体"),
                             QStringLiteral("删除「") + qs(subject.name) +
                                 QStringLiteral("」后，该主体对应的二维码也会同步删除。\n")))
        return;
    remove_record(subject.id, [this, name = subject.name] {
        tab_->qrcodes()->refresh_from_local();
        records_changed();
        tab_->show_box(window(), MessageKind::information, QStringLiteral("已删除"),
                       QStringLiteral("已删除开票主体「") + qs(name) + QStringLiteral("」及对应二维码"));
    });
}

// ---------------------------------------------------------------- subject dialog

SubjectDialog::SubjectDialog(SubjectsPage* page, std::optional<store::SubjectRecord> existing,
                             QWidget* parent)
    : RecordDialog(page, std::move(existing), parent, "subject_dialog", QStringLiteral("开票主体")) {
    add_entry("name", "主体名称", true);
    build_province();
    add_entry("bank_name", "开户银行", false);
    add_entry("bank_account", "银行账号", false);
    add_entry("tax_id", "税号", false);
    add_entry("contact_name", "联系人", false);
    add_entry("contact_phone", "电话", false);
    auto* hint = new QLabel(QStringLiteral("已保存的银行/账号信息会保留，仅自动开票时跳过填写。"), this);
    set_named_style(hint, style::MUTED);
    grid_->addWidget(hint, row_++, 1);
    finish_form("dialog.subject", "560x420", 520, 360);

    fill_from_existing();
    auto sync_bank_entries = [this] {
        for (const char* key : {"bank_name", "bank_account"}) fields_[key]->setEnabled(!preset_->isChecked());
    };
    sync_bank_entries();
    update_tax_url();
    connect(preset_, &QCheckBox::toggled, this, sync_bank_entries);
    connect(province_, &QComboBox::currentTextChanged, this, [this] { update_tax_url(); });
}

QLineEdit* SubjectDialog::add_entry(const char* key, const char* caption, bool required) {
    grid_->addWidget(required_label(this, caption, required), row_, 0);
    auto* edit = settings_entry(this, 40);
    grid_->addWidget(edit, row_++, 1);
    fields_[key] = edit;
    return edit;
}

// The province, its tax site (read-only) and the bank preset.
void SubjectDialog::build_province() {
    grid_->addWidget(required_label(this, "省份", true), row_, 0);
    province_ = new QComboBox(this);
    province_->setEditable(false);
    province_->setMinimumWidth(fields_["name"]->minimumWidth());
    QStringList provinces;
    for (const auto& [name, url] : page_->province_map()) provinces << QString::fromStdString(name);
    provinces.sort();
    const QString current = existing_ ? QString::fromStdString(existing_->province) : QString();
    if (!current.isEmpty() && !provinces.contains(current)) provinces.prepend(current);
    province_->addItems(provinces);
    province_->setCurrentIndex(current.isEmpty() ? -1 : static_cast<int>(provinces.indexOf(current)));
    grid_->addWidget(province_, row_++, 1);
    grid_->addWidget(required_label(this, "税务局地址", false), row_, 0);
    tax_url_ = settings_entry(this, 40);
    tax_url_->setReadOnly(true);
    grid_->addWidget(tax_url_, row_++, 1);
    preset_ = new QCheckBox(QStringLiteral("如果税务局已预留 银行/账号 信息 请勾选"), this);
    preset_->setChecked(existing_ && existing_->bank_info_preset != 0);
    grid_->addWidget(preset_, row_++, 1);
}

void SubjectDialog::fill_from_existing() {
    if (!existing_) return;
    for (const auto& [key, value] :
         {std::pair{"name", existing_->name}, std::pair{"bank_name", existing_->bank_name},
          std::pair{"bank_account", existing_->bank_account}, std::pair{"tax_id", existing_->tax_id},
          std::pair{"contact_name", existing_->contact_name},
          std::pair{"contact_phone", existing_->contact_phone}})
        fields_[key]->setText(qs(value));
}

void SubjectDialog::update_tax_url() {
    auto it = page_->province_map().find(province_->currentText().toStdString());
    tax_url_->setText(it == page_->province_map().end() ? QString() : QString::fromStdString(it->second));
}

nlohmann::ordered_json SubjectDialog::payload() const {
    SettingsValues form = values();
    form["province"] = province_->currentText().toStdString();
    return build_subject_payload(form, preset_->isChecked(), existing_ ? &*existing_ : nullptr);
}

}  // namespace vantora::ui
