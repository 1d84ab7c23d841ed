#pragma once
// Widget tests draw offscreen whatever the environment says: test discovery starts these programs
// during the build, where DISPLAY may name a display that is gone, or the one a person works on.
#include <QByteArray>
#include <QtGlobal>

namespace vantora::testing {

// Before the QApplication is made; `options` follow the platform's name (":configfile=...").
inline void use_offscreen_platform(const QByteArray& options = {}) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen") + options);
}

}  // namespace vantora::testing
