#include "update/update_client.h"

#include "platform/powershell_path.h"
#include "release_server.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vantora::update {
namespace {

using testing::entry_for;
using testing::ReleaseServer;
using testing::TempTree;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string UPDATER = std::string(UPDATER_PROGRAM_NAME);

// Turns a thrown message into a value that can be compared. The fallback text matches none of the
// expected messages, so a call that wrongly succeeds fails the test; exceptions outside
// std::exception pass through.
template <typename F>
std::string error_of(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Builds the path with a forward slash, the form the manifest entries in these tests use.
std::string internal(std::string_view name) { return "_internal/" + std::string(name); }

// An install directory with the updater and the runtime libraries it needs.
class RuntimeTest : public ::testing::Test {
  protected:
    // Each library holds its own name as content, so a test can tell an original from a synced
    // one. The plugin checks that nested folders are copied, and the client that unrelated files
    // are not.
    void SetUp() override {
        install_.write(UPDATER, "updater v1");
        for (const auto name : UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES)
            install_.write(internal(name), "lib " + std::string(name));
        install_.write("_internal/plugins/platforms/qwindows.dll", "plugin");
        install_.write(std::string(CLIENT_EXECUTABLE_NAME), "client v1");
    }
    // Tests also spell this place out as "updates/updater-runtime/..." when they go through data_,
    // so the two forms must stay in step.
    fs::path staging() const { return data_.at("updates"); }
    fs::path runtime() const { return updater_runtime_dir(staging()); }
    // Reads the file from disk on each call, so it shows the latest rebuild or sync.
    ordered_json metadata() const { return load_manifest(updater_runtime_metadata_path(runtime())); }

    TempTree install_;
    TempTree data_;
};

TEST_F(RuntimeTest, RebuildCopiesTheUpdaterWithItsLibrariesAndTimes) {
    // Moves the source a day into the past. A copy that did not carry the time over would be
    // stamped with the present and fail the comparison below.
    const auto old_time = fs::last_write_time(install_.at(UPDATER)) - 24h;
    fs::last_write_time(install_.at(UPDATER), old_time);
    // Two kinds of leftovers: a file in the runtime that the new build does not contain, and the
    // work folder of a rebuild that died. Both must be gone afterwards, so the runtime is replaced
    // and not merged.
    data_.write("updates/updater-runtime/stale.dll", "from an old runtime");
    data_.write("updates/updater-runtime.rebuild/half.dll", "left by a failed rebuild");
    std::vector<std::string> progress;

    EXPECT_EQ(rebuild_updater_runtime(install_.root(), runtime(), "0.2.0",
                                      [&](const std::string& t) { progress.push_back(t); }),
              runtime());
    EXPECT_EQ(progress, std::vector<std::string>{"正在重建更新组件运行环境..."});
    EXPECT_EQ(data_.read("updates/updater-runtime/" + UPDATER), "updater v1");
    EXPECT_EQ(fs::last_write_time(runtime() / UPDATER), old_time);
    EXPECT_EQ(data_.read("updates/updater-runtime/_internal/plugins/platforms/qwindows.dll"), "plugin");
    EXPECT_FALSE(fs::exists(runtime() / "stale.dll"));
    EXPECT_FALSE(fs::exists(data_.at("updates/updater-runtime.rebuild")));
    // The runtime takes the updater and its library folder, not the whole install.
    EXPECT_FALSE(fs::exists(runtime() / std::string(CLIENT_EXECUTABLE_NAME)));

    const ordered_json meta = metadata();
    EXPECT_EQ(meta.at("format"), 1);
    EXPECT_EQ(meta.at("client_version"), "0.2.0");
    EXPECT_EQ(meta.at("updater_sha256"), sha256_hex("updater v1"));
    // The time is UTC with six fraction digits and an explicit offset, as in
    // 2026-01-02T03:04:05.000006+00:00.
    EXPECT_TRUE(std::regex_match(meta.at("created_at").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")))
        << meta.at("created_at");
    // The parsed values are checked above; this compares the raw bytes, so that the layout of the
    // file is fixed as well.
    std::ifstream in(updater_runtime_metadata_path(runtime()), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, document_text(meta));
}

// The two messages come one after the other: the updater is looked for first, and the library
// folder is only reported once the updater is there. Neither failure may leave a runtime folder
// behind.
TEST_F(RuntimeTest, RebuildNeedsTheUpdaterAndItsRuntimeFolder) {
    TempTree bare;
    EXPECT_EQ(error_of([&] { rebuild_updater_runtime(bare.root(), runtime()); }),
              "缺少可视化更新程序：" + platform::utf8_of(bare.at(UPDATER)));
    bare.write(UPDATER, "updater");
    EXPECT_EQ(error_of([&] { rebuild_updater_runtime(bare.root(), runtime()); }),
              "缺少更新器运行目录：" + platform::utf8_of(bare.at("_internal")));
    EXPECT_FALSE(fs::exists(runtime()));
}

TEST_F(RuntimeTest, ValidityChecksVersionLibrariesAndTheUpdatersHash) {
    // spoil damages a freshly built runtime, and version is what the caller asks for. With
    // std::nullopt the version is not compared.
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::optional<std::string> version;
        bool valid;
    };
    // The three metadata cases ask for no version, so their failure comes from the unusable
    // document and not from a version mismatch.
    const Case cases[] = {
        {"as built", [] {}, "0.2.0", true},
        {"any version asked", [] {}, std::nullopt, true},
        {"other version", [] {}, "0.2.1", false},
        {"empty version asked", [] {}, "", false},
        {"library missing",
         [&] { fs::remove(runtime() / internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[2])); }, "0.2.0",
         false},
        {"library is a folder",
         [&] {
             // The path still exists after this, so a bare existence check would accept it. A
             // library has to be a file.
             const fs::path lib = runtime() / internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[0]);
             fs::remove(lib);
             fs::create_directory(lib);
         },
         "0.2.0", false},
        {"updater missing", [&] { fs::remove(runtime() / UPDATER); }, "0.2.0", false},
        {"updater changed", [&] { data_.write("updates/updater-runtime/" + UPDATER, "tampered"); }, "0.2.0",
         false},
        {"hash recorded in capitals",
         [&] {
             ordered_json meta = metadata();
             std::string hash = meta["updater_sha256"];
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values. The case shows that the hash comparison ignores letter case.
             for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             meta["updater_sha256"] = hash;
             save_manifest(updater_runtime_metadata_path(runtime()), meta);
         },
         "0.2.0", true},
        {"no hash recorded",
         [&] {
             ordered_json meta = metadata();
             meta["updater_sha256"] = "";
             save_manifest(updater_runtime_metadata_path(runtime()), meta);
             data_.write("updates/updater-runtime/" + UPDATER, "changed");
         },
         "0.2.0", true},
        {"metadata not an object", [&] { data_.write("updates/updater-runtime/runtime.json", "[1]"); },
         std::nullopt, false},
        {"metadata broken", [&] { data_.write("updates/updater-runtime/runtime.json", "{"); }, std::nullopt,
         false},
        {"metadata missing", [&] { fs::remove(updater_runtime_metadata_path(runtime())); }, std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        // Rebuilding on every turn wipes the damage of the case before, so the cases don't depend
        // on their order.
        rebuild_updater_runtime(install_.root(), runtime(), "0.2.0");
        c.spoil();
        EXPECT_EQ(is_updater_runtime_valid(runtime(), c.version), c.valid) << c.name;
    }
}

// The returned text is also the logged text, so the test collects four results and later compares
// them with the four log lines.
TEST_F(RuntimeTest, MaintenanceRebuildsOnceAndLogsEveryRun) {
    EXPECT_EQ(maintain_updater_runtime(install_.root(), staging(), "0.2.0"), "updater-runtime rebuilt");
    EXPECT_EQ(maintain_updater_runtime(install_.root(), staging(), "0.2.0"), "updater-runtime valid");
    // Nothing on disk changed since the last call; asking for another version is enough to make
    // the runtime count as outdated.
    EXPECT_EQ(maintain_updater_runtime(install_.root(), staging(), "0.2.1"), "updater-runtime rebuilt");
    fs::remove(install_.at(UPDATER));
    // Both removals are needed: the missing library makes the runtime invalid so that a rebuild is
    // tried, and the missing updater in the install makes that rebuild fail.
    fs::remove(runtime() / internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[1]));
    const std::string failed = maintain_updater_runtime(install_.root(), staging(), "0.2.1");
    EXPECT_EQ(failed, "updater-runtime maintenance failed: 缺少可视化更新程序：" +
                          platform::utf8_of(install_.at(UPDATER)));

    std::ifstream log(staging() / std::string(UPDATER_RUNTIME_LOG));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // One line per call, including the one that found nothing to do and the one that failed.
    ASSERT_EQ(lines.size(), 4u);
    // The group captures what follows the bracketed time, which is then compared with the result
    // of the same call.
    const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
    const std::string results[] = {"updater-runtime rebuilt", "updater-runtime valid",
                                   "updater-runtime rebuilt", failed};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, stamp)) << lines[i];
        EXPECT_EQ(match[1], results[i]);
    }
}

TEST_F(RuntimeTest, MaintenanceFailsQuietlyWhenNothingCanBeWritten) {
    // A plain file sits where a folder is needed, so neither the runtime nor its log can be
    // created below it. The call must still return a status instead of throwing.
    data_.write("blocked", "a file where the staging root belongs");
    const std::string result = maintain_updater_runtime(install_.root(), data_.at("blocked"), "0.2.0");
    // Only the prefix is checked, because the rest comes from the failed file operation.
    EXPECT_TRUE(result.starts_with("updater-runtime maintenance failed: ")) << result;
}

TEST_F(RuntimeTest, SyncBringsTheNextUpdaterAndLibrariesIntoTheRuntime) {
    ReleaseServer server;
    rebuild_updater_runtime(install_.root(), runtime(), "0.2.0");
    // Four files are offered but progress counts to three: the client is not part of the runtime
    // and is skipped, while the updater and everything below _internal are taken.
    const std::vector<ReleaseFile> files = {
        server.put_file(std::string(CLIENT_EXECUTABLE_NAME), "client v2"),
        server.put_file(internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[0]), "lib v2"),
        server.put_file(UPDATER, "updater v2"),
        server.put_file("_internal/plugins/new.dll", "new plugin"),
    };
    std::vector<std::string> progress;
    sync_updater_runtime_files(runtime(), files, "0.2.1",
                               [&](const std::string& t) { progress.push_back(t); });

    EXPECT_EQ(progress, (std::vector<std::string>{"正在同步更新组件 1/3...", "正在同步更新组件 2/3...",
                                                  "正在同步更新组件 3/3..."}));
    EXPECT_EQ(data_.read("updates/updater-runtime/" + UPDATER), "updater v2");
    EXPECT_EQ(data_.read("updates/updater-runtime/" + internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[0])),
              "lib v2");
    EXPECT_EQ(data_.read("updates/updater-runtime/_internal/plugins/new.dll"), "new plugin");
    EXPECT_FALSE(fs::exists(runtime() / std::string(CLIENT_EXECUTABLE_NAME)));
    // Validity includes the updater's hash, so the sync must have recorded the hash of "updater
    // v2" along with the new version. The old version no longer matches.
    EXPECT_TRUE(is_updater_runtime_valid(runtime(), "0.2.1"));
    EXPECT_FALSE(is_updater_runtime_valid(runtime(), "0.2.0"));

    // A file without address stops the sync before anything changes.
    ReleaseFile no_url = entry_for(internal("extra.dll"), "x");
    // The updater comes first in the list and has an address, yet the runtime still passes as
    // 0.2.1 afterwards. All entries are therefore checked before any of them is applied.
    EXPECT_EQ(error_of([&] {
                  sync_updater_runtime_files(runtime(), {files[2], no_url}, "0.2.2");
              }),
              "manifest 缺少文件下载地址：_internal/extra.dll");
    EXPECT_TRUE(is_updater_runtime_valid(runtime(), "0.2.1"));
}

TEST_F(RuntimeTest, ABrokenSyncLeavesTheRuntimeForARebuild) {
    ReleaseServer server;
    rebuild_updater_runtime(install_.root(), runtime(), "0.2.0");
    ReleaseFile wrong = server.put_file(internal("qt.dll"), "served bytes");
    // Only the hash is made wrong. The size still fits the served bytes, so the download runs
    // through and fails on its content.
    wrong.sha256 = sha256_hex("other bytes");
    EXPECT_TRUE(error_of([&] {
                    sync_updater_runtime_files(runtime(), {wrong}, "0.2.1");
                }).starts_with("更新文件校验失败："));
    // After the failure the runtime no longer passes even as its old version, so a half-synced
    // folder is not taken for a good one. The maintenance call below then rebuilds it from the
    // install.
    EXPECT_FALSE(is_updater_runtime_valid(runtime(), "0.2.0"));
    EXPECT_EQ(maintain_updater_runtime(install_.root(), staging(), "0.2.0"), "updater-runtime rebuilt");
}

// --- starting the wizard -----------------------------------------------------------------

struct Launch {
    std::vector<std::string> argv;
    platform::LaunchOptions options;
};

// Adds the update host and a list of recorded launches to the install and data trees, so a test
// can check the exact command line without starting a program.
class WizardStart : public RuntimeTest {
  protected:
    // Holds just the fields these tests share. Routes, full manifest, target version and download
    // address stay unset until a test adds them, and the expected command lines then contain only
    // what was set.
    UpdateWizardRequest request(const std::string& manifest_url) const {
        UpdateWizardRequest r;
        r.install_dir = install_.root();
        r.staging_root = staging();
        r.manifest_url = manifest_url;
        r.current_version = "0.2.0";
        return r;
    }
    // The returned launcher keeps a pointer to the fixture and must not outlive it. 4242 is a
    // made-up process id.
    ProcessLauncher recorder() {
        return [this](const std::vector<std::string>& argv, const platform::LaunchOptions& options) {
            launches_.push_back({argv, options});
            return 4242LL;
        };
    }
    // The client passes its own id as --wait-pid.
    std::string pid() const { return std::to_string(platform::current_process_id()); }

    ReleaseServer server_;
    std::vector<Launch> launches_;
};

// One changed file lies below _internal, and that decides the path taken: the runtime is built
// from the install, the new library is synced into it and the wizard starts from there.
TEST_F(WizardStart, AnUpdateOfTheRuntimeFolderStartsTheWizardFromItsPrivateCopy) {
    const ReleaseFile lib =
        server_.put_file(internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[3]), "qt widgets v2");
    const ReleaseFile client = server_.put_file(std::string(CLIENT_EXECUTABLE_NAME), "client v2");
    const auto url = server_.put_document("/manifest.json", manifest_to_dict("0.2.1", {lib, client}));
    std::vector<std::string> progress;

    UpdateWizardRequest r = request(url);
    r.target_version = "0.2.1";
    start_update_wizard(
        r, [&](const std::string& t) { progress.push_back(t); }, recorder());

    ASSERT_EQ(launches_.size(), 1u);
    const fs::path program = runtime() / UPDATER;
    EXPECT_EQ(launches_[0].argv,
              (std::vector<std::string>{platform::utf8_of(program), "--install-dir",
                                        platform::utf8_of(install_.root()), "--staging-root",
                                        platform::utf8_of(staging()), "--manifest-url", url, "--wait-pid",
                                        pid(), "--current-version", "0.2.0", "--target-version", "0.2.1"}));
    // The wizard also works from the runtime folder, which goes with leaving the install directory
    // free to be changed.
    EXPECT_EQ(launches_[0].options.working_directory, runtime());
    EXPECT_FALSE(launches_[0].options.hide_window);
    // The rebuild step appears because the data tree starts without a runtime. The sync counts 1/1
    // as the client, though changed, does not belong there.
    EXPECT_EQ(progress, (std::vector<std::string>{"正在获取更新信息...", "正在准备安全更新环境...",
                                                  "正在重建更新组件运行环境...", "正在同步更新组件...",
                                                  "正在同步更新组件 1/1...", "正在启动更新程序..."}));
    EXPECT_EQ(data_.read("updates/updater-runtime/" + internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[3])),
              "qt widgets v2");
    // The runtime was rebuilt for the installed 0.2.0, and the sync moved it on to the version of
    // the update.
    EXPECT_TRUE(is_updater_runtime_valid(runtime(), "0.2.1"));
    // The install directory is the wizard's to change, not the client's.
    EXPECT_EQ(install_.read(internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[3])),
              "lib " + std::string(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[3]));
    EXPECT_EQ(install_.read(std::string(CLIENT_EXECUTABLE_NAME)), "client v1");
}

TEST_F(WizardStart, AnUpdateOfTheUpdaterAloneReplacesTheInstalledOneFirst) {
    const ReleaseFile updater = server_.put_file(UPDATER, "updater v2");
    const ReleaseFile same = server_.put_file(std::string(CLIENT_EXECUTABLE_NAME), "client v1");
    const auto routes = server_.put_document("/routes.json", {{"routes", ordered_json::object()}});
    const auto full = server_.put_document("/full.json", manifest_to_dict("0.2.1", {updater, same}));
    std::vector<std::string> progress;

    UpdateWizardRequest r = request(server_.url("/latest-manifest.json"));
    r.routes_url = routes;  // known, but a forced repair compares against the full manifest
    r.full_manifest_url = full;
    r.force_full_repair = true;
    r.download_url = "https://h/setup.exe";
    start_update_wizard(
        r, [&](const std::string& t) { progress.push_back(t); }, recorder());

    EXPECT_EQ(install_.read(UPDATER), "updater v2");
    EXPECT_FALSE(fs::exists(runtime()));
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].argv, (std::vector<std::string>{
                                     platform::utf8_of(install_.at(UPDATER)), "--install-dir",
                                     platform::utf8_of(install_.root()), "--staging-root",
                                     platform::utf8_of(staging()), "--manifest-url", r.manifest_url,
                                     "--wait-pid", pid(), "--full-manifest-url", full, "--force-full-repair",
                                     "--download-url", "https://h/setup.exe", "--current-version", "0.2.0"}));
    EXPECT_EQ(progress, (std::vector<std::string>{"正在获取更新信息...", "正在升级更新组件...",
                                                  "正在启动更新程序..."}));
    const auto requested = server_.requested();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/routes.json"), 0);
}

#ifndef _WIN32
// The replaced updater is started for real: a copy that lost the old one's mode cannot run.
TEST_F(WizardStart, TheReplacedUpdaterKeepsItsModeAndStarts) {
    struct Case {
        const char* name;
        fs::perms before;
        std::optional<bool> mark;
        fs::perms after;
    };
    const fs::perms rwx_r_x = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const fs::perms rw_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const std::vector<Case> cases = {
        {"the old mode, unmarked release", rwx_r_x, std::nullopt, rwx_r_x},
        {"a marked release makes it runnable", rw_r, true,
         rw_r | fs::perms::owner_exec | fs::perms::group_exec},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path started = data_.at("started-" + std::to_string(++round));
        install_.write(UPDATER, "#!/bin/sh\necho old > '" + started.string() + "'\n");
        fs::permissions(install_.at(UPDATER), c.before);
        ReleaseFile updater = server_.put_file(UPDATER, "#!/bin/sh\necho new > '" + started.string() + "'\n");
        updater.executable = c.mark;
        const auto url = server_.put_document("/manifest-" + std::to_string(round) + ".json",
                                              manifest_to_dict("0.2.1", {updater}));
        start_update_wizard(request(url));

        EXPECT_EQ(fs::status(install_.at(UPDATER)).permissions() & fs::perms::all, c.after);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (data_.read(started.filename().string()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(data_.read(started.filename().string()), "new\n");
    }
}
#endif

TEST_F(WizardStart, AnUpdaterThatCannotStartLeavesTheOldOneInPlace) {
    install_.write(UPDATER, "updater v1");
#ifndef _WIN32
    fs::permissions(install_.at(UPDATER), fs::perms::owner_all);
#endif
    const ReleaseFile updater = server_.put_file(UPDATER, "updater v2");
    const auto url = server_.put_document("/manifest.json", manifest_to_dict("0.2.1", {updater}));
    const ProcessLauncher refusing = [](const std::vector<std::string>&,
                                        const platform::LaunchOptions&) -> long long {
        throw std::system_error(EACCES, std::generic_category(), "exec");
    };

    const std::string error = error_of([&] { start_update_wizard(request(url), {}, refusing); });
    EXPECT_EQ(error,
              "无法启动更新程序 " + platform::utf8_of(install_.at(UPDATER)) + "（" +
                  std::generic_category().message(EACCES) +
                  "）。客户端没有改动，可以照常使用。请稍后重试；若仍然失败，请下载完整安装包重新安装。");
    EXPECT_EQ(install_.read(UPDATER), "updater v1");
#ifndef _WIN32
    EXPECT_EQ(fs::status(install_.at(UPDATER)).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    // Nothing of the attempt is left beside the install or in the staging root.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_.root()), fs::directory_iterator()), 3);
    EXPECT_TRUE(!fs::exists(staging()) || fs::is_empty(staging()));

    // The next attempt starts from the install as it was, and a started one leaves no copy behind.
    start_update_wizard(request(url), {}, recorder());
    EXPECT_EQ(install_.read(UPDATER), "updater v2");
    EXPECT_EQ(launches_.size(), 1u);
    EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(WizardStart, ARouteDecidesTheFilesAndAnEmptyUpdateStillStartsTheWizard) {
    // The route leads from 0.2.0 to 0.2.1 with no files to download and one to delete, so there is
    // nothing for the client to prepare.
    const auto route =
        server_.put_document("/route.json", route_to_dict({"0.2.0", "0.2.1", false, {}, {}, {"old.txt"}}));
    const auto routes =
        server_.put_document("/routes.json", {{"routes", {{"0.2.0", {{"route_url", route}}}}}});
    UpdateWizardRequest r = request(server_.url("/manifest.json"));
    r.routes_url = routes;
    start_update_wizard(r, {}, recorder());
    ASSERT_EQ(launches_.size(), 1u);
    // With no updater part among the files, the wizard starts from the install directory.
    EXPECT_EQ(launches_[0].argv[0], platform::utf8_of(install_.at(UPDATER)));
    // Skips the first nine arguments: the program and four pairs, which are install directory,
    // staging root, manifest address and process id.
    EXPECT_EQ(std::vector<std::string>(launches_[0].argv.begin() + 9, launches_[0].argv.end()),
              (std::vector<std::string>{"--routes-url", routes, "--current-version", "0.2.0"}));

    // Asks for the same decision directly, because the removed files and the version chosen by the
    // route don't appear in the command line.
    const UpdateFileSet set = determine_update_files(r);
    EXPECT_TRUE(set.from_route);
    EXPECT_EQ(set.version, "0.2.1");
    EXPECT_EQ(set.removed_files, std::vector<std::string>{"old.txt"});
}

TEST_F(WizardStart, FailsBeforeAnythingWithoutTheUpdaterProgram) {
    fs::remove(install_.at(UPDATER));
    EXPECT_EQ(error_of([&] { start_update_wizard(request(server_.url("/manifest.json")), {}, recorder()); }),
              "缺少可视化更新程序：" + platform::utf8_of(install_.at(UPDATER)));
    EXPECT_TRUE(launches_.empty());
    // The empty log shows that the updater is looked for before the first request is sent.
    EXPECT_TRUE(server_.requested().empty());
}

TEST(DetermineUpdateFiles, TakesTheVersionFromTheDocumentThenTheTargetThenLatest) {
    TempTree install;
    // The fetcher ignores the address and always returns a manifest with one file, so these checks
    // need no server.
    const auto fetch_manifest = [](const std::string& version) {
        return [version](const std::string&) { return manifest_to_dict(version, {entry_for("a.txt", "a")}); };
    };
    UpdateWizardRequest r;
    r.install_dir = install.root();
    r.manifest_url = "https://h/manifest.json";
    EXPECT_EQ(determine_update_files(r, fetch_manifest("0.3.0")).version, "0.3.0");
    EXPECT_EQ(determine_update_files(r, fetch_manifest("")).version, "latest");
    r.target_version = "0.3.1";
    const UpdateFileSet set = determine_update_files(r, fetch_manifest(""));
    EXPECT_EQ(set.version, "0.3.1");
    EXPECT_EQ(set.files.size(), 1u);
    EXPECT_FALSE(set.from_route);
    // Without the installed version there is no route to look up.
    r.routes_url = "https://h/routes.json";
    // current_version is never set on this request, so the routes address has no effect and the
    // files come from the manifest.
    EXPECT_FALSE(determine_update_files(r, fetch_manifest("0.3.0")).from_route);
}

TEST(UpdaterCommand, ProgramThenScriptThenAnError) {
    TempTree install;
    // This path only ends up in the command line; updater_command is not expected to find anything
    // there.
    const fs::path staging = "/data/updates/update-0.2.1";
    const std::string manifest = platform::utf8_of(staging / "manifest.json");
    const std::string root = platform::utf8_of(install.root());
    EXPECT_EQ(error_of([&] { updater_command(install.root(), staging, "", 7); }),
              "缺少更新器：" + platform::utf8_of(install.at(UPDATER)));

    install.write(std::string(UPDATER_SCRIPT_NAME), "# script");
    // With just the script installed the command runs it through PowerShell, using that script's
    // own parameter names.
    EXPECT_EQ(updater_command(install.root(), staging, "C:/app/vantora-client.exe", 7),
              (std::vector<std::string>{platform::windows_powershell_path(), "-NoProfile", "-WindowStyle",
                                        "Hidden", "-ExecutionPolicy", "Bypass", "-File",
                                        platform::utf8_of(install.at("VantoraUpdater.ps1")), "-InstallDir",
                                        root, "-StagingDir", platform::utf8_of(staging), "-Manifest",
                                        manifest, "-WaitPid", "7", "-Launch", "C:/app/vantora-client.exe"}));

    // The script is still there, so this shows that the program wins when both exist.
    install.write(UPDATER, "updater");
    EXPECT_EQ(updater_command(install.root(), staging, "", 7),
              (std::vector<std::string>{platform::utf8_of(install.at(UPDATER)), "--install-dir", root,
                                        "--staging-dir", platform::utf8_of(staging), "--manifest", manifest,
                                        "--wait-pid", "7", "--launch", ""}));

    std::vector<std::string> argv;
    platform::LaunchOptions options;
    start_updater(install.root(), staging, "",
                  [&](const std::vector<std::string>& a, const platform::LaunchOptions& o) {
                      argv = a;
                      options = o;
                      return 1LL;
                  });
    // Index 8 is the value after --wait-pid: the program, three option pairs and the option itself
    // come before it. start_updater takes no id and fills in the current process.
    EXPECT_EQ(argv[8], std::to_string(platform::current_process_id()));
    EXPECT_TRUE(options.hide_console);
    // Unlike the wizard above, which must be visible, this updater runs with its window hidden.
    EXPECT_TRUE(options.hide_window);
}

// --- verification of installed files ---------------------------------------------------

// Time moves only when the code under test sleeps.
struct FakeTime {
    // Starts at zero and advances only through the sleep function below.
    std::chrono::steady_clock::time_point now{};
    std::vector<double> sleeps;
    // Both functions keep a pointer to this object, so it must outlive the call that uses them.
    Timing timing() {
        return {[this] { return now; },
                [this](std::chrono::steady_clock::duration span) {
                    // Spans are recorded in seconds, so a quarter-second wait reads as 0.25.
                    sleeps.push_back(std::chrono::duration<double>(span).count());
                    now += span;
                }};
    }
};

TEST(VerifyManifestFiles, ChecksKeyFilesFirstAndNamesEachAnomaly) {
    TempTree install;
    install.write("b.txt", "bbbb");
    install.write("a.txt", "a-wrong");
    install.write("c.txt", "c");
    install.write(std::string(CLIENT_EXECUTABLE_NAME), "client");
    // A folder under the name of a file counts as missing.
    fs::create_directories(install.at("VantoraUpdater.ps1"));
    // Two of the seven match the install and must not be reported: b.txt and the client. The list
    // is deliberately not in the order of the result, as c.txt stands before a.txt here.
    const std::vector<ReleaseFile> files = {
        entry_for("b.txt", "bbbb"),
        entry_for("c.txt", "x"),  // same size, other bytes
        entry_for(internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[1]), "lib"),
        entry_for("a.txt", "a"),
        entry_for(std::string(CLIENT_EXECUTABLE_NAME), "client"),
        entry_for("VantoraUpdater.ps1", "script"),
        entry_for(UPDATER, "updater"),
    };
    FakeTime time;
    // The huge rate keeps throttling out of this test.
    const auto anomalies =
        verify_manifest_files(install.root(), manifest_to_dict("0.2.0", files), {}, 1e12, 0, time.timing());
    std::vector<FileAnomaly> expected = {
        {"VantoraUpdater.ps1", "missing"},
        {UPDATER, "missing"},
        {internal(UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES[1]), "missing"},
        {"a.txt", "size_mismatch"},
        {"c.txt", "sha256_mismatch"},
    };
    // The three key files come first, sorted by path among themselves. Sorting here avoids relying
    // on how the library name compares with the other two.
    std::sort(expected.begin(), expected.begin() + 3,
              [](const auto& x, const auto& y) { return x.path < y.path; });
    EXPECT_EQ(anomalies, expected);
    // Fixes the field order of the JSON form, path before reason.
    EXPECT_EQ(ordered_json(anomalies[3]).dump(), R"({"path":"a.txt","reason":"size_mismatch"})");
    // An array is not a manifest, and this must raise an error instead of passing as an empty list
    // of anomalies.
    EXPECT_THROW(verify_manifest_files(install.root(), ordered_json::array()), ReleaseManifestError);
}

TEST(VerifyManifestFiles, HoldsTheReadRateAndWaitsWhilePaused) {
    TempTree install;
    // Exactly four chunks of the smallest allowed size, which the number of waits below depends
    // on.
    const std::string bytes(4 * VERIFY_MIN_CHUNK_SIZE, 'r');
    install.write("big.bin", bytes);
    const ordered_json manifest = manifest_to_dict("0.2.0", {entry_for("big.bin", bytes)});

    // At one chunk per second every chunk waits, but never more than a quarter second.
    FakeTime slow;
    // The requested chunk size of 1 is raised to the minimum, so the file is read in four chunks.
    // At this rate each is worth a full second, and the cap cuts every wait to 0.25.
    EXPECT_TRUE(
        verify_manifest_files(install.root(), manifest, {}, VERIFY_MIN_CHUNK_SIZE, 1, slow.timing()).empty());
    EXPECT_EQ(slow.sleeps, (std::vector<double>{0.25, 0.25, 0.25, 0.25}));

    FakeTime fast;
    EXPECT_TRUE(
        verify_manifest_files(install.root(), manifest, {}, 1e12, VERIFY_CHUNK_SIZE, fast.timing()).empty());
    EXPECT_TRUE(fast.sleeps.empty());

    // A pause holds everything back in one-second steps; nothing is read meanwhile.
    FakeTime paused;
    // The pause function answers true three times and then false, which gives three one-second
    // sleeps.
    int answers = 0;
    const auto anomalies = verify_manifest_files(
        install.root(), manifest_to_dict("0.2.0", {entry_for("big.bin", "other")}),
        [&] { return ++answers <= 3; }, 1e12, VERIFY_CHUNK_SIZE, paused.timing());
    EXPECT_EQ(paused.sleeps, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(anomalies, (std::vector<FileAnomaly>{{"big.bin", "size_mismatch"}}));
}

}  // namespace
}  // namespace vantora::update
