/*
 * Disables a control and shows the wait cursor, runs the work as a background job, then queues one
 * closing call that undoes both and runs the function the work returned, provided the control
 * still exists and no stop was requested.
 */
#include "ui/common/busy_job.h"

#include "ui/common/caught.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>

namespace vantora::ui {

bool start_busy_job(BackgroundJobs* jobs, QWidget* control,
                    std::function<std::function<void()>(const std::stop_token&)> work) {
    if (!jobs || !control) return false;
    control->setEnabled(false);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    auto release = [control = QPointer<QWidget>(control)] {
        QApplication::restoreOverrideCursor();
        if (control) control->setEnabled(true);
        return control;
    };
    const bool started = jobs->run(control, [work = std::move(work), release](const JobHandle& job) {
        std::function<void()> then;
        try {
            then = work(job.stop());
        } catch (...) {
            log_caught("waited-for job");
        }
        // Through the application object: the cursor comes back even when the control is gone.
        post_to_interface(QCoreApplication::instance(), [release, then = std::move(then), stop = job.stop()] {
            // release stands first so that it runs even after a stop. Work that threw left `then`
            // empty, so only the release happens.
            if (release() && !stop.stop_requested() && then) then();
        });
    });
    // Without a job there is no closing call, so cursor and control are restored here.
    if (!started) release();
    return started;
}

}  // namespace vantora::ui
