/*
 * Feeds the shared row model with this table's columns and value function, and tells which
 * statuses count as still waiting.
 */
#include "ui/tasks/tasks_table.h"

namespace vantora::ui {

TaskTabLayoutMetrics task_tab_layout_metrics() { return {}; }

bool is_waiting_task_status(const std::string& status) { return status == "pending" || status == "running"; }

TaskTableModel::TaskTableModel(QObject* parent)
    : TaskRowsModel({PENDING_TASK_COLUMNS.begin(), PENDING_TASK_COLUMNS.end()}, task_table_values, parent) {}

}  // namespace vantora::ui
