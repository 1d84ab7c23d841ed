// The publishing tool's folder read back by the update library as a client reads it: a route
// applied to the old tree must give the new tree, blobs must hold what their names say, and
// only supported versions get a route.
#include "tests/update/temp_tree.h"
#include "tools/release-publish/release_publisher.h"
#include "update/update_client.h"

#include <gtest/gtest.h>

#include <map>

namespace vantora::release_publish {
namespace {

namespace fs = std::filesystem;
using update::ordered_json;
using update::testing::TempTree;

// Serves both as the base_url given to the publisher and as the prefix the tests strip again. It
// has no trailing slash, so each place that strips it adds "/" first.
constexpr const char* BASE = "http://releases.test/r";

using Files = std::map<std::string, std::string>;  // path -> bytes

// Only adds or overwrites files and clears nothing, so each version needs a tree name of its own
// or files of an earlier one would leak in.
void write_tree(const TempTree& tree, const std::string& name, const Files& files) {
    for (const auto& [path, bytes] : files) tree.write(name + "/" + path, bytes);
}

// Reads a published document from the folder by its URL, as the client would download it.
update::JsonFetcher folder_fetcher(const fs::path& out) {
    // The folder is captured by value, so the returned fetcher does not depend on the caller's
    // path staying alive.
    return [out](const std::string& url) {
        const std::string prefix = std::string(BASE) + "/";
        if (url.rfind(prefix, 0) != 0)
            throw update::UpdatePreparationError("outside the release folder: " + url);
        return update::load_manifest(out / platform::path_from_utf8(url.substr(prefix.size())));
    };
}

// The location is derived from the listed hash alone. Hashing the file found there therefore
// checks the blob's name against its content.
fs::path blob_of(const fs::path& out, const update::ReleaseFile& file) {
    return out / platform::path_from_utf8(update::blob_key_for_sha256(file.sha256));
}

// Every call writes to the same "out" folder, so a call sees what earlier calls of the same test
// published. Versions must be published in release order for the expected routes to come out.
PublishResult publish(const TempTree& tree, const std::string& name, const std::string& version,
                      int back = 5) {
    PublishRequest request;
    request.tree = tree.at(name);
    request.version = version;
    request.base_url = BASE;
    request.out = tree.at("out");
    request.back_versions = back;
    return publish_release(request);
}

// Compared with NEW_TREE, three files change their bytes (vantora-client, a.so, base.lib), two
// disappear (b.so, share/old.txt) and two stay the same (VantoraUpdater, app.ico).
const Files OLD_TREE = {{"vantora-client", "client 1"},   {"VantoraUpdater", "updater 1"},
                        {"assets/brand/app.ico", "icon"}, {"_internal/qt/plugins/a.so", "qt a 1"},
                        {"_internal/qt/b.so", "qt b"},    {"_internal/base.lib", "base 1"},
                        {"share/old.txt", "gone next"}};
const Files NEW_TREE = {{"vantora-client", "client 2"},
                        {"VantoraUpdater", "updater 1"},
                        {"assets/brand/app.ico", "icon"},
                        {"_internal/qt/plugins/a.so", "qt a 2"},
                        {"_internal/base.lib", "base 2"},
                        {"share/new.txt", "new"},
                        // Never part of a release, whatever the tree holds.
                        {"client.db", "local data"},
                        {"logs/run.log", "log"}};

TEST(ReleasePublish, RouteAppliedToTheOldTreeGivesTheNewOne) {
    TempTree tree;
    write_tree(tree, "old", OLD_TREE);
    write_tree(tree, "new", NEW_TREE);
    publish(tree, "old", "1.0.0");
    const PublishResult result = publish(tree, "new", "1.0.1");
    // 1.0.0 is the only version published before this one, so it is the only possible source,
    // although up to five back versions are allowed.
    EXPECT_EQ(result.routed_from, std::vector<std::string>{"1.0.0"});

    const fs::path out = tree.at("out");
    const ordered_json latest = update::load_manifest(out / "updates" / "latest.json");
    EXPECT_EQ(latest["latest_version"], "1.0.1");
    const auto fetch = folder_fetcher(out);
    // The route is reached through the URL in latest.json, not through a path the test knows, so a
    // wrong link between the documents also fails here.
    const ordered_json route = update::route_for_current_version(fetch(latest["routes_url"]), "1.0.0", fetch);
    const update::RouteFiles expanded = update::expand_route_files(route, fetch);

    // Apply as the client would: the blobs by URL over the old tree, then the removals.
    fs::copy(tree.at("old"), tree.at("applied"), fs::copy_options::recursive);
    // copy_file creates no directories. The new share/new.txt can be copied because share/ already
    // came over with the old tree.
    for (const auto& file : expanded.files) {
        const std::string prefix = std::string(BASE) + "/";
        // An assertion that stops the test, because the substr below is meaningful only once the
        // prefix is known to match.
        ASSERT_EQ(file.url.rfind(prefix, 0), 0u) << file.url;
        const fs::path blob = out / platform::path_from_utf8(file.url.substr(prefix.size()));
        // Checked before the copy, so a damaged blob is reported under its path and not later as a
        // mismatch in the finished tree.
        ASSERT_EQ(update::sha256_file(blob), file.sha256) << file.path;
        fs::copy_file(blob, tree.at("applied/" + file.path), fs::copy_options::overwrite_existing);
    }
    // Done after the copies, as a client would. fs::remove just returns false for a path that does
    // not exist, so the exact removal list is compared separately below.
    for (const auto& removed : expanded.removed_files) fs::remove(tree.at("applied/" + removed));

    const ordered_json manifest = fetch(latest["manifest_url"]);
    EXPECT_TRUE(update::files_needing_update(tree.at("applied"), manifest).empty());
    std::vector<std::string> changed;
    for (const auto& file : expanded.files) changed.push_back(file.path);
    // The vector comparison also fixes the order: byte order of the paths, where "_" sorts before
    // "s" and "v". VantoraUpdater and app.ico must be missing because their bytes are equal in
    // both trees.
    EXPECT_EQ(changed, (std::vector<std::string>{"_internal/base.lib", "_internal/qt/plugins/a.so",
                                                 "share/new.txt", "vantora-client"}));
    EXPECT_EQ(expanded.removed_files, (std::vector<std::string>{"_internal/qt/b.so", "share/old.txt"}));
    // NEW_TREE holds both excluded files on disk, so their absence here shows that the publisher
    // filtered them out. Unchanged files are covered too, since the manifest lists the whole
    // release and not just the difference.
    for (const auto& file : update::validate_manifest(manifest)) {
        EXPECT_NE(file.path, "client.db");
        EXPECT_NE(file.path, "logs/run.log");
        EXPECT_EQ(update::sha256_file(blob_of(out, file)), file.sha256) << file.path;
    }
}

TEST(ReleasePublish, OnlySupportedVersionsGetARouteAndUnchangedBytesNoNewBlob) {
    TempTree tree;
    struct Step {
        std::string version;
        std::string client_bytes;
        std::vector<std::string> routed_from;
        // Blobs are named by content hash, so only bytes not yet in the folder count. The first
        // release adds "a" and "u", the second only "b", and the third repeats "b" and "u" and
        // adds none.
        std::size_t new_blobs;
    };
    // One back version: each release routes the previous one only.
    const std::vector<Step> steps = {
        {"0.9.0", "a", {}, 2}, {"0.9.1", "b", {"0.9.0"}, 1}, {"0.10.0", "b", {"0.9.1"}, 0}};
    for (const auto& step : steps) {
        write_tree(tree, step.version, {{"vantora-client", step.client_bytes}, {"VantoraUpdater", "u"}});
        // The last argument replaces the default of five back versions. With 1, release 0.10.0 may
        // route from 0.9.1 but no longer from 0.9.0.
        const PublishResult result = publish(tree, step.version, step.version, 1);
        EXPECT_EQ(result.routed_from, step.routed_from) << step.version;
        EXPECT_EQ(result.new_blobs, step.new_blobs) << step.version;
    }
    const fs::path out = tree.at("out");
    // Versions are ordered by number, part by part. Sorted as text, "0.10.0" would come before
    // "0.9.0" and the wrong version would count as the previous one.
    EXPECT_EQ(published_versions(out), (std::vector<std::string>{"0.9.0", "0.9.1", "0.10.0"}));
    const ordered_json latest = update::load_manifest(out / "updates" / "latest.json");
    EXPECT_EQ(latest["minimum_supported_version"], "0.9.1");
    const auto fetch = folder_fetcher(out);
    // 0.9.0 lies below the minimum of 0.9.1, so the lookup must throw and not return an empty
    // route, which would look like being up to date.
    EXPECT_THROW(update::route_for_current_version(fetch(latest["routes_url"]), "0.9.0", fetch),
                 update::UpdatePreparationError);
    // A route with nothing to change is still a route: the wizard then says it is up to date.
    const auto same = update::expand_route_files(
        update::route_for_current_version(fetch(latest["routes_url"]), "0.9.1", fetch), fetch);
    EXPECT_TRUE(same.files.empty());
    EXPECT_TRUE(same.removed_files.empty());
}

TEST(ReleasePublish, RefusesWhatWouldBreakTheLayout) {
    TempTree tree;
    write_tree(tree, "t", {{"vantora-client", "x"}});
    // The directory has to exist and hold something, so that the refusal comes from finding no
    // release file and not from a missing path.
    tree.write("empty/.keep.log", "excluded only");
    struct Case {
        std::string name;
        std::string tree;
        std::string version;
        std::string base_url;
    };
    const std::vector<Case> cases = {{"version with a slash", "t", "1.0/../x", BASE},
                                     {"version of dots", "t", "..", BASE},
                                     {"no base URL", "t", "1.0.0", ""},
                                     {"tree without release files", "empty", "1.0.0", BASE}};
    for (const auto& c : cases) {
        PublishRequest request;
        request.tree = tree.at(c.tree);
        request.version = c.version;
        request.base_url = c.base_url;
        request.out = tree.at("out");
        EXPECT_THROW(publish_release(request), PublishError) << c.name;
    }
    // All the cases share one output folder, so this single check after the loop shows that none
    // of the refused requests left a latest.json for clients to find.
    EXPECT_FALSE(fs::exists(tree.at("out/updates/latest.json")));
}

}  // namespace
}  // namespace vantora::release_publish
