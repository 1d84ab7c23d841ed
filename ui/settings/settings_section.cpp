#include "ui/settings/settings_section.h"

#include "ui/common/background_jobs.h"

#include "cloud/api_errors.h"
#include "platform/json_fields.h"
#include "ui/common/blocking_call.h"
#include "ui/common/nav_tables.h"
#include "ui/common/qt_text.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/settings/settings_email.h"
#include "ui/settings/settings_import.h"
#include "workflows/account_payloads.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vantora::ui {

using workflows::AccountValidationError;
using workflows::build_account_profile_payload;
using workflows::build_password_change_payload;

using nlohmann::ordered_json;

QString yes_no(int flag) { return flag ? QStringLiteral("是") : QStringLiteral("否"); }

namespace {

const UiServices& services_of(const SectionContext& context) {
    static const UiServices fallback = default_ui_services();
    return context.services ? *context.services : fallback;
}

}  // namespace

QLineEdit* settings_entry(QWidget* parent, int chars) {
    auto* edit = new QLineEdit(parent);
    edit->setMinimumWidth(QFontMetrics(edit->font()).horizontalAdvance(QLatin1Char('0')) * chars + 12);
    return edit;
}

QTreeWidget* make_settings_table(QWidget* parent, const SettingsColumn* columns, int count) {
    auto* table = new QTreeWidget(parent);
    table->setColumnCount(count);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setItemsExpandable(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QTreeWidgetItem* header = table->headerItem();
    for (int i = 0; i < count; ++i) {
        header->setText(i, QString::fromUtf8(columns[i].heading));
        header->setData(i, COLUMN_ID_ROLE, QString::fromUtf8(columns[i].id));
        header->setTextAlignment(i, Qt::AlignCenter);
    }
    table->header()->setStretchLastSection(false);
    table->header()->setSectionResizeMode(QHeaderView::Interactive);
    table->header()->setSectionsMovable(false);
    for (int i = 0; i < count; ++i) table->setColumnWidth(i, columns[i].width);
    return table;
}

QWidget* settings_table_frame(QWidget* parent, QTreeWidget* table) {
    auto* frame = new QWidget(parent);
    attach_tree_scrollbars(frame, table);
    return frame;
}

// ---------------------------------------------------------------- frame

SettingsTab::SettingsTab(QWidget* parent, const SectionContext& context)
    : SettingsSection(parent), context_(context) {
    text_prompt_ = [](QWidget* owner, const QString& title, const QString& prompt) {
        return ask_text(owner, title, prompt);
    };
    if (auto* title = findChild<QLabel*>(QStringLiteral("section_title"))) title->hide();
    while (QLayoutItem* item = body()->takeAt(0)) delete item;

    auto* root = new QWidget(this);
    set_named_style(root, style::ROOT);
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(0);
    body()->addWidget(root, 1);

    auto* nav = new QFrame(root);
    nav->setObjectName(QStringLiteral("settings_nav"));
    set_named_style(nav, style::SETTINGS_NAV);
    auto* nav_layout = new QVBoxLayout(nav);
    nav_layout->setContentsMargins(0, 0, 12, 0);
    nav_layout->setSpacing(8);
    for (const auto& item : settings_nav_items) {
        auto* button = new QPushButton(qs(item.label), nav);
        set_named_style(button, style::SETTINGS_NAV);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const std::string key(item.key);
        nav_[key] = button;
        nav_layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, key] { show_page(key, true); });
    }
    nav_layout->addStretch(1);
    grid->addWidget(nav, 0, 0);

    stack_ = new QStackedWidget(root);
    grid->addWidget(stack_, 0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    build_basic_page();
    build_products_page();
    build_qrcodes_page();
    auto* email = new SettingsEmailBox(this);
    email_slot_->addWidget(email);
    new SettingsImportPage(this, email, new_page("sync"));
    build_profile_page();

    show_page(DEFAULT_SETTINGS_PAGE, false);
    refresh_all_from_local();
}

QWidget* SettingsTab::new_page(const std::string& key) {
    auto* page = new QFrame(stack_);
    page->setObjectName(qs("settings_page_" + key));
    set_named_style(page, style::ROOT);
    stack_->addWidget(page);
    pages_[key] = page;
    return page;
}

QWidget* SettingsTab::page(const std::string& key) const {
    auto it = pages_.find(key);
    return it == pages_.end() ? nullptr : it->second;
}

QPushButton* SettingsTab::nav_button(const std::string& key) const {
    auto it = nav_.find(key);
    return it == nav_.end() ? nullptr : it->second;
}

void SettingsTab::show_page(const std::string& key, bool allow_server_load) {
    QWidget* target = page(key);
    if (!target) return;
    stack_->setCurrentWidget(target);
    current_page_ = key;
    for (auto& [nav_key, button] : nav_) {
        set_named_style(button, nav_key == key ? style::SETTINGS_NAV_SELECTED : style::SETTINGS_NAV);
    }
    if (key == "profile" && allow_server_load) fetch_account_profile(true);
}

bool SettingsTab::show_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    const auto& hook = services_of(context_).message_box;
    return hook ? hook(parent ? parent : window(), kind, title, text) : kind == MessageKind::question;
}

std::optional<std::string> SettingsTab::call_cloud(
    const std::function<void(const cloud::MerchantClientApi&)>& work) {
    try {
        if (!context_.build_api) return std::string(cloud::SERVER_NO_RESPONSE_MESSAGE);
        const cloud::MerchantClientApi api = context_.build_api();
        run_blocking_call([&] { work(api); });
        return std::nullopt;
    } catch (const std::exception& error) {
        return cloud::client_visible_api_error_message(error);
    }
}

void SettingsTab::subjects_changed() {
    if (context_.on_subjects_changed) context_.on_subjects_changed();
}

std::string SettingsTab::focused_id(QTreeWidget* table) const {
    QTreeWidgetItem* item = table->currentItem();
    return item ? item->data(0, Qt::UserRole).toString().toStdString() : std::string();
}

void SettingsTab::refresh_all_from_local() {
    refresh_subjects_from_local();
    refresh_products_from_local();
    refresh_qrcodes_from_local();
}

// ---------------------------------------------------------------- profile page

QWidget* SettingsTab::build_profile_page() {
    QWidget* page = new_page("profile");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("资料/密码"), page);
    heading->setFont(ui_font({14, true}));
    heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    layout->addWidget(heading);
    layout->addSpacing(10);

    auto row_label = [](const char* text, QWidget* parent) {
        auto* label = new QLabel(QString::fromUtf8(text), parent);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };

    auto* profile = new QGroupBox(QStringLiteral("账号资料"), page);
    auto* profile_grid = new QGridLayout(profile);
    profile_grid->setContentsMargins(8, 8, 8, 8);
    profile_grid->setHorizontalSpacing(8);
    profile_grid->setVerticalSpacing(6);
    username_ = settings_entry(profile, 36);
    username_->setReadOnly(true);
    phone_ = settings_entry(profile, 36);
    email_ = settings_entry(profile, 36);
    profile_grid->addWidget(row_label("登录账号", profile), 0, 0);
    profile_grid->addWidget(username_, 0, 1);
    profile_grid->addWidget(row_label("手机号", profile), 1, 0);
    profile_grid->addWidget(phone_, 1, 1);
    profile_grid->addWidget(row_label("邮箱", profile), 2, 0);
    profile_grid->addWidget(email_, 2, 1);
    auto* hint = new QLabel(QStringLiteral("手机号和邮箱至少保留一个，用于账号通知和密码找回。"), profile);
    set_named_style(hint, style::MUTED);
    profile_grid->addWidget(hint, 3, 1, 1, 2);
    auto* profile_buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("刷新资料"), profile);
    auto* save = new QPushButton(QStringLiteral("保存资料"), profile);
    set_named_style(save, style::PRIMARY);
    profile_buttons->addWidget(refresh);
    profile_buttons->addSpacing(8);
    profile_buttons->addWidget(save);
    profile_buttons->addStretch(1);
    profile_grid->addLayout(profile_buttons, 4, 1);
    profile_grid->setColumnStretch(2, 1);
    layout->addWidget(profile);
    layout->addSpacing(10);

    auto* password = new QGroupBox(QStringLiteral("修改密码"), page);
    auto* password_grid = new QGridLayout(password);
    password_grid->setContentsMargins(8, 8, 8, 8);
    password_grid->setHorizontalSpacing(8);
    password_grid->setVerticalSpacing(6);
    old_password_ = settings_entry(password, 36);
    new_password_ = settings_entry(password, 36);
    confirm_password_ = settings_entry(password, 36);
    int row = 0;
    for (auto [label, edit] : {std::pair{"当前密码", old_password_}, std::pair{"新密码", new_password_},
                               std::pair{"确认新密码", confirm_password_}}) {
        edit->setEchoMode(QLineEdit::Password);
        password_grid->addWidget(row_label(label, password), row, 0);
        password_grid->addWidget(edit, row, 1);
        ++row;
    }
    auto* change = new QPushButton(QStringLiteral("修改密码"), password);
    set_named_style(change, style::PRIMARY);
    auto* change_row = new QHBoxLayout;
    change_row->addWidget(change);
    change_row->addStretch(1);
    password_grid->addLayout(change_row, row, 1);
    password_grid->setColumnStretch(2, 1);
    layout->addWidget(password);
    layout->addStretch(1);
    // Both groups start their fields at one x: the label columns share the widest caption.
    const int captions = std::max(profile_grid->itemAtPosition(0, 0)->widget()->sizeHint().width(),
                                  password_grid->itemAtPosition(2, 0)->widget()->sizeHint().width());
    profile_grid->setColumnMinimumWidth(0, captions);
    password_grid->setColumnMinimumWidth(0, captions);

    connect(refresh, &QPushButton::clicked, this, [this] { fetch_account_profile(false); });
    connect(save, &QPushButton::clicked, this, [this] { save_account_profile(); });
    connect(change, &QPushButton::clicked, this, [this] { change_password(); });
    return page;
}

void SettingsTab::fetch_account_profile(bool silent) {
    ordered_json profile;
    if (auto error =
            call_cloud([&](const cloud::MerchantClientApi& api) { profile = api.fetch_account_profile(); })) {
        if (!silent) show_box(window(), MessageKind::error, QStringLiteral("同步失败"), qs(*error));
        return;
    }
    username_->setText(qs(platform::text_of(profile, "username")));
    phone_->setText(qs(platform::text_of(profile, "phone")));
    email_->setText(qs(platform::text_of(profile, "email")));
    if (!silent)
        show_box(window(), MessageKind::information, QStringLiteral("已刷新"),
                 QStringLiteral("账号资料已刷新。"));
}

void SettingsTab::save_account_profile() {
    ordered_json payload;
    try {
        payload = build_account_profile_payload(
            {{"phone", phone_->text().toStdString()}, {"email", email_->text().toStdString()}});
    } catch (const AccountValidationError& error) {
        show_box(window(), MessageKind::warning, QStringLiteral("资料不完整"), qs(error.what()));
        return;
    }
    ordered_json profile;
    if (auto error = call_cloud(
            [&](const cloud::MerchantClientApi& api) { profile = api.save_account_profile(payload); })) {
        show_box(window(), MessageKind::error, QStringLiteral("保存失败"), qs(*error));
        return;
    }
    if (auto name = platform::text_of(profile, "username"); !name.empty()) username_->setText(qs(name));
    phone_->setText(qs(platform::text_of(profile, "phone")));
    email_->setText(qs(platform::text_of(profile, "email")));
    show_box(window(), MessageKind::information, QStringLiteral("已保存"),
             QStringLiteral("账号资料已更新。"));
}

void SettingsTab::change_password() {
    ordered_json payload;
    try {
        payload = build_password_change_payload(
            {{"old_password", old_password_->text().toStdString()},
             {"new_password", new_password_->text().toStdString()},
             {"new_password_confirm", confirm_password_->text().toStdString()}});
    } catch (const AccountValidationError& error) {
        show_box(window(), MessageKind::warning, QStringLiteral("密码不完整"), qs(error.what()));
        return;
    }
    if (auto error = call_cloud([&](const cloud::MerchantClientApi& api) { api.change_password(payload); })) {
        show_box(window(), MessageKind::error, QStringLiteral("修改失败"), qs(*error));
        return;
    }
    const QString new_password = new_password_->text();
    // The callback replaces the shell this tab lives in: everything of the tab is done before it.
    old_password_->clear();
    new_password_->clear();
    confirm_password_->clear();
    QPointer<QWidget> main_window = window();
    auto on_changed = context_.on_password_changed;
    const UiServices& services = services_of(context_);
    if (on_changed) on_changed(new_password);
    if (services.message_box) {
        services.message_box(main_window.data(), MessageKind::information, QStringLiteral("已修改"),
                             QStringLiteral("密码已修改，请使用新密码重新登录。"));
    }
}

bool SettingsTab::start_job(QObject* receiver, std::function<void(const JobHandle&)> work) const {
    return context_.jobs && context_.jobs->run(receiver, std::move(work));
}

}  // namespace vantora::ui
