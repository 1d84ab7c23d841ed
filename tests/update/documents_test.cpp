/*
 * Feeds small JSON texts to the readers of the update documents and checks either the exact
 * refusal message or the normalised values that come out. The later tests go the other way:
 * structs become ordered JSON, the JSON becomes text, and the text is read back and compared.
 * Refusals travel as ReleaseManifestError, which error_of turns into a string so that tables of
 * document and message can be checked in one loop. The rule checks work on text held in memory,
 * and the last two tests go through files in a temporary tree.
 */
#include "update/release_manifest.h"

#include "temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vantora::update {
namespace {

// Both digests have the 64 lowercase hex digits the rules accept. They differ, so a reader that
// mixed up the digests of two entries would be noticed. The default digest of entry() below has
// the same value as H1, and several expectations rely on that.
const std::string H1 = std::string(64, 'a');
const std::string H2 = std::string(63, 'b') + "0";

// Malformed text throws ordered_json::parse_error here, which error_of does not catch, so a typing
// slip in a table fails the test instead of passing for a broken rule. The ordered type keeps keys
// in document order, which the dump comparisons further down need.
ordered_json parse(std::string_view text) { return ordered_json::parse(text); }

// The path goes through dump(), so a backslash or quote in it is escaped properly: ..\evil.dll is
// written as "..\\evil.dll". The size is pasted in as raw JSON, which lets a caller pass null,
// true, 1e30 or a quoted string as well as a number.
std::string entry(const std::string& path, const std::string& sha256 = std::string(64, 'a'),
                  const std::string& size = "1") {
    return R"({"path": )" + ordered_json(path).dump() + R"(, "sha256": ")" + sha256 + R"(", "size": )" +
           size + "}";
}

// Only ReleaseManifestError becomes text. Another exception type leaves this function and fails
// the calling test, so a case cannot pass because of the wrong kind of error.
template <class Operation>
std::string error_of(Operation operation) {
    try {
        operation();
    } catch (const ReleaseManifestError& error) {
        return error.what();
    }
    // A visible text instead of an empty one: when a document is accepted by mistake, the failed
    // comparison says so.
    return "(no error)";
}

TEST(ValidateManifest, FirstBrokenRuleNamesTheEntry) {
    // The messages quote the path after backslashes have become slashes, and a missing path reads
    // the same as an empty one. The size cases cover both ends: -1 is refused for its sign, while
    // 18446744073709551615 is 2^64-1, which fits an unsigned 64-bit number but not a signed one.
    // The case with ok.txt first shows that a good entry does not hide a bad one after it.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"files": [5]})", "manifest file entry must be an object"},
        {R"({"files": [)" + entry("") + "]}", "unsafe manifest path: ''"},
        {R"({"files": [{"sha256": ")" + H1 + R"("}]})", "unsafe manifest path: ''"},
        {R"({"files": [)" + entry("..\\evil.dll") + "]}", "unsafe manifest path: '../evil.dll'"},
        {R"({"files": [)" + entry("C:/Windows/x.dll") + "]}", "unsafe manifest path: 'C:/Windows/x.dll'"},
        {R"({"files": [)" + entry("a.txt", H1.substr(1)) + "]}", "invalid sha256 for a.txt"},
        {R"({"files": [)" + entry("a.txt", "g" + H1.substr(1)) + "]}", "invalid sha256 for a.txt"},
        {R"({"files": [{"path": "a.txt", "sha256": 5, "size": 1}]})", "invalid sha256 for a.txt"},
        {R"({"files": [)" + entry("a.txt", H1, "-1") + "]}", "invalid size for a.txt"},
        {R"({"files": [)" + entry("a.txt", H1, R"("12 bytes")") + "]}", "invalid size for a.txt"},
        {R"({"files": [)" + entry("a.txt", H1, "null") + "]}", "invalid size for a.txt"},
        {R"({"files": [)" + entry("a.txt", H1, "true") + "]}", "invalid size for a.txt"},
        {R"({"files": [)" + entry("a.txt", H1, "1e30") + "]}", "invalid size for a.txt"},
        {R"({"files": [)" + entry("a.txt", H1, "18446744073709551615") + "]}", "invalid size for a.txt"},
        {R"({"files": [)" + entry("ok.txt") + ", " + entry("x/../../y") + "]}",
         "unsafe manifest path: 'x/../../y'"},
        {R"({"files": {"a.txt": {}}})", "files must be a list"},
        {R"([])", "manifest must be an object"},
    };
    // The init-capture gives the lambda an ordinary reference to the document, because compilers
    // differ on whether a structured binding can be captured by its own name.
    for (const auto& [document, message] : cases) {
        EXPECT_EQ(error_of([&doc = document] { validate_manifest(parse(doc)); }), message) << document;
    }
}

TEST(ValidateManifest, CleansWhatTheRulesAllow) {
    // The raw string is closed and reopened around each digest, so the spaces around the first one
    // belong to the JSON value and must be trimmed. The sizes arrive as a string, a fraction,
    // nothing at all, a signed string with blanks, and a negative fraction.
    const auto files =
        validate_manifest(parse(R"({
        "version": "0.2.76",
        "files": [
            {"path": "/abs/x", "sha256": "  )" +
                                std::string(64, 'A') + R"(  ", "size": "12", "url": "  https://h/x  "},
            {"path": "sub//./f.txt", "sha256": ")" +
                                H2 + R"(", "size": 12.9, "url": null},
            {"path": "\\中文\\说明.txt", "sha256": ")" +
                                H2 + R"("},
            {"path": "n.bin", "sha256": ")" +
                                H2 + R"(", "size": " +7 "},
            {"path": "z.bin", "sha256": ")" +
                                H2 + R"(", "size": -0.5}
        ]})"));
    // Sizes are cut towards zero: 12.9 gives 12, and -0.5 gives 0 and is accepted, although -1 is
    // refused above. " +7 " gives 7 and a missing size gives 0. A leading slash is dropped,
    // sub//./f.txt becomes sub/f.txt, upper-case digests come out in lower case, and a null url
    // reads as empty.
    const std::vector<ReleaseFile> expected = {
        {"abs/x", H1, 12, "https://h/x"},
        {"sub/f.txt", H2, 12, ""},
        {"中文/说明.txt", H2, 0, ""},
        {"n.bin", H2, 7, ""},
        {"z.bin", H2, 0, ""},
    };
    EXPECT_EQ(files, expected);
    // A missing list and a null list both mean no files. Only a value of another type, such as the
    // object in the test above, is refused.
    EXPECT_TRUE(validate_manifest(parse(R"({"version": "1"})")).empty());
    EXPECT_TRUE(validate_manifest(parse(R"({"files": null})")).empty());
    // This entry point takes the bare array, without the manifest object around it.
    EXPECT_EQ(validate_release_file_items(parse("[" + entry("a") + "]")),
              (std::vector<ReleaseFile>{{"a", H1, 1, ""}}));
}

// A release may say which files must be runnable; one that does not reads and writes as before.
TEST(ValidateManifest, TheExecutableMarkIsKeptOnlyWhereGiven) {
    // Three outcomes have to stay apart: true, false and not stated. A null counts as not stated,
    // the same as a missing key.
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {R"(, "executable": true)", true},
        {R"(, "executable": false)", false},
        {R"(, "executable": null)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [mark, expected] : cases) {
        const auto files = validate_manifest(parse(R"({"files": [{"path": "vantora-client", "sha256": ")" +
                                                   H1 + R"(", "size": 1)" + mark + "}]}"));
        ASSERT_EQ(files.size(), 1u) << mark;
        EXPECT_EQ(files[0].executable, expected) << mark;
        const ordered_json written = release_file_to_dict(files[0]);
        // has_value() is true for false as well, so an explicit false must be written out. Testing
        // the value itself here would let it vanish from the document unnoticed.
        EXPECT_EQ(written.contains("executable"), expected.has_value()) << mark;
        EXPECT_EQ(validate_release_file_items(ordered_json::array({written})), files) << mark;
    }
}

TEST(ValidateRemovedPaths, NormalisedInOrderUnsafeRefused) {
    // Order and duplicates are kept, so old/a.dll appears twice. A number is taken as its text,
    // which makes 7 the path "7".
    EXPECT_EQ(validate_removed_paths(parse(R"(["old\\a.dll", "/b/./c.txt", "old\\a.dll", 7])")),
              (std::vector<std::string>{"old/a.dll", "b/c.txt", "old/a.dll", "7"}));
    EXPECT_TRUE(validate_removed_paths(parse("[]")).empty());
    // Unlike the number above, true and a nested array are refused, and the message shows their
    // JSON text. A null reads as an empty path, which is refused too. One bad entry after a good
    // one rejects the whole list.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(["ok", "..\\x"])", "unsafe removed path: '../x'"},
        {R"([null])", "unsafe removed path: ''"},
        {R"(["C:\\Windows"])", "unsafe removed path: 'C:/Windows'"},
        {R"([true])", "unsafe removed path: 'true'"},
        {R"([["a"]])", "unsafe removed path: '[\"a\"]'"},
        {R"({"a": 1})", "removed_files must be a list"},
    };
    for (const auto& [document, message] : cases) {
        EXPECT_EQ(error_of([&doc = document] { validate_removed_paths(parse(doc)); }), message) << document;
    }
}

TEST(LoadUpdateRoute, BrokenDocumentsAreRefusedWithTheirRule) {
    // Several rows fix the order of the checks. Type "folder" with path ../x is reported for its
    // type, so the type is judged before the path; " dir " passes once trimmed, and then its path
    // is refused. A delta_url of blanks counts as missing. Note that a null component_updates is
    // an error, whereas a null files list in a manifest is read as empty.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"component_updates": {}})", "component_updates must be a list"},
        {R"({"component_updates": null})", "component_updates must be a list"},
        {R"({"component_updates": "x"})", "component_updates must be a list"},
        {R"({"component_updates": [5]})", "component update entry must be an object"},
        {R"({"component_updates": [{"type": "folder", "path": "../x"}]})",
         "invalid component update type: 'folder'"},
        {R"({"component_updates": [{"path": "a"}]})", "invalid component update type: ''"},
        {R"({"component_updates": [{"type": " dir ", "path": "..\\x", "delta_url": "u"}]})",
         "unsafe component path: '../x'"},
        {R"({"component_updates": [{"type": "file", "path": "", "sha256": ")" + H1 + R"("}]})",
         "unsafe component path: ''"},
        {R"({"component_updates": [{"type": "dir", "path": "_internal\\qt", "delta_url": "   "}]})",
         "component directory missing delta_url: _internal/qt"},
        {R"({"component_updates": [{"type": "dir", "path": "_internal/qt"}]})",
         "component directory missing delta_url: _internal/qt"},
        {R"({"component_updates": [{"type": "file", "path": "VantoraUpdater.exe", "sha256": "bad"}]})",
         "invalid sha256 for VantoraUpdater.exe"},
        {R"({"component_updates": [{"type": "file", "path": "u.exe", "sha256": ")" + H1 +
             R"(", "size": -3}]})",
         "invalid size for u.exe"},
        {R"({"normal_files": [)" + entry("a/../../b") + "]}", "unsafe manifest path: 'a/../../b'"},
        {R"({"normal_files": "x"})", "normal_files must be a list"},
        {R"({"removed_files": ["ok", "../x"]})", "unsafe removed path: '../x'"},
        {R"("route")", "route must be an object"},
    };
    for (const auto& [document, message] : cases) {
        EXPECT_EQ(error_of([&doc = document] { load_update_route(parse(doc)); }), message) << document;
    }
}

TEST(LoadUpdateRoute, NormalisesComponentsAndKeepsTheirOtherKeys) {
    // The values here are deliberately untidy: leading and trailing slashes, blanks around the
    // type and urls, an upper-case digest and a size given as a string. The second component has
    // its note before its type, so that a change of key order would show.
    const auto route = load_update_route(parse(R"({
        "from_version": "0.2.75", "to_version": "0.2.76", "requires_component_update": true,
        "normal_files": [)" + entry("\\vantora-client.exe") +
                                               R"(],
        "component_updates": [
            {"type": " file ", "path": "\\VantoraUpdater.exe", "sha256": ")" +
                                               std::string(64, 'B') + R"(", "size": "5",
             "url": " https://h/u ", "note": {"kept": [1, 2]}},
            {"note": "运行库", "type": "dir", "path": "_internal/qt/", "delta_url": "  https://h/d.json "}
        ],
        "removed_files": ["old\\a.dll"]})"));
    EXPECT_EQ(route.from_version, "0.2.75");
    EXPECT_EQ(route.to_version, "0.2.76");
    EXPECT_TRUE(route.requires_component_update);
    EXPECT_EQ(route.normal_files, (std::vector<ReleaseFile>{{"vantora-client.exe", H1, 1, ""}}));
    ASSERT_EQ(route.component_updates.size(), 2u);
    // Comparing the dump checks key order and number types along with the values. The normalised
    // values sit where the originals stood, "5" has become the number 5, and the unknown note is
    // carried through with its nested list.
    EXPECT_EQ(route.component_updates[0].dump(),
              R"({"type":"file","path":"VantoraUpdater.exe","sha256":")" + std::string(64, 'b') +
                  R"(","size":5,"url":"https://h/u","note":{"kept":[1,2]}})");
    // A folder component gains no sha256, size or url key; just the keys it came with are there.
    EXPECT_EQ(route.component_updates[1].dump(),
              R"({"note":"运行库","type":"dir","path":"_internal/qt","delta_url":"https://h/d.json"})");
    EXPECT_EQ(route.removed_files, (std::vector<std::string>{"old/a.dll"}));

    // A null version reads as an empty string, so this route equals a default one.
    const auto empty = load_update_route(parse(R"({"from_version": null})"));
    EXPECT_EQ(empty, UpdateRoute{});
}

TEST(LoadUpdateRoute, RequiresComponentUpdateIsTheValuesTruth) {
    // The flag is not type-checked. Null, 0 and the empty string count as false, while 1 and a
    // non-empty string count as true, and none of them raises an error.
    const std::pair<std::string_view, bool> cases[] = {
        {"{}", false},
        {R"({"requires_component_update": false})", false},
        {R"({"requires_component_update": null})", false},
        {R"({"requires_component_update": 0})", false},
        {R"({"requires_component_update": ""})", false},
        {R"({"requires_component_update": true})", true},
        {R"({"requires_component_update": 1})", true},
        {R"({"requires_component_update": "yes"})", true},
    };
    for (const auto& [document, expected] : cases) {
        EXPECT_EQ(load_update_route(parse(document)).requires_component_update, expected) << document;
    }
}

TEST(ReadRoutesIndex, EntriesByExactVersionAndTheSupportAddress) {
    // The entry for 0.2.75 is a string and not an object. It is left out on its own, and its
    // neighbours stay usable.
    const auto index = read_routes_index(parse(R"({
        "routes": {"0.2.74": {"route_url": " https://h/r/0.2.74.json ", "size": 3}, "0.2.75": "not an object",
                   "0.2.7": {}},
        "support_url": " https://support.example.com "})"));
    ASSERT_TRUE(index);
    ASSERT_NE(index->find("0.2.74"), nullptr);
    EXPECT_EQ(index->find("0.2.74")->route_url, "https://h/r/0.2.74.json");
    EXPECT_EQ(index->find("0.2.75"), nullptr);
    // Versions are matched as text: 0.2.074 does not find 0.2.74, though the numbers in it are
    // equal.
    EXPECT_EQ(index->find("0.2.074"), nullptr);
    // An empty object is still an entry, so the lookup succeeds and the route_url is empty. A
    // caller has to tell this from a version that is not listed, where find() gives null.
    ASSERT_NE(index->find("0.2.7"), nullptr);
    EXPECT_EQ(index->find("0.2.7")->route_url, "");
    EXPECT_EQ(index->support_url, "https://support.example.com");

    EXPECT_EQ(read_routes_index(parse("{}")), RoutesIndex{});
    // A wrong shape gives an empty optional and no exception, unlike the other readers here. An
    // object without routes is valid and gives an empty index.
    EXPECT_FALSE(read_routes_index(parse(R"({"routes": []})")));
    EXPECT_FALSE(read_routes_index(parse(R"({"routes": "x"})")));
    EXPECT_FALSE(read_routes_index(parse("[]")));
}

TEST(Documents, LayoutIsTwoSpaceIndentRawTextAndOneFinalNewline) {
    const auto manifest = manifest_to_dict("0.2.76", {{"文档/说明.txt", H1, 3, "https://h/%E6%96%87"}},
                                           {"https://h/setup.exe", H2, 1048576});
    EXPECT_EQ(document_text(manifest), R"({
  "version": "0.2.76",
  "format": 1,
  "min_updater_version": "1",
  "full_package_url": "https://h/setup.exe",
  "full_package_sha256": ")" + H2 + R"(",
  "full_package_size": 1048576,
  "files": [
    {
      "path": "文档/说明.txt",
      "sha256": ")" + H1 + R"(",
      "size": 3,
      "url": "https://h/%E6%96%87"
    }
  ]
}
)");
}

// Field-by-field comparisons would not notice a change in the order of keys, so the tests below
// compare this list.
std::vector<std::string> keys_of(const ordered_json& document) {
    std::vector<std::string> keys;
    for (const auto& item : document.items()) keys.push_back(item.key());
    return keys;
}

// Written documents read back to the same values, and their text is stable across a read.
TEST(Documents, EveryDocumentRoundTrips) {
    const std::vector<ReleaseFile> files = {{"vantora-client.exe", H1, 10, "https://h/a"},
                                            {"中文/说明.txt", H2, 0, ""}};
    // Returns the document parsed from its own text, so the readers below work on what a file
    // would hold and not on the object that was just built.
    const auto stable = [](const ordered_json& document) {
        const std::string text = document_text(document);
        EXPECT_EQ(document_text(ordered_json::parse(text)), text);
        return ordered_json::parse(text);
    };

    const auto manifest = read_release_manifest(stable(manifest_to_dict("0.2.76", files, {"u", H1, 7}, "2")));
    EXPECT_EQ(manifest.version, "0.2.76");
    EXPECT_EQ(manifest.files, files);
    EXPECT_EQ(manifest.full_package, (FullPackage{"u", H1, 7}));
    EXPECT_EQ(manifest.min_updater_version, "2");
    // A manifest that does not mention the minimum updater version is read as "1", the same
    // default the writer uses.
    EXPECT_EQ(read_release_manifest(parse(R"({"version": "1"})")).min_updater_version, "1");

    // An empty mode must leave the update_mode key out altogether, and a document without that key
    // must read back as an empty mode. Both directions are checked in each pass.
    for (const std::string mode : {"route", ""}) {
        StagedManifest staged{"0.2.76", files, {"old/a.dll", "b.txt"}, {"p", H2, 9}, "1", mode};
        const auto document = stable(staged_manifest_to_dict(staged));
        std::vector<std::string> keys = {
            "version",           "format", "min_updater_version", "full_package_url", "full_package_sha256",
            "full_package_size", "files",  "removed_files"};
        if (!mode.empty()) keys.push_back("update_mode");
        EXPECT_EQ(keys_of(document), keys);
        const auto read = read_staged_manifest(document);
        EXPECT_EQ(read.version, staged.version);
        EXPECT_EQ(read.files, staged.files);
        EXPECT_EQ(read.removed_files, staged.removed_files);
        EXPECT_EQ(read.full_package, staged.full_package);
        EXPECT_EQ(read.update_mode, mode);
    }

    UpdateRoute route;
    route.from_version = "0.2.75";
    route.to_version = "0.2.76";
    route.requires_component_update = true;
    route.normal_files = files;
    // Components stay raw JSON inside the route. The values are already in normal form, since
    // otherwise loading would change them and the equality below would fail. The extra files key
    // on the folder must survive the trip.
    route.component_updates = {
        ordered_json{{"type", "file"},
                     {"path", "VantoraUpdater.exe"},
                     {"sha256", H1},
                     {"size", 4},
                     {"url", "https://h/u"}},
        ordered_json{
            {"type", "dir"}, {"path", "_internal/qt"}, {"delta_url", "https://h/d.json"}, {"files", 12}},
    };
    route.removed_files = {"gone.dll"};
    const auto route_document = stable(route_to_dict(route));
    EXPECT_EQ(keys_of(route_document),
              (std::vector<std::string>{"from_version", "to_version", "format", "requires_component_update",
                                        "normal_files", "component_updates", "removed_files"}));
    // With no executable mark given, a file entry has exactly these four keys.
    EXPECT_EQ(keys_of(route_document["normal_files"][0]),
              (std::vector<std::string>{"path", "sha256", "size", "url"}));
    EXPECT_EQ(load_update_route(route_document), route);

    const ComponentDelta delta{files, {"_internal/qt/old.dll"}};
    EXPECT_EQ(load_component_delta(stable(component_delta_to_dict(delta))), delta);
    EXPECT_EQ(load_component_delta(parse("{}")), ComponentDelta{});

    // The support address is tried both filled and empty, as either has to come back unchanged.
    for (const std::string support : {"https://support.example.com", ""}) {
        const RoutesIndex index{{{"0.2.74", "https://h/r/74.json"}, {"0.2.75", "https://h/r/75.json"}},
                                support};
        EXPECT_EQ(read_routes_index(stable(routes_index_to_dict(index))), index);
    }
}

TEST(SaveManifest, WritesTheTextIntoNewFoldersAndLoadsItBack) {
    testing::TempTree tree;
    const auto path = tree.at("updates/update-0.2.76/manifest.json");
    const auto document = manifest_to_dict("0.2.76", {{"说明.txt", H1, 1, ""}});
    save_manifest(path, document);
    EXPECT_EQ(tree.read("updates/update-0.2.76/manifest.json"), document_text(document));
    EXPECT_EQ(load_manifest(path), document);

    save_manifest(path, manifest_to_dict("0.2.77", {}));  // replaces the earlier file
    EXPECT_EQ(load_manifest(path)["version"], "0.2.77");
    // One entry in the folder after two saves: the second replaced the first, and no helper file
    // was left beside it. The empty braces stand for the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(LoadManifest, ReadingErrorsReachTheCaller) {
    testing::TempTree tree;
    // Reading failures keep their own types and are not turned into ReleaseManifestError, so a
    // caller that catches only that type would miss them.
    EXPECT_THROW(load_manifest(tree.at("missing.json")), std::filesystem::filesystem_error);
    tree.write("broken.json", R"({"files": [)");
    EXPECT_THROW(load_manifest(tree.at("broken.json")), ordered_json::parse_error);
    // In UTF-8 the byte E9 starts a three-byte sequence, but a quote follows it here, so the text
    // is invalid and the parser must refuse it.
    tree.write("latin1.json", "{\"version\": \"caf\xe9\"}");
    EXPECT_THROW(load_manifest(tree.at("latin1.json")), ordered_json::parse_error);
}

}  // namespace
}  // namespace vantora::update
