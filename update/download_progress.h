#pragma once
// Bytes of update downloads as the operator sees them: one count over a run of files, handed on
// no more often than a window can show it.
#include "update/release_manifest.h"
#include "update/update_timing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantora::update {

// `received` bytes so far of `total`; -1 when no document gives the size. Called on the
// downloading thread.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

inline constexpr std::chrono::milliseconds DOWNLOAD_REPORT_INTERVAL{200};

// "已下载 1.5 MB / 12.0 MB"; without a total "已下载 1.5 MB".
std::string download_bytes_text(std::int64_t received, std::int64_t total);

// The files of one run downloaded one after another, counted as one download: the total is the
// sum of their sizes (-1 when one is unknown). The count is handed on at most every interval; a
// file's last piece is not, since what follows the file says more.
class DownloadTally {
  public:
    DownloadTally(const std::vector<ReleaseFile>& files, DownloadProgress report,
                  std::chrono::milliseconds interval = DOWNLOAD_REPORT_INTERVAL,
                  Timing timing = Timing::real());

    // For the next file's download, once per file, in order. Valid while the tally exists.
    DownloadProgress next_file();
    // Bytes of the files before the current one.
    std::int64_t done() const { return done_; }
    std::int64_t total() const { return total_; }

  private:
    DownloadProgress report_;
    std::chrono::milliseconds interval_;
    Timing timing_;
    std::int64_t total_ = 0;
    std::int64_t done_ = 0;
    std::int64_t current_ = 0;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace vantora::update
