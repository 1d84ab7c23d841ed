#include "ui/common/focus_order.h"

#include <QAbstractItemView>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vantora::ui {

namespace {

bool takes_tab(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

// The page's own controls: a control inside another one (a spin box's entry, a table's editor)
// is reached through its owner.
std::vector<QWidget*> controls_of(QWidget* page) {
    std::vector<QWidget*> out;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->isWindow() || !takes_tab(widget) || !widget->isVisibleTo(page) || widget->focusProxy())
            continue;
        bool inner = false;
        for (QWidget* up = widget->parentWidget(); up && up != page; up = up->parentWidget()) {
            if (takes_tab(up) || up->isWindow()) inner = true;
        }
        if (!inner) out.push_back(widget);
    }
    return out;
}

std::vector<QWidget*> reading_order(QWidget* page) {
    struct Placed {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Placed> placed;
    for (QWidget* widget : controls_of(page))
        placed.push_back({widget, QRect(widget->mapTo(page, QPoint(0, 0)), widget->size())});
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.rect.center().y() < b.rect.center().y();
    });
    // A row is what lies level with its first control; within a row, left to right.
    std::vector<QWidget*> out;
    for (size_t start = 0; start < placed.size();) {
        size_t end = start + 1;
        const QRect& first = placed[start].rect;
        while (end < placed.size() && placed[end].rect.center().y() <= first.bottom()) ++end;
        std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(start),
                         placed.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Placed& a, const Placed& b) { return a.rect.x() < b.rect.x(); });
        for (size_t i = start; i < end; ++i) out.push_back(placed[i].widget);
        start = end;
    }
    return out;
}

}  // namespace

void order_tab_chain_by_position(QWidget* page) {
    if (!page) return;
    const std::vector<QWidget*> order = reading_order(page);
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    // Rows are chosen with the arrows; Tab moves on to the next control instead of the next cell.
    for (QWidget* widget : order) {
        if (auto* view = qobject_cast<QAbstractItemView*>(widget)) view->setTabKeyNavigation(false);
    }
}

void focus_first_control(QWidget* page) {
    if (!page) return;
    const std::vector<QWidget*> order = reading_order(page);
    for (QWidget* widget : order) {
        if (qobject_cast<QAbstractItemView*>(widget) && widget->isEnabled()) {
            widget->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
    for (QWidget* widget : order) {
        if (widget->isEnabled()) {
            widget->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

}  // namespace vantora::ui
