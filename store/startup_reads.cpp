/*
 * Copies the settings table into memory and answers lookups from that copy until the thread writes
 * to the same database. The copies of one thread form a stack: active points at the newest and
 * previous_ leads to the older ones.
 */
#include "store/startup_reads.h"

#include "store/client_store.h"

namespace vantora::store {
namespace {
thread_local StartupReads* active = nullptr;
}  // namespace

StartupReads::StartupReads(const ClientStore& store) : db_path_(store.db_path()), previous_(active) {
    SQLite::Database db = store.connect();
    SQLite::Statement st(db, "SELECT key, value FROM settings");
    while (st.executeStep()) settings_.emplace(st.getColumn(0).getString(), st.getColumn(1).getString());
    // Set last, so a constructor that throws while reading leaves active on the earlier copy.
    active = this;
}

// Restoring the previous pointer is correct only when objects end in reverse order of creation, on
// the thread that made them.
StartupReads::~StartupReads() { active = previous_; }

// An empty outer optional sends the caller to the table; an empty inner one means the copy is
// valid and the key has no row.
std::optional<std::optional<std::string>> StartupReads::find(const std::filesystem::path& db_path,
                                                             const std::string& key) {
    for (const StartupReads* reads = active; reads; reads = reads->previous_) {
        if (reads->db_path_ != db_path) continue;
        if (!reads->current_) return std::nullopt;
        auto it = reads->settings_.find(key);
        return it == reads->settings_.end() ? std::optional<std::string>() : std::optional(it->second);
    }
    return std::nullopt;
}

void StartupReads::wrote(const std::filesystem::path& db_path) {
    // Marks every copy of this database, not just the newest, or an outer one would serve old
    // values once the inner one is gone.
    for (StartupReads* reads = active; reads; reads = reads->previous_) {
        if (reads->db_path_ == db_path) reads->current_ = false;
    }
}

}  // namespace vantora::store
