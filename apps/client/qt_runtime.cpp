#include "apps/client/qt_runtime.h"
#include "startup/app_info.h"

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
    }
    return *app_;
}

}  // namespace vantora::client
