#include "ui/shell/main_window_entry.h"

#include "ui/common/style.h"
#include "ui/shell/default_services.h"
#include "ui/shell/main_window.h"

#include <QApplication>

namespace vantora::ui {

int run_main_window(vantora::store::ClientStore& store, bool startup_update_checked) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return 1;
    install_styles(*app);
    MerchantClientApp window(store, default_ui_services(), default_section_factory(), startup_update_checked);
    // Closing the main window ends the program, even with a notice still open.
    QObject::connect(app, &QApplication::lastWindowClosed, app, &QApplication::quit);
    window.show();
    QApplication::exec();
    return 0;
}

}  // namespace vantora::ui
