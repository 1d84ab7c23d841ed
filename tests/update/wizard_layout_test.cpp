// The wizard's pages on each laptop screen: the window lies in the work area, its buttons in
// view, and a failure text longer than the screen scrolls instead of pushing them off.
#include "apps/updater/update_wizard.h"
#include "tests/ui/laptop_screens.h"
#include "wizard_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace vantora::ui::testing {
inline void PrintTo(const LaptopScreen& screen, std::ostream* out) { *out << screen.name(); }
}  // namespace vantora::ui::testing

namespace vantora::ui {
namespace {

using testing::LAPTOP_SCREENS;
using testing::LaptopScreen;
using update::testing::WizardFixture;

bool wait_until(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What is wrong with the page as a user sees it; empty when nothing is.
std::string faults(UpdateWizard& window) {
    std::string out;
    const QRect area = window.screen()->availableGeometry();
    if (!area.contains(window.frameGeometry())) out += "window outside the work area; ";
    for (const QPushButton* button : {window.retry_button(), window.close_button()}) {
        const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
        if (!button->isVisible() || !window.rect().contains(at) ||
            button->width() < button->minimumSizeHint().width())
            out += button->text().toStdString() + " not in view; ";
    }
    // The status and detail lines have their wrapped height, and what the view does not show it
    // scrolls to.
    for (const QLabel* label : {window.status_label(), window.detail_label()}) {
        if (label->height() < label->heightForWidth(label->width()))
            out += "a text line squeezed to " + std::to_string(label->height()) + " of " +
                   std::to_string(label->heightForWidth(label->width())) + "; ";
        if (label->mapTo(&window, QPoint(label->width(), 0)).x() > window.width()) out += "a text line cut; ";
    }
    const QScrollArea* body = window.body();
    const int hidden = body->widget()->height() - body->viewport()->height();
    if (hidden > 0 && body->verticalScrollBar()->maximum() < hidden) out += "the body does not scroll; ";
    return out;
}

class WizardLayout : public ::testing::TestWithParam<LaptopScreen> {
  protected:
    void SetUp() override {
        for (QScreen* candidate : QGuiApplication::screens())
            if (candidate->name().toStdString() == GetParam().name()) screen = candidate;
        ASSERT_NE(screen, nullptr) << GetParam().name();
    }

    // The wizard opened on this screen, where a user's desktop would put it.
    std::unique_ptr<UpdateWizard> open(const std::string& manifest_url) {
        auto window = std::make_unique<UpdateWizard>(fixture.options(manifest_url));
        window->move(screen->availableGeometry().topLeft() + QPoint(120, 80));
        window->show();
        QApplication::processEvents();
        return window;
    }

    // With VANTORA_WIZARD_SHOTS set, the page is kept as a PNG there for a look by eye.
    void keep_picture(UpdateWizard& window, const char* page) {
        const QString folder = qEnvironmentVariable("VANTORA_WIZARD_SHOTS");
        if (!folder.isEmpty())
            window.grab().save(folder + "/wizard-" + page + "-" + QString::fromStdString(GetParam().name()) +
                               ".png");
    }

    WizardFixture fixture;
    QScreen* screen = nullptr;
};

TEST_P(WizardLayout, EveryPageFitsWithItsButtonsInView) {
    struct Page {
        const char* name;
        std::string manifest_url;
        bool succeeds;
    };
    // A file missing at a long address: the failure names it, more lines than a screen holds.
    std::string long_path = "/files";
    for (int i = 0; i < 80; ++i) long_path += "/channel-" + std::to_string(i);
    const update::ordered_json long_manifest = update::manifest_to_dict(
        "0.2.76", {update::testing::entry_for("vantora-client", "client 3", fixture.server.url(long_path))});
    const std::vector<Page> pages = {
        {"success", fixture.server.put_document("/m.json", fixture.publish_manifest()), true},
        {"failure", fixture.server.url("/missing.json"), false},
        {"long-failure", fixture.server.put_document("/long.json", long_manifest), false},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        auto window = open(page.manifest_url);
        ASSERT_EQ(window->screen(), screen);
        EXPECT_EQ(faults(*window), "") << "at the start";
        // The first run starts by itself and may be over within one pass of the event loop.
        ASSERT_TRUE(wait_until([&] {
            return !window->running() && window->status_label()->text() != QStringLiteral("准备更新...");
        }));
        // The body lays out again once its scroll bar shows.
        wait_until([] { return false; }, 100);
        keep_picture(*window, page.name);
        EXPECT_EQ(window->retry_button()->isEnabled(), !page.succeeds);
        EXPECT_EQ(faults(*window), "") << window->status_label()->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(LaptopScreens, WizardLayout, ::testing::ValuesIn(LAPTOP_SCREENS),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace vantora::ui
