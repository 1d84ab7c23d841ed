// Widget tests need one QApplication for the whole run, with the client's look installed.
#include "tests/support/offscreen_qt.h"
#include "ui/common/style.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vantora::testing::use_offscreen_platform();
    vantora::ui::prepare_high_dpi();
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
