// One QApplication for the whole run, with the client's look installed.
#include "ui/common/style.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Test discovery runs the binary without the test environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vantora::ui::prepare_high_dpi();
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
