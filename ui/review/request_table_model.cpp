/*
 * Holds the request list behind a Qt table view: the rows in order, their check marks, and the
 * text of each cell. The map from id to Row owns the rows, and the ordered vector holds pointers
 * into it, so a row can change place without losing what it decoded. A whole list comes in through
 * a reset or through block edits, and a single request through its own path, which finds its place
 * by binary search and so needs the list sorted by store::listed_before. A request's full record
 * is read only when a cell or a caller asks for it, then its values are cached until the row's
 * content changes. Changes to the list or the check marks also refresh the header, since its first
 * section sums up the marks.
 */
#include "ui/review/request_table_model.h"

#include "platform/heap_release.h"
#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QColor>

#include <algorithm>
#include <functional>

namespace vantora::ui {

void RequestTableModel::Row::take(store::RequestListRow fresh) {
    // The comparison must come before the move below. Equal content keeps the decoded values, so
    // an unchanged row costs no new read of its record.
    if (!same_content(stored, fresh)) decoded.reset();
    stored = std::move(fresh);
}

nlohmann::ordered_json RequestTableModel::stored_record(const Row& row) const {
    std::optional<nlohmann::ordered_json> record;
    if (read_record_) record = read_record_(row.id());
    if (record && record->is_object()) return std::move(*record);
    // Deleted since the list was read, or unreadable: the row paints empty until the next refresh.
    nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    // The status comes from the list row, so a caller still finds it when the record itself cannot
    // be read.
    empty["local_status"] = row.stored.local_status;
    return empty;
}

// Replaces everything: selections kept by the view and decoded values are lost, and only ids in
// `checked` that are also listed stay checked. The rows must arrive in listed_before order,
// because they are not sorted here and later lookups search by that order.
void RequestTableModel::set_rows(std::vector<store::RequestListRow> rows,
                                 const std::unordered_set<std::string>& checked) {
    beginResetModel();
    std::unordered_map<std::string, Row> retired;
    // The old rows move aside rather than being destroyed here, so freeing them waits until the
    // reset has ended.
    retired.swap(rows_by_id_);
    rows_.clear();
    rows_.reserve(rows.size());
    rows_by_id_.reserve(rows.size());
    checked_.clear();
    for (auto& stored : rows) {
        if (stored.id.empty()) continue;
        auto [it, added] = rows_by_id_.try_emplace(stored.id);
        // Of two rows with the same id the first one wins, as in apply_rows.
        if (!added) continue;
        if (checked.count(stored.id)) checked_.insert(stored.id);
        it->second.stored = std::move(stored);
        // Pointers to the elements of an unordered_map survive rehashing, so they stay valid until
        // that id is erased.
        rows_.push_back(&it->second);
    }
    endResetModel();
    // Thousands of rows read or retired leave freed heap behind (the read's pages, the old rows): it
    // is given back to the system. Here, not on another thread: at 100,000 rows this is about 25 ms,
    // and freeing beside the interface thread's own allocations made the reload no faster.
    const bool large = retired.size() > 256 || rows_.size() > 256;
    retired.clear();
    // Only moved-from or skipped entries are left here. They and their buffer go before the heap
    // release, so that it can return that memory too.
    rows.clear();
    rows.shrink_to_fit();
    if (large) platform::release_free_heap();
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

// The rows of `target` (new positions of the listed rows, in list order) that already stand in the
// new order: one longest increasing run.
std::vector<bool> RequestTableModel::rows_in_order(const std::vector<int>& target) {
    // tails[n] is the index of the smallest value that ends an increasing run of n + 1 rows, and
    // previous links each row to the one before it in its run. For target {2, 0, 1}, 0 replaces 2
    // as the best run of one, 1 then extends it, and the result is {false, true, true}: only the
    // first row has to move.
    std::vector<int> tails, previous(target.size(), -1);
    for (int k = 0; k < static_cast<int>(target.size()); ++k) {
        auto it =
            std::lower_bound(tails.begin(), tails.end(), target[static_cast<size_t>(k)],
                             [&](int at, int value) { return target[static_cast<size_t>(at)] < value; });
        if (it != tails.begin()) previous[static_cast<size_t>(k)] = *(it - 1);
        if (it == tails.end()) {
            tails.push_back(k);
        } else {
            *it = k;
        }
    }
    std::vector<bool> stays(target.size(), false);
    // Walks back from the end of the longest run. An empty target starts at -1 and marks nothing.
    for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = previous[static_cast<size_t>(k)])
        stays[static_cast<size_t>(k)] = true;
    return stays;
}

// Turns the current list into `incoming` with the fewest moved rows, so that the view keeps its
// state for rows that stay. The order of steps matters: removals first, then updates in place,
// then insertions, with each begin/end pair matching the vector change inside it.
void RequestTableModel::apply_rows(std::vector<store::RequestListRow> incoming) {
    std::vector<store::RequestListRow> list;
    list.reserve(incoming.size());
    std::unordered_map<std::string, int> wanted;
    wanted.reserve(incoming.size());
    for (auto& stored : incoming) {
        // The index is the place in the filtered list, not in `incoming`, so skipped empty or
        // repeated ids leave no gaps.
        if (!stored.id.empty() && wanted.emplace(stored.id, static_cast<int>(list.size())).second)
            list.push_back(std::move(stored));
    }

    // What changes: rows that left, rows whose place changed, rows that are new.
    std::vector<int> target;
    std::vector<bool> listed(rows_.size(), false);
    target.reserve(rows_.size());
    for (size_t k = 0; k < rows_.size(); ++k) {
        auto it = wanted.find(rows_[k]->id());
        if (it == wanted.end()) continue;
        listed[k] = true;
        target.push_back(it->second);
    }
    const std::vector<bool> in_order = rows_in_order(target);
    std::vector<bool> keep(rows_.size(), false);
    for (size_t k = 0, j = 0; k < rows_.size(); ++k) {
        // `target` has entries only for rows still listed, so j advances only on those while k
        // runs over all old rows.
        if (listed[k]) keep[k] = in_order[j++];
    }
    const size_t kept = static_cast<size_t>(std::count(keep.begin(), keep.end(), true));
    // A moved row counts twice, once out and once in. With 1,000 rows before and after, the limit
    // is 250: 125 moves still go row by row, 126 give 252 and reset the list.
    const size_t changes = (rows_.size() - kept) + (list.size() - kept);
    // A list that changed wholesale is cheaper to show again than to edit row by row.
    if (changes > std::max<size_t>(64, list.size() / 4)) {
        // A copy is needed because set_rows clears checked_ before it reads the set it was given.
        const std::unordered_set<std::string> checked = checked_;
        set_rows(std::move(list), checked);
        return;
    }

    // Out: rows that left or must move, in blocks from the end; a moved row keeps its check mark
    // and what it decoded.
    std::vector<std::string> gone;
    // Going from the end keeps the lower positions in `keep` and `listed` valid, as those use the
    // old row numbers.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0;) {
        if (keep[static_cast<size_t>(i)]) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !keep[static_cast<size_t>(i)]) --i;
        beginRemoveRows({}, i + 1, last);
        for (int k = i + 1; k <= last; ++k) {
            if (listed[static_cast<size_t>(k)]) continue;
            gone.push_back(rows_[static_cast<size_t>(k)]->id());
            checked_.erase(gone.back());
        }
        rows_.erase(rows_.begin() + i + 1, rows_.begin() + last + 1);
        endRemoveRows();
    }
    // Erasing destroys the Row objects, so it waits until no pointer in rows_ refers to them.
    // Moved rows are not in `gone` and stay in the map for reinsertion.
    for (const auto& id : gone) rows_by_id_.erase(id);

    // Rows in place: new content repaints that row only.
    std::vector<bool> placed(list.size(), false);
    for (size_t k = 0; k < rows_.size(); ++k) {
        const auto at = static_cast<size_t>(wanted[rows_[k]->id()]);
        placed[at] = true;
        // Compared before take() moves the new content out of the list.
        const bool changed = !same_content(rows_[k]->stored, list[at]);
        rows_[k]->take(std::move(list[at]));
        if (changed) row_changed(static_cast<int>(k));
    }

    // In: new and moved rows, each block where the new order puts it.
    size_t at = 0;
    // With places 0 and 3 of five already filled, this inserts rows 1 to 2 and then row 4. Working
    // upwards means everything before `at` is already final.
    for (size_t i = 0; i < list.size();) {
        if (placed[i]) {
            ++at;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < list.size() && !placed[end]) ++end;
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + (end - i)) - 1);
        std::vector<Row*> block;
        block.reserve(end - i);
        for (size_t k = i; k < end; ++k) {
            // A moved row is found again with its decoded part, and a new id gets a fresh Row.
            Row& row = row_for(list[k].id);
            row.take(std::move(list[k]));
            block.push_back(&row);
        }
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
        endInsertRows();
        at += end - i;
        i = end;
    }
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

// Updates, inserts, moves or removes one request. `shown` false means it no longer belongs in the
// list.
void RequestTableModel::apply_row(store::RequestListRow stored, bool shown) {
    // Looked up before anything is stored, because the search relies on the row's old content, by
    // which it is still sorted.
    const int at = row_of(stored.id);
    if (!shown || stored.id.empty()) {
        if (at >= 0) {
            remove_at(at);
            emit headerDataChanged(Qt::Horizontal, 0, 0);
        }
        return;
    }
    if (at >= 0) {
        const auto k = static_cast<size_t>(at);
        // The new content may stay in place only if it still sorts between both neighbours; a
        // missing neighbour at either end sets no limit.
        const bool in_order = (k == 0 || store::listed_before(rows_[k - 1]->stored, stored)) &&
                              (k + 1 == rows_.size() || store::listed_before(stored, rows_[k + 1]->stored));
        if (in_order) {
            const bool changed = !same_content(rows_[k]->stored, stored);
            rows_[k]->take(std::move(stored));
            if (changed) row_changed(at);
            return;
        }
        // Out of its place: it leaves and comes back where it belongs, with its check mark.
        beginRemoveRows({}, at, at);
        // Only the pointer leaves. The Row stays in the map, so row_for below returns the same
        // object.
        rows_.erase(rows_.begin() + at);
        endRemoveRows();
    }
    Row& row = row_for(stored.id);
    row.take(std::move(stored));
    // Computed after the old entry is gone and the new content is in, so the binary search runs
    // over a sorted list without this row.
    const int position = position_for(row.stored);
    beginInsertRows({}, position, position);
    rows_.insert(rows_.begin() + position, &row);
    endInsertRows();
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

RequestTableModel::Row& RequestTableModel::row_for(const std::string& id) {
    return rows_by_id_.try_emplace(id).first->second;
}

int RequestTableModel::position_for(const store::RequestListRow& row) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                               [](const Row* listed, const store::RequestListRow& key) {
                                   return store::listed_before(listed->stored, key);
                               });
    return static_cast<int>(it - rows_.begin());
}

void RequestTableModel::remove_at(int row) {
    // Copied first, since the id is still needed after the row has left the list and for the erase
    // that destroys it.
    const std::string id = rows_[static_cast<size_t>(row)]->id();
    beginRemoveRows({}, row, row);
    checked_.erase(id);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    rows_by_id_.erase(id);
}

// Uses the cached record if there is one; otherwise it reads the record, keeps only the derived
// values and lets the record go. The reference must not be held across a change to the row.
const invoice_rules::ReviewTableValues& RequestTableModel::values_at(int row) const {
    const Row& r = *rows_[static_cast<size_t>(row)];
    Decoded& d = r.decoded_part();
    if (!d.values) {
        d.values = d.record ? invoice_rules::review_table_values(*d.record)
                            : invoice_rules::review_table_values(stored_record(r));
    }
    return *d.values;
}

// Unlike values_at, this keeps the whole record with the row, so later calls and values_at reuse
// it.
const nlohmann::ordered_json& RequestTableModel::record_at(int row) const {
    const Row& r = *rows_[static_cast<size_t>(row)];
    Decoded& d = r.decoded_part();
    if (!d.record) d.record = stored_record(r);
    return *d.record;
}

int RequestTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RequestTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(REVIEW_COLUMNS.size());
}

QVariant RequestTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = *rows_[static_cast<size_t>(index.row())];
    switch (role) {
        // A cell narrowed to fit a laptop screen still tells its whole text when hovered.
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            // The check column needs no record, so painting it never triggers a read.
            if (index.column() == 0) {
                if (role == Qt::ToolTipRole) return {};
                return QString::fromUtf8(is_checked(row.id()) ? CHECKED_GLYPH : UNCHECKED_GLYPH);
            }
            const auto& values = values_at(index.row());
            // The case numbers must follow the order of REVIEW_COLUMNS, from which headerData
            // takes the headings by the same index.
            switch (index.column()) {
                case 1:
                    return qs(values.buyer_name);
                case 2:
                    return qs(values.product_names);
                case 3:
                    return qs(values.quantities);
                case 4:
                    return qs(values.unit_prices);
                case 5:
                    return qs(values.total_amount);
                case 6:
                    return qs(values.buyer_email);
                default:
                    return {};
            }
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        case Qt::BackgroundRole:
            if (is_checked(row.id())) return color(UI_SELECTED);
            return {};
        case Qt::ForegroundRole:
            if (is_checked(row.id())) return color(UI_TEXT);
            return {};
        case Qt::UserRole:
            return qs(row.id());
        default:
            return {};
    }
}

QVariant RequestTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(REVIEW_COLUMNS.size())) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const auto& column = REVIEW_COLUMNS[static_cast<size_t>(section)];
    // The first heading is worked out on each request, which is why changes to the marks emit
    // headerDataChanged.
    if (role == Qt::DisplayRole) return section == 0 ? header_glyph() : QString::fromUtf8(column.heading);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role == COLUMN_ID_ROLE) return QString::fromUtf8(column.id);
    return {};
}

// Finds the id in the map, then its position by binary search on the stored content instead of a
// scan. The pointer comparison confirms the hit; an unknown id, or a row currently out of the
// list, gives -1.
int RequestTableModel::row_of(const std::string& id) const {
    auto it = rows_by_id_.find(id);
    if (it == rows_by_id_.end()) return -1;
    const int at = position_for(it->second.stored);
    return at < static_cast<int>(rows_.size()) && rows_[static_cast<size_t>(at)] == &it->second ? at : -1;
}

void RequestTableModel::set_checked(const std::string& id, bool checked) {
    const int row = row_of(id);
    // Ids that are not listed are ignored, so checked_ holds only ids of listed rows.
    if (row < 0) return;
    const bool changed = checked ? checked_.insert(id).second : checked_.erase(id) > 0;
    if (!changed) return;
    row_changed(row);
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void RequestTableModel::set_all_checked(bool checked) {
    if (checked) {
        for (const Row* row : rows_) checked_.insert(row->id());
    } else {
        checked_.clear();
    }
    // An empty list has no valid first or last index to report.
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCount() - 1));
    }
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

// checked_ has no order of its own, so the rows are walked to return the ids as the list shows
// them.
std::vector<std::string> RequestTableModel::checked_in_order() const {
    std::vector<std::string> out;
    out.reserve(checked_.size());
    for (const Row* row : rows_) {
        if (checked_.count(row->id())) out.push_back(row->id());
    }
    return out;
}

QString RequestTableModel::header_glyph() const {
    if (all_checked()) return QString::fromUtf8(CHECKED_GLYPH);
    if (!checked_.empty()) return QString::fromUtf8(PARTLY_CHECKED_GLYPH);
    return QString::fromUtf8(UNCHECKED_GLYPH);
}

void RequestTableModel::row_changed(int row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

}  // namespace vantora::ui
