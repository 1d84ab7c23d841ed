// The products page and the QR code page with their dialogs.
#include "invoice_rules/line_rules.h"
#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/settings/settings_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantora::ui {

using nlohmann::ordered_json;

namespace {

// Takes buttons made without a parent and gives each to the page at once, so that the page owns
// them. They stand left to right in list order, and the stretch at the end keeps them on the left.
QHBoxLayout* button_row(QWidget* parent, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (QPushButton* button : buttons) {
        button->setParent(parent);
        row->addWidget(button);
    }
    row->addStretch(1);
    return row;
}

// Values go into columns by position, so a caller's list has to follow the column order of its
// table. The id is not shown: it sits as user data on column 0 and equals the key under which the
// caller files the record in product_rows_ or qrcode_rows_.
void fill_row(QTreeWidgetItem* item, const std::string& id, std::initializer_list<QString> values) {
    int column = 0;
    for (const QString& value : values) {
        item->setText(column, value);
        item->setTextAlignment(column, Qt::AlignCenter);
        ++column;
    }
    item->setData(0, Qt::UserRole, qs(id));
}

// The least rows a table shows; it takes the page's remaining height beyond that.
void set_visible_rows(QTreeWidget* table, int rows) {
    // For 4 rows the minimum is the header's hinted height plus 4 times TABLE_ROW_HEIGHT plus 4
    // pixels. The hint is used because the page has not been laid out yet when this runs.
    table->setMinimumHeight(table->header()->sizeHint().height() + rows * TABLE_ROW_HEIGHT + 4);
}

}  // namespace

// ---------------------------------------------------------------- products

QWidget* SettingsTab::build_products_page() {
    QWidget* page = new_page("products");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sync = new QPushButton(QStringLiteral("从服务器同步商品"));
    auto* add = new QPushButton(QStringLiteral("新增商品"));
    auto* edit = new QPushButton(QStringLiteral("编辑商品"));
    auto* remove = new QPushButton(QStringLiteral("删除商品"));
    layout->addLayout(button_row(page, {sync, add, edit, remove}));
    layout->addSpacing(8);
    products_ = make_settings_table(page, PRODUCT_TABLE_COLUMNS.data(),
                                    static_cast<int>(PRODUCT_TABLE_COLUMNS.size()));
    products_->setObjectName(QStringLiteral("settings_products"));
    set_visible_rows(products_, 4);
    layout->addWidget(settings_table_frame(page, products_), 1);
    bind_tree_column_width_persistence(context_.store, products_, "settings.products");
    connect(sync, &QPushButton::clicked, this, [this] { fetch_products(false); });
    connect(add, &QPushButton::clicked, this, [this] { open_product_dialog(false); });
    connect(edit, &QPushButton::clicked, this, [this] { open_product_dialog(true); });
    connect(remove, &QPushButton::clicked, this, [this] { delete_product(); });
    // A double-click acts as the edit button does: the dialog opens for the focused row, not for
    // the item the signal delivers.
    connect(products_, &QTreeWidget::itemDoubleClicked, this, [this] { open_product_dialog(true); });
    return page;
}

// Rebuilds the table and product_rows_ as a pair from the local copy, without a cloud call. Sync,
// save and delete run it after changing that copy, because editing and deleting look the record up
// in product_rows_ and would otherwise work on old values.
void SettingsTab::refresh_products_from_local() {
    // Both are emptied before the read, so a read that throws leaves an empty page and no row
    // without a record.
    products_->clear();
    product_rows_.clear();
    std::vector<store::ProductRecord> products;
    try {
        products = context_.store.list_cached_products();
    } catch (const std::exception&) {
    }
    for (const auto& product : products) {
        // Creating the item with the table as parent appends it and hands over ownership; clear()
        // above deletes it on the next refresh.
        fill_row(new QTreeWidgetItem(products_), product.id,
                 {qs(product.name), qs(product.search_keyword), qs(product.spec), qs(product.unit),
                  qs(invoice_rules::format_quantity_display(product.default_quantity)),
                  qs(invoice_rules::format_decimal_display(product.default_unit_price)),
                  yes_no(product.allow_quantity_edit), yes_no(product.allow_price_edit)});
        product_rows_[product.id] = product;
    }
}

// Data goes from the cloud to the local copy and from there to the table. A failure at either of
// the first two steps returns before the table is touched, so the old rows stay. With silent set,
// failure and success alike pass without a box.
void SettingsTab::fetch_products(bool silent) {
    ordered_json products;
    if (auto error =
            call_cloud([&](const cloud::MerchantClientApi& api) { products = api.fetch_products(); })) {
        if (!silent) show_box(window(), MessageKind::error, QStringLiteral("同步失败"), qs(*error));
        return;
    }
    try {
        context_.store.sync_product_cache(products);
    } catch (const std::exception& error) {
        if (!silent) show_box(window(), MessageKind::error, QStringLiteral("同步失败"), qs(error.what()));
        return;
    }
    refresh_products_from_local();
    if (!silent) {
        // Counts the entries the server sent, not the table rows: an array of 3 reports 3. An
        // answer that is no array reports 0, since size() would count the members of an object.
        show_box(window(), MessageKind::information, QStringLiteral("已同步"),
                 QStringLiteral("已同步 %1 个商品").arg(products.is_array() ? products.size() : 0));
    }
}

// Returns at once with the dialog showing, or null when editing was asked for and the focused row
// has no record. The dialog deletes itself when closed, so a caller must not use the pointer after
// that.
ProductDialog* SettingsTab::open_product_dialog(bool edit) {
    std::optional<store::ProductRecord> existing;
    if (edit) {
        auto it = product_rows_.find(focused_id(products_));
        if (it == product_rows_.end()) return nullptr;
        // Copied out of the map, because the dialog's own save() refreshes the list, and so clears
        // product_rows_, before it closes.
        existing = it->second;
    }
    auto* dialog = new ProductDialog(this, existing, this);
    dialog->show();
    return dialog;
}

// The order is question, server, local copy, table. The server comes first so that a failed call
// leaves the product in the local copy and on the page.
void SettingsTab::delete_product() {
    auto it = product_rows_.find(focused_id(products_));
    if (it == product_rows_.end()) return;
    // A copy rather than the iterator, which would dangle if product_rows_ were rebuilt before the
    // last use below.
    const store::ProductRecord product = it->second;
    if (!show_box(window(), MessageKind::question, QStringLiteral("确认删除"),
                  QStringLiteral("确认删除商品「") + qs(product.name) + QStringLiteral("」？"))) {
        return;
    }
    if (auto error =
            call_cloud([&](const cloud::MerchantClientApi& api) { api.delete_product(product.id); })) {
        show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(*error));
        return;
    }
    // A failing local delete is reported but does not return, so the table is still reloaded and
    // shows what the local copy really holds.
    try {
        context_.store.delete_cached_product(product.id);
    } catch (const std::exception& error) {
        show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(error.what()));
    }
    refresh_products_from_local();
}

// Without an existing record the form starts with unit 项, quantity 1, price 0 and ticked check
// boxes; otherwise it shows the record's values. The key strings tie the parts together: fields_
// and options_ are filled here and read by the same keys in save().
ProductDialog::ProductDialog(SettingsTab* tab, std::optional<store::ProductRecord> existing, QWidget* parent)
    : QDialog(parent), tab_(tab), existing_(std::move(existing)) {
    setObjectName(QStringLiteral("product_dialog"));
    setWindowTitle(existing_ ? QStringLiteral("编辑商品") : QStringLiteral("新增商品"));
    setAttribute(Qt::WA_DeleteOnClose);
    // show() does not block, so the modality is what keeps the user from changing the list behind
    // the open form.
    setWindowModality(Qt::ApplicationModal);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const store::ProductRecord product = existing_.value_or(store::ProductRecord{});
    const std::pair<const char*, const char*> entries[] = {
        {"name", "商品名称"}, {"search_keyword", "税局完整项目名称"}, {"spec", "规格型号"},
        {"unit", "单位"},     {"default_quantity", "默认数量"},       {"default_unit_price", "默认单价"},
    };
    int row = 0;
    for (const auto& [key, text] : entries) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = settings_entry(this, 40);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        fields_[key] = edit;
        ++row;
    }
    fields_["name"]->setText(qs(product.name));
    fields_["search_keyword"]->setText(qs(product.search_keyword));
    fields_["spec"]->setText(qs(product.spec));
    // The fallback also covers an existing product with an empty unit: it opens with 项 and is
    // saved with it unless the user changes the field.
    fields_["unit"]->setText(product.unit.empty() ? QStringLiteral("项") : qs(product.unit));
    fields_["default_quantity"]->setText(
        existing_ ? qs(invoice_rules::format_quantity_display(product.default_quantity))
                  : QStringLiteral("1"));
    fields_["default_unit_price"]->setText(
        existing_ ? qs(invoice_rules::format_decimal_display(product.default_unit_price))
                  : QStringLiteral("0"));
    for (const auto& [key, text] : product_edit_check_options()) {
        auto* box = new QCheckBox(qs(text), this);
        // For a new product the left side is true and the record is not looked at. For an existing
        // one, a key other than allow_quantity_edit shows allow_price_edit, so a further option
        // needs its own case here.
        box->setChecked(!existing_ || (key == "allow_quantity_edit" ? product.allow_quantity_edit
                                                                    : product.allow_price_edit));
        grid->addWidget(box, row++, 1);
        options_[key] = box;
    }
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setAutoDefault(false);
    save_button->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 1);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    bind_window_geometry_persistence(this, tab_->store(), "dialog.product", "560x460", 520, 420);
}

// Looks the key up without inserting, so an unknown key gives null and leaves fields_ alone;
// operator[] would add a null entry that the loop in save() then dereferences.
QLineEdit* ProductDialog::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

QCheckBox* ProductDialog::option(const std::string& key) const {
    auto it = options_.find(key);
    return it == options_.end() ? nullptr : it->second;
}

// Checks the form, sends it to the cloud, then stores the product from the answer locally. A step
// that reports an error returns and leaves the dialog open with the typed text in place.
void ProductDialog::save() {
    SettingsValues values;
    for (const auto& [key, edit] : fields_) values[key] = edit->text().toStdString();
    ProductFlags flags;
    // Both keys must have come from product_edit_check_options() when the form was built;
    // operator[] gives a null pointer for a missing one.
    flags.allow_quantity_edit = options_["allow_quantity_edit"]->isChecked();
    flags.allow_price_edit = options_["allow_price_edit"]->isChecked();
    // Never shown: the amount permission travels as the product has it.
    flags.allow_amount_edit = existing_ ? existing_->allow_amount_edit != 0 : true;
    ordered_json payload;
    try {
        payload = build_product_payload(values, flags, existing_ ? &*existing_ : nullptr);
    } catch (const SettingsValidationError& error) {
        tab_->show_box(this, MessageKind::warning, QStringLiteral("必填项"), QString::fromUtf8(error.what()));
        return;
    }
    ordered_json answer;
    if (auto error = tab_->call_cloud(
            [&](const cloud::MerchantClientApi& api) { answer = api.save_product(payload); })) {
        tab_->show_box(this, MessageKind::error, QStringLiteral("保存失败"), qs(*error));
        return;
    }
    const ordered_json* product = platform::field_of(answer, "product");
    // An answer without a product object still counts as saved: the local copy and the table are
    // left alone and the dialog closes.
    if (product && product->is_object()) {
        try {
            tab_->store().sync_product_cache(ordered_json::array({*product}));
        } catch (const std::exception& error) {
            tab_->show_box(this, MessageKind::error, QStringLiteral("保存失败"),
                           QString::fromUtf8(error.what()));
            return;
        }
        tab_->refresh_products_from_local();
    }
    close();
}

// ---------------------------------------------------------------- QR codes

QWidget* SettingsTab::build_qrcodes_page() {
    // Edit, download and delete find their record through the focused row at the moment of the
    // click, so nothing here has to follow the selection.
    QWidget* page = new_page("qrcodes");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sync = new QPushButton(QStringLiteral("从服务器同步二维码"));
    auto* add = new QPushButton(QStringLiteral("新增二维码"));
    auto* edit = new QPushButton(QStringLiteral("编辑二维码"));
    auto* download = new QPushButton(QStringLiteral("下载高清PNG二维码"));
    auto* remove = new QPushButton(QStringLiteral("删除二维码"));
    layout->addLayout(button_row(page, {sync, add, edit, download, remove}));
    layout->addSpacing(8);
    qrcodes_ =
        make_settings_table(page, QRCODE_TABLE_COLUMNS.data(), static_cast<int>(QRCODE_TABLE_COLUMNS.size()));
    qrcodes_->setObjectName(QStringLiteral("settings_qrcodes"));
    set_visible_rows(qrcodes_, 4);
    layout->addWidget(settings_table_frame(page, qrcodes_), 1);
    bind_tree_column_width_persistence(context_.store, qrcodes_, "settings.qrcodes");
    connect(sync, &QPushButton::clicked, this, [this] { fetch_qrcodes(false); });
    connect(add, &QPushButton::clicked, this, [this] { open_qrcode_dialog(false); });
    connect(edit, &QPushButton::clicked, this, [this] { open_qrcode_dialog(true); });
    connect(download, &QPushButton::clicked, this, [this] { download_qrcode(); });
    connect(remove, &QPushButton::clicked, this, [this] { delete_qrcode(); });
    connect(qrcodes_, &QTreeWidget::itemDoubleClicked, this, [this] { open_qrcode_dialog(true); });
    return page;
}

void SettingsTab::refresh_qrcodes_from_local() {
    qrcodes_->clear();
    qrcode_rows_.clear();
    std::vector<store::QrCodeRecord> qrcodes;
    try {
        qrcodes = context_.store.list_cached_qrcodes();
    } catch (const std::exception&) {
    }
    for (const auto& qrcode : qrcodes) {
        // The fourth column puts the flag into words: 0 shows 必须填写, a nonzero value 允许. Subject
        // and product appear under the names held in the QR code's own record, not looked up by
        // id.
        fill_row(new QTreeWidgetItem(qrcodes_), qrcode.id,
                 {qs(qrcode.name), qs(qrcode.invoice_subject_name), qs(qrcode.default_product_name),
                  qrcode.allow_buyer_email_blank ? QStringLiteral("允许") : QStringLiteral("必须填写"),
                  qs(qrcode.scan_url)});
        qrcode_rows_[qrcode.id] = qrcode;
    }
}

// Takes the same path as fetch_products(), local copy before table, so a failure leaves the rows
// as they were.
void SettingsTab::fetch_qrcodes(bool silent) {
    ordered_json qrcodes;
    if (auto error =
            call_cloud([&](const cloud::MerchantClientApi& api) { qrcodes = api.fetch_qrcodes(); })) {
        if (!silent) show_box(window(), MessageKind::error, QStringLiteral("同步失败"), qs(*error));
        return;
    }
    try {
        context_.store.sync_qrcode_cache(qrcodes);
    } catch (const std::exception& error) {
        if (!silent) show_box(window(), MessageKind::error, QStringLiteral("同步失败"), qs(error.what()));
        return;
    }
    refresh_qrcodes_from_local();
    if (!silent) {
        show_box(window(), MessageKind::information, QStringLiteral("已同步"),
                 QStringLiteral("已同步 %1 个二维码").arg(qrcodes.is_array() ? qrcodes.size() : 0));
    }
}

// The dialog offers a choice of subject and product, so neither list may be empty. This is checked
// first, for adding and editing alike; null means that a warning was shown or that the focused row
// has no record.
QrCodeDialog* SettingsTab::open_qrcode_dialog(bool edit) {
    std::vector<store::SubjectRecord> subjects;
    std::vector<store::ProductRecord> products;
    // A failed read ends in the warnings below. If reading the subjects throws, the products are
    // not read and the user hears of missing subjects; if the product read throws, the product
    // warning comes up.
    try {
        subjects = context_.store.list_cached_subjects();
        products = context_.store.list_cached_products();
    } catch (const std::exception&) {
    }
    if (subjects.empty()) {
        show_box(window(), MessageKind::warning, QStringLiteral("缺少主体"),
                 QStringLiteral("请先同步或新增开票主体"));
        return nullptr;
    }
    if (products.empty()) {
        show_box(window(), MessageKind::warning, QStringLiteral("缺少商品"),
                 QStringLiteral("请先同步或新增商品"));
        return nullptr;
    }
    std::optional<store::QrCodeRecord> existing;
    if (edit) {
        auto it = qrcode_rows_.find(focused_id(qrcodes_));
        if (it == qrcode_rows_.end()) return nullptr;
        existing = it->second;
    }
    auto* dialog = new QrCodeDialog(this, existing, std::move(subjects), std::move(products), this);
    dialog->show();
    return dialog;
}

// Asks for the target before downloading, so a cancelled choice costs no cloud call. Without a
// dialog hook the method ends silently.
void SettingsTab::download_qrcode() {
    auto it = qrcode_rows_.find(focused_id(qrcodes_));
    if (it == qrcode_rows_.end()) return;
    const store::QrCodeRecord qrcode = it->second;
    // The conditional yields a temporary hook, and the const reference keeps it alive to the end
    // of the method.
    const auto& hook = context_.services ? context_.services->save_file_dialog : SaveFileDialogHook{};
    if (!hook) return;
    QString path = hook(window(), QStringLiteral("保存高清PNG二维码"),
                        qs(qrcode.name) + QStringLiteral(".png"), QStringLiteral("PNG图片 (*.png)"));
    if (path.isEmpty()) return;
    // A name without an ending gets one: shop becomes shop.png, while shop.jpg stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    std::string bytes;
    if (auto error = call_cloud(
            [&](const cloud::MerchantClientApi& api) { bytes = api.download_qrcode_png(qrcode.id); })) {
        show_box(window(), MessageKind::error, QStringLiteral("下载失败"), qs(*error));
        return;
    }
    // Written whole under a temporary name, so a failed write leaves no half image behind.
    QSaveFile file(path);
    // The conditions stop at the first failure. A short write counts as one: with 900 of 1000
    // bytes written, commit() is not reached and an earlier file at the target keeps its content.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        show_box(window(), MessageKind::error, QStringLiteral("下载失败"),
                 QStringLiteral("无法写入文件：") + QDir::toNativeSeparators(path) + QStringLiteral("（") +
                     file.errorString() + QStringLiteral("）"));
        return;
    }
    show_box(window(), MessageKind::information, QStringLiteral("已保存"),
             QStringLiteral("二维码已保存到：") + QDir::toNativeSeparators(path));
}

// Asks for more than a click, as the user has to type the word. After that the order is the one
// for products: server, local copy, table.
void SettingsTab::delete_qrcode() {
    auto it = qrcode_rows_.find(focused_id(qrcodes_));
    if (it == qrcode_rows_.end()) return;
    const store::QrCodeRecord qrcode = it->second;
    const QString prompt = QStringLiteral("删除「") + qs(qrcode.name) + QStringLiteral("」不可恢复。\n") +
                           QStringLiteral("请输入“确认”后继续：");
    // A missing prompt counts as a cancelled one, so nothing is deleted without the typed word.
    auto typed = text_prompt_ ? text_prompt_(window(), QStringLiteral("删除二维码"), prompt) : std::nullopt;
    // The comparison is exact, with no trimming: 确认 followed by a space ends the method.
    if (!typed || *typed != QStringLiteral("确认")) return;
    if (auto error = call_cloud([&](const cloud::MerchantClientApi& api) { api.delete_qrcode(qrcode.id); })) {
        show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(*error));
        return;
    }
    try {
        context_.store.delete_cached_qrcode(qrcode.id);
    } catch (const std::exception& error) {
        show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(error.what()));
    }
    refresh_qrcodes_from_local();
}

// The body reads the members, not the parameters, which the initializers have moved from.
// open_qrcode_dialog() passes lists that are not empty, so index 0 exists in both combo boxes.
QrCodeDialog::QrCodeDialog(SettingsTab* tab, std::optional<store::QrCodeRecord> existing,
                           std::vector<store::SubjectRecord> subjects,
                           std::vector<store::ProductRecord> products, QWidget* parent)
    : QDialog(parent),
      tab_(tab),
      existing_(std::move(existing)),
      subjects_(std::move(subjects)),
      products_(std::move(products)) {
    setObjectName(QStringLiteral("qrcode_dialog"));
    setWindowTitle(existing_ ? QStringLiteral("编辑二维码") : QStringLiteral("新增二维码"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    auto label = [this](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    name_ = settings_entry(this, 34);
    subject_ = new QComboBox(this);
    product_ = new QComboBox(this);
    for (const auto& subject : subjects_) subject_->addItem(qs(subject.name));
    for (const auto& product : products_) product_->addItem(qs(product.name));
    email_blank_ = new QCheckBox(QStringLiteral("允许扫码邮箱留空"), this);
    if (existing_) {
        name_->setText(qs(existing_->name));
        email_blank_->setChecked(existing_->allow_buyer_email_blank != 0);
    }
    // The subject is found by its name. A new QR code, or a name that is not in the list, gives -1
    // and the first entry is selected instead; the product is handled the same way.
    const int subject_index = existing_ ? subject_->findText(qs(existing_->invoice_subject_name)) : -1;
    subject_->setCurrentIndex(subject_index >= 0 ? subject_index : 0);
    const int product_index = existing_ ? product_->findText(qs(existing_->default_product_name)) : -1;
    product_->setCurrentIndex(product_index >= 0 ? product_index : 0);
    grid->addWidget(label("二维码名称"), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(label("绑定开票主体"), 1, 0);
    grid->addWidget(subject_, 1, 1);
    grid->addWidget(label("默认商品"), 2, 0);
    grid->addWidget(product_, 2, 1);
    grid->addWidget(email_blank_, 3, 1);
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setAutoDefault(false);
    save_button->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    grid->addLayout(buttons, 4, 1);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    bind_window_geometry_persistence(this, tab_->store(), "dialog.qrcode", "560x320", 500, 280);
}

void QrCodeDialog::save() {
    // With duplicate names the last record of that name is the one bound.
    auto last_id_named = [](const auto& records, const QString& name) {
        // Stays empty when no record has the name. The loop has no break, so of two records named
        // A with ids 1 and 2 the result is 2.
        std::string id;
        for (const auto& record : records) {
            if (qs(record.name) == name) id = record.id;
        }
        return id;
    };
    ordered_json payload;
    try {
        // The combo boxes hold names alone, so the ids are resolved here, from the lists the
        // dialog was opened with and not from the current local copy.
        payload = build_qrcode_payload(name_->text().toStdString(),
                                       last_id_named(subjects_, subject_->currentText()),
                                       last_id_named(products_, product_->currentText()),
                                       email_blank_->isChecked(), existing_ ? &*existing_ : nullptr);
    } catch (const SettingsValidationError& error) {
        tab_->show_box(this, MessageKind::warning, QStringLiteral("必填项"), QString::fromUtf8(error.what()));
        return;
    }
    ordered_json answer;
    if (auto error = tab_->call_cloud(
            [&](const cloud::MerchantClientApi& api) { answer = api.save_qrcode(payload); })) {
        tab_->show_box(this, MessageKind::error, QStringLiteral("保存失败"), qs(*error));
        return;
    }
    const ordered_json* qrcode = platform::field_of(answer, "qrcode");
    // As for a product, an answer without the object skips the reload and the dialog closes; a
    // failed cache write returns and keeps it open.
    if (qrcode && qrcode->is_object()) {
        try {
            tab_->store().sync_qrcode_cache(ordered_json::array({*qrcode}));
        } catch (const std::exception& error) {
            tab_->show_box(this, MessageKind::error, QStringLiteral("保存失败"),
                           QString::fromUtf8(error.what()));
            return;
        }
        tab_->refresh_qrcodes_from_local();
    }
    close();
}

}  // namespace vantora::ui
