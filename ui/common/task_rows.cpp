#include "ui/common/task_rows.h"

#include "invoice_rules/line_rules.h"
#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_helpers.h"

namespace vantora::ui {

namespace {

// Items arrive as the cloud sent them: a number is as good as its text.
std::string item_text(const nlohmann::ordered_json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " / ";
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string task_status_label(const std::string& status) {
    static const std::map<std::string, std::string> labels = {
        {"pending", "等待开票"},       {"running", "开票中"},
        {"success", "开票成功"},       {"failed", "开票失败"},
        {"need_manual", "需人工处理"}, {"cancelled", "已取消"},
        {"locked", "已领取"},          {std::string(store::ISSUED_PDF_MISSING_STATUS), "已开具，待取PDF"}};
    auto it = labels.find(status);
    return it == labels.end() ? status : it->second;
}

std::map<std::string, std::string> task_table_values(const store::TaskRecord& task) {
    std::vector<std::string> names, quantities, prices;
    if (task.items.is_array()) {
        for (const auto& item : task.items) {
            if (!item.is_object()) continue;
            names.push_back(item_text(item, "product_name"));
            quantities.push_back(invoice_rules::format_quantity_display(item_text(item, "quantity")));
            prices.push_back(invoice_rules::format_decimal_display(item_text(item, "unit_price")));
        }
    }
    const std::string& finished = task.finished_at.empty() ? task.updated_at : task.finished_at;
    return {
        {"buyer_name", task.buyer_name},
        {"buyer_email", task.buyer_email},
        {"invoice_number", task.invoice_number},
        {"failure_reason", task.failure_reason},
        {"product_names", joined(names)},
        {"quantities", joined(quantities)},
        {"unit_prices", joined(prices)},
        {"total_amount", invoice_rules::format_decimal_display(task.total_amount)},
        {"status", task_status_label(task.status)},
        {"created_at", invoice_rules::format_client_datetime(task.created_at, false)},
        {"updated_at", invoice_rules::format_client_datetime(finished, false)},
    };
}

TaskRowsModel::TaskRowsModel(std::vector<TaskColumn> columns, RowValues values, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), values_(std::move(values)) {}

void TaskRowsModel::set_tasks(const std::vector<store::TaskRecord>& tasks) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(tasks.size());
    for (const auto& task : tasks) {
        const auto values = values_(task);
        Row row;
        row.id = task.task_id;
        row.cells.reserve(columns_.size());
        for (const TaskColumn& column : columns_) {
            const auto it = values.find(std::string(column.id));
            row.cells.push_back(it == values.end() ? QString() : qs(it->second));
        }
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

std::string TaskRowsModel::task_id_at(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[static_cast<size_t>(row)].id;
}

int TaskRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TaskRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TaskRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return row.cells[static_cast<size_t>(index.column())];
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role == Qt::UserRole) return qs(row.id);
    return {};
}

QVariant TaskRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const TaskColumn& column = columns_[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return qs(column.heading);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role == COLUMN_ID_ROLE) return qs(column.id);
    return {};
}

}  // namespace vantora::ui
