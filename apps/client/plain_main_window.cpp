// The main window until the interface's own arrives: a plain top-level window.
#include "apps/client/main_window_runner.h"
#include "apps/client/qt_text.h"
#include "startup/app_info.h"

#include <QApplication>
#include <QWidget>

namespace vantora::client {

int run_main_window(store::ClientStore&, bool) {
    QWidget window;
    window.setWindowTitle(qt_text(startup::APP_NAME));
    window.resize(1200, 760);
    window.show();
    return QApplication::exec();
}

}  // namespace vantora::client
