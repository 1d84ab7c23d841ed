#pragma once
// The statements that read the waiting tasks, named so that a test can ask SQLite how it runs
// them: with years of finished tasks in the table, they must search the status index, never scan.
#include <cstddef>
#include <string>

namespace vantora::store {

std::string pending_tasks_sql(bool by_subject);
std::string tasks_in_statuses_sql(std::size_t statuses, bool by_subject);

}  // namespace vantora::store
