/*
 * Checks which paths archived_pdf_path accepts as PDFs of one data directory's archive. The test
 * builds a small tree with good files and near misses, then runs a table of cases through the
 * function and compares each result with a resolved path or with nullopt. Symbolic link cases join
 * the table where links can be created freely.
 */
#include "store/archived_pdf.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace vantora::store {
namespace {

namespace fs = std::filesystem;

TEST(ArchivedPdfPath, OnlyPdfsOfThisArchivePass) {
    vantora::testing::TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path day = data / "fapiao_pdf" / "2026-12-20";
    fs::create_directories(day);
    fs::create_directories(day / "folder.pdf");
    std::ofstream(day / "9.pdf") << "%PDF";
    std::ofstream(day / "notes.txt") << "x";
    std::ofstream(data / "SECRET.pdf") << "token";
    // The name data2 starts with the text of data, so a check that compared characters instead of
    // whole path parts could take it for the same directory.
    fs::create_directories(dir.path() / "data2" / "fapiao_pdf");
    std::ofstream(dir.path() / "data2" / "fapiao_pdf" / "a.pdf") << "%PDF";

    struct Case {
        const char* name;
        fs::path path;
        PdfPresence presence;
        std::optional<fs::path> expected;
    };
    // The climbing cases show that dots are judged by where they lead: up one level and back into
    // the day folder passes, up two levels reaches the data directory and is refused. The missing
    // file passes only with PdfPresence::optional.
    std::vector<Case> cases = {
        {"a PDF of the archive", day / "9.pdf", PdfPresence::required, day / "9.pdf"},
        {"climbing inside the archive", day / ".." / "2026-12-20" / "9.pdf", PdfPresence::required,
         day / "9.pdf"},
        {"climbing out", day / ".." / ".." / "SECRET.pdf", PdfPresence::required, std::nullopt},
        {"a PDF beside the archive", data / "SECRET.pdf", PdfPresence::required, std::nullopt},
        {"another data directory", dir.path() / "data2" / "fapiao_pdf" / "a.pdf", PdfPresence::required,
         std::nullopt},
        {"a folder whose name ends in .pdf", day / "folder.pdf", PdfPresence::required, std::nullopt},
        {"not a PDF", day / "notes.txt", PdfPresence::optional, std::nullopt},
        {"the archive itself", data / "fapiao_pdf", PdfPresence::optional, std::nullopt},
        {"gone, where a file must exist", day / "gone.pdf", PdfPresence::required, std::nullopt},
        {"gone, where a record may keep it", day / "gone.pdf", PdfPresence::optional, day / "gone.pdf"},
        {"empty", fs::path(), PdfPresence::optional, std::nullopt},
    };
#ifndef _WIN32  // symbolic links are a POSIX matter here: creating them on Windows needs a privilege
    // By their text these links lie inside the archive, so only resolving them reveals the target.
    fs::create_symlink(data / "SECRET.pdf", day / "out.pdf");
    fs::create_symlink(day / "9.pdf", day / "in.pdf");
    fs::create_directory_symlink(data, day / "up");
    // The expected result is the target 9.pdf and not the name of the link.
    cases.push_back({"a link to a PDF of the archive", day / "in.pdf", PdfPresence::required, day / "9.pdf"});
    cases.push_back({"a link out of the archive", day / "out.pdf", PdfPresence::required, std::nullopt});
    cases.push_back(
        {"a folder link out of the archive", day / "up" / "SECRET.pdf", PdfPresence::required, std::nullopt});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // u8string gives UTF-8 on every platform, where string() would use the local code page on
        // Windows.
        const std::u8string text = c.path.u8string();
        const auto found = archived_pdf_path(data, std::string(text.begin(), text.end()), c.presence);
        // The temporary folder may itself be reached through a link, so the expected path is
        // resolved too. The weak form also accepts gone.pdf, where canonical would throw.
        EXPECT_EQ(found, c.expected ? std::optional(fs::weakly_canonical(*c.expected)) : std::nullopt);
    }
}

}  // namespace
}  // namespace vantora::store
