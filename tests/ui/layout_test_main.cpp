// The layout tests see the six laptop screens of laptop_screens.h: the offscreen platform's own
// 800x800 screen is no laptop.
#include "tests/ui/laptop_screens.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const QString config = vantora::ui::testing::use_laptop_screens();
    vantora::ui::prepare_high_dpi();
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(config);
    return result;
}
