/*
 * Runs the steps that prepare an update against a small release server: fetching JSON, downloading
 * and checking single files, reading the route table, expanding a route and staging a whole
 * update. The early tests take one function at a time and compare its exact error text; the last
 * ones call the two prepare functions, which go from a document's URL to a filled folder with a
 * manifest. Each test publishes its files first, because the URLs it then uses come from that
 * server. Files are written only below temporary trees, so what is on disk afterwards can be
 * compared byte for byte.
 */
#include "update/update_client.h"

#include "release_server.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::update {
namespace {

using testing::entry_for;
using testing::ReleaseServer;
using testing::TempTree;
namespace fs = std::filesystem;

// Turns a throwing call into a string, so that a table of cases can compare messages with
// EXPECT_EQ. A call that does not throw yields "(no error)", which then shows up in the failure
// output instead of passing unnoticed. Only exceptions derived from std::exception are caught;
// others go on to the test framework.
template <typename F>
std::string error_of(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Keeps the order of the list, so comparing the result also checks how the files were sorted.
std::vector<std::string> paths_of(const std::vector<ReleaseFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    return paths;
}

TEST(FetchJson, ParsesDocumentsAndNamesEveryFailure) {
    ReleaseServer server;
    const auto good = server.put("/latest.json", R"({"version": "0.3.0", "说明": "新版"})");
    const auto broken = server.put("/broken.json", "{not json");
    EXPECT_EQ(fetch_json(good).at("说明"), "新版");

    // This path was never put on the server, so the request is answered with a 404, and the status
    // has to reach the message.
    EXPECT_EQ(error_of([&] { fetch_json(server.url("/missing.json")); }),
              "更新元数据下载失败：HTTP 404 Not Found");
    // Only the start is compared, because the text after it is the JSON library's own and can
    // change with its release.
    const std::string parse = error_of([&] { fetch_json(broken); });
    EXPECT_TRUE(parse.starts_with("更新元数据下载失败：[json.exception.parse_error")) << parse;
    // A refused connection gives no HTTP status, and its reason differs between platforms. The
    // test asks only that some reason follows the prefix.
    const std::string refused = error_of([] { fetch_json("http://127.0.0.1:1/latest.json", 2); });
    EXPECT_TRUE(refused.starts_with("更新元数据下载失败：") &&
                refused.size() > std::string("更新元数据下载失败：").size())
        << refused;
}

TEST(DownloadFile, PutsOnlyVerifiedBytesInPlace) {
    ReleaseServer server;
    const std::string bytes(300000, 'v');  // several pieces of the stream
    const auto good = server.put("/good.bin", bytes);
    const auto wrong = server.put("/wrong.bin", std::string(bytes.size(), 'w'));
    const auto short_file = server.put("/short.bin", bytes.substr(0, 1000));
    const auto interrupted = server.put_broken("/broken.bin", bytes);
    const auto missing = server.url("/missing.bin");
    // The digest of the good bytes; every failing case below is checked against it, whichever URL
    // it downloads.
    const std::string hash = sha256_hex(bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());

    // A size of -1 means that the entry gives none. The last field tells whether the ".download"
    // file beside the destination is still there after the failure.
    struct Case {
        std::string name, url;
        std::int64_t size;
        std::string error;
        bool temporary_stays;
    };
    // The wrong file has the same 300000 bytes in length, so only its hash gives it away. The case
    // "longer than its entry" is the reverse: the bytes and the hash are right, but the expected
    // size is 299999, so the size alone must fail it.
    const Case cases[] = {
        {"wrong hash", wrong, -1, "更新文件校验失败：" + wrong, false},
        {"wrong hash, right size", wrong, size, "更新文件校验失败：" + wrong, false},
        {"short file", short_file, size, "更新文件校验失败：" + short_file, false},
        {"longer than its entry", good, size - 1, "更新文件校验失败：" + good, false},
        {"connection broken", interrupted, size, "更新文件下载失败：" + interrupted, true},
        {"not found", missing, -1, "更新文件下载失败：" + missing, true},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, so a temporary file left by one case cannot be mistaken for
        // the next one's.
        TempTree tree;
        const fs::path destination = tree.write("sub/app.bin", "old installed bytes");
        EXPECT_EQ(error_of([&] { download_file(c.url, destination, hash, 10, c.size); }), c.error) << c.name;
        EXPECT_EQ(tree.read("sub/app.bin"), "old installed bytes") << c.name;
        // Bytes that arrived and failed the check are deleted, while a failed transfer leaves its
        // temporary file behind. In both cases the installed file keeps its old bytes.
        EXPECT_EQ(fs::exists(tree.at("sub/app.bin.download")), c.temporary_stays) << c.name;
    }

    TempTree tree;
    // The leftover must be replaced, not appended to: its text in front of the new bytes would
    // spoil both the content and the hash.
    tree.write("new/app.bin.download", "left by an earlier attempt");
    std::vector<std::pair<std::int64_t, std::int64_t>> heard;
    download_file(
        good, tree.at("new/app.bin"), hash, 10, size, {}, {},
        [&heard](std::int64_t received, std::int64_t total) { heard.emplace_back(received, total); });
    EXPECT_EQ(tree.read("new/app.bin"), bytes);
    // Every piece is counted, up to the whole file.
    ASSERT_GT(heard.size(), 1u);
    EXPECT_EQ(heard.back(), std::make_pair(size, size));
    // Strictly rising numbers show that the callback gets the running sum and not the size of each
    // piece.
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_GT(heard[i].first, heard[i - 1].first);
    EXPECT_FALSE(fs::exists(tree.at("new/app.bin.download")));
    // Upper-case digests count as the same hash; no expected hash means no check.
    std::string upper = hash;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    download_file(good, tree.at("upper.bin"), upper);
    // The file full of 'w' would fail against the hash above; without an expected hash it is
    // accepted as it came.
    download_file(wrong, tree.at("unchecked.bin"));
    EXPECT_EQ(fs::file_size(tree.at("unchecked.bin")), bytes.size());
}

// The files of one run counted as one download, handed on no oftener than the window shows it.
TEST(DownloadTally, CountsAcrossFilesAtMostEveryInterval) {
    using namespace std::chrono_literals;
    // Time stands still unless the test moves it: the clock holds a reference to this variable, so
    // adding to it is what the tally sees as waiting.
    auto now = std::chrono::steady_clock::time_point{};
    const Timing clock{[&now] { return now; }, {}};
    // The sizes 100 and 300 make the total of 400 that each report of this tally carries.
    const std::vector<ReleaseFile> files = {entry_for("a", std::string(100, 'a')),
                                            entry_for("b", std::string(300, 'b'))};
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    DownloadTally tally(
        files, [&](std::int64_t received, std::int64_t total) { reports.emplace_back(received, total); },
        200ms, clock);
    EXPECT_EQ(tally.total(), 400);

    struct Piece {
        std::chrono::milliseconds after;  // since the previous piece
        std::int64_t received;            // of the current file
        bool handed_on;
    };
    auto first = tally.next_file();
    // At 100 ms the 40 bytes are held back, since 200 ms have not passed. At 250 ms the 60 bytes
    // are handed on. At 550 ms the interval has passed again, yet the piece that completes the
    // file is not handed on.
    for (const Piece& p : {Piece{100ms, 40, false}, Piece{150ms, 60, true}, Piece{300ms, 100, false}}) {
        now += p.after;
        first(p.received, 100);
        // The received numbers of the three pieces differ, so comparing the last report with the
        // current one tells whether this piece was the one handed on.
        EXPECT_EQ(!reports.empty() && reports.back().first == p.received, p.handed_on) << p.received;
    }
    auto second = tally.next_file();
    // The finished file counts in full, although its last piece was never reported.
    EXPECT_EQ(tally.done(), 100);
    now += 10ms;
    second(50, 300);  // the last report was 310 ms ago
    // The callback gets 50 bytes of the second file; the 100 of the first are added, which gives
    // 150 of 400.
    EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{150}, std::int64_t{400}));
    now += 100ms;
    second(80, 300);
    // Only 100 ms after that report, the piece is held back, so the two reports are still those of
    // 60 and 150.
    EXPECT_EQ(reports.size(), 2u);

    // A file without a size leaves the total unknown; its bytes still count.
    ReleaseFile unsized = files[0];
    unsized.size = -1;
    DownloadTally open_ended(
        {unsized}, [&](std::int64_t received, std::int64_t total) { reports.emplace_back(received, total); },
        200ms, clock);
    EXPECT_EQ(open_ended.total(), -1);
    now += 1s;
    // A whole second has passed since this tally was made, so its first piece is reported at once,
    // with -1 as the total.
    open_ended.next_file()(70, -1);
    EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{70}, std::int64_t{-1}));
}

// Each of the two amounts picks its own unit: kilobytes are rounded to whole numbers, megabytes
// carry one decimal. So 1536 bytes, which are 1.5 KB, become 2 KB, and half a megabyte stands as
// 512 KB beside 12.1 MB. A total of -1 drops the second half of the text.
TEST(DownloadBytesText, NamesWhatArrivedAndWhatIsExpected) {
    EXPECT_EQ(download_bytes_text(0, 2048), "已下载 0 KB / 2 KB");
    EXPECT_EQ(download_bytes_text(1536, -1), "已下载 2 KB");
    EXPECT_EQ(download_bytes_text(524288, 12 * 1048576 + 104858), "已下载 512 KB / 12.1 MB");
    EXPECT_EQ(download_bytes_text(3 * 1048576, 3 * 1048576), "已下载 3.0 MB / 3.0 MB");
}

#ifndef _WIN32  // symbolic links need a privilege on Windows, and mingw does not see junctions
TEST(DownloadFile, NeverWritesThroughALinkInsideTheTargetFolder) {
    ReleaseServer server;
    TempTree outside;
    TempTree folder;
    // The entry's path has no ".." in it and looks harmless as text; only following the link shows
    // that it ends outside the target folder.
    fs::create_directory_symlink(outside.root(), folder.at("_internal"));
    const ReleaseFile file = server.put_file("_internal/evil.dll", "payload");
    EXPECT_EQ(error_of([&] { download_release_file(file, folder.root()); }),
              "更新文件路径超出目标目录：_internal/evil.dll");
    EXPECT_FALSE(fs::exists(outside.at("evil.dll")));
    // The refusal comes before the download: the server was not asked for anything.
    EXPECT_TRUE(server.requested().empty());
}
#endif

TEST(RouteForCurrentVersion, ResolvesTheInstalledVersionOrExplains) {
    ReleaseServer server;
    const auto route_url =
        server.put_document("/routes/0.2.0.json", {{"from_version", "0.2.0"}, {"to_version", "0.2.1"}});
    // The route's address is wrapped in spaces and a newline, so the lookup works only if they are
    // trimmed before the fetch. The entry for 0.1.0 exists but has an empty address, which is a
    // different error from having no entry.
    const ordered_json index = {
        {"routes", {{"0.2.0", {{"route_url", "  " + route_url + "\n"}}}, {"0.1.0", {{"route_url", ""}}}}},
        {"support_url", "https://help.example.cn/"}};
    EXPECT_EQ(route_for_current_version(index, "0.2.0").at("to_version"), "0.2.1");

    const ordered_json without_support = {{"routes", ordered_json::object()}};
    struct Case {
        ordered_json index;
        std::string version, error;
    };
    // Versions are matched whole, so "0.2" does not find "0.2.0". A missing table, a missing entry
    // and an entry that is not an object all count as a version too old to update, with the
    // built-in support address when the index names none. A table that is an array or a string is
    // reported as malformed instead.
    const Case cases[] = {
        {index, "0.1.9",
         "当前客户端版本过旧，无法在线升级。请到 https://help.example.cn/ 下载最新版或联系客服。"},
        {index, "0.2",
         "当前客户端版本过旧，无法在线升级。请到 https://help.example.cn/ 下载最新版或联系客服。"},
        {without_support, "0.2.0",
         "当前客户端版本过旧，无法在线升级。请到 " + std::string(SUPPORT_URL) + " 下载最新版或联系客服。"},
        {ordered_json::object(), "0.2.0",
         "当前客户端版本过旧，无法在线升级。请到 " + std::string(SUPPORT_URL) + " 下载最新版或联系客服。"},
        {{{"routes", {{"0.2.0", "not an object"}}}},
         "0.2.0",
         "当前客户端版本过旧，无法在线升级。请到 " + std::string(SUPPORT_URL) + " 下载最新版或联系客服。"},
        {index, "0.1.0", "更新路线缺少下载地址"},
        {{{"routes", ordered_json::array()}}, "0.2.0", "更新路线表格式不正确"},
        {{{"routes", "0.2.0"}}, "0.2.0", "更新路线表格式不正确"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { route_for_current_version(c.index, c.version); }), c.error)
            << c.index.dump();
}

TEST(ExpandRouteFiles, MergesComponentsByPathWithLaterEntriesWinning) {
    ReleaseServer server;
    // Three of these entries meet in the merge: the same path comes once from the route and once
    // from the delta, with different contents and addresses, so the result shows which one won.
    const ReleaseFile old_entry = entry_for("_internal/qt/a.dll", "route's copy", "https://h/old");
    const ReleaseFile delta_entry = entry_for("_internal/qt/a.dll", "delta's copy", "https://h/new");
    const ReleaseFile delta_other = entry_for("_internal/qt/b.dll", "b", "https://h/b");
    const ReleaseFile updater = entry_for("VantoraUpdater.exe", "updater", "https://h/u");
    // The delta lists b before a, and its removal "zz.txt" is also in the route, so both the
    // sorting and the dropping of duplicates are put to work.
    const auto delta_url = server.put_document(
        "/delta/qt.json",
        component_delta_to_dict({{delta_other, delta_entry}, {"_internal/qt/old.dll", "zz.txt"}}));

    ordered_json route = route_to_dict({"0.2.0",
                                        "0.2.1",
                                        true,
                                        {entry_for("z.txt", "z", "https://h/z"), old_entry},
                                        {},
                                        {"zz.txt", "a.txt"}});
    // A component of type "file" carries its release entry in itself, while one of type "dir" only
    // points to a delta document that has to be fetched.
    ordered_json file_component = release_file_to_dict(updater);
    file_component["type"] = "file";
    route["component_updates"] = ordered_json::array(
        {file_component, {{"type", "dir"}, {"path", "_internal/qt"}, {"delta_url", delta_url}}});

    const RouteFiles expanded = expand_route_files(route);
    // The order is by bytes, not by alphabet: 'V' comes before '_', and '_' before the small
    // letters.
    EXPECT_EQ(paths_of(expanded.files), (std::vector<std::string>{"VantoraUpdater.exe", "_internal/qt/a.dll",
                                                                  "_internal/qt/b.dll", "z.txt"}));
    EXPECT_EQ(expanded.files[1], delta_entry);
    EXPECT_EQ(expanded.files[0], updater);
    EXPECT_EQ(expanded.removed_files, (std::vector<std::string>{"_internal/qt/old.dll", "a.txt", "zz.txt"}));

    // A delta that cannot be fetched or read stops the expansion.
    route["component_updates"][1]["delta_url"] = server.url("/delta/missing.json");
    EXPECT_TRUE(error_of([&] { expand_route_files(route); }).starts_with("更新元数据下载失败："));
    // This document downloads and parses as JSON, so the error must come from reading its entries,
    // and it has a type of its own rather than the download message.
    server.put("/delta/bad.json", R"({"files": [{"path": "../x", "sha256": "00", "size": 1}]})");
    route["component_updates"][1]["delta_url"] = server.url("/delta/bad.json");
    EXPECT_THROW(expand_route_files(route), ReleaseManifestError);
}

TEST(StagingFolder, IsOnePlainFolderBelowTheStagingRoot) {
    const fs::path root = "/data/updates";
    EXPECT_EQ(staging_folder_for(root, "0.2.1"), root / "update-0.2.1");
    // The version is UTF-8 text, and building a path straight from a narrow string would read it
    // in the local code page on Windows.
    EXPECT_EQ(staging_folder_for(root, "版本-2"), root / platform::path_from_utf8("update-版本-2"));
    // Separators, a colon and a line break are refused on every platform, the backslash too,
    // although it is an ordinary character in POSIX file names. The message repeats the version
    // unchanged.
    for (const std::string version : {"../../etc", "0.2/../..", "a\\b", "c:x", "x\ny"})
        EXPECT_EQ(error_of([&] { staging_folder_for(root, version); }), "更新版本号不正确：" + version)
            << version;
}

// Each test gets a new server and new, empty trees. The updates folder is placed below the data
// tree, apart from the install.
class SilentPreparation : public ::testing::Test {
  protected:
    // Reads the manifest back from disk, so the tests judge what a later apply would find and not
    // what the call returned.
    ordered_json staged_manifest(const fs::path& folder) const {
        return load_manifest(folder / "manifest.json");
    }

    ReleaseServer server_;
    TempTree install_;
    TempTree data_;
};

TEST_F(SilentPreparation, RouteUpdateStagesFilesAndRemovals) {
    const ReleaseFile a = server_.put_file("bin/a.dll", "new a");
    const ReleaseFile doc = server_.put_file("说明/帮助.txt", "新的帮助");
    const auto route_url = server_.put_document(
        "/route.json", route_to_dict({"0.2.0", "0.2.1", false, {a, doc}, {}, {"old.txt"}}));
    const auto routes_url =
        server_.put_document("/routes.json", {{"routes", {{"0.2.0", {{"route_url", route_url}}}}}});
    // A folder of the same version from an earlier run; preparing must clear it, or its files
    // would mix with the new ones.
    fs::create_directories(data_.at("updates/update-0.2.1/stale"));

    // The last argument is a version that must lose: the route names 0.2.1 itself, and the folder
    // is called after that.
    const auto [folder, count] = prepare_route_update(data_.at("updates"), routes_url, "0.2.0", "9.9.9");
    EXPECT_EQ(folder, data_.at("updates/update-0.2.1"));
    // Counts the two downloaded files; the removal is not part of it.
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(fs::exists(folder / "stale"));
    EXPECT_EQ(data_.read("updates/update-0.2.1/bin/a.dll"), "new a");
    EXPECT_EQ(data_.read("updates/update-0.2.1/说明/帮助.txt"), "新的帮助");
    const StagedManifest staged = read_staged_manifest(staged_manifest(folder));
    EXPECT_EQ(staged.version, "0.2.1");
    EXPECT_EQ(staged.update_mode, "route");
    EXPECT_EQ(staged.files, (std::vector<ReleaseFile>{a, doc}));
    EXPECT_EQ(staged.removed_files, std::vector<std::string>{"old.txt"});
}

TEST_F(SilentPreparation, RouteUpdateFailures) {
    // Made without an address, so there is nothing to download it from.
    const ReleaseFile no_url = entry_for("a.dll", "a");
    const auto empty_route =
        server_.put_document("/empty.json", route_to_dict({"0.2.0", "", false, {}, {}, {}}));
    const auto no_url_route =
        server_.put_document("/no-url.json", route_to_dict({"0.2.0", "", false, {no_url}, {}, {}}));
    // One table leads to both failures: 0.2.0 gets a route with nothing to do, 0.1.0 one whose
    // only file has no address.
    const auto routes = server_.put_document(
        "/routes.json",
        {{"routes", {{"0.2.0", {{"route_url", empty_route}}}, {"0.1.0", {{"route_url", no_url_route}}}}}});
    EXPECT_EQ(error_of([&] { prepare_route_update(data_.at("updates"), routes, "0.2.0", ""); }),
              "本地文件已是最新版本。");
    EXPECT_EQ(error_of([&] { prepare_route_update(data_.at("updates"), routes, "0.1.0", ""); }),
              "更新路线缺少文件下载地址：a.dll");
    // Neither the routes nor the calls name a version here, and the failures must not leave a
    // folder under the substitute name.
    EXPECT_FALSE(fs::exists(data_.at("updates/update-latest")));
}

TEST_F(SilentPreparation, IncrementalUpdateStagesOnlyWhatDiffers) {
    // The three files cover the possible results of the comparison: equal, different and not
    // installed. Only the last two are to be staged.
    install_.write("same.txt", "same");
    install_.write("changed.txt", "old");
    const ReleaseFile same = server_.put_file("same.txt", "same");
    const ReleaseFile changed = server_.put_file("changed.txt", "new!");
    const ReleaseFile added = server_.put_file("added/x.bin", "x");
    const auto url = server_.put_document(
        "/manifest.json",
        manifest_to_dict("0.3.0", {same, changed, added}, {"https://h/full.exe", std::string(64, 'a'), 9}));

    const auto [folder, count] =
        prepare_incremental_update(install_.root(), data_.at("updates"), url, "0.3.0");
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(fs::exists(folder / "same.txt"));
    EXPECT_EQ(data_.read("updates/update-0.3.0/changed.txt"), "new!");
    const StagedManifest staged = read_staged_manifest(staged_manifest(folder));
    EXPECT_EQ(staged.files, (std::vector<ReleaseFile>{changed, added}));
    // The full package is carried over into the staged manifest as it stood in the release
    // manifest.
    EXPECT_EQ(staged.full_package, (FullPackage{"https://h/full.exe", std::string(64, 'a'), 9}));
    EXPECT_EQ(staged.min_updater_version, "1");

    // The install now matches the manifest, so the same address gives nothing to do. The folder
    // staged above is still there and does not count as an update.
    install_.write("changed.txt", "new!");
    install_.write("added/x.bin", "x");
    EXPECT_EQ(
        error_of([&] { prepare_incremental_update(install_.root(), data_.at("updates"), url, "0.3.0"); }),
        "本地文件已是最新版本。");
}

}  // namespace
}  // namespace vantora::update
