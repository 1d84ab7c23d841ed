/*
 * Compares releases with folders on disk and with each other: hashing files, finding those that
 * need an update, listing a release folder and planning the route between two versions. Expected
 * entries come from entry_for, which hashes bytes in memory, while TempTree puts bytes on disk for
 * the code under test to read. The ReleaseTree fixture mixes release files with local ones that
 * must stay out of a listing. The last two tests need no folder, as they work on two manifests
 * alone.
 */
#include "update/release_manifest.h"

#include "temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantora::update {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// Derives hash and size from the same bytes, so an entry always describes the content named in the
// test. The size counts UTF-8 bytes, not characters: "说明" gives 6.
ReleaseFile entry_for(const std::string& path, const std::string& bytes, const std::string& url = {}) {
    return {path, sha256_hex(bytes), static_cast<std::int64_t>(bytes.size()), url};
}

// Reduces entries to their paths in unchanged order, so one comparison checks both the selection
// and the sorting.
std::vector<std::string> paths_of(const std::vector<ReleaseFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    return paths;
}

// The first two digests are the published SHA-256 values for empty input and "abc", which tie the
// result to the standard. The longer cases compare the streamed digest with the one computed in
// memory: one file ends exactly at the edge of a read piece, the other runs three bytes into a
// third piece.
TEST(Sha256File, StreamsAcrossReadPieces) {
    TempTree tree;
    const std::string large(SHA256_READ_CHUNK * 2 + 3, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(SHA256_READ_CHUNK, 'a'), sha256_hex(std::string(SHA256_READ_CHUNK, 'a'))},
        {large, sha256_hex(large)},
    };
    int n = 0;
    for (const auto& [bytes, digest] : cases) {
        // The counter gives each case its own file.
        const auto path = tree.write("f" + std::to_string(n++), bytes);
        EXPECT_EQ(sha256_file(path), digest) << bytes.size();
    }
    EXPECT_THROW(sha256_file(tree.at("missing")), fs::filesystem_error);
    fs::create_directories(tree.at("folder"));
    // POSIX systems let a folder be opened for reading and fail at the read itself, so a failed
    // read has to be reported and not taken for the end of the file.
    EXPECT_THROW(sha256_file(tree.at("folder")), fs::filesystem_error);
}

// A file is listed when it is absent, has another size or has another hash, and the result follows
// the manifest's order. Obstacles on disk, such as a folder in the place of a file, count as a
// needed update and do not raise an error.
TEST(FilesNeedingUpdate, ListsMissingAndDifferingFilesInDocumentOrder) {
    TempTree tree;
    tree.write("same.txt", "same");
    tree.write("changed.txt", "XXXX");  // right size, other bytes
    tree.write("short.txt", "abc");
    tree.write("子目录/说明.txt", "说明");
    fs::create_directories(tree.at("folder.dll"));  // a folder where a file belongs
    // "short.txt" has 3 bytes against 4 and differs by size, while "changed.txt" has 4 against 4
    // and can be told apart by hash alone. "empty.txt" does not exist, which must not be confused
    // with an existing file of size 0.
    const std::vector<ReleaseFile> files = {
        entry_for("short.txt", "abcd"),
        entry_for("same.txt", "same"),
        entry_for("missing.txt", "m"),
        entry_for("子目录/说明.txt", "说明"),
        entry_for("changed.txt", "abcd"),
        entry_for("folder.dll", "d"),
        entry_for("empty.txt", ""),
        entry_for("same.txt/inner.txt", "i"),  // a file where a folder belongs
    };
    const auto manifest = manifest_to_dict("0.2.76", files);
    EXPECT_EQ(paths_of(files_needing_update(tree.root(), manifest)),
              (std::vector<std::string>{"short.txt", "missing.txt", "changed.txt", "folder.dll", "empty.txt",
                                        "same.txt/inner.txt"}));

    tree.write("short.txt", "abcd");
    tree.write("changed.txt", "abcd");
    tree.write("missing.txt", "m");
    tree.write("empty.txt", "");
    // The folder has to go first, since a file of the same name cannot be written while it is
    // there.
    fs::remove(tree.at("folder.dll"));
    tree.write("folder.dll", "d");
    // One entry cannot be satisfied: "same.txt" is still a file, so nothing can exist below it.
    EXPECT_EQ(paths_of(files_needing_update(tree.root(), manifest)),
              (std::vector<std::string>{"same.txt/inner.txt"}));
    EXPECT_TRUE(files_needing_update(tree.root(), ordered_json::parse(R"({"version": "0.2.76"})")).empty());
}

// The upper-case hash is put straight into the document, as a hand-made manifest might hold it.
// The comparison has to ignore case, or an identical file would be listed on each run.
TEST(FilesNeedingUpdate, AnUpperCaseHashInTheDocumentStillMatches) {
    TempTree tree;
    tree.write("a.txt", "abc");
    auto manifest = manifest_to_dict("1", {entry_for("a.txt", "abc")});
    std::string hash = manifest["files"][0]["sha256"];
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char first.
    for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // hash is a copy, so it has to be stored back into the document.
    manifest["files"][0]["sha256"] = hash;
    EXPECT_TRUE(files_needing_update(tree.root(), manifest).empty());
}

#ifndef _WIN32  // Windows has no mode that makes a file unreadable to its owner
TEST(FilesNeedingUpdate, AReadErrorReachesTheCaller) {
    // Permission bits do not stop root from reading, so the expected error would not occur there.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempTree tree;
    const auto path = tree.write("locked.dll", "abc");
    fs::permissions(path, fs::perms::none);
    // The size matches at 3 bytes, so the hash is needed and the file must be opened. That failure
    // has to surface, because listing the file as changed would hide a disk or permission problem.
    EXPECT_THROW(files_needing_update(tree.root(), {entry_for("locked.dll", "abc")}), fs::filesystem_error);
    EXPECT_EQ(files_needing_update(tree.root(), {entry_for("locked.dll", "abcd")}).size(),
              1u);  // size first: never opened
    fs::permissions(path, fs::perms::owner_all);
}
#endif

// The bad entry stands second, behind a good one whose file is missing. The call must throw and
// not return "a.txt" as needing an update, so the whole manifest is checked before there is a
// result.
TEST(FilesNeedingUpdate, AnUnsafeManifestIsRefusedBeforeAnythingIsRead) {
    TempTree tree;
    auto manifest = manifest_to_dict("1", {entry_for("a.txt", "abc")});
    manifest["files"].push_back({{"path", "..\\outside.txt"}, {"sha256", std::string(64, 'a')}, {"size", 1}});
    EXPECT_THROW(files_needing_update(tree.root(), manifest), ReleaseManifestError);
}

// A release folder as the build leaves it, with the local files a test install may hold.
class ReleaseTree : public ::testing::Test {
  protected:
    // Lays down the release files first, then local files that the listing has to leave out, by
    // name, by folder or by ending. "x.TMP" is expected to be skipped in spite of its capitals,
    // whereas "Client.db" in release_ is expected to be kept although "client.db" is local.
    void SetUp() override {
        for (const auto& [path, bytes] : release_) tree_.write(path, bytes);
        for (const std::string path :
             {"client.db", ".secret_key", "fapiao_pdf/2026/a.pdf", "logs/app.log", "x.TMP",
              "chrome_tax_profile/Default/Preferences", "help_wendang/说明.docx"}) {
            tree_.write(path, "local");
        }
        // Holds no file, so it must not add an entry to a listing.
        fs::create_directories(tree_.at("empty-folder"));
    }

    TempTree tree_;
    // Deliberately not in path order, so a listing that merely kept creation order would not
    // match. The names cover a space, a plus sign and non-ASCII characters, which matter once
    // addresses are built from them.
    const std::vector<std::pair<std::string, std::string>> release_ = {
        {"vantora-client.exe", "MZ client"},
        {"_internal/base.zip", "runtime"},
        {"a/y.txt", "y"},
        {"a-b/x.txt", "x"},
        {"sub/a b+c.txt", "plus"},
        {"中文/说明.txt", "说明"},
        {"Client.db", "not the database"},
    };
};

#ifndef _WIN32  // case-sensitive names: the release's "Client.db" and the local "client.db" are one file on
                // Windows
TEST_F(ReleaseTree, FileListSkipsLocalFilesAndWalksInPathOrder) {
    // The walk has to give a fixed order that does not depend on how the file system returns its
    // entries.
    const auto files = build_release_files(tree_.root());
    // Whole segments compare, so "a/y.txt" comes before "a-b/x.txt".
    const std::vector<std::string> order = {"Client.db",    "_internal/base.zip", "a/y.txt",
                                            "a-b/x.txt",    "sub/a b+c.txt",      "vantora-client.exe",
                                            "中文/说明.txt"};
    // '-' is 0x2D and '/' is 0x2F, so comparing the paths as plain text would put "a-b/x.txt"
    // first. Among first segments the bytes decide: 'C', then '_', then lower-case letters, and
    // UTF-8 lead bytes last.
    EXPECT_EQ(paths_of(files), order);
    // Looks each result up by path and compares hash and size with the bytes that were written. No
    // base address was given, so url must be empty.
    for (const auto& file : files) {
        const auto it = std::find_if(release_.begin(), release_.end(),
                                     [&](const auto& item) { return item.first == file.path; });
        ASSERT_NE(it, release_.end()) << file.path;
        EXPECT_EQ(file, entry_for(it->first, it->second)) << file.path;
    }

    // The base ends in two slashes and the prefix has one on each side; the joined address must
    // still hold single slashes between its parts.
    const auto with_urls =
        build_release_files(tree_.root(), "https://dl.example.com/rel/0.2.76//", "/files/");
    // Index 4 is "sub/a b+c.txt" in the order above. The space becomes %20 and the plus %2B, while
    // the slash between folders stays as it is.
    EXPECT_EQ(with_urls[4].url, "https://dl.example.com/rel/0.2.76/files/sub/a%20b%2Bc.txt");
    // Each UTF-8 byte is encoded on its own, so the two characters of 中文 become six escapes.
    EXPECT_EQ(with_urls[6].url,
              "https://dl.example.com/rel/0.2.76/files/%E4%B8%AD%E6%96%87/%E8%AF%B4%E6%98%8E.txt");
    // An empty prefix must add no segment, or the address would hold a double slash after the
    // host.
    EXPECT_EQ(build_release_files(tree_.root(), "https://h", "")[2].url, "https://h/a/y.txt");
}
#endif

// A listing checked against its own folder must report nothing, which ties build_release_files and
// files_needing_update to the same idea of hash and size.
TEST_F(ReleaseTree, ListedFilesMatchTheFolderTheyCameFrom) {
    const auto manifest = manifest_to_dict("0.2.76", build_release_files(tree_.root()));
    EXPECT_TRUE(files_needing_update(tree_.root(), manifest).empty());
    // "PLUS" has the same 4 bytes in length as "plus", so the hash has to reveal the change.
    tree_.write("sub/a b+c.txt", "PLUS");
    EXPECT_EQ(paths_of(files_needing_update(tree_.root(), manifest)),
              (std::vector<std::string>{"sub/a b+c.txt"}));
}

// The single-file test answers false for a folder, a local file or a missing path without
// throwing. Listing a root that does not exist does throw, so it cannot pass for an empty release.
TEST_F(ReleaseTree, ReleaseFilesAreRegularFilesInsideTheRoot) {
    EXPECT_TRUE(is_release_file(tree_.at("vantora-client.exe"), tree_.root()));
    EXPECT_FALSE(is_release_file(tree_.at("empty-folder"), tree_.root()));
    EXPECT_FALSE(is_release_file(tree_.at("logs/app.log"), tree_.root()));
    EXPECT_FALSE(is_release_file(tree_.at("no-such-file"), tree_.root()));
    // The file exists and is part of the release, but it lies outside the root given here.
    EXPECT_FALSE(is_release_file(tree_.at("sub/a b+c.txt"), tree_.at("_internal")));
    EXPECT_THROW(build_release_files(tree_.at("no-such-folder")), fs::filesystem_error);
}

// A file counts as changed when its hash or size differs; a new address alone is no change, as
// "url.txt" shows. A path that vanishes from the new manifest is to be removed unless it names a
// local file, so "client.db" and "logs/app.log" are left alone even though the old release listed
// them.
TEST(ChangedAndRemovedFiles, ComparesByHashAndSizeAndKeepsLocalFilesOffTheRemovalList) {
    const auto old_manifest = manifest_to_dict("0.2.75", {
                                                             entry_for("a.txt", "a"),
                                                             entry_for("b.txt", "bb"),
                                                             entry_for("c.txt", "c"),
                                                             entry_for("gone.dll", "g"),
                                                             entry_for("client.db", "db"),
                                                             entry_for("logs/app.log", "log"),
                                                             entry_for("url.txt", "u", "https://old"),
                                                         });
    const auto new_manifest = manifest_to_dict(
        "0.2.76", {
                      entry_for("c.txt", "C"),              // same size, other content
                      entry_for("b.txt", "bbb"),            // other size
                      entry_for("a.txt", "changed first"),  // replaced by the later entry of the same path
                      entry_for("a.txt", "a"),
                      entry_for("url.txt", "u", "https://new"),  // only the address moved
                      entry_for("new/中文.txt", "n"),
                  });
    const auto [changed, removed] = changed_and_removed_files(old_manifest, new_manifest);
    // Sorted by path and not in manifest order, where "c.txt" came before "b.txt". "a.txt" is
    // absent because its later entry equals the old one.
    EXPECT_EQ(changed, (std::vector<ReleaseFile>{entry_for("b.txt", "bbb"), entry_for("c.txt", "C"),
                                                 entry_for("new/中文.txt", "n")}));
    EXPECT_EQ(removed, (std::vector<std::string>{"gone.dll"}));

    const auto by_path = manifest_files_by_path(new_manifest);
    EXPECT_EQ(by_path.at("a.txt"), entry_for("a.txt", "a"));
    // Six entries with "a.txt" twice give five paths.
    EXPECT_EQ(by_path.size(), 5u);
}

// Changes to ordinary files go straight into the route. The updater and the files directly in
// "_internal" become single "file" components. Deeper files are grouped by the folder below
// "_internal", so "_internal/qt/plugins/p.dll" belongs to the bucket "_internal/qt".
TEST(PlanUpdateRoute, GroupsChangesByComponentBucket) {
    const auto old_manifest = manifest_to_dict("0.2.75", {
                                                             entry_for("vantora-client.exe", "old"),
                                                             entry_for("readme.txt", "same"),
                                                             entry_for("gone.txt", "g"),
                                                             entry_for("VantoraUpdater.exe", "u1"),
                                                             entry_for("_internal/base.zip", "b1"),
                                                             entry_for("_internal/qt/a.dll", "a1"),
                                                             entry_for("_internal/qt/plugins/p.dll", "p"),
                                                             entry_for("_internal/old/x.dll", "x"),
                                                             entry_for("_internal/same/s.dll", "s"),
                                                         });
    const auto new_manifest = manifest_to_dict("0.2.76", {
                                                             entry_for("vantora-client.exe", "new"),
                                                             entry_for("readme.txt", "same"),
                                                             entry_for("VantoraUpdater.exe", "u2"),
                                                             entry_for("_internal/base.zip", "b2"),
                                                             entry_for("_internal/qt/a.dll", "a2"),
                                                             entry_for("_internal/qt/b.dll", "b"),
                                                             entry_for("_internal/same/s.dll", "s"),
                                                         });
    // The callback receives the bucket path and returns the address stored as that component's
    // delta_url.
    const auto plan =
        plan_update_route("0.2.75", "0.2.76", old_manifest, new_manifest,
                          [](const std::string& bucket) { return "https://h/delta/" + bucket + ".json"; });
    EXPECT_EQ(plan.route.normal_files, (std::vector<ReleaseFile>{entry_for("vantora-client.exe", "new")}));
    EXPECT_EQ(plan.route.removed_files, (std::vector<std::string>{"gone.txt"}));
    EXPECT_TRUE(plan.route.requires_component_update);

    std::vector<std::string> components;
    for (const auto& component : plan.route.component_updates) {
        components.push_back(component["type"].get<std::string>() + " " +
                             component["path"].get<std::string>());
    }
    // "_internal/same" is missing because its one file did not change. "_internal/old" appears
    // although the new release has nothing in it, since its old file still has to be removed.
    EXPECT_EQ(components, (std::vector<std::string>{"file VantoraUpdater.exe", "file _internal/base.zip",
                                                    "dir _internal/old", "dir _internal/qt"}));
    EXPECT_EQ(plan.route.component_updates[3]["delta_url"], "https://h/delta/_internal/qt.json");

    // Just the two folder components have a delta; the two file components carry what they need in
    // their own entry.
    ASSERT_EQ(plan.deltas.size(), 2u);
    EXPECT_EQ(plan.deltas[0].first, "_internal/old");
    EXPECT_EQ(plan.deltas[0].second, (ComponentDelta{{}, {"_internal/old/x.dll"}}));
    EXPECT_EQ(plan.deltas[1].first, "_internal/qt");
    // "a.dll" changed and "b.dll" is new, so both are listed as files, while "p.dll" is gone and
    // goes to the removals with its full path from the release root.
    EXPECT_EQ(plan.deltas[1].second,
              (ComponentDelta{{entry_for("_internal/qt/a.dll", "a2"), entry_for("_internal/qt/b.dll", "b")},
                              {"_internal/qt/plugins/p.dll"}}));

    // What the publishing tool writes is what the client reads.
    EXPECT_EQ(load_update_route(ordered_json::parse(document_text(route_to_dict(plan.route)))), plan.route);

    const auto unchanged = plan_update_route("0.2.76", "0.2.76", new_manifest, new_manifest,
                                             [](const std::string&) { return ""; });
    // Sizes are unsigned and cannot cancel out, so a sum of 0 means that the three lists are
    // empty.
    EXPECT_EQ(unchanged.route.normal_files.size() + unchanged.route.component_updates.size() +
                  unchanged.route.removed_files.size(),
              0u);
    EXPECT_FALSE(unchanged.route.requires_component_update);
}

}  // namespace
}  // namespace vantora::update
