#include "ui/settings/settings_qrcodes.h"

#include "ui/common/qt_text.h"
#include "ui/common/window_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>

namespace vantora::ui {

QrCodesPage::QrCodesPage(SettingsTab* tab)
    : RecordPage(tab, "qrcodes", workflows::CatalogueKind::qrcodes, QStringLiteral("二维码")) {
    set_cache(&store::ClientStore::list_cached_qrcodes);
    auto* download_button = new QPushButton(QStringLiteral("下载高清PNG二维码"), this);
    build_table_page(QRCODE_TABLE_COLUMNS.data(), static_cast<int>(QRCODE_TABLE_COLUMNS.size()),
                     {download_button});
    connect(download_button, &QPushButton::clicked, this, [this] { download(); });
}

void QrCodesPage::add_row(const store::QrCodeRecord& qrcode) {
    fill_settings_row(new QTreeWidgetItem(table()), qrcode.id,
                      {qs(qrcode.name), qs(qrcode.invoice_subject_name), qs(qrcode.default_product_name),
                       qrcode.allow_buyer_email_blank ? QStringLiteral("允许") : QStringLiteral("必须填写"),
                       qs(qrcode.scan_url)});
}

bool QrCodesPage::ready_to_open() {
    subjects_ = read_cache(&store::ClientStore::list_cached_subjects);
    products_ = subjects_.empty() ? std::vector<store::ProductRecord>{}
                                  : read_cache(&store::ClientStore::list_cached_products);
    if (subjects_.empty()) {
        tab_->show_box(window(), MessageKind::warning, QStringLiteral("缺少主体"),
                       QStringLiteral("请先同步或新增开票主体"));
        return false;
    }
    if (products_.empty()) {
        tab_->show_box(window(), MessageKind::warning, QStringLiteral("缺少商品"),
                       QStringLiteral("请先同步或新增商品"));
        return false;
    }
    return true;
}

QrCodeDialog* QrCodesPage::make_dialog(std::optional<store::QrCodeRecord> existing) {
    return new QrCodeDialog(this, std::move(existing), subjects_, products_, tab_);
}

void QrCodesPage::download() {
    const std::optional<store::QrCodeRecord> focused_code = focused();
    if (!focused_code) return;
    const store::QrCodeRecord& qrcode = *focused_code;
    const auto& hook = tab_->services().save_file_dialog;
    if (!hook) return;
    QString path = hook(window(), QStringLiteral("保存高清PNG二维码"),
                        qs(qrcode.name) + QStringLiteral(".png"), QStringLiteral("PNG图片 (*.png)"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    auto bytes = std::make_shared<std::string>();
    tab_->catalogue_call(
        tab_,
        [id = qrcode.id, bytes](const workflows::Catalogue& catalogue) {
            return catalogue.download_qrcode_png(id, *bytes);
        },
        [this, path, bytes](const workflows::CatalogueOutcome& outcome) {
            if (!outcome.ok()) {
                tab_->show_box(window(), MessageKind::error, QStringLiteral("下载失败"), qs(outcome.error));
                return;
            }
            write_png(path, *bytes);
        });
}

void QrCodesPage::write_png(const QString& path, const std::string& bytes) {
    // Written whole under a temporary name, so a failed write leaves no half image behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        tab_->show_box(window(), MessageKind::error, QStringLiteral("下载失败"),
                       QStringLiteral("无法写入文件：") + QDir::toNativeSeparators(path) +
                           QStringLiteral("（") + file.errorString() + QStringLiteral("）"));
        return;
    }
    tab_->show_box(window(), MessageKind::information, QStringLiteral("已保存"),
                   QStringLiteral("二维码已保存到：") + QDir::toNativeSeparators(path));
}

void QrCodesPage::remove_focused() {
    const std::optional<store::QrCodeRecord> qrcode = focused();
    if (qrcode &&
        tab_->confirm_typed(QStringLiteral("删除二维码"),
                            QStringLiteral("删除「") + qs(qrcode->name) + QStringLiteral("」不可恢复。\n")))
        remove_record(qrcode->id);
}

QrCodeDialog::QrCodeDialog(QrCodesPage* page, std::optional<store::QrCodeRecord> existing,
                           std::vector<store::SubjectRecord> subjects,
                           std::vector<store::ProductRecord> products, QWidget* parent)
    : RecordDialog(page, std::move(existing), parent, "qrcode_dialog", QStringLiteral("二维码")),
      subjects_(std::move(subjects)),
      products_(std::move(products)) {
    build_choices();
    const std::pair<const char*, QWidget*> rows[] = {{"二维码名称", field("name")},
                                                     {"绑定开票主体", subject_},
                                                     {"默认商品", product_},
                                                     {nullptr, email_blank_}};
    for (const auto& [caption, widget] : rows) {
        if (caption) grid_->addWidget(form_label(this, caption), row_, 0);
        grid_->addWidget(widget, row_++, 1);
    }
    finish_form("dialog.qrcode", "560x320", 500, 280);
}

void QrCodeDialog::build_choices() {
    fields_["name"] = settings_entry(this, 34);
    subject_ = new QComboBox(this);
    product_ = new QComboBox(this);
    for (const auto& subject : subjects_) subject_->addItem(qs(subject.name));
    for (const auto& product : products_) product_->addItem(qs(product.name));
    email_blank_ = new QCheckBox(QStringLiteral("允许扫码邮箱留空"), this);
    if (existing_) {
        name_edit()->setText(qs(existing_->name));
        email_blank_->setChecked(existing_->allow_buyer_email_blank != 0);
    }
    const int subject_index = existing_ ? subject_->findText(qs(existing_->invoice_subject_name)) : -1;
    subject_->setCurrentIndex(subject_index >= 0 ? subject_index : 0);
    const int product_index = existing_ ? product_->findText(qs(existing_->default_product_name)) : -1;
    product_->setCurrentIndex(product_index >= 0 ? product_index : 0);
}

nlohmann::ordered_json QrCodeDialog::payload() const {
    // With duplicate names the last record of that name is the one bound.
    auto last_id_named = [](const auto& records, const QString& name) {
        std::string id;
        for (const auto& record : records) {
            if (qs(record.name) == name) id = record.id;
        }
        return id;
    };
    return build_qrcode_payload(name_edit()->text().toStdString(),
                                last_id_named(subjects_, subject_->currentText()),
                                last_id_named(products_, product_->currentText()), email_blank_->isChecked(),
                                existing_ ? &*existing_ : nullptr);
}

}  // namespace vantora::ui
