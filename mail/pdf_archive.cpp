#include "mail/pdf_archive.h"

#include "mail/invoice_email_text.h"
#include "platform/diagnostic_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

namespace vantora::mail {
namespace {

namespace fs = std::filesystem;

// Well inside the clock's range; no file is older than this.
constexpr long long MAX_CUTOFF_DAYS = 200LL * 366;
// Parsed values beyond this are kept at it.
constexpr long long MAX_RETENTION_DAYS = 1'000'000'000LL;

// Post-order: a folder is looked at after everything inside it, so folders emptied in
// this run go too, and parents after their children.
void sweep(const fs::path& folder, fs::file_time_type cutoff, CleanupCounts& counts) {
    // The names are collected before anything is deleted, so that removals do not disturb a
    // running directory iteration.
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec || fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            sweep(entry, cutoff, counts);
            // An emptied folder goes whatever its age, even today's. The root itself stays, since
            // only entries inside a folder are removed. The counter rises only when this call did
            // the removal.
            if (fs::is_empty(entry, ec) && !ec && fs::remove(entry, ec) && !ec) ++counts.folders_deleted;
        } else if (fs::is_regular_file(status) && store::is_pdf_file_name(entry.filename())) {
            const fs::file_time_type modified = fs::last_write_time(entry, ec);
            // A file modified exactly at the cutoff is kept.
            if (ec || modified >= cutoff) continue;
            if (fs::remove(entry, ec) && !ec) ++counts.files_deleted;
        }
    }
}

}  // namespace

bool is_complete_pdf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[5] = {};
    if (!in.read(head, 5) || std::string_view(head, 5) != "%PDF-") return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff tail_size = std::min<std::streamoff>(size, 1024);
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    in.seekg(size - tail_size);
    if (!in.read(tail.data(), tail_size)) return false;
    return tail.find("%%EOF") != std::string::npos;
}

CleanupCounts cleanup_incomplete_downloads(const fs::path& pdf_root) {
    CleanupCounts counts;
    const fs::path staging = pdf_root / DOWNLOAD_STAGING_DIR_NAME;
    std::error_code ec;
    if (!fs::is_directory(staging, ec)) return counts;
    std::vector<fs::path> files, folders;
    for (fs::recursive_directory_iterator it(staging, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec || fs::is_symlink(status)) continue;
        if (fs::is_directory(status))
            folders.push_back(it->path());
        else if (fs::is_regular_file(status) && !store::is_pdf_file_name(it->path().filename()))
            files.push_back(it->path());
    }
    for (const auto& file : files) {
        if (is_complete_pdf(file)) {
            fs::path named = file;
            named += ".pdf";
            fs::rename(file, named, ec);
        } else if (fs::remove(file, ec) && !ec) {
            ++counts.files_deleted;
        }
    }
    std::sort(folders.rbegin(), folders.rend());
    for (const auto& folder : folders)
        if (fs::is_empty(folder, ec) && !ec && fs::remove(folder, ec) && !ec) ++counts.folders_deleted;
    return counts;
}

fs::path invoice_pdf_dir_for_today(const fs::path& data_dir, TimePoint now) {
    return invoice_pdf_root(data_dir) / local_date_text(now);
}

std::string local_date_text(TimePoint when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    // Both variants fill the local struct instead of a shared static one, which matters with
    // several threads; their argument order differs.
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// "180天", "1.5" or a lone sign give the fallback, while "0" and "-30" are valid integers and are
// raised to 1.
long long parse_retention_days(std::string_view value, long long fallback) {
    const std::string text = strip_white_space(value);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
    if (negative) return 1;
    long long days = 0;
    for (char c : digits) {
        days = days * 10 + (c - '0');
        // Stopping here, inside the loop, keeps a very long digit string from overflowing.
        if (days > MAX_RETENTION_DAYS) return MAX_RETENTION_DAYS;
    }
    return std::max(days, 1LL);
}

CleanupCounts cleanup_old_invoice_pdfs(const fs::path& pdf_root, long long retention_days, TimePoint now) {
    CleanupCounts counts;
    std::error_code ec;
    if (!fs::is_directory(pdf_root, ec)) return counts;
    const long long days = std::clamp(retention_days, 1LL, MAX_CUTOFF_DAYS);
    // Counts days of 24 hours, not calendar days: 180 days are 4320 hours before now. File times
    // use another clock, hence the conversion in the next step.
    const TimePoint cutoff = now - std::chrono::hours(24) * days;
    sweep(pdf_root, std::chrono::file_clock::from_sys(cutoff), counts);
    return counts;
}

std::string cleanup_history_pdfs(const store::ClientStore& store, TimePoint now) {
    std::string setting;
    try {
        setting = store.get_setting(HISTORY_PDF_RETENTION_DAYS_KEY, "180");
    } catch (...) {
        platform::diagnostic_caught("mail", "PDF retention setting unreadable");
        // An unreadable setting falls back to the default period.
    }
    const long long days = parse_retention_days(setting);
    const fs::path root = invoice_pdf_root(store.data_dir());
    // Nothing downloads while the client starts: whatever is half-written in staging is a leftover.
    const CleanupCounts partial = cleanup_incomplete_downloads(root);
    CleanupCounts counts = cleanup_old_invoice_pdfs(root, days, now);
    counts.files_deleted += partial.files_deleted;
    counts.folders_deleted += partial.folders_deleted;
    return "已自动清理 " + std::to_string(days) + " 天前的历史发票文件：删除文件 " +
           std::to_string(counts.files_deleted) + " 个，删除空文件夹 " +
           std::to_string(counts.folders_deleted) + " 个";
}

bool cleanup_history_pdfs_on_startup(const store::ClientStore& store,
                                     std::function<void(std::string)> report) {
    try {
        if (!store.load_session().logged_in()) return false;
        std::thread([store, report = std::move(report)] {
            try {
                std::string line = cleanup_history_pdfs(store);
                if (report) report(std::move(line));
            } catch (...) {
                platform::diagnostic_caught("mail", "PDF clean-up failed");
                // The clean-up never fails as a whole; a fault here only loses the log line.
            }
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vantora::mail
