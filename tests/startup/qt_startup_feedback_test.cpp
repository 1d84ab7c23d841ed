// The Qt splash and its questions, offscreen.
#include "apps/client/qt_startup_feedback.h"
#include "tests/support/offscreen_qt.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace vantora::client {
namespace {

// Qt allows one QApplication at a time, so all the tests share this one, built on first use. The
// platform is chosen before that because the constructor reads it, and argc and argv are static
// because Qt needs them for as long as the application lives.
QApplication& app() {
    static int argc = 1;
    static char name[] = "qt_startup_feedback_test";
    static char* argv[] = {name, nullptr};
    vantora::testing::use_offscreen_platform();
    static QApplication instance(argc, argv);
    return instance;
}

// Qt's list also holds hidden top-level widgets, so only the visible ones are counted.
QList<QWidget*> visible_windows() {
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) windows.append(w);
    return windows;
}

// Answers the next modal box with the button of the given text and reports what it showed.
void answer_next_box(const QString& button_text, QString* title, QString* text) {
    // A modal box blocks its caller in an event loop of its own, so this must be called before the
    // question is asked; the timer then fires inside that loop. The pointers are copied, and the
    // strings they point to must outlive the box.
    QTimer::singleShot(50, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box at this moment nothing is clicked and the strings keep their values; a box
        // that opened later would wait with no answer.
        if (!box) return;
        *title = box->windowTitle();
        *text = box->text();
        // A text that matches no button leaves the box open, and the question would not return.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button_text) b->click();
    });
}

TEST(QtStartupFeedback, SplashIsAFixedCentredWindowAboveOthers) {
    app();
    QtStartupFeedback feedback;
    feedback.show();
    const QList<QWidget*> windows = visible_windows();
    ASSERT_EQ(windows.size(), 1);
    QWidget* splash = windows.front();
    EXPECT_EQ(splash->windowTitle(), QStringLiteral("Vantora客户端"));
    EXPECT_EQ(splash->size(), QSize(360, 126));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(splash->minimumSize(), splash->maximumSize());
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a screen 800 wide the left edge is (800 - 360) / 2 = 220. On one 300 wide the result
    // would be -30, and the lower bound of 0 keeps the left edge on the screen.
    EXPECT_EQ(splash->pos(),
              QPoint(std::max((screen.width() - 360) / 2, 0), std::max((screen.height() - 126) / 2, 0)));

    const QList<QLabel*> labels = splash->findChildren<QLabel*>();
    // Stops the test on another count, because the labels are read by index: the title first, then
    // the status.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Vantora客户端"));
    EXPECT_EQ(labels[0]->font().pointSize(), 13);
    EXPECT_TRUE(labels[0]->font().bold());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("正在启动客户端..."));
    EXPECT_EQ(labels[1]->font().pointSize(), 10);
    EXPECT_EQ(labels[0]->font().family(), QStringLiteral("Microsoft YaHei UI"));

    feedback.update("正在检查更新...");
    EXPECT_EQ(labels[1]->text(), QStringLiteral("正在检查更新..."));

    feedback.close();
    EXPECT_TRUE(visible_windows().isEmpty());
    // Calls after close must do nothing. The question has to return false without opening a box,
    // since no answer is scheduled and the test would hang.
    feedback.close();
    feedback.update("after close");
    EXPECT_FALSE(feedback.ask_required_update({}));
}

TEST(QtStartupFeedback, DisabledSplashShowsNothingAndDeclinesEveryQuestion) {
    app();
    QtStartupFeedback feedback(false);
    feedback.show();
    EXPECT_TRUE(visible_windows().isEmpty());
    // No answer is scheduled here either, so both questions and show_error must return without
    // opening a modal box.
    EXPECT_FALSE(feedback.ask_optional_update({{"latest_version", "0.3.0"}}));
    EXPECT_FALSE(feedback.ask_required_update({{"latest_version", "0.3.0"}}));
    feedback.show_error("t", "m");
}

TEST(QtStartupFeedback, QuestionsAskOverTheSplashAndReturnTheAnswer) {
    app();
    QtStartupFeedback feedback(true, "若更新失败请联系客服。");
    feedback.show();
    QString title, text;
    answer_next_box(QStringLiteral("是"), &title, &text);
    EXPECT_TRUE(feedback.ask_optional_update({{"latest_version", "0.3.0"}}));
    EXPECT_EQ(title, QStringLiteral("发现新版本"));
    EXPECT_TRUE(text.contains(QStringLiteral("最新版本：0.3.0")));

    answer_next_box(QStringLiteral("否"), &title, &text);
    EXPECT_FALSE(feedback.ask_required_update({{"latest_version", "0.3.0"}}));
    EXPECT_EQ(title, QStringLiteral("必须更新客户端"));
    // The support text given to the constructor closes the required question.
    EXPECT_TRUE(text.endsWith(QStringLiteral("若更新失败请联系客服。")));
    feedback.close();
}

}  // namespace
}  // namespace vantora::client
