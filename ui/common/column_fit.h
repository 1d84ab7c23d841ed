#pragma once
// Keeps a table's important columns in view: the preferred widths (the defaults, or what the
// operator dragged) hold while they fit; in a narrower view the long text columns give way
// first, then the short figures, down to a floor each; columns that never give way keep theirs.
#include <array>
#include <cstddef>
#include <vector>

class QAbstractItemView;

namespace vantora::ui {

enum class ColumnGive { first, second, never };

struct ColumnFit {
    ColumnGive give = ColumnGive::never;
    int floor = 0;  // the narrowest a giving column becomes (never below its heading); ignored for `never`
};

// Floors for a narrow table: a few characters of a text (the cell's tooltip has it all), the
// figures whole.
inline constexpr ColumnFit TEXT_GIVES{ColumnGive::first, 60};
inline constexpr ColumnFit FIGURE_GIVES{ColumnGive::second, 60};
inline constexpr ColumnFit KEEPS{ColumnGive::never, 0};

// The fits of a table's column list, in column order.
template <class Column, std::size_t N>
std::vector<ColumnFit> column_fits(const std::array<Column, N>& columns) {
    std::vector<ColumnFit> out;
    for (const Column& column : columns) out.push_back(column.fit);
    return out;
}

struct FittedColumn {
    int preferred;
    ColumnFit fit;
};

// Widths for `available` pixels. Each tier shares what must go in proportion to what its
// columns can spare; when even the floors do not fit, the floors are returned.
std::vector<int> fitted_column_widths(const std::vector<FittedColumn>& columns, int available);

// Refits the view's columns whenever its viewport changes width. The widths at the time of the
// call are the preferred ones; a column the operator resizes keeps its new width as preferred.
// Tooltips with the full text are the model's business.
void fit_columns_to_view(QAbstractItemView* view, std::vector<ColumnFit> fits);

}  // namespace vantora::ui
