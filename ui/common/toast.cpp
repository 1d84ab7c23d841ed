#include "ui/common/toast.h"

#include "ui/common/qt_text.h"
#include "ui/common/style.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vantora::ui {

RequestToast::RequestToast(const records::InvoiceRequest& request, std::function<void()> on_view)
    : QWidget(nullptr,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("新开票申请"));
    setObjectName(QStringLiteral("request_toast"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // An outline of its own, so the notice stands apart from the window beneath it.
    auto* panel = new QFrame(this);
    set_named_style(panel, "ToastPanel");
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);
    auto* heading = new QLabel(QStringLiteral("新开票申请"), panel);
    heading->setFont(ui_font(CARD_TITLE_FONT));
    layout->addWidget(heading);
    buyer_ = new QLabel(qs(request.buyer_name), panel);
    layout->addWidget(buyer_);
    amount_ = new QLabel(QStringLiteral("金额: ") + qs(request.total_amount), panel);
    layout->addWidget(amount_);
    layout->addSpacing(10);
    view_ = new QPushButton(QStringLiteral("查看"), panel);
    set_named_style(view_, style::PRIMARY);
    layout->addWidget(view_, 0, Qt::AlignLeft);
    connect(view_, &QPushButton::clicked, this, [this, on_view = std::move(on_view)] {
        close();
        if (on_view) on_view();
    });
    QTimer::singleShot(TOAST_SECONDS * 1000, this, &QWidget::close);

    adjustSize();
    setFixedSize(sizeHint().expandedTo(QSize(220, 0)));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + area.width() - width() - 20, area.y() + area.height() - height() - 60);
    }
}

QString RequestToast::buyer_text() const { return buyer_->text(); }
QString RequestToast::amount_text() const { return amount_->text(); }

RequestToast* show_request_toast(const records::InvoiceRequest& request, std::function<void()> on_view) {
    auto* toast = new RequestToast(request, std::move(on_view));
    toast->show();
    toast->raise();
    return toast;
}

}  // namespace vantora::ui
