/*
 * Names the per-day folders of the invoice PDF archive and clears out PDFs past their retention
 * period. The start-up entry checks for a saved login and starts a detached thread, which reads
 * the retention setting, turns it into a cutoff time and sweeps the archive depth first. File
 * system errors skip the entry concerned, and the counts gathered on the way become the log line.
 */
#include "mail/pdf_archive.h"

#include "mail/invoice_email_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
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
        // The text default has to agree with DEFAULT_PDF_RETENTION_DAYS, which applies when the
        // stored text is no number.
        setting = store.get_setting(HISTORY_PDF_RETENTION_DAYS_KEY, "180");
    } catch (...) {
        // An unreadable setting falls back to the default period.
    }
    const long long days = parse_retention_days(setting);
    const CleanupCounts counts = cleanup_old_invoice_pdfs(invoice_pdf_root(store.data_dir()), days, now);
    return "已自动清理 " + std::to_string(days) + " 天前的历史发票文件：删除文件 " +
           std::to_string(counts.files_deleted) + " 个，删除空文件夹 " +
           std::to_string(counts.folders_deleted) + " 个";
}

bool cleanup_history_pdfs_on_startup(const store::ClientStore& store,
                                     std::function<void(std::string)> report) {
    try {
        if (!store.load_session().logged_in()) return false;
        // The thread owns copies of the store and the callback, because this function returns
        // while it is still running. An exception leaving the thread would end the program, so the
        // body catches everything.
        std::thread([store, report = std::move(report)] {
            try {
                std::string line = cleanup_history_pdfs(store);
                if (report) report(std::move(line));
            } catch (...) {
                // The clean-up never fails as a whole; a fault here only loses the log line.
            }
        }).detach();
        return true;
    } catch (...) {
        // Reached when the session cannot be loaded or the thread cannot be created.
        return false;
    }
}

}  // namespace vantora::mail
