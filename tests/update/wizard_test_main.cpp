// The wizard's widget tests need one QApplication for the whole run.
#include "tests/support/offscreen_qt.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vantora::testing::use_offscreen_platform();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
