/*
 * Ties the window services to this build: a development macro fixes the resource folder, otherwise
 * the running program's own folder serves, which needs a QCoreApplication.
 */
#include "ui/common/services.h"

#include "ui/common/standard_dialogs.h"

#include <QCoreApplication>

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

}  // namespace vantora::ui
