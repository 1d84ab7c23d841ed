#pragma once
// The laptop screens the layout tests lay the client out on, as Windows offers them: the two
// common panels at 100, 125 and 150 % scaling. Each is an offscreen screen of its own, so one
// run sees every monitor's scale at once, as per-monitor scaling does.
#include "tests/support/offscreen_qt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <array>
#include <string>

namespace vantora::ui::testing {

struct LaptopScreen {
    int width;  // panel pixels
    int height;
    int percent;
    std::string name() const {
        return std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(percent);
    }
    // The work area leaves out a 48-pixel taskbar (as scaled); the offscreen screens are the work
    // area itself, placed far apart so that no two touch.
    int work_height() const { return height - 48 * percent / 100; }
    int dpi() const { return 96 * percent / 100; }
};

inline constexpr std::array<LaptopScreen, 6> LAPTOP_SCREENS{{
    {1366, 768, 100},
    {1366, 768, 125},
    {1366, 768, 150},
    {1920, 1080, 100},
    {1920, 1080, 125},
    {1920, 1080, 150},
}};

inline std::string laptop_screens_config() {
    std::string out = R"({"screens":[)";
    for (size_t i = 0; i < LAPTOP_SCREENS.size(); ++i) {
        const LaptopScreen& s = LAPTOP_SCREENS[i];
        if (i) out += ",";
        out += R"({"name":")" + s.name() + R"(","x":)" + std::to_string(i * 4000) + R"(,"y":0,"width":)" +
               std::to_string(s.width) + R"(,"height":)" + std::to_string(s.work_height()) +
               R"(,"logicalDpi":)" + std::to_string(s.dpi()) + "}";
    }
    return out + "]}";
}

// Before the QApplication: the offscreen platform shows these screens. Gives the file to remove
// after the run, one per process, for the test programs run side by side. A name relative to the
// working folder: the platform's options are split at colons, so no drive letter may appear.
inline QString use_laptop_screens() {
    const QString config =
        QStringLiteral("vantora_layout_screen_%1.json").arg(QCoreApplication::applicationPid());
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray::fromStdString(laptop_screens_config()));
        file.close();
    }
    vantora::testing::use_offscreen_platform(":configfile=" + config.toUtf8());
    return config;
}

}  // namespace vantora::ui::testing
