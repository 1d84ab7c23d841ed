#include "apps/client/already_running.h"
#include "apps/client/startup_trace.h"
#include "platform/user_paths.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>

namespace vantora::client {

namespace {

// Automated runs (the end-to-end tests) set VANTORA_DIALOG_AUTOCLOSE_MS so that the
// warning, which a person would dismiss, closes itself; the exit code stays the same.
int autoclose_ms() {
    const auto value = platform::environment_variable("VANTORA_DIALOG_AUTOCLOSE_MS");
    if (!value) return 0;
    try {
        return std::max(std::stoi(*value), 0);
    } catch (...) {
        return 0;
    }
}

}  // namespace

void show_already_running_message() {
    auto owner = std::make_unique<QWidget>();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("客户端已在运行"),
                    QStringLiteral("Vantora客户端已经打开，请不要重复启动。"), QMessageBox::NoButton,
                    owner.get());
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    if (const int delay = autoclose_ms(); delay > 0) QTimer::singleShot(delay, &box, &QMessageBox::accept);
    trace_startup_event("already_running_shown");
    box.exec();
}

}  // namespace vantora::client
