/*
 * Tests the dated folders that hold invoice PDFs and the clean-up that empties them, on real files
 * in a temporary folder. Most tests lay out files with chosen modification times, run a clean-up
 * with a fixed "now", then compare the returned counts with what is left on disk. In CleanupCounts
 * the first number is files deleted and the second folders deleted. The later tests go through a
 * ClientStore, where the retention period and the login come from saved data, and through the
 * staging folder for unfinished downloads.
 */
#include "mail/pdf_archive.h"

#include "mail_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>

namespace vantora::mail {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads the fields in the machine's own time zone, so the expected dates hold wherever the tests
// run. std::tm counts years from 1900 and months from 0: March 2026 is stored as 126 and 2.
TimePoint local_time(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // A negative value lets mktime work out whether daylight saving applies; 0 would shift summer
    // times by an hour in zones that use it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

void touch(const fs::path& path, TimePoint modified, const std::string& bytes = "%PDF-1.4\n") {
    write_file(path, bytes);
    // Must follow the write, which sets the time to the present. File times use their own clock,
    // so the system time is converted first.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(modified));
}

TEST(PdfArchive, DayFolderIsTheLocalDate) {
    // Times near midnight tell local from UTC dates. An hour ahead of UTC, 00:30 on 1 January is
    // still 31 December in UTC; an hour behind, 23:59 on 31 December is already 1 January. The
    // third row is a leap day.
    const std::pair<TimePoint, const char*> cases[] = {
        {local_time(2026, 1, 1, 0, 30), "2026-01-01"},
        {local_time(2026, 12, 31, 23, 59), "2026-12-31"},
        {local_time(2028, 2, 29, 12, 0), "2028-02-29"},
    };
    for (const auto& [when, date] : cases) {
        const fs::path folder = invoice_pdf_dir_for_today("/data", when);
        EXPECT_EQ(folder, fs::path("/data") / "fapiao_pdf" / date);
        EXPECT_EQ(folder.parent_path(), invoice_pdf_root("/data"));
    }
    // Without a given time the current date is used, so only its form is checked: ten characters
    // with hyphens in place.
    const std::string today = invoice_pdf_dir_for_today("/data").filename().string();
    ASSERT_EQ(today.size(), 10u);
    EXPECT_EQ(today[4], '-');
    EXPECT_EQ(today[7], '-');
}

TEST(PdfArchive, RetentionDays) {
    // Blanks, a plus sign and leading zeros are accepted. Text that is not a whole number, "1.5"
    // included, falls back to 180. Whole numbers below 1 are raised to 1, and one too large for
    // the type ends at the upper limit of a billion instead of overflowing.
    const std::pair<const char*, long long> cases[] = {
        {"", 180},
        {"0", 1},
        {"-5", 1},
        {" 30 ", 30},
        {"1.5", 180},
        {"abc", 180},
        {"+7", 7},
        {"007", 7},
        {"3天", 180},
        {"\t365\n", 365},
        {"99999999999999999999999", 1'000'000'000},
    };
    for (const auto& [text, days] : cases) EXPECT_EQ(parse_retention_days(text), days) << text;
    EXPECT_EQ(parse_retention_days("", 30), 30);
}

// A file goes only when it is strictly older than now minus the retention days. With one day, an
// age of exactly 24 h stays and 24 h plus 1 s goes.
TEST(PdfArchive, OldPdfsGoByRetention) {
    const TimePoint now = local_time(2026, 3, 1, 12, 0);
    struct Case {
        const char* name;
        long long retention;
        std::chrono::seconds age;
        bool deleted;
    };
    const Case cases[] = {
        {"far before the cut-off", 1, 24h * 60, true},
        {"just before the cut-off", 1, 24h + 1s, true},
        {"at the cut-off", 1, 24h, false},
        {"within the day", 1, 23h, false},
        {"zero counts as one day", 0, 25h, true},
        {"default period kept", 180, 24h * 179, false},
        {"default period passed", 180, 24h * 181, true},
        {"written after now", 1, -1h, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = invoice_pdf_root(dir.path());
        const fs::path pdf = root / "2026-01-01" / "a.pdf";
        // A negative age puts the file after now: minus one hour gives 13:00 for a clean-up at
        // 12:00.
        touch(pdf, now - c.age);
        const CleanupCounts counts = cleanup_old_invoice_pdfs(root, c.retention, now);
        EXPECT_EQ(fs::exists(pdf), !c.deleted);
        // When the only PDF goes, its day folder is empty and goes too, so both counts are 1. The
        // root itself stays and is not counted.
        EXPECT_EQ(counts, (CleanupCounts{c.deleted ? 1 : 0, c.deleted ? 1 : 0}));
        EXPECT_TRUE(fs::is_directory(root));
    }
}

TEST(PdfArchive, FoldersGoOnlyWhenEmpty) {
    const TimePoint now = local_time(2026, 3, 1, 12, 0);
    const TimePoint old = now - 24h * 400;
    TempDir dir;
    const fs::path root = invoice_pdf_root(dir.path());
    // The folders here become empty only from the inside out: deep, then nested, then the day
    // folder. They must be handled in that order to vanish in one run.
    touch(root / "2025-01-01" / "nested" / "deep" / "a.pdf", old);
    touch(root / "2025-01-01" / "b.pdf", old);
    touch(root / "2025-01-02" / "c.pdf", old);
    // As old as the PDF beside it, but not a PDF, so it stays and keeps its folder.
    touch(root / "2025-01-02" / "note.txt", old);
    touch(root / "2025-01-03" / "d.pdf", now - 1h);
    fs::create_directories(root / "2025-01-04");
    touch(root / "2025-01-05" / "E.PDF", old);  // letter case counts outside Windows

    const CleanupCounts counts = cleanup_old_invoice_pdfs(root, 1, now);
    EXPECT_FALSE(fs::exists(root / "2025-01-01"));
    EXPECT_TRUE(fs::exists(root / "2025-01-02" / "note.txt"));
    EXPECT_FALSE(fs::exists(root / "2025-01-02" / "c.pdf"));
    EXPECT_TRUE(fs::exists(root / "2025-01-03" / "d.pdf"));
    EXPECT_FALSE(fs::exists(root / "2025-01-04"));
#ifdef _WIN32
    EXPECT_FALSE(fs::exists(root / "2025-01-05"));
    // Here E.PDF counts as a PDF as well: a, b, c and E, and the four folders of the other branch
    // plus 2025-01-05.
    EXPECT_EQ(counts, (CleanupCounts{4, 5}));
#else
    EXPECT_TRUE(fs::exists(root / "2025-01-05" / "E.PDF"));
    // a, b, c; folders deep, nested, 2025-01-01 and the empty 2025-01-04.
    EXPECT_EQ(counts, (CleanupCounts{3, 4}));
#endif
    EXPECT_TRUE(fs::is_directory(root));
}

TEST(PdfArchive, NothingOutsideTheArchiveIsTouched) {
    const TimePoint now = local_time(2026, 3, 1, 12, 0);
    const TimePoint old = now - 24h * 400;
    TempDir dir;
    const fs::path root = invoice_pdf_root(dir.path());
    const fs::path outside = dir.path() / "elsewhere";
    touch(dir.path() / "beside.pdf", old);
    touch(outside / "linked-file.pdf", old);
    touch(outside / "folder" / "inside.pdf", old);
    fs::create_directories(root / "2025-01-01");
    std::error_code no_links;
    // The error code makes this first link a probe for whether links can be created at all. The
    // later calls have no error code and would throw.
    fs::create_symlink(outside / "linked-file.pdf", root / "2025-01-01" / "link.pdf", no_links);
    if (no_links) GTEST_SKIP() << "no symbolic links here: Wine, or Windows without the privilege";
    fs::create_directory_symlink(outside / "folder", root / "linked-folder");
    fs::create_directory_symlink(outside / "folder", root / "2025-01-01" / "empty-looking");

    const CleanupCounts counts = cleanup_old_invoice_pdfs(root, 1, now);
    // Links are neither followed nor deleted, although their targets are old PDFs. The day folder
    // holds two links, so it is not empty and stays.
    EXPECT_EQ(counts, (CleanupCounts{0, 0}));
    EXPECT_TRUE(fs::exists(dir.path() / "beside.pdf"));
    EXPECT_TRUE(fs::exists(outside / "linked-file.pdf"));
    EXPECT_TRUE(fs::exists(outside / "folder" / "inside.pdf"));
    // exists() follows a link and would answer for the target; is_symlink() looks at the link
    // itself.
    EXPECT_TRUE(fs::is_symlink(root / "2025-01-01" / "link.pdf"));
    EXPECT_TRUE(fs::is_symlink(root / "linked-folder"));
}

TEST(PdfArchive, MissingRootCreatesNothing) {
    TempDir dir;
    const fs::path root = invoice_pdf_root(dir.path());
    EXPECT_EQ(cleanup_old_invoice_pdfs(root, 1), (CleanupCounts{0, 0}));
    EXPECT_FALSE(fs::exists(root));
    // A plain file in place of the root is treated like a missing root: zero counts, no error, and
    // the file is left alone.
    write_file(root, "a file where the folder should be");
    EXPECT_EQ(cleanup_old_invoice_pdfs(root, 1), (CleanupCounts{0, 0}));
    EXPECT_TRUE(fs::is_regular_file(root));
}

TEST(PdfArchive, StartupCleanUpUsesTheStoredPeriodAndNeedsALogin) {
    // The start-up clean-up is given no time, so ages are set against the real clock.
    const TimePoint now = std::chrono::system_clock::now();
    TempDir dir;
    store::ClientStore store(dir.path() / "client.db");
    const fs::path root = invoice_pdf_root(dir.path());
    const fs::path old_pdf = root / "2025-01-01" / "a.pdf";
    touch(old_pdf, now - 24h * 3);
    touch(root / "today" / "b.pdf", now);

    std::promise<std::string> reported;
    // No session is saved yet, so the call returns false and must not report. Both callbacks share
    // one promise, and a second set_value would throw.
    EXPECT_FALSE(cleanup_history_pdfs_on_startup(store, [&](std::string line) { reported.set_value(line); }));
    EXPECT_TRUE(fs::exists(old_pdf));

    // The blanks are trimmed. Two days is less than the old file's three, so that file goes and
    // its folder with it, while the one written now stays.
    store.set_setting(HISTORY_PDF_RETENTION_DAYS_KEY, " 2 ");
    store.save_session("https://api.example", "alice", "pw", "device", "token", "Alice", false);
    auto line = reported.get_future();
    ASSERT_TRUE(cleanup_history_pdfs_on_startup(store, [&](std::string text) { reported.set_value(text); }));
    ASSERT_EQ(line.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(line.get(), "已自动清理 2 天前的历史发票文件：删除文件 1 个，删除空文件夹 1 个");
    EXPECT_FALSE(fs::exists(old_pdf));
    EXPECT_TRUE(fs::exists(root / "today" / "b.pdf"));

    // Unreadable text falls back to 180 days, and the returned line names the period really used.
    store.set_setting(HISTORY_PDF_RETENTION_DAYS_KEY, "abc");
    EXPECT_EQ(cleanup_history_pdfs(store, now),
              "已自动清理 180 天前的历史发票文件：删除文件 0 个，删除空文件夹 0 个");
}

TEST(PdfArchive, WhatACrashLeftInStagingIsNamedForItsTaskOrGoes) {
    TempDir dir;
    const fs::path root = invoice_pdf_root(dir.path());
    const fs::path inbox = root / DOWNLOAD_STAGING_DIR_NAME;
    // Starts with the PDF header and ends with the %%EOF marker; the cut-off entry for task-B
    // stops after the start of its first object.
    const std::string whole = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
    struct Entry {
        fs::path path;
        std::string bytes;
        fs::path afterwards;  // empty: gone
    };
    // A complete download still under its bare id gains ".pdf", while a truncated file and a
    // .crdownload remnant are deleted. A complete PDF already named is kept, and files outside the
    // staging folder are left alone.
    const std::vector<Entry> entries = {
        {inbox / "task-A" / "3f2b9c1e-5d7a-4a57-9f1e-2c8d5b6a7e90", whole,
         inbox / "task-A" / "3f2b9c1e-5d7a-4a57-9f1e-2c8d5b6a7e90.pdf"},
        {inbox / "task-B" / "7c1d2e3f-aaaa-4bbb-8ccc-123456789abc", "%PDF-1.4\n1 0 obj\n", {}},
        {inbox / "task-B" / "x.pdf.crdownload", "%PDF-1.4", {}},
        {inbox / "task-C" / "测试购方_26342000002239653841.pdf", whole,
         inbox / "task-C" / "测试购方_26342000002239653841.pdf"},
        {root / "2026-12-21" / "notes.txt", "kept", root / "2026-12-21" / "notes.txt"},
    };
    for (const auto& e : entries) write_file(e.path, e.bytes);
    fs::create_directories(inbox / "task-D");

    // Two files, both from task-B; two folders, task-B now empty and task-D empty from the start.
    // Renaming the file of task-A is not counted.
    EXPECT_EQ(cleanup_incomplete_downloads(root), (CleanupCounts{2, 2}));
    for (const auto& e : entries) {
        if (e.afterwards.empty())
            EXPECT_FALSE(fs::exists(e.path)) << e.path;
        else
            EXPECT_TRUE(fs::exists(e.afterwards)) << e.afterwards;
    }
    EXPECT_TRUE(is_complete_pdf(inbox / "task-C" / "测试购方_26342000002239653841.pdf"));
    EXPECT_FALSE(fs::exists(inbox / "task-D"));
    EXPECT_TRUE(fs::exists(inbox));
}

}  // namespace
}  // namespace vantora::mail
