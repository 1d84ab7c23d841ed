#pragma once
// The tasks section's table: its statuses, columns and model.
#include "ui/common/style.h"
#include "ui/common/task_rows.h"

#include <array>
#include <string>
#include <vector>

namespace vantora::ui {

struct TaskTabLayoutMetrics {
    int task_table_rows = TASKS_TABLE_VISIBLE_ROWS;
    int log_visible_lines = TASKS_LOG_VISIBLE_LINES;
    int log_min_complete_lines = TASKS_LOG_MIN_COMPLETE_LINES;
};
TaskTabLayoutMetrics task_tab_layout_metrics();

bool is_waiting_task_status(const std::string& status);
// The tasks tab also lists issued tasks still without their PDF, until the operator settles them.
inline const std::vector<std::string> TASKS_TAB_STATUSES{"pending", "running",
                                                         std::string(store::ISSUED_PDF_MISSING_STATUS)};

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

// The tasks section's list of waiting and running tasks.
class TaskTableModel : public TaskRowsModel {
  public:
    explicit TaskTableModel(QObject* parent = nullptr);
};

}  // namespace vantora::ui
