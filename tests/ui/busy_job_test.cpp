#include "ui/common/busy_job.h"

#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QCursor>
#include <QPushButton>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vantora::ui {
namespace {

bool cursor_busy() {
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

// The control is disabled and the cursor busy until the outcome is back; the window's own loop
// runs meanwhile.
TEST(BusyJob, TheControlWaitsForTheOutcome) {
    struct Case {
        const char* name;
        std::function<int()> work;
        std::optional<int> value;
        std::string error;
    };
    const Case cases[] = {
        {"a value", [] { return 7; }, 7, ""},
        {"a failure", []() -> int { throw std::runtime_error("服务器未响应"); }, std::nullopt,
         "服务器未响应"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundJobs jobs;
        QPushButton button(QStringLiteral("登录"));
        button.show();
        std::atomic<bool> release{false};
        std::optional<BusyOutcome<int>> heard;
        run_busy_job<int>(
            &jobs, &button,
            [&](const std::stop_token&) {
                while (!release) std::this_thread::yield();
                return c.work();
            },
            [&](const BusyOutcome<int>& outcome) {
                EXPECT_TRUE(button.isEnabled()) << "the control is back before the result is shown";
                heard = outcome;
            });
        testing::settle(50);
        EXPECT_FALSE(button.isEnabled());
        EXPECT_TRUE(cursor_busy());
        EXPECT_FALSE(heard);
        release = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.has_value(); }, 5000));
        EXPECT_EQ(heard->value, c.value);
        EXPECT_EQ(heard->error, c.error);
        EXPECT_TRUE(button.isEnabled());
        EXPECT_FALSE(cursor_busy());
    }
}

// A control gone before the end hears nothing, and the cursor still comes back; without the
// jobs service nothing starts and the caller hears so at once.
TEST(BusyJob, AGoneControlHearsNothingAndNoServiceStartsNothing) {
    BackgroundJobs jobs;
    auto button = std::make_unique<QPushButton>();
    bool heard = false;
    run_busy_job<int>(
        &jobs, button.get(),
        [](const std::stop_token&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 1;
        },
        [&](const BusyOutcome<int>&) { heard = true; });
    button.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return !cursor_busy(); }, 5000));
    EXPECT_FALSE(heard);

    QPushButton alone;
    std::optional<BusyOutcome<int>> outcome;
    run_busy_job<int>(
        nullptr, &alone, [](const std::stop_token&) { return 1; },
        [&](const BusyOutcome<int>& o) { outcome = o; });
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->value);
    EXPECT_EQ(outcome->error, BUSY_JOB_NOT_STARTED_MESSAGE);
    EXPECT_TRUE(alone.isEnabled());
    EXPECT_FALSE(cursor_busy());
}

}  // namespace
}  // namespace vantora::ui
