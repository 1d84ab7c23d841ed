/*
 * Formats byte counts for display and adds the files of a run up into one progress count. The
 * callbacks from next_file share the tally's counters, so the downloads must not overlap.
 */
#include "update/download_progress.h"

#include <cstdio>

namespace vantora::update {

namespace {

std::string size_text(std::int64_t bytes) {
    char text[32];
    // KB are rounded up, so 1 byte shows as 1 KB; 1572864 bytes show as 1.5 MB.
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

}  // namespace

std::string download_bytes_text(std::int64_t received, std::int64_t total) {
    std::string text = "已下载 " + size_text(received);
    if (total >= 0) text += " / " + size_text(total);
    return text;
}

DownloadTally::DownloadTally(const std::vector<ReleaseFile>& files, DownloadProgress report,
                             std::chrono::milliseconds interval, Timing timing)
    : report_(std::move(report)), interval_(interval), timing_(std::move(timing)), last_(timing_.now()) {
    for (const auto& file : files) {
        if (file.size < 0) {
            total_ = -1;
            break;
        }
        total_ += file.size;
    }
}

DownloadProgress DownloadTally::next_file() {
    // With files of 300 and 500 bytes, the second call moves 300 into done_, and 100 bytes
    // received then report as 400 of 800.
    done_ += current_;
    current_ = 0;
    return [this](std::int64_t received, std::int64_t file_total) {
        current_ = received;
        if (!report_ || (file_total >= 0 && received >= file_total)) return;
        const auto now = timing_.now();
        if (now - last_ < interval_) return;
        last_ = now;
        report_(done_ + received, total_);
    };
}

}  // namespace vantora::update
