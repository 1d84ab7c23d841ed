// The layout tests see the six laptop screens of laptop_screens.h: the offscreen platform's own
// 800x800 screen is no laptop.
#include "tests/support/offscreen_qt.h"
#include "tests/ui/laptop_screens.h"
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
        file.write(QByteArray::fromStdString(vantora::ui::testing::laptop_screens_config()));
        file.close();
    }
    vantora::testing::use_offscreen_platform(":configfile=" + config.toUtf8());
    vantora::ui::prepare_high_dpi();
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(config);
    return result;
}
