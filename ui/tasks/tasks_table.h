#pragma once
// The rows of the tasks section (and the history's task rows): display values of a task and a
// table model over them.
#include "store/task_record.h"
#include "ui/common/column_fit.h"
#include "ui/common/style.h"

#include <QAbstractTableModel>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::ui {

struct TaskTabLayoutMetrics {
    int task_table_rows = TASKS_TABLE_VISIBLE_ROWS;
    int log_visible_lines = TASKS_LOG_VISIBLE_LINES;
    int log_min_complete_lines = TASKS_LOG_MIN_COMPLETE_LINES;
};
TaskTabLayoutMetrics task_tab_layout_metrics();

// The status text; an unknown status is shown as stored.
std::string task_status_label(const std::string& status);
bool is_waiting_task_status(const std::string& status);
// The tasks tab also lists issued tasks still without their PDF, until the operator settles them.
inline const std::vector<std::string> TASKS_TAB_STATUSES{"pending", "running",
                                                         std::string(store::ISSUED_PDF_MISSING_STATUS)};

std::map<std::string, std::string> task_table_values(const store::TaskRecord& task);

struct TaskColumn {
    std::string_view id;
    std::string_view heading;
    int width;  // preferred
    ColumnFit fit;
};
// Floors for a narrow table: a few characters of a text (the cell's tooltip has it all), the
// figures whole.
inline constexpr ColumnFit TEXT_GIVES{ColumnGive::first, 60};
inline constexpr ColumnFit FIGURE_GIVES{ColumnGive::second, 60};
inline constexpr ColumnFit KEEPS{ColumnGive::never, 0};
inline constexpr std::array<TaskColumn, 8> PENDING_TASK_COLUMNS = {{
    {"buyer_name", "购方名称", 160, TEXT_GIVES},
    {"product_names", "商品", 190, TEXT_GIVES},
    {"quantities", "数量", 80, {ColumnGive::second, 52}},
    {"unit_prices", "单价", 100, FIGURE_GIVES},
    {"total_amount", "总金额", 100, FIGURE_GIVES},
    {"buyer_email", "邮箱", 180, TEXT_GIVES},
    {"status", "状态", 90, KEEPS},
    {"failure_reason", "失败原因", 220, {ColumnGive::first, 112}},
}};

template <size_t N>
std::vector<ColumnFit> column_fits(const std::array<TaskColumn, N>& columns) {
    std::vector<ColumnFit> out;
    for (const TaskColumn& column : columns) out.push_back(column.fit);
    return out;
}

// Task rows with one cell per column, taken from the row values of each task.
class TaskRowsModel : public QAbstractTableModel {
  public:
    using RowValues = std::function<std::map<std::string, std::string>(const store::TaskRecord&)>;
    TaskRowsModel(std::vector<TaskColumn> columns, RowValues values, QObject* parent = nullptr);
    void set_tasks(const std::vector<store::TaskRecord>& tasks);
    std::string task_id_at(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Row {
        std::string id;
        std::vector<QString> cells;
    };
    std::vector<TaskColumn> columns_;
    RowValues values_;
    std::vector<Row> rows_;
};

// The tasks section's list of waiting and running tasks.
class TaskTableModel : public TaskRowsModel {
  public:
    explicit TaskTableModel(QObject* parent = nullptr);
};

}  // namespace vantora::ui
