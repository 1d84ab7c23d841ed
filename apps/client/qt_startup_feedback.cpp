#include "apps/client/qt_startup_feedback.h"
#include "apps/client/startup_trace.h"
#include "platform/diagnostic_log.h"
#include "platform/dialog_autoclose.h"
#include "startup/app_info.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vantora::client {

namespace {

// Reports only the first paint to the start-up trace: painted_ stays true, so the repaints after
// status changes add no further events.
class SplashWindow final : public QWidget {
  public:
    SplashWindow() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            trace_startup_event("splash_painted");
        }
    }

  private:
    bool painted_ = false;
};

}  // namespace

QtStartupFeedback::QtStartupFeedback(bool enabled, std::string force_update_support_text)
    : enabled_(enabled), force_update_support_text_(std::move(force_update_support_text)) {}

// Covers an owner that drops the object without calling close(); after an earlier close() this
// does nothing.
QtStartupFeedback::~QtStartupFeedback() { close(); }

// A second call while the splash is open returns at once and leaves the old text; use update() to
// change it. window_ is set only after the layout is complete, so paint_once() finds a finished
// window.
void QtStartupFeedback::show(const std::string& message) {
    if (!enabled_ || window_) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;  // no desktop: the splash counts as absent
    try {
        auto* window = new SplashWindow;
        window->setWindowTitle(ui::qs(startup::APP_NAME));
        window->setFixedSize(WIDTH, HEIGHT);

        auto* outer = new QVBoxLayout(window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* frame = new QFrame(window);
        outer->addWidget(frame);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(24, 18, 24, 18);
        layout->setSpacing(10);
        auto* title = new QLabel(ui::qs(startup::APP_NAME), frame);
        title->setFont(ui::ui_font({13, true}));
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto* status = new QLabel(ui::qs(message), frame);
        status->setFont(ui::ui_font({10, false}));
        status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(title);
        layout->addWidget(status);
        layout->addStretch(1);

        // On a 1920 by 1080 screen this gives left 780 and top 477. A screen smaller than the
        // splash gives 0 instead of a negative offset, and area.x() and area.y() move the result
        // onto the primary screen when that does not start at the origin.
        const QRect area = screen->geometry();
        const int left = std::max((area.width() - WIDTH) / 2, 0);
        const int top = std::max((area.height() - HEIGHT) / 2, 0);
        window->move(area.x() + left, area.y() + top);

        window_ = window;
        status_ = status;
        window->show();
        paint_once();
    } catch (...) {
        delete window_.data();
        window_ = nullptr;
    }
}

// processEvents() delivers the pending show and layout events that an event loop would otherwise
// handle. Those handlers can close the splash, so window_ is tested again. repaint() then draws
// immediately, whereas QWidget::update() would only queue a paint.
void QtStartupFeedback::paint_once() {
    if (!window_) return;
    QCoreApplication::processEvents();
    if (window_) window_->repaint();
}

void QtStartupFeedback::update(const std::string& message) {
    if (!window_ || !status_) return;
    try {
        status_->setText(ui::qs(message));
        paint_once();
    } catch (...) {
        close();  // a window that can no longer be drawn counts as absent
    }
}

// True only when the yes button was clicked. The auto-close timer clicks that same button, so with
// a positive delay an unattended run answers yes.
bool QtStartupFeedback::ask(const char* title, const std::string& text) {
    if (!window_) return false;
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(title), ui::qs(text), QMessageBox::NoButton,
                    window_);
    QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    if (const int delay = platform::dialog_autoclose_ms(); delay > 0)
        QTimer::singleShot(delay, yes, &QPushButton::click);
    box.exec();
    return box.clickedButton() == yes;
}

bool QtStartupFeedback::ask_optional_update(const startup::UpdateDecision& decision) {
    return ask(startup::OPTIONAL_UPDATE_TITLE, startup::optional_update_question_text(decision));
}

bool QtStartupFeedback::ask_required_update(const startup::UpdateDecision& decision) {
    return ask(startup::REQUIRED_UPDATE_TITLE,
               startup::required_update_question_text(decision, force_update_support_text_));
}

// Needs an open splash as parent, so an error has to be shown before close().
void QtStartupFeedback::show_error(const std::string& title, const std::string& message) {
    if (!window_) return;
    QMessageBox box(QMessageBox::Warning, ui::qs(title), ui::qs(message), QMessageBox::NoButton, window_);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    if (const int delay = platform::dialog_autoclose_ms(); delay > 0)
        QTimer::singleShot(delay, &box, &QMessageBox::accept);
    box.exec();
}

void QtStartupFeedback::close() {
    if (!window_) return;
    QWidget* window = window_.data();
    window_ = nullptr;
    status_ = nullptr;
    try {
        // Deleted now, not later: no event loop would run a deferred delete before the main window.
        window->hide();
        delete window;
    } catch (...) {
        platform::diagnostic_caught("client", "splash not deleted");
    }
}

}  // namespace vantora::client
