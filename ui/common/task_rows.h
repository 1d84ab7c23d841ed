#pragma once
// The rows of task tables (the tasks section's and the history's): display values of a task, the
// columns and a table model over them.
#include "store/task_record.h"
#include "ui/common/column_fit.h"

#include <QAbstractTableModel>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::ui {

// The status text; an unknown status is shown as stored.
std::string task_status_label(const std::string& status);

std::map<std::string, std::string> task_table_values(const store::TaskRecord& task);

struct TaskColumn {
    std::string_view id;
    std::string_view heading;
    int width;  // preferred
    ColumnFit fit;
};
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

}  // namespace vantora::ui
