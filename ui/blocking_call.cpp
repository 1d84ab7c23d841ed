#include "ui/blocking_call.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace vantora::ui {

namespace {
int active_calls = 0;
}

bool blocking_call_active() { return active_calls > 0; }

void run_blocking_call(const std::function<void()>& work) {
    std::exception_ptr error;
    QEventLoop loop;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ++active_calls;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued: the loop below is the one that receives it, even if the work was instant.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    --active_calls;
    QApplication::restoreOverrideCursor();
    if (error) std::rethrow_exception(error);
}

}  // namespace vantora::ui
