#include "ui/settings/settings_section.h"

#include "ui/common/background_jobs.h"

#include "platform/json_fields.h"
#include "ui/common/column_fit.h"
#include "ui/common/nav_tables.h"
#include "ui/common/qt_text.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/settings/settings_email.h"
#include "ui/settings/settings_import.h"
#include "ui/settings/settings_products.h"
#include "ui/settings/settings_profile.h"
#include "ui/settings/settings_qrcodes.h"
#include "ui/settings/settings_subjects.h"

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

using nlohmann::ordered_json;

QString yes_no(int flag) { return flag ? QStringLiteral("是") : QStringLiteral("否"); }

namespace {}  // namespace

QLineEdit* settings_entry(QWidget* parent, int chars) {
    auto* edit = new QLineEdit(parent);
    // The width follows the entry's own font. With a digit 7 pixels wide, 36 characters give 36 *
    // 7 + 12 = 264 pixels. It is a minimum, so a layout may still widen the entry.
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
    // On a narrow screen the wide columns (names, numbers, links) give way first, then the short
    // values and flags, so that every column stays in view.
    std::vector<ColumnFit> fits;
    for (int i = 0; i < count; ++i) fits.push_back(columns[i].width > 120 ? TEXT_GIVES : FIGURE_GIVES);
    fit_columns_to_view(table, std::move(fits));
    return table;
}

QWidget* settings_table_frame(QWidget* parent, QTreeWidget* table) {
    auto* frame = new QWidget(parent);
    attach_tree_scrollbars(frame, table);
    return frame;
}

void fill_settings_row(QTreeWidgetItem* item, const std::string& id, std::initializer_list<QString> values) {
    int column = 0;
    for (const QString& value : values) {
        item->setText(column, value);
        item->setToolTip(column, value);  // the whole text where a narrow column cuts it
        item->setTextAlignment(column, Qt::AlignCenter);
        ++column;
    }
    item->setData(0, Qt::UserRole, qs(id));
}

QPushButton* add_dialog_save_row(QWidget* dialog, QGridLayout* grid, int row, int column) {
    auto* save_button = new QPushButton(QStringLiteral("保存"), dialog);
    save_button->setAutoDefault(false);
    save_button->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    grid->addLayout(buttons, row, column);
    return save_button;
}

QLabel* required_label(QWidget* parent, const char* text, bool required) {
    QString caption = QString::fromUtf8(text);
    if (required) caption += QStringLiteral(" <span style=\"color:%1\">*</span>").arg(UI_DANGER);
    QLabel* label = form_label(parent, "");
    label->setText(caption);
    label->setTextFormat(Qt::RichText);
    return label;
}

void set_up_record_dialog(QWidget* dialog, const char* name, const QString& title) {
    dialog->setObjectName(QString::fromUtf8(name));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
}

QGridLayout* form_grid(QWidget* owner, int margin) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(margin, margin, margin, margin);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    return grid;
}

QLabel* form_label(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* settings_heading(QWidget* parent, const QString& text) {
    auto* heading = new QLabel(text, parent);
    heading->setFont(ui_font({14, true}));
    heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    return heading;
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
    build_navigation(grid, root);
    stack_ = new QStackedWidget(root);
    grid->addWidget(stack_, 0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    build_pages();

    show_page(DEFAULT_SETTINGS_PAGE, false);
    refresh_all_from_local();
}

void SettingsTab::build_navigation(QGridLayout* grid, QWidget* root) {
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
}

void SettingsTab::build_pages() {
    subjects_ = new SubjectsPage(this);
    products_ = new ProductsPage(this);
    qrcodes_ = new QrCodesPage(this);
    auto* email = new SettingsEmailBox(this);
    subjects_->email_settings_slot()->addWidget(email);
    auto* sync = new QFrame(stack_);
    add_page("sync", sync);
    new SettingsImportPage(this, email, sync);
    profile_ = new ProfilePage(this);
}

void SettingsTab::add_page(const std::string& key, QWidget* page) {
    page->setObjectName(qs("settings_page_" + key));
    set_named_style(page, style::ROOT);
    stack_->addWidget(page);
    pages_[key] = page;
}

void SettingsTab::fetch_account_profile_quietly() { profile_->fetch_account_profile(true); }

QWidget* SettingsTab::page(const std::string& key) const { return value_or_null(pages_, key); }

QPushButton* SettingsTab::nav_button(const std::string& key) const { return value_or_null(nav_, key); }

void SettingsTab::show_page(const std::string& key, bool allow_server_load) {
    QWidget* target = page(key);
    if (!target) return;
    stack_->setCurrentWidget(target);
    current_page_ = key;
    for (auto& [nav_key, button] : nav_) {
        set_named_style(button, nav_key == key ? style::SETTINGS_NAV_SELECTED : style::SETTINGS_NAV);
    }
    if (key == "profile" && allow_server_load) profile_->fetch_account_profile(true);
}

const UiServices& SettingsTab::services() const { return (*context_.services); }

bool SettingsTab::show_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    const auto& hook = services().message_box;
    return hook ? hook(parent ? parent : window(), kind, title, text) : kind == MessageKind::question;
}

bool SettingsTab::confirm_typed(const QString& title, const QString& prompt) {
    const auto typed = text_prompt_
                           ? text_prompt_(window(), title, prompt + QStringLiteral("请输入“确认”后继续："))
                           : std::nullopt;
    return typed && *typed == QStringLiteral("确认");
}

workflows::Catalogue SettingsTab::catalogue() const {
    return workflows::Catalogue(context_.store, context_.build_api);
}

workflows::Account SettingsTab::account() const { return workflows::Account(context_.build_api); }

void SettingsTab::catalogue_call(QWidget* control,
                                 std::function<workflows::CatalogueOutcome(const workflows::Catalogue&)> work,
                                 std::function<void(const workflows::CatalogueOutcome&)> done) {
    run_waited<workflows::CatalogueOutcome>(
        control, [work = std::move(work), shared = catalogue()] { return work(shared); }, std::move(done));
}

void SettingsTab::subjects_changed() {
    if (context_.on_subjects_changed) context_.on_subjects_changed();
}

void SettingsTab::refresh_all_from_local() {
    subjects_->refresh_from_local();
    products_->refresh_from_local();
    qrcodes_->refresh_from_local();
}

bool SettingsTab::start_job(QObject* receiver, std::function<void(const JobHandle&)> work) const {
    // Without a job runner the answer is false and the work is dropped without being run, so a
    // caller must check the result before it shows a job as running.
    return context_.jobs && context_.jobs->run(receiver, std::move(work));
}

}  // namespace vantora::ui
