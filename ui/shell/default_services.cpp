// The program's own services: real boxes and dialogs, the system clock, direct cloud clients and
// the sync's workers.
#include "ui/shell/default_services.h"
#include "ui/shell/sync_workers.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QSysInfo>

namespace vantora::ui {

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
