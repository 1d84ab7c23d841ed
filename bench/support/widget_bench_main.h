#pragma once
// A widget benchmark's program: the benchmarks run inside a styled application, offscreen unless
// the caller chose a display, so the tables paint as the window paints them.
#include "ui/common/style.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace vantora::bench {

// `before_exit` drops what the benchmarks kept, while the application still lives.
inline int run_widget_benchmarks(int argc, char** argv, const std::function<void()>& before_exit = {}) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (before_exit) before_exit();
    return 0;
}

}  // namespace vantora::bench
