#pragma once
// A job the operator waits for: the control that started it is disabled and the cursor busy
// until its result is back on the interface thread. The window keeps running as usual meanwhile:
// no nested event loop, so nothing else runs inside the caller's call.
#include "ui/common/background_jobs.h"

#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantora::ui {

// What a waited-for job ended with: its value, or the text of what it threw.
template <class Result>
struct BusyOutcome {
    std::optional<Result> value;
    std::string error;
};

inline constexpr const char* BUSY_JOB_NOT_STARTED_MESSAGE = "无法启动后台任务，请稍后重试。";

// `work` runs on the job's thread and returns the call that finishes on the interface thread;
// that call runs only while `control` exists and the login has not ended. False, with nothing
// changed, when no job could be started.
bool start_busy_job(BackgroundJobs* jobs, QWidget* control,
                    std::function<std::function<void()>(const std::stop_token&)> work);

// Runs `work` as a job of `jobs` while `control` is disabled; `done` gets its outcome on the
// interface thread. When no job can be started `done` hears so at once.
template <class Result, class Work, class Done>
void run_busy_job(BackgroundJobs* jobs, QWidget* control, Work work, Done done) {
    auto finish = std::make_shared<Done>(std::move(done));
    const bool started =
        start_busy_job(jobs, control, [work = std::move(work), finish](const std::stop_token& stop) {
            auto outcome = std::make_shared<BusyOutcome<Result>>();
            try {
                outcome->value = work(stop);
            } catch (const std::exception& error) {
                outcome->error = error.what();
            }
            return std::function<void()>([finish, outcome] { (*finish)(*outcome); });
        });
    if (!started) (*finish)(BusyOutcome<Result>{std::nullopt, BUSY_JOB_NOT_STARTED_MESSAGE});
}

}  // namespace vantora::ui
