// The wizard's window against an in-process update host: the pages a user sees on success,
// after a failed download and its retry, and while a run may not be closed.
#include "apps/updater/update_wizard.h"
#include "wizard_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vantora::ui {
namespace {

using update::testing::WizardFixture;
namespace wizard = update::wizard;

// The view's length is passed along because a string_view need not end in a zero byte; the bytes
// are read as UTF-8, which the Chinese page texts need.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Pumps the event loop on the test's own thread, so queued work of the window can run while the
// test waits. The condition is tested before the clock: one that already holds returns true
// without handling an event, and one that never holds gives false shortly after the limit.
bool wait_until(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// With VANTORA_WIZARD_SHOTS set, the page is kept as a PNG there for a look by eye.
void keep_picture(UpdateWizard& window, const char* name) {
    const QString folder = qEnvironmentVariable("VANTORA_WIZARD_SHOTS");
    if (!folder.isEmpty()) window.grab().save(folder + "/" + name + ".png");
}

// The first run starts by itself and may be over within one pass of the event loop.
bool wait_for_end(const UpdateWizard& window) {
    // running() is false before the first run as well as after it, so the status text has to have
    // left its initial value too. Without that second test the wait could end before anything had
    // started.
    return wait_until(
        [&] { return !window.running() && window.status_label()->text() != QStringLiteral("准备更新..."); });
}

std::vector<QString> step_texts(const UpdateWizard& window) {
    std::vector<QString> texts;
    for (std::size_t i = 0; i < wizard::STEP_NAMES.size(); ++i) texts.push_back(window.step_label(i)->text());
    return texts;
}

TEST(UpdateWizardWindow, StartsByItselfAndEndsWithTheSuccessPage) {
    WizardFixture fixture;
    UpdateWizard window(fixture.options(fixture.server.put_document("/m.json", fixture.publish_manifest())));
    window.show();
    EXPECT_EQ(window.windowTitle(), qt(wizard::WINDOW_TITLE));
    EXPECT_EQ(window.width(), 560);
    EXPECT_GE(window.height(), 360);
    // Kept for the check after the run: the success page must fit in the window as first shown.
    const int start_height = window.height();
    // The start page is checked before the first wait_until, since pumping events can carry the
    // run past it.
    EXPECT_EQ(window.status_label()->text(), QStringLiteral("准备更新..."));
    // With the fixture's options the label says "latest"; the waiting test below sets
    // target_version to 0.2.76 and expects that number in its place.
    EXPECT_EQ(window.version_label()->text(), QStringLiteral("当前版本：0.2.75    最新版本：latest"));
    EXPECT_EQ(window.step_label(0)->text(), QStringLiteral("1. 获取更新信息"));
    keep_picture(window, "wizard-start");

    // An assertion that stops the test, because the checks below describe a finished run and would
    // mislead on one still going.
    ASSERT_TRUE(wait_for_end(window));
    keep_picture(window, "wizard-success");
    EXPECT_EQ(window.status_label()->text(), qt(wizard::SUCCESS_MESSAGE));
    EXPECT_EQ(window.detail_label()->text(), QStringLiteral("已更新 2 个文件。"));
    EXPECT_EQ(window.progress_bar()->value(), 100);
    EXPECT_EQ(window.height(), start_height);
    for (const auto& text : step_texts(window))
        EXPECT_TRUE(text.endsWith(QStringLiteral("：完成"))) << text.toStdString();
    EXPECT_FALSE(window.retry_button()->isEnabled());
    EXPECT_TRUE(window.close_button()->isEnabled());
    EXPECT_EQ(fixture.install.read("vantora-client"), "client 2");

    // click() calls the connected slot directly, so the window is already hidden on the next line
    // with no event loop pass between.
    window.close_button()->click();
    EXPECT_FALSE(window.isVisible());
}

// A large file on a slow line: the bytes arrive on the status line while the bar grows.
TEST(UpdateWizardWindow, ASlowDownloadCountsItsBytes) {
    WizardFixture fixture;
    const std::vector<update::ReleaseFile> files = {
        fixture.server.put_slow_file("vantora-client", std::string(256 * 1024, 'c'))};
    UpdateWizard window(
        fixture.options(fixture.server.put_document("/m.json", update::manifest_to_dict("3", files))));
    window.show();
    ASSERT_TRUE(wait_until([&] { return window.status_label()->text().contains(QStringLiteral("已下载")); }))
        << window.status_label()->text().toStdString();
    keep_picture(window, "wizard-download-bytes");
    EXPECT_TRUE(window.status_label()->text().startsWith(QStringLiteral("正在下载更新文件 1/1，已下载 ")));
    EXPECT_TRUE(window.status_label()->text().endsWith(QStringLiteral(" / 256 KB")));
    EXPECT_GT(window.progress_bar()->value(), 10);
    EXPECT_LT(window.progress_bar()->value(), 65);
    ASSERT_TRUE(wait_for_end(window));
    EXPECT_EQ(window.status_label()->text(), qt(wizard::SUCCESS_MESSAGE));
}

TEST(UpdateWizardWindow, FailedDownloadOffersARetryThatSucceeds) {
    WizardFixture fixture;
    // Passing false holds files back from the server, so the first run fails in its download step
    // until serve_held_back_files() is called.
    UpdateWizard window(
        fixture.options(fixture.server.put_document("/m.json", fixture.publish_manifest(false))));
    window.show();
    ASSERT_TRUE(wait_for_end(window));
    const QString failure = window.status_label()->text();
    // failure_message("") yields the fixed part of the text. The status must begin with it and
    // also be longer, which proves that an actual error was appended.
    EXPECT_TRUE(failure.startsWith(qt(wizard::failure_message("")))) << failure.toStdString();
    EXPECT_GT(failure.size(), qt(wizard::failure_message("")).size());
    // The error text on the last line must fit: nothing of the status line is squeezed away.
    EXPECT_TRUE(wait_until([&] {
        // heightForWidth gives the height the wrapped text needs at the label's present width. It
        // is polled because the layout may settle some event passes after the text was set.
        return window.status_label()->height() >=
               window.status_label()->heightForWidth(window.status_label()->width());
    }));
    EXPECT_EQ(window.width(), 560);
    // Compared after the retry: the window grows for the error text and must shrink again once the
    // short success message replaces it.
    const int failure_height = window.height();
    keep_picture(window, "wizard-failure");
    // The failed step keeps its "in progress" mark and the detail line keeps the file name, so the
    // user sees where the run stopped.
    EXPECT_EQ(window.step_label(1)->text(), QStringLiteral("2. 下载更新文件：进行中"));
    EXPECT_EQ(window.detail_label()->text(), QStringLiteral("vantora-client"));
    EXPECT_TRUE(window.retry_button()->isEnabled());
    EXPECT_TRUE(window.close_button()->isEnabled());
    EXPECT_EQ(fixture.install.read("vantora-client"), "client 1");

    // The files must be available before the click, as the retry starts at once.
    fixture.serve_held_back_files();
    window.retry_button()->click();
    // These checks run before any event is pumped, so they see the state the click itself set:
    // busy, both buttons disabled and the mark of step 2 cleared.
    EXPECT_TRUE(window.running());
    EXPECT_FALSE(window.retry_button()->isEnabled());
    EXPECT_FALSE(window.close_button()->isEnabled());
    EXPECT_EQ(window.step_label(1)->text(), QStringLiteral("2. 下载更新文件"));
    // running() was seen true just after the click, so false can now mean just one thing, that the
    // retry is over.
    ASSERT_TRUE(wait_until([&] { return !window.running(); }));
    EXPECT_EQ(window.status_label()->text(), qt(wizard::SUCCESS_MESSAGE));
    EXPECT_LT(window.height(), failure_height);
    EXPECT_EQ(fixture.install.read("docs/帮助.txt"), "help");
}

TEST(UpdateWizardWindow, CannotBeClosedWhileWaitingForTheClient) {
    WizardFixture fixture;
    auto options = fixture.options(fixture.server.put_document("/m.json", fixture.publish_manifest()));
    options.wait_pid = 4242;
    options.request.target_version = "0.2.76";
    wizard::WizardHooks hooks;
    // The hook ignores its argument and reports the client as alive each time, so the wait cannot
    // end by itself and the value of wait_pid does not matter.
    hooks.process_exists = [](long long) { return true; };
    // Held by pointer so that the test can destroy the window in mid-wait and time it.
    auto window = std::make_unique<UpdateWizard>(options, hooks);
    window->show();
    EXPECT_EQ(window->version_label()->text(), QStringLiteral("当前版本：0.2.75    最新版本：0.2.76"));
    ASSERT_TRUE(wait_until(
        [&] { return window->status_label()->text() == QStringLiteral("正在等待客户端退出..."); }));
    keep_picture(*window, "wizard-waiting");
    EXPECT_EQ(window->progress_bar()->value(), 78);
    // close() asks the window, which refuses during a run and stays visible; the disabled button
    // alone would not stop a close from the title bar.
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->close_button()->isEnabled());
    // Going away stops the 90-second wait at once; nothing was replaced.
    QElapsedTimer timer;
    timer.start();
    window.reset();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(fixture.install.read("vantora-client"), "client 1");
}

}  // namespace
}  // namespace vantora::ui
