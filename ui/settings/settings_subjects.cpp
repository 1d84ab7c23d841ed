// The basic page's subjects: the default subject, the subjects table and the subject dialog.
#include "platform/json_fields.h"
#include "platform/text.h"
#include "store/client_store.h"
#include "ui/common/background_jobs.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/settings/settings_section.h"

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

#include <algorithm>

namespace vantora::ui {

using nlohmann::ordered_json;

QWidget* SettingsTab::build_basic_page() {
    QWidget* page = new_page("basic");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* defaults = new QGroupBox(QStringLiteral("默认开票主体"), page);
    default_box_ = defaults;
    default_list_ = new QVBoxLayout(defaults);
    default_list_->setContentsMargins(8, 8, 8, 8);
    default_list_->setSpacing(2);
    layout->addWidget(defaults);
    layout->addSpacing(10);

    auto* subjects = new QGroupBox(QStringLiteral("开票主体"), page);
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
    subjects_ = make_settings_table(subjects, SUBJECT_TABLE_COLUMNS.data(),
                                    static_cast<int>(SUBJECT_TABLE_COLUMNS.size()));
    subjects_->setObjectName(QStringLiteral("settings_subjects"));
    for (int i = 0; i < subjects_->columnCount(); ++i)
        subjects_->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    subjects_layout->addWidget(settings_table_frame(subjects, subjects_));
    bind_tree_column_width_persistence(context_.store, subjects_, "settings.subjects");
    layout->addWidget(subjects);
    layout->addSpacing(10);

    // The e-mail settings of the basic page are laid out here by their own part of the settings.
    auto* email = new QWidget(page);
    email->setObjectName(QStringLiteral("settings_email_slot"));
    email_slot_ = new QVBoxLayout(email);
    email_slot_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(email);
    layout->addStretch(1);

    connect(sync, &QPushButton::clicked, this, [this] { sync_subjects_and_regions(); });
    connect(add, &QPushButton::clicked, this, [this] { open_subject_dialog(false); });
    connect(edit, &QPushButton::clicked, this, [this] { open_subject_dialog(true); });
    connect(remove, &QPushButton::clicked, this, [this] { delete_subject(); });
    connect(subjects_, &QTreeWidget::itemDoubleClicked, this, [this] { open_subject_dialog(true); });
    return page;
}

void SettingsTab::refresh_subjects_from_local() {
    subjects_->clear();
    subject_rows_.clear();
    delete default_group_;
    default_group_ = new QButtonGroup(this);
    while (QLayoutItem* item = default_list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<store::SubjectRecord> subjects;
    std::string default_id;
    try {
        subjects = context_.store.list_cached_subjects();
        default_id = context_.store.get_setting("default_subject_id");
    } catch (const std::exception&) {
        // An unreadable cache shows as empty; the next redraw tries again.
    }
    const int rows = subject_table_visible_rows(static_cast<int>(subjects.size()));
    const int header = subjects_->header()->sizeHint().height();
    const int scrollbar = subjects_->horizontalScrollBar()->sizeHint().height();
    subjects_->setFixedHeight(header + rows * TABLE_ROW_HEIGHT + scrollbar + 4);
    bool radio_checked = false;
    for (const auto& subject : subjects) {
        const bool is_default = subject.is_default != 0 || (!default_id.empty() && subject.id == default_id);
        auto* item = new QTreeWidgetItem(subjects_);
        const QString values[] = {yes_no(is_default),
                                  qs(subject.name),
                                  qs(subject.tax_id),
                                  qs(subject.province),
                                  yes_no(subject.bank_info_preset),
                                  qs(subject.bank_name),
                                  qs(subject.bank_account),
                                  qs(subject.contact_name),
                                  qs(subject.contact_phone)};
        for (int i = 0; i < 9; ++i) {
            item->setText(i, values[i]);
            item->setTextAlignment(i, Qt::AlignCenter);
        }
        item->setData(0, Qt::UserRole, qs(subject.id));
        subject_rows_[subject.id] = subject;

        auto* radio = new QRadioButton(
            qs(subject.name) + QStringLiteral("（") + qs(subject.province) + QStringLiteral("）"),
            default_box_);
        radio->setProperty("subject_id", qs(subject.id));
        default_group_->addButton(radio);
        default_list_->addWidget(radio);
        if (is_default && !radio_checked) {
            radio->setChecked(true);
            radio_checked = true;
        }
        const std::string id = subject.id;
        connect(radio, &QRadioButton::toggled, this, [this, id](bool on) {
            if (on) choose_default_subject(id);
        });
    }
}

void SettingsTab::choose_default_subject(const std::string& subject_id) {
    try {
        context_.store.save_default_subject(subject_id);
    } catch (const std::exception&) {
        return;
    }
    if (!context_.build_api) return;
    // Telling the cloud is best effort: the local default already holds.
    start_job(this, [build_api = context_.build_api, subject_id](const JobHandle& job) {
        try {
            job.api(build_api).set_default_subject(subject_id);
        } catch (const std::exception&) {
        }
    });
}

void SettingsTab::fetch_regions() {
    ordered_json regions;
    if (call_cloud([&](const cloud::MerchantClientApi& api) { regions = api.fetch_tax_regions(); })) return;
    try {
        context_.store.sync_tax_regions(regions);
    } catch (const std::exception&) {
        return;
    }
    province_map_.clear();
    for (const auto& region : regions.is_array() ? regions : ordered_json::array()) {
        const std::string province = platform::trim_blanks(platform::text_of(region, "province"));
        const std::string url = platform::trim_blanks(platform::text_of(region, "tax_url"));
        if (!province.empty() && !url.empty()) province_map_[province] = url;
    }
}

void SettingsTab::fetch_subjects() {
    ordered_json subjects;
    if (call_cloud([&](const cloud::MerchantClientApi& api) { subjects = api.fetch_subjects(); })) return;
    try {
        context_.store.sync_subject_cache(subjects);
        for (const auto& subject : subjects) {
            if (subject.is_object() && subject.contains("is_default") &&
                store::truthy(subject["is_default"])) {
                context_.store.save_default_subject(platform::text_of(subject, "public_id"));
            }
        }
    } catch (const std::exception&) {
        return;
    }
    refresh_subjects_from_local();
    subjects_changed();
}

void SettingsTab::sync_subjects_and_regions() {
    fetch_regions();
    fetch_subjects();
    show_box(window(), MessageKind::information, QStringLiteral("已同步"),
             QStringLiteral("已从服务器同步开票主体和省份/税局配置"));
}

SubjectDialog* SettingsTab::open_subject_dialog(bool edit) {
    std::optional<store::SubjectRecord> existing;
    if (edit) {
        auto it = subject_rows_.find(focused_id(subjects_));
        if (it == subject_rows_.end()) return nullptr;
        existing = it->second;
    }
    auto* dialog = new SubjectDialog(this, existing, this);
    dialog->show();
    return dialog;
}

void SettingsTab::delete_subject() {
    auto it = subject_rows_.find(focused_id(subjects_));
    if (it == subject_rows_.end()) return;
    const store::SubjectRecord subject = it->second;
    const QString prompt = QStringLiteral("删除「") + qs(subject.name) +
                           QStringLiteral("」后，该主体对应的二维码也会同步删除。\n") +
                           QStringLiteral("请输入“确认”后继续：");
    auto typed = text_prompt_ ? text_prompt_(window(), QStringLiteral("删除开票主体"), prompt) : std::nullopt;
    if (!typed || *typed != QStringLiteral("确认")) return;
    if (auto error =
            call_cloud([&](const cloud::MerchantClientApi& api) { api.delete_subject(subject.id); })) {
        show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(*error));
        return;
    }
    try {
        context_.store.delete_cached_subject(subject.id);
    } catch (const std::exception& error) {
        show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(error.what()));
    }
    refresh_subjects_from_local();
    refresh_qrcodes_from_local();
    subjects_changed();
    show_box(window(), MessageKind::information, QStringLiteral("已删除"),
             QStringLiteral("已删除开票主体「") + qs(subject.name) + QStringLiteral("」及对应二维码"));
}

// ---------------------------------------------------------------- subject dialog

SubjectDialog::SubjectDialog(SettingsTab* tab, std::optional<store::SubjectRecord> existing, QWidget* parent)
    : QDialog(parent), tab_(tab), existing_(std::move(existing)) {
    setObjectName(QStringLiteral("subject_dialog"));
    setWindowTitle(existing_ ? QStringLiteral("编辑开票主体") : QStringLiteral("新增开票主体"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    auto label = [this, grid, &row](const char* text, bool required) {
        QString caption = QString::fromUtf8(text);
        if (required) caption += QStringLiteral(" <span style=\"color:%1\">*</span>").arg(UI_DANGER);
        auto* l = new QLabel(caption, this);
        l->setTextFormat(Qt::RichText);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(l, row, 0);
    };
    auto add_entry = [this, grid, &row, &label](const char* key, const char* text, bool required) {
        label(text, required);
        auto* edit = settings_entry(this, 40);
        grid->addWidget(edit, row, 1);
        fields_[key] = edit;
        ++row;
        return edit;
    };
    add_entry("name", "主体名称", true);
    label("省份", true);
    province_ = new QComboBox(this);
    province_->setEditable(false);
    province_->setMinimumWidth(fields_["name"]->minimumWidth());
    QStringList provinces;
    for (const auto& [name, url] : tab_->province_map()) provinces << QString::fromStdString(name);
    provinces.sort();
    const QString current = existing_ ? QString::fromStdString(existing_->province) : QString();
    if (!current.isEmpty() && !provinces.contains(current)) provinces.prepend(current);
    province_->addItems(provinces);
    province_->setCurrentIndex(current.isEmpty() ? -1 : static_cast<int>(provinces.indexOf(current)));
    grid->addWidget(province_, row++, 1);
    label("税务局地址", false);
    tax_url_ = settings_entry(this, 40);
    tax_url_->setReadOnly(true);
    grid->addWidget(tax_url_, row++, 1);
    preset_ = new QCheckBox(QStringLiteral("如果税务局已预留 银行/账号 信息 请勾选"), this);
    preset_->setChecked(existing_ && existing_->bank_info_preset != 0);
    grid->addWidget(preset_, row++, 1);
    add_entry("bank_name", "开户银行", false);
    add_entry("bank_account", "银行账号", false);
    add_entry("tax_id", "税号", false);
    add_entry("contact_name", "联系人", false);
    add_entry("contact_phone", "电话", false);
    auto* hint = new QLabel(QStringLiteral("已保存的银行/账号信息会保留，仅自动开票时跳过填写。"), this);
    set_named_style(hint, style::MUTED);
    grid->addWidget(hint, row++, 1);
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setAutoDefault(false);
    save_button->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 1);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    if (existing_) {
        fields_["name"]->setText(qs(existing_->name));
        fields_["bank_name"]->setText(qs(existing_->bank_name));
        fields_["bank_account"]->setText(qs(existing_->bank_account));
        fields_["tax_id"]->setText(qs(existing_->tax_id));
        fields_["contact_name"]->setText(qs(existing_->contact_name));
        fields_["contact_phone"]->setText(qs(existing_->contact_phone));
    }
    auto sync_bank_entries = [this] {
        for (const char* key : {"bank_name", "bank_account"}) fields_[key]->setEnabled(!preset_->isChecked());
    };
    sync_bank_entries();
    update_tax_url();
    connect(preset_, &QCheckBox::toggled, this, sync_bank_entries);
    connect(province_, &QComboBox::currentTextChanged, this, [this] { update_tax_url(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    bind_window_geometry_persistence(this, tab_->store(), "dialog.subject", "560x420", 520, 360);
}

QLineEdit* SubjectDialog::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

void SubjectDialog::update_tax_url() {
    auto it = tab_->province_map().find(province_->currentText().toStdString());
    tax_url_->setText(it == tab_->province_map().end() ? QString() : QString::fromStdString(it->second));
}

void SubjectDialog::save() {
    SettingsValues values;
    for (const auto& [key, edit] : fields_) values[key] = edit->text().toStdString();
    values["province"] = province_->currentText().toStdString();
    ordered_json payload;
    try {
        payload = build_subject_payload(values, preset_->isChecked(), existing_ ? &*existing_ : nullptr);
    } catch (const SettingsValidationError& error) {
        tab_->show_box(this, MessageKind::warning, QStringLiteral("必填项"), QString::fromUtf8(error.what()));
        return;
    }
    ordered_json answer;
    if (auto error = tab_->call_cloud(
            [&](const cloud::MerchantClientApi& api) { answer = api.save_subject(payload); })) {
        tab_->show_box(this, MessageKind::error, QStringLiteral("保存失败"), qs(*error));
        return;
    }
    const ordered_json* subject = platform::field_of(answer, "subject");
    if (subject && subject->is_object()) {
        try {
            tab_->store().sync_subject_cache(ordered_json::array({*subject}));
        } catch (const std::exception& error) {
            tab_->show_box(this, MessageKind::error, QStringLiteral("保存失败"),
                           QString::fromUtf8(error.what()));
            return;
        }
        tab_->refresh_subjects_from_local();
        tab_->subjects_changed();
    }
    close();
}

}  // namespace vantora::ui
