#include "ui/review/request_table_model.h"

#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QColor>

#include <thread>

namespace vantora::ui {

namespace {}  // namespace

void RequestTableModel::set_records(std::vector<nlohmann::ordered_json> records,
                                    const std::unordered_set<std::string>& checked) {
    beginResetModel();
    // Thousands of retired records are freed off the interface thread.
    if (records_.size() > 256) std::thread([retired = std::move(records_)] {}).detach();
    records_ = std::move(records);
    rows_.clear();
    rows_.reserve(records_.size());
    row_by_id_.clear();
    row_by_id_.reserve(records_.size());
    checked_.clear();
    for (size_t i = 0; i < records_.size(); ++i) {
        std::string id = platform::text_of(records_[i], "id");
        if (id.empty() || !row_by_id_.emplace(id, static_cast<int>(rows_.size())).second) continue;
        if (checked.count(id)) checked_.insert(id);
        rows_.push_back(Row{std::move(id), i, std::nullopt});
    }
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

const invoice_rules::ReviewTableValues& RequestTableModel::values_at(int row) const {
    const Row& r = rows_[static_cast<size_t>(row)];
    if (!r.values) r.values = invoice_rules::review_table_values(records_[r.record]);
    return *r.values;
}

int RequestTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RequestTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(REVIEW_COLUMNS.size());
}

QVariant RequestTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: {
            if (index.column() == 0)
                return QString::fromUtf8(is_checked(row.id) ? CHECKED_GLYPH : UNCHECKED_GLYPH);
            const auto& values = values_at(index.row());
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
            if (is_checked(row.id)) return color(UI_SELECTED);
            return {};
        case Qt::ForegroundRole:
            if (is_checked(row.id)) return color(UI_TEXT);
            return {};
        case Qt::UserRole:
            return qs(row.id);
        default:
            return {};
    }
}

QVariant RequestTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(REVIEW_COLUMNS.size())) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const auto& column = REVIEW_COLUMNS[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return section == 0 ? header_glyph() : QString::fromUtf8(column.heading);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role == COLUMN_ID_ROLE) return QString::fromUtf8(column.id);
    return {};
}

int RequestTableModel::row_of(const std::string& id) const {
    auto it = row_by_id_.find(id);
    return it == row_by_id_.end() ? -1 : it->second;
}

void RequestTableModel::set_checked(const std::string& id, bool checked) {
    const int row = row_of(id);
    if (row < 0) return;
    const bool changed = checked ? checked_.insert(id).second : checked_.erase(id) > 0;
    if (!changed) return;
    row_changed(row);
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void RequestTableModel::set_all_checked(bool checked) {
    if (checked) {
        for (const auto& row : rows_) checked_.insert(row.id);
    } else {
        checked_.clear();
    }
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCount() - 1));
    }
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

std::vector<std::string> RequestTableModel::checked_in_order() const {
    std::vector<std::string> out;
    out.reserve(checked_.size());
    for (const auto& row : rows_) {
        if (checked_.count(row.id)) out.push_back(row.id);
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
