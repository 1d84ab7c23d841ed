// The layout tests see a 1366x768 laptop screen: the offscreen platform's own 800x800 screen is
// smaller than the main window's minimum.
#include "tests/support/offscreen_qt.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // One file per process: the tests run side by side and each writes its own.
    const QString config = QDir::temp().filePath(
        QStringLiteral("vantora_layout_screen_%1.json").arg(QCoreApplication::applicationPid()));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(
            R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1366,"height":768,"logicalDpi":96}]})");
        file.close();
    }
    vantora::testing::use_offscreen_platform(":configfile=" + config.toUtf8());
    vantora::ui::prepare_high_dpi();
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
