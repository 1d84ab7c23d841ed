#pragma once
// SQLite's and the file system's failures as the operator reads them: one Chinese line that
// names the data folder. The technical text goes to the diagnostic log.
#include "store/store_error.h"

#include <SQLiteCpp/Exception.h>

#include <filesystem>

namespace vantora::store {

StoreError storage_failure(const SQLite::Exception& error, const std::filesystem::path& data_dir);
StoreError storage_failure(const std::filesystem::filesystem_error& error,
                           const std::filesystem::path& data_dir);

}  // namespace vantora::store
