/*
 * Checks that run_blocking_call keeps the Qt event loop turning while the work runs, discards
 * input to the window meanwhile, and hands the work's exceptions and results to the caller.
 */
#include "ui/common/blocking_call.h"

#include "tests/ui/ui_test_support.h"

#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <thread>

namespace vantora::ui {
namespace {

TEST(BlockingCall, TheWindowPaintsButTakesNoInputWhileWaiting) {
    QPushButton button(QStringLiteral("登录"));
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    int timer_ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++timer_ticks;
        QTest::mouseClick(&button, Qt::LeftButton);
    });
    ticker.start(20);
    // With a tick every 20 ms, 300 ms leave room for about 15 clicks. The check below asks for
    // four, which tolerates a slow machine.
    run_blocking_call([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    ticker.stop();
    EXPECT_GT(timer_ticks, 3);  // the event loop kept running
    // A click that was queued rather than dropped would be delivered during this pause.
    testing::settle(50);
    EXPECT_EQ(clicks, 0);  // and nothing typed or clicked meanwhile arrives later
    EXPECT_FALSE(blocking_call_active());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(BlockingCall, ErrorsReachTheCaller) {
    EXPECT_THROW(run_blocking_call([] { throw std::runtime_error("服务器未响应"); }), std::runtime_error);
    int value = 0;
    run_blocking_call([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace vantora::ui
