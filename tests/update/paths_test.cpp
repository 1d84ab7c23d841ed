/*
 * Checks the functions that turn text from a release manifest into paths, buckets and download
 * keys, mostly with tables of input and expected result. Paths are first brought to one form with
 * forward slashes, and the tables for safety, exclusion and buckets show that their functions
 * accept the raw forms as well. The functions are called with plain text and need no files or
 * server, so the tests share no state. Each table loop prints the input that failed.
 */
#include "update/release_manifest.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace vantora::update {
namespace {

using Case = std::pair<std::string_view, std::string_view>;

// Dot segments and empty segments vanish, but a parent segment is not resolved: a\..\b gives
// a/../b and not b. Paths made of nothing else, like ././/./, end up empty.
TEST(NormalizeManifestPath, ForwardSlashesNoDotSegmentsNoLeadingOrTrailingSlash) {
    const Case cases[] = {
        {"\\x\\y.txt", "x/y.txt"},
        {"a/./b", "a/b"},
        {"/a/b/", "a/b"},
        {"sub//./f.txt", "sub/f.txt"},
        {"..\\evil.dll", "../evil.dll"},  // kept, so that the safety rule sees it
        {"a\\..\\b", "a/../b"},
        {"///abs/x", "abs/x"},
        {"\\\\server\\share\\x", "server/share/x"},
        {"a/b/.", "a/b"},
        {"", ""},
        {"././/./", ""},
        {"中文\\文件 1.txt", "中文/文件 1.txt"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_manifest_path(path), expected) << path;
}

// The verdict falls on the normalized path: /abs/x passes as abs/x, while /D:/x becomes D:/x and
// is refused. A path that normalizes to nothing names no file and is refused too. For device names
// the part before the first dot counts: Aux.tar.gz fails, console.txt passes.
TEST(IsSafeManifestPath, RejectsWhatCouldLeaveTheInstallDirectory) {
    const std::pair<std::string_view, bool> cases[] = {
        {"x/y.txt", true},
        {"/abs/x", true},  // loses its leading slash
        {"sub//./f.txt", true},
        {"\\\\server\\share\\x", true},
        {"..foo/bar..", true},
        {"_internal/运行库.dll", true},
        {"", false},
        {"./.", false},
        {"..\\evil.dll", false},
        {"a/../b", false},
        {"a/b/..", false},
        {"C:/Windows/x.dll", false},
        {"c:\\x", false},
        {"C:x.dll", false},  // drive-relative: joins onto another drive's current folder
        {"/D:/x", false},    // a leading slash does not hide the drive
        {"a/.../b", false},  // Windows reads dot-only names as parent or current folder
        {"a/.. /b", false},  // and drops trailing dots and spaces
        {"a/ . /b", false},
        {"nul.txt", false},  // device names open a device instead of a file in the folder
        {"sub/CON", false},
        {"Aux.tar.gz", false},
        {"com1", false},
        {"LPT9 .dll", false},
        {"conout$", false},
        {"con", false},
        {"con.txt", false},
        {"con:", false},  // a colon after a device name still opens the device
        {"sub/nul:", false},
        {"x.dll:stream", false},  // an alternate data stream of x.dll, not a file of the release
        {"COM1", false},
        {"lpt9.log", false},
        {"aux .txt", false},
        {"a:b/c.txt", false},
        {"com0", true},
        {"console.txt", true},
        {"nul_x.txt", true},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_manifest_path(path), safe) << path;
}

// Two rules with different strictness: a whole segment must match exactly, so client.db.bak and
// Client.db stay in the release, while an extension such as .log or .tmp matches in any case, but
// only at the end.
TEST(IsExcludedReleasePath, SegmentsExactSuffixesIgnoringCase) {
    const std::pair<std::string_view, bool> cases[] = {
        {"client.db", true},
        {"data\\client.db", true},
        {".secret_key", true},
        {"client.key", true},
        {".local_test_release", true},
        {"fapiao_pdf/2026-07/a.pdf", true},
        {"help_wendang/说明.docx", true},
        {"chrome_tax_profile\\Default\\Preferences", true},
        {"logs/app.log", true},
        {"logs/APP.LOG", true},
        {"x.Tmp", true},
        {"Client.db", false},  // segments match case-sensitively
        {"client.db.bak", false},
        {"my.secret_key", false},
        {"app.log.txt", false},
        {".log", false},  // a dot file has no extension
        {"vantora-client.exe", false},
        {"", false},
    };
    for (const auto& [path, excluded] : cases) EXPECT_EQ(is_excluded_release_path(path), excluded) << path;
}

// An empty result means that the path belongs to no bucket. Anything deeper below _internal is cut
// to its first child, and the updater's names count only at the top level and in this exact
// spelling.
TEST(ComponentBucket, RuntimeFolderChildrenAndTheUpdaterAreBuckets) {
    const Case cases[] = {
        {"_internal\\qt\\plugins\\platforms\\x.dll", "_internal/qt"},
        {"_internal/qt/y.dll", "_internal/qt"},
        {"/_internal/base.zip", "_internal/base.zip"},  // directly inside: its own bucket
        {"VantoraUpdater.exe", "VantoraUpdater.exe"},
        {"VantoraUpdater.ps1", "VantoraUpdater.ps1"},
        {"vantoraupdater.exe", ""},
        {"tools/VantoraUpdater.exe", ""},
        {"vantora-client.exe", ""},
        {"_internal", ""},
        {"_internals/x.dll", ""},
    };
    for (const auto& [path, bucket] : cases) EXPECT_EQ(component_bucket(path), bucket) << path;
}

// Each UTF-8 byte outside the plain characters is escaped, so two Chinese characters give six
// escapes. Slashes stay as separators, and the percent sign is escaped itself.
TEST(QuoteKeyPath, PercentEncodesEverySegmentWithUpperCaseDigits) {
    const Case cases[] = {
        {"a b+c", "a%20b%2Bc"},
        {"发票.pdf", "%E5%8F%91%E7%A5%A8.pdf"},
        {"dir\\sub/~x_y-z.txt", "dir/sub/~x_y-z.txt"},
        {"100%.txt", "100%25.txt"},
        {"a/#?&=", "a/%23%3F%26%3D"},
        {"", ""},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(quote_key_path(path), key) << path;
}

// 64 hex digits. The first two, ab, name the subfolder in the expected keys.
constexpr std::string_view HASH = "ab00000000000000000000000000000000000000000000000000000000000001";

TEST(BlobKeys, ContentAddressedUnderThePrefix) {
    // The surrounding blank, the line break and the upper-case letters must not lead to a second
    // key for the same content.
    const std::string upper = " AB00000000000000000000000000000000000000000000000000000000000001\n";
    const std::string key = "client/windows/blobs/ab/" + std::string(HASH);
    EXPECT_EQ(blob_key_for_sha256(HASH), key);
    EXPECT_EQ(blob_key_for_sha256(upper), key);
    // The prefix is normalized like a path, and an empty one must not leave a slash at the front.
    EXPECT_EQ(blob_key_for_sha256(HASH, "/mirror//blobs/"), "mirror/blobs/ab/" + std::string(HASH));
    EXPECT_EQ(blob_key_for_sha256(HASH, ""), "ab/" + std::string(HASH));

    // One slash joins base and key, whether or not the base ends in one.
    EXPECT_EQ(blob_url_for_sha256("https://dl.example.com/", HASH), "https://dl.example.com/" + key);
    EXPECT_EQ(blob_url_for_sha256("https://dl.example.com", HASH, "中 文"),
              "https://dl.example.com/%E4%B8%AD%20%E6%96%87/ab/" + std::string(HASH));
    EXPECT_EQ(blob_url_for_sha256("", HASH), "");
    // Without a base the result is empty before the hash is looked at; otherwise this text would
    // throw.
    EXPECT_EQ(blob_url_for_sha256("///", "not a hash"), "");
}

// The message quotes the argument as it was given, blanks included, not its trimmed form.
TEST(BlobKeys, MalformedHashNamesTheGivenText) {
    const std::string_view cases[] = {
        HASH.substr(0, 63),
        "gb00000000000000000000000000000000000000000000000000000000000001",
        "",
        " xyz ",
    };
    for (const auto given : cases) {
        try {
            blob_key_for_sha256(given);
            // Without this line a call that accepts the bad hash would pass unnoticed, as nothing
            // after it fails.
            ADD_FAILURE() << "accepted " << given;
        } catch (const ReleaseManifestError& error) {
            EXPECT_EQ(error.what(), "invalid sha256: '" + std::string(given) + "'");
        }
        // A base URL is given here, since an empty one would return before the hash is checked.
        EXPECT_THROW(blob_url_for_sha256("https://h", given), ReleaseManifestError) << given;
    }
}

}  // namespace
}  // namespace vantora::update
