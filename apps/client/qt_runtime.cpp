#include "apps/client/qt_runtime.h"
#include "startup/app_info.h"
#include "ui/common/standard_dialogs.h"

namespace vantora::client {

QApplication& QtRuntime::ensure() {
    if (!app_) {
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setApplicationName(
            QString::fromUtf8(startup::PROGRAM_NAME.data(), static_cast<int>(startup::PROGRAM_NAME.size())));
        QApplication::setApplicationVersion(
            QString::fromUtf8(startup::VERSION.data(), static_cast<int>(startup::VERSION.size())));
        // Standard buttons, context menus and dialogs in Chinese; without the file they stay English
        // where the client does not set its own texts.
        ui::install_toolkit_translation(*app_);
    }
    return *app_;
}

}  // namespace vantora::client
