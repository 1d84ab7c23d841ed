#include "ui/common/services.h"

#include "ui/shell/support_contact_view.h"
#include "ui/shell/sync_workers.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSysInfo>

namespace vantora::ui {

const char* client_version() { return VANTORA_CLIENT_VERSION; }

std::filesystem::path default_resource_root() {
#ifdef VANTORA_DEV_RESOURCE_ROOT
    return std::filesystem::path(VANTORA_DEV_RESOURCE_ROOT);
#else
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdWString());
#endif
}

MessageBoxHook qt_message_boxes() {
    return [](QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
        switch (kind) {
            case MessageKind::information:
                QMessageBox::information(parent, title, text);
                return true;
            case MessageKind::warning:
                QMessageBox::warning(parent, title, text);
                return true;
            case MessageKind::error:
                QMessageBox::critical(parent, title, text);
                return true;
            case MessageKind::question:
                return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
        }
        return false;
    };
}

UiServices default_ui_services() {
    UiServices services;
    services.make_api = [](cloud::ClientConfig config) {
        return cloud::MerchantClientApi(std::move(config));
    };
    services.clock = [] { return QDateTime::currentDateTime(); };
    services.message_box = qt_message_boxes();
    services.save_file_dialog = [](QWidget* parent, const QString& title, const QString& suggested,
                                   const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, suggested, filter);
    };
    services.workers = sync_worker_hooks();
    services.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.host_name = [] { return QSysInfo::machineHostName().toStdString(); };
    services.resource_root = default_resource_root();
    services.client_version = client_version();
    return services;
}

}  // namespace vantora::ui
