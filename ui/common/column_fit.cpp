/*
 * Computes column widths for a given space and applies them to a live view. A fitter object
 * remembers each column's preferred width, recomputes from those on every viewport resize, and
 * updates them only when a section is resized by something other than itself. Starting from the
 * preferred widths each time lets columns grow back when the view widens.
 */
#include "ui/common/column_fit.h"

#include "ui/common/window_helpers.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>

#include <algorithm>
#include <numeric>

namespace vantora::ui {

// Takes the excess from the first tier and turns to the second only for what is left. For 300
// pixels and preferred widths 200, 100 and 100, the first two in the first tier with floor 60, the
// excess is 100 and the result is 122, 78 and 100.
std::vector<int> fitted_column_widths(const std::vector<FittedColumn>& columns, int available) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    for (const auto& column : columns) widths.push_back(column.preferred);
    int excess = std::accumulate(widths.begin(), widths.end(), 0) - std::max(available, 0);
    for (ColumnGive tier : {ColumnGive::first, ColumnGive::second}) {
        if (excess <= 0) break;
        std::vector<size_t> giving;
        int spare = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].fit.give != tier) continue;
            // A column already narrower than its floor can spare nothing and is not widened to it.
            const int can = widths[i] - std::min(widths[i], columns[i].fit.floor);
            if (can <= 0) continue;
            giving.push_back(i);
            spare += can;
        }
        if (spare <= 0) continue;
        const int take = std::min(excess, spare);
        // Shares rounded down; the remainder goes one pixel at a time from the left.
        int taken = 0;
        for (size_t i : giving) {
            const int can = widths[i] - std::min(widths[i], columns[i].fit.floor);
            // In the example above the columns can spare 140 and 40 of 180, so they give 77 and
            // 22, one pixel short of 100. The product is formed in long long so that it does not
            // overflow int.
            const int share = static_cast<int>(static_cast<long long>(take) * can / spare);
            widths[i] -= share;
            taken += share;
        }
        // One pass is enough: rounding down loses less than one pixel per giving column.
        for (size_t k = 0; taken < take && k < giving.size(); ++k) {
            const size_t i = giving[k];
            if (widths[i] > columns[i].fit.floor) {
                --widths[i];
                ++taken;
            }
        }
        excess -= taken;
    }
    return widths;
}

namespace {

class ColumnFitter : public QObject {
  public:
    ColumnFitter(QAbstractItemView* view, QHeaderView* header, std::vector<ColumnFit> fits)
        : QObject(view), view_(view), header_(header), fits_(std::move(fits)) {
        // Columns without a given fit get the default, which never gives way; surplus fits are
        // dropped.
        fits_.resize(static_cast<size_t>(header->count()));
        for (int i = 0; i < header->count(); ++i) preferred_.push_back(header->sectionSize(i));
        connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
            if (fitting_ || logical < 0 || logical >= static_cast<int>(preferred_.size())) return;
            preferred_[static_cast<size_t>(logical)] = size;
        });
        view->viewport()->installEventFilter(this);
        refit();
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) refit();
        return false;
    }

  private:
    void refit() {
        if (!view_ || !header_) return;
        std::vector<FittedColumn> columns;
        for (size_t i = 0; i < preferred_.size(); ++i) {
            ColumnFit fit = fits_[i];
            // A column never gives up its heading.
            if (fit.give != ColumnGive::never)
                fit.floor = std::max(fit.floor, header_->sectionSizeHint(static_cast<int>(i)));
            columns.push_back({preferred_[i], fit});
        }
        const std::vector<int> widths = fitted_column_widths(columns, view_->viewport()->width());
        // resizeSection emits sectionResized during the call. Without this flag the narrowed
        // widths would be recorded as preferred and the columns would not grow back.
        fitting_ = true;
        // The stored widths stay the preferred ones, not what this view had room for.
        header_->setProperty(COLUMN_FITTING_PROPERTY, true);
        for (size_t i = 0; i < widths.size(); ++i) {
            if (header_->sectionSize(static_cast<int>(i)) != widths[i])
                header_->resizeSection(static_cast<int>(i), widths[i]);
        }
        header_->setProperty(COLUMN_FITTING_PROPERTY, false);
        fitting_ = false;
    }

    QPointer<QAbstractItemView> view_;
    QPointer<QHeaderView> header_;
    std::vector<ColumnFit> fits_;
    std::vector<int> preferred_;
    bool fitting_ = false;
};

}  // namespace

void fit_columns_to_view(QAbstractItemView* view, std::vector<ColumnFit> fits) {
    QHeaderView* header = horizontal_header_of(view);
    if (!header) return;
    // The view is the fitter's parent and deletes it.
    new ColumnFitter(view, header, std::move(fits));
}

}  // namespace vantora::ui
