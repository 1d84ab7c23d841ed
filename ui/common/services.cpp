#include "ui/common/services.h"

#include "ui/common/standard_dialogs.h"
#include "ui/shell/support_contact_view.h"
#include "ui/shell/sync_workers.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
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

MessageBoxHook qt_message_boxes() { return show_message_box; }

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
    services.open_file_dialog = [](QWidget* parent, const QString& title, const QString& start_folder,
                                   const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start_folder, filter);
    };
    services.workers = sync_worker_hooks();
    services.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.host_name = [] { return QSysInfo::machineHostName().toStdString(); };
    services.resource_root = default_resource_root();
    services.client_version = client_version();
    return services;
}

}  // namespace vantora::ui
