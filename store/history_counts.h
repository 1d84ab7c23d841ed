#pragma once
// Totals of keyword searches in the history, each with the last task change it includes: turning the pages
// of one search costs a page, and after a change the total is brought up to date from the changes since.
// Shared by the copies of a store.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantora::store {

struct KeptHistoryCount {
    std::int64_t through = 0;  // the sequence number of the last change the count includes
    std::int64_t count = 0;
};

class HistoryCounts {
  public:
    std::optional<KeptHistoryCount> find(const std::string& search) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(search);
        if (it == counts_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const std::string& search, KeptHistoryCount kept) {
        std::lock_guard lock(mutex_);
        if (counts_.size() >= MAX_SEARCHES && !counts_.count(search)) counts_.clear();
        counts_[search] = kept;
    }

  private:
    static constexpr std::size_t MAX_SEARCHES = 32;
    mutable std::mutex mutex_;
    std::map<std::string, KeptHistoryCount> counts_;
};

}  // namespace vantora::store
