/*
 * Shows a small fixed-size window with a step text and a download bar, centred over its owner.
 * Callers change the text with set_text, which also brings the window forward, and feed byte
 * counts through set_bytes. Closing is refused until finish() sets the flag that closeEvent reads,
 * and the closed window then deletes itself.
 */
#include "ui/shell/update_progress_window.h"

#include "ui/common/progress_row.h"
#include "update/download_progress.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vantora::ui {

UpdateProgressWindow::UpdateProgressWindow(QWidget* owner, const QString& title, const QString& text)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("update_progress"));
    // The window is deleted after an accepted close, so a pointer to it must not be used after
    // finish() has taken effect.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setFixedSize(400, 150);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* heading = new QLabel(title, this);
    QFont font(QStringLiteral("Microsoft YaHei UI"), 11);
    font.setBold(true);
    heading->setFont(font);
    message_ = new QLabel(text, this);
    message_->setObjectName(QStringLiteral("update_progress_text"));
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setWordWrap(true);
    message_->setFixedWidth(340);
    bytes_ = new ProgressRow(this);
    bytes_->setObjectName(QStringLiteral("update_progress_bytes"));
    // Beside "已下载 999.9 MB / 999.9 MB" within the window's 352 pixels.
    bytes_->bar()->setFixedWidth(160);
    layout->addWidget(heading);
    layout->addWidget(message_);
    layout->addStretch(1);
    layout->addWidget(bytes_);
    // Centres on the owner: one 1000 wide at x 100 gives 100 + 300 = 400. An owner narrower than
    // 400 gives an offset of 0, so the left edges line up.
    if (owner) {
        const QRect frame = owner->geometry();
        move(frame.x() + std::max((frame.width() - 400) / 2, 0),
             frame.y() + std::max((frame.height() - 150) / 2, 0));
    }
}

void UpdateProgressWindow::set_text(const QString& text) {
    message_->setText(text);
    bring_forward();
}

// A total of zero or less shows the busy bar and also avoids dividing by zero. Otherwise 3,000 of
// 12,000 bytes gives 250 of 1000, and a received count beyond the total stops at 1000.
void UpdateProgressWindow::set_bytes(std::int64_t received, std::int64_t total) {
    const QString text = QString::fromStdString(update::download_bytes_text(received, total));
    if (total <= 0) {
        bytes_->show_busy(text);
        return;
    }
    // Per mille: a byte count does not fit the bar's int.
    bytes_->show_count(static_cast<int>(std::min(received, total) * 1000 / total), 1000, text);
}

void UpdateProgressWindow::bring_forward() {
    show();
    raise();
    activateWindow();
    setFocus();
}

// The flag must be set before close(), because closeEvent runs inside that call and would refuse
// it.
void UpdateProgressWindow::finish() {
    finished_ = true;
    close();
}

void UpdateProgressWindow::closeEvent(QCloseEvent* event) {
    if (finished_)
        event->accept();
    else
        event->ignore();
}

}  // namespace vantora::ui
