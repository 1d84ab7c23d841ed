/*
 * Lays out a text label beside a fixed-width bar and switches the bar between a busy animation and
 * a count. The row starts hidden, and either show call reveals it.
 */
#include "ui/common/progress_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace vantora::ui {

namespace {
constexpr int BAR_WIDTH = 240;
}

ProgressRow::ProgressRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("progress_text"));
    text_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress_bar"));
    bar_->setTextVisible(false);
    bar_->setFixedWidth(BAR_WIDTH);
    row->addWidget(text_, 1);
    row->addWidget(bar_);
    hide();
}

void ProgressRow::show_busy(const QString& text) {
    // An empty range makes QProgressBar show its busy animation; a total of 0 in show_count does
    // the same.
    bar_->setRange(0, 0);
    text_->setText(text);
    show();
}

void ProgressRow::show_count(int done, int total, const QString& text) {
    // The range goes first: going from 5 steps to 10, a value of 7 would be ignored under the old
    // range.
    bar_->setRange(0, total);
    bar_->setValue(done);
    text_->setText(text);
    show();
}

}  // namespace vantora::ui
