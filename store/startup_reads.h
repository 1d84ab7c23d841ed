#pragma once
// Building the main window reads dozens of settings, and every store operation opens its own
// connection and parses the schema again. While a StartupReads lives on a thread, that thread's
// settings reads of this database come from one read of the table. Other threads are not affected;
// the first write on the thread ends the shortcut, so the thread never reads around its own write.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantora::store {

class ClientStore;

class StartupReads {
  public:
    explicit StartupReads(const ClientStore& store);
    ~StartupReads();
    StartupReads(const StartupReads&) = delete;
    StartupReads& operator=(const StartupReads&) = delete;

    // The setting as read at the start, or none when this thread has no copy of `db_path`.
    static std::optional<std::optional<std::string>> find(const std::filesystem::path& db_path,
                                                          const std::string& key);
    // A write to `db_path` on this thread: its reads go to the table again.
    static void wrote(const std::filesystem::path& db_path);

  private:
    std::filesystem::path db_path_;
    std::map<std::string, std::string> settings_;
    bool current_ = true;
    StartupReads* previous_;
};

}  // namespace vantora::store
