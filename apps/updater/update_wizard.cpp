#include "apps/updater/update_wizard.h"

#include "platform/dialog_autoclose.h"
#include "platform/process_path.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace vantora::ui {

namespace wizard = update::wizard;

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* wrapped_label(QWidget* parent, const char* colour) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setMaximumWidth(UpdateWizard::LINE_WIDTH);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

}  // namespace

UpdateWizard::UpdateWizard(wizard::WizardOptions options, wizard::WizardHooks hooks, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), hooks_(std::move(hooks)) {
    setWindowTitle(qt_text(wizard::WINDOW_TITLE));
    setMinimumSize(520, 330);
    setFixedSize(WIDTH, HEIGHT);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    outer->addWidget(frame);
    auto* frame_layout = frame_layout_ = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(24, 22, 24, 16);
    frame_layout->setSpacing(0);
    // Everything above the buttons scrolls when a long error text needs more than the screen
    // has, so that the buttons stay in view.
    body_ = new QScrollArea(frame);
    body_->setObjectName(QStringLiteral("wizard_body"));
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(body_);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    frame_layout->addWidget(body_, 1);

    auto* heading = new QLabel(QStringLiteral("正在更新Vantora客户端"), content);
    QFont heading_font(QStringLiteral("Microsoft YaHei UI"));
    heading_font.setPointSize(15);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    layout->addWidget(heading);

    const auto& request = options_.request;
    const std::string current = request.current_version.empty() ? "-" : request.current_version;
    const std::string target = request.target_version.empty() ? "latest" : request.target_version;
    version_ = new QLabel(qt_text("当前版本：" + current + "    最新版本：" + target), content);
    version_->setStyleSheet(QStringLiteral("color: #4B5563;"));
    layout->addSpacing(8);
    layout->addWidget(version_);

    status_ = wrapped_label(content, "#111827");
    status_->setText(QStringLiteral("准备更新..."));
    layout->addSpacing(18);
    layout->addWidget(status_);
    layout->addSpacing(6);

    progress_ = new QProgressBar(content);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);

    layout->addSpacing(18);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (i > 0) layout->addSpacing(2);
        steps_[i] = new QLabel(qt_text(wizard::step_label(i)), content);
        steps_[i]->setStyleSheet(QStringLiteral("color: #374151;"));
        layout->addWidget(steps_[i]);
    }

    detail_ = wrapped_label(content, "#6B7280");
    // An empty detail line keeps the room of a line (Chinese glyphs are taller than Latin ones),
    // so that the window does not grow for one.
    detail_->setText(QStringLiteral("更X"));
    detail_->setMinimumHeight(detail_->heightForWidth(LINE_WIDTH));
    detail_->setText(QString());
    layout->addSpacing(12);
    layout->addWidget(detail_);
    layout->addStretch(1);
    body_->setWidget(content);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    retry_ = new QPushButton(QStringLiteral("重新尝试"), frame);
    close_ = new QPushButton(QStringLiteral("关闭更新程序"), frame);
    buttons->addWidget(retry_);
    buttons->addWidget(close_);
    frame_layout->addSpacing(BUTTON_GAP);
    frame_layout->addLayout(buttons);

    connect(retry_, &QPushButton::clicked, this, &UpdateWizard::start_update);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    fit_height();
    QTimer::singleShot(150, this, &UpdateWizard::start_update);
}

UpdateWizard::~UpdateWizard() {
    // Every blocking call of the run observes the token, so the join is short; events it
    // still posts die with this object.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

// Runs on the GUI thread, for the first start as well as for a retry, and puts the texts, steps
// and bar back to their initial state so that nothing of a failed run stays visible.
void UpdateWizard::start_update() {
    if (running_) return;
    running_ = true;
    retry_->setEnabled(false);
    close_->setEnabled(false);
    status_->setText(QStringLiteral("正在开始更新..."));
    detail_->clear();
    progress_->setValue(0);
    for (std::size_t i = 0; i < steps_.size(); ++i) steps_[i]->setText(qt_text(wizard::step_label(i)));
    fit_height();

    // The previous run has ended (running_ was false), so this join does not wait.
    if (worker_.joinable()) worker_.join();
    // The worker gets its own copies of the options and hooks and so shares neither with the GUI
    // thread. The stop token belongs to this jthread and is the one the destructor triggers.
    worker_ = std::jthread([this, options = options_, hooks = hooks_](std::stop_token stop) {
        // Called on the worker thread. The event is copied into a queued call, so widgets are
        // touched only on the GUI thread and events are applied in the order they were sent.
        const wizard::WizardEventSink post = [this](const wizard::WizardEvent& event) {
            QMetaObject::invokeMethod(
                this, [this, event] { apply_event(event); }, Qt::QueuedConnection);
        };
        wizard::run_update(options, post, stop, hooks);
    });
}

void UpdateWizard::fit_height() {
    // As tall as the wrapped lines need (never below 360), so that a failure keeps its error
    // text, and back again after.
    const QMargins margins = frame_layout_->contentsMargins();
    QWidget* content = body_->widget();
    // The lines wrap at their own width, narrower than the frame's.
    const int lines = content->heightForWidth(std::min(WIDTH - margins.left() - margins.right(), LINE_WIDTH));
    const int wanted = std::max(HEIGHT, margins.top() + (lines > 0 ? lines : content->sizeHint().height()) +
                                            BUTTON_GAP + close_->sizeHint().height() + margins.bottom());
    // Capped by the work area (less the title bar once it is known); the body scrolls for the rest.
    const QScreen* on = screen();
    const QRect area = on ? on->availableGeometry() : QRect(0, 0, WIDTH, wanted);
    const QSize frame_extra = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    const QSize room = area.size() - frame_extra;
    setFixedSize(std::min(WIDTH, room.width()), std::min(wanted, room.height()));
    // Decided here rather than as needed: a bar that comes and goes rewraps the lines under it.
    body_->setVerticalScrollBarPolicy(wanted > room.height() ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);
    if (!isVisible()) return;
    // A window grown past the work area's bottom edge moves up into it.
    const QRect placed = frameGeometry();
    const int x =
        std::clamp(placed.x(), area.left(), std::max(area.left(), area.right() + 1 - placed.width()));
    const int y =
        std::clamp(placed.y(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height()));
    if (x != placed.x() || y != placed.y()) move(x, y);
}

void UpdateWizard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The title bar's height is known from now on.
    fit_height();
}

// Runs on the GUI thread. The scope guard refits the window after the new text is in place,
// whichever branch ran. An event of another kind changes nothing.
void UpdateWizard::apply_event(const wizard::WizardEvent& event) {
    const QString text = qt_text(event.text);
    const QScopeGuard refit([this] { fit_height(); });
    if (event.kind == "status") {
        status_->setText(text);
        // Adding 0.5 rounds to the nearest whole number: the second of three files gives 46.67 and
        // shows as 47. A status without a progress value leaves the bar where it is.
        if (event.progress) progress_->setValue(static_cast<int>(*event.progress + 0.5));
    } else if (event.kind == "detail") {
        detail_->setText(text);
    } else if (event.kind == "step") {
        if (event.step < steps_.size()) steps_[event.step]->setText(text);
    } else if (event.kind == "success") {
        running_ = false;
        progress_->setValue(100);
        status_->setText(text);
        retry_->setEnabled(false);
        close_->setEnabled(true);
    } else if (event.kind == "failure") {
        running_ = false;
        status_->setText(text);
        retry_->setEnabled(true);
        close_->setEnabled(true);
    }
    // running_ is already false here; otherwise closeEvent() would refuse the timed close.
    if (event.kind == "success" || event.kind == "failure") {
        if (const int delay = platform::dialog_autoclose_ms(); delay > 0)
            QTimer::singleShot(delay, this, &QWidget::close);
    }
}

// The close button is disabled during a run, but the title bar and keyboard shortcuts still arrive
// here.
void UpdateWizard::closeEvent(QCloseEvent* event) {
    // Half-replaced program files are worse than a window that stays.
    if (running_) {
        event->ignore();
        return;
    }
    event->accept();
}

// Parsing comes before the QApplication, so help and usage errors need no display and return the
// parser's exit code. Once the window has been shown the result is 0, whether the update succeeded
// or not; the outcome is told only in the window.
int run_update_wizard(int argc, char** argv) {
    const auto parsed = wizard::parse_wizard_command_line(platform::utf8_arguments(argc, argv), std::cout);
    if (!parsed.options) return parsed.exit_code;
    QApplication app(argc, argv);
    UpdateWizard window(*parsed.options);
    window.show();
    app.exec();
    return 0;
}

}  // namespace vantora::ui
