#pragma once
// Totals of keyword searches in the history, kept while the task table is unchanged: turning the pages of one
// search then costs a page, not a count over every finished task. Shared by the copies of a store.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantora::store {

class HistoryCounts {
  public:
    // `version` is the task table's change counter read in the same transaction as the count.
    std::optional<std::int64_t> find(const std::string& search, std::int64_t version) const {
        std::lock_guard lock(mutex_);
        if (version != version_) return std::nullopt;
        auto it = counts_.find(search);
        if (it == counts_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const std::string& search, std::int64_t version, std::int64_t count) {
        std::lock_guard lock(mutex_);
        if (version != version_ || counts_.size() >= MAX_SEARCHES) {
            counts_.clear();
            version_ = version;
        }
        counts_[search] = count;
    }

  private:
    static constexpr std::size_t MAX_SEARCHES = 32;
    mutable std::mutex mutex_;
    std::int64_t version_ = -1;
    std::map<std::string, std::int64_t> counts_;
};

}  // namespace vantora::store
