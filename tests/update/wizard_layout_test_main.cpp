// The wizard on the six laptop screens of laptop_screens.h.
#include "tests/ui/laptop_screens.h"

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const QString config = vantora::ui::testing::use_laptop_screens();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(config);
    return result;
}
