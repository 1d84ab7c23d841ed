/*
 * Shows a modal warning with a single button over a parent widget that is never shown, records it
 * in the start-up trace, and returns once the user or an optional timer closes the box.
 */
#include "apps/client/already_running.h"
#include "apps/client/startup_trace.h"
#include "platform/dialog_autoclose.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace vantora::client {

void show_already_running_message() {
    // Declared before the box, so the box is destroyed first and its parent never deletes an
    // object on the stack.
    auto owner = std::make_unique<QWidget>();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("客户端已在运行"),
                    QStringLiteral("Vantora客户端已经打开，请不要重复启动。"), QMessageBox::NoButton,
                    owner.get());
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    if (const int delay = platform::dialog_autoclose_ms(); delay > 0)
        QTimer::singleShot(delay, &box, &QMessageBox::accept);
    trace_startup_event("already_running_shown");
    box.exec();
}

}  // namespace vantora::client
