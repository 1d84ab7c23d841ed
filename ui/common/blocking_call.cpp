#include "ui/common/blocking_call.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace vantora::ui {

namespace {

int active_calls = 0;

// Swallows the operator's input while a call runs. Excluding input from the local loop instead
// would only postpone it: clicks made while waiting would land on whatever is shown afterwards.
class InputBlocker : public QObject {
  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::InputMethod:
            case QEvent::ContextMenu:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

bool blocking_call_active() { return active_calls > 0; }

void run_blocking_call(const std::function<void()>& work) {
    std::exception_ptr error;
    QEventLoop loop;
    InputBlocker blocker;
    QCoreApplication::instance()->installEventFilter(&blocker);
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
    loop.exec();
    worker.join();
    --active_calls;
    QApplication::restoreOverrideCursor();
    QCoreApplication::instance()->removeEventFilter(&blocker);
    if (error) std::rethrow_exception(error);
}

}  // namespace vantora::ui
