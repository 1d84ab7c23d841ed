// The wizard's command line and its run without the window: the events it sends and what it
// leaves in the install and staging folders.
#include "apps/updater/wizard_run.h"
#include "vantora_build_mode.h"
#include "wizard_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vantora::update::wizard {
namespace {

using ::testing::HasSubstr;
using testing::WizardFixture;

TEST(WizardCommandLine, ParsesEveryOptionAndRefusesBadLines) {
    const std::vector<std::string> required = {"--install-dir",  "/opt/安装",
                                               "--staging-root", "/opt/安装/updates",
                                               "--manifest-url", "https://u.example/m.json"};
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool drop_required;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"required only", {}, false, 0},
        {"every option",
         {"--routes-url", "https://u.example/r.json", "--full-manifest-url", "https://u.example/f.json",
          "--force-full-repair", "--download-url", "https://u.example/setup.exe", "--current-version",
          "0.2.75", "--target-version", "0.2.76", "--wait-pid", "4242"},
         false,
         0},
        {"missing required options", {}, true, 2},
        {"pid is not a number", {"--wait-pid", "abc"}, false, 2},
        {"unknown option", {"--launch", "x"}, false, 2},
        {"flag given a value", {"--force-full-repair=maybe"}, false, 2},
        {"help", {"--help"}, false, 0},
        {"version", {"--version"}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments =
            c.drop_required ? std::vector<std::string>{"--install-dir", "/x"} : required;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        std::ostringstream out;
        const ParsedCommandLine parsed = parse_wizard_command_line(arguments, out);
        EXPECT_EQ(parsed.exit_code, c.exit_code);
        if (std::string(c.name) == "version") {
            EXPECT_FALSE(parsed.options.has_value());
            EXPECT_EQ(out.str(), std::string(UPDATER_PROGRAM_NAME) + " " + build::PROJECT_VERSION + "\n");
            continue;
        }
        const bool shows_usage = c.exit_code != 0 || std::string(c.name) == "help";
        EXPECT_EQ(parsed.options.has_value(), !shows_usage);
        // The usage text is headed by the window title and, like the client's, explains in Chinese.
        if (shows_usage) {
            EXPECT_THAT(out.str(), HasSubstr(std::string(WINDOW_TITLE)));
            EXPECT_THAT(out.str(), HasSubstr("显示帮助信息并退出"));
            EXPECT_THAT(out.str(), HasSubstr("客户端安装目录"));
        }
    }

    std::ostringstream out;
    auto all = required;
    all.insert(all.end(), cases[1].extra.begin(), cases[1].extra.end());
    const auto options = *parse_wizard_command_line(all, out).options;
    EXPECT_EQ(options.request.install_dir, platform::path_from_utf8("/opt/安装"));
    EXPECT_EQ(options.request.staging_root, platform::path_from_utf8("/opt/安装/updates"));
    EXPECT_EQ(options.request.manifest_url, "https://u.example/m.json");
    EXPECT_EQ(options.request.routes_url, "https://u.example/r.json");
    EXPECT_EQ(options.request.full_manifest_url, "https://u.example/f.json");
    EXPECT_TRUE(options.request.force_full_repair);
    EXPECT_EQ(options.request.download_url, "https://u.example/setup.exe");
    EXPECT_EQ(options.request.current_version, "0.2.75");
    EXPECT_EQ(options.request.target_version, "0.2.76");
    EXPECT_EQ(options.wait_pid, 4242);

    const auto defaults = *parse_wizard_command_line(required, out).options;
    EXPECT_FALSE(defaults.request.force_full_repair);
    EXPECT_EQ(defaults.wait_pid, 0);
    EXPECT_TRUE(defaults.request.target_version.empty());
}

TEST(WizardCommandLine, ReadsWhatTheClientWrites) {
    UpdateWizardRequest request;
    request.install_dir = platform::path_from_utf8("/opt/安装 目录");
    request.staging_root = "/opt/updates";
    request.manifest_url = "https://u.example/m.json";
    request.routes_url = "https://u.example/r.json";
    request.current_version = "0.2.75";
    request.download_url = "https://u.example/setup.exe";
    auto argv = update_wizard_arguments("/opt/VantoraUpdater", request, 77);
    argv.erase(argv.begin());
    std::ostringstream out;
    const auto parsed = parse_wizard_command_line(argv, out);
    ASSERT_TRUE(parsed.options) << out.str();
    EXPECT_EQ(parsed.options->request.install_dir, request.install_dir);
    EXPECT_EQ(parsed.options->request.routes_url, request.routes_url);
    EXPECT_EQ(parsed.options->request.download_url, request.download_url);
    EXPECT_EQ(parsed.options->wait_pid, 77);
}

TEST(StepLabels, ShowTheStateOnceMarked) {
    EXPECT_EQ(step_label(0), "1. 获取更新信息");
    EXPECT_EQ(step_label(1, StepState::doing), "2. 下载更新文件：进行中");
    EXPECT_EQ(step_label(5, StepState::done), "6. 更新完成：完成");
    EXPECT_EQ(step_label(3, StepState::pending), "4. 等待客户端退出：等待");
}

std::vector<WizardEvent> run_collecting(const WizardOptions& options, const WizardHooks& hooks = {}) {
    std::vector<WizardEvent> events;
    run_update(
        options, [&](const WizardEvent& event) { events.push_back(event); }, {}, hooks);
    return events;
}

std::vector<WizardEvent> of_kind(const std::vector<WizardEvent>& events, const std::string& kind) {
    std::vector<WizardEvent> selected;
    for (const auto& event : events)
        if (event.kind == kind) selected.push_back(event);
    return selected;
}

TEST(WizardRun, DownloadsChangedFilesAndReplacesThem) {
    WizardFixture fixture;
    const auto events =
        run_collecting(fixture.options(fixture.server.put_document("/m.json", fixture.publish_manifest())));

    ASSERT_EQ(events.back(), (WizardEvent{"success", std::string(SUCCESS_MESSAGE)}));
    EXPECT_EQ(fixture.install.read("vantora-client"), "client 2");
    EXPECT_EQ(fixture.install.read("docs/帮助.txt"), "help");
    // A full manifest removes nothing.
    EXPECT_EQ(fixture.install.read("old.txt"), "dropped later");

    const auto details = of_kind(events, "detail");
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].text, "vantora-client");
    EXPECT_EQ(details[2].text, "已更新 2 个文件。");

    const auto staged = load_manifest(fixture.staging.at("update-0.2.76/manifest.json"));
    EXPECT_EQ(staged["version"], "0.2.76");
    EXPECT_EQ(staged["full_package_url"], "https://example.invalid/full.zip");
    EXPECT_EQ(staged["files"].size(), 2u);
}

TEST(WizardRun, DownloadStatusesSpreadOverTheBar) {
    WizardFixture fixture;
    std::vector<ReleaseFile> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) files.push_back(fixture.server.put_file(name, name));
    auto options = fixture.options(fixture.server.put_document("/m.json", manifest_to_dict("3", files)));
    const auto events = run_collecting(options);

    std::vector<std::pair<std::string, double>> statuses;
    for (const auto& event : of_kind(events, "status"))
        statuses.emplace_back(event.text, event.progress.value_or(-1));
    ASSERT_EQ(statuses.size(), 7u);
    // Each file begins where the files before it end.
    const std::vector<std::pair<std::string, double>> expected = {
        {"正在获取更新信息...", 5},         {"正在下载更新文件 1/3...", 10},
        {"正在下载更新文件 2/3...", 28.33}, {"正在下载更新文件 3/3...", 46.67},
        {"正在校验文件完整性...", 70},      {"正在等待客户端退出...", 78},
        {"正在替换程序文件...", 88},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(statuses[i].first, expected[i].first);
        EXPECT_NEAR(statuses[i].second, expected[i].second, 0.01);
    }
}

// A large file on a slow line: the status line counts its bytes and the bar grows with them.
TEST(WizardRun, ASlowDownloadShowsItsBytes) {
    WizardFixture fixture;
    const std::vector<ReleaseFile> files = {
        fixture.server.put_file("a.txt", std::string(64 * 1024, 'a')),
        fixture.server.put_slow_file("b.bin", std::string(192 * 1024, 'b'))};
    const auto events =
        run_collecting(fixture.options(fixture.server.put_document("/m.json", manifest_to_dict("3", files))));
    ASSERT_EQ(events.back().kind, "success") << events.back().text;

    std::vector<WizardEvent> counted;
    double last = 0;
    for (const auto& event : of_kind(events, "status")) {
        EXPECT_GE(event.progress.value_or(0), last) << event.text;
        last = event.progress.value_or(last);
        if (event.text.starts_with("正在下载更新文件 2/2，已下载 ")) counted.push_back(event);
    }
    ASSERT_FALSE(counted.empty());
    EXPECT_TRUE(counted.front().text.ends_with(" / 256 KB")) << counted.front().text;
    for (const auto& event : counted) {
        EXPECT_GT(*event.progress, 10 + 55 * 0.25);
        EXPECT_LT(*event.progress, 65);
    }
}

TEST(WizardRun, MatchingInstallNeedsNoStaging) {
    WizardFixture fixture;
    fixture.install.write("vantora-client", "client 2");
    fixture.install.write("docs/帮助.txt", "help");
    auto options = fixture.options(fixture.server.put_document("/m.json", fixture.publish_manifest()));
    options.request.target_version = "0.2.76";
    const auto events = run_collecting(options);

    std::vector<std::string> steps;
    for (const auto& event : of_kind(events, "step")) steps.push_back(event.text);
    EXPECT_EQ(steps, (std::vector<std::string>{"1. 获取更新信息：进行中", "1. 获取更新信息：完成",
                                               "2. 下载更新文件：完成", "3. 校验文件完整性：完成",
                                               "4. 等待客户端退出：完成", "5. 替换程序文件：完成",
                                               "6. 更新完成：完成"}));
    EXPECT_EQ(events.back(), (WizardEvent{"success", std::string(NO_UPDATE_MESSAGE)}));
    EXPECT_TRUE(std::filesystem::is_empty(fixture.staging.root()));
}

TEST(WizardRun, RouteWithOnlyRemovalsStillApplies) {
    WizardFixture fixture;
    ordered_json route = {{"from_version", "0.2.75"},
                          {"to_version", "0.2.76"},
                          {"normal_files", ordered_json::array()},
                          {"removed_files", {"old.txt"}}};
    const std::string route_url = fixture.server.put_document("/route.json", route);
    ordered_json index = {{"routes", {{"0.2.75", {{"route_url", route_url}}}}}};
    auto options = fixture.options(fixture.server.url("/unused.json"));
    options.request.routes_url = fixture.server.put_document("/routes.json", index);
    const auto events = run_collecting(options);

    ASSERT_EQ(events.back(), (WizardEvent{"success", std::string(SUCCESS_MESSAGE)}));
    EXPECT_FALSE(std::filesystem::exists(fixture.install.at("old.txt")));
    EXPECT_EQ(fixture.install.read("vantora-client"), "client 1");
    EXPECT_EQ(load_manifest(fixture.staging.at("update-0.2.76/manifest.json"))["removed_files"],
              ordered_json({"old.txt"}));
    EXPECT_EQ(of_kind(events, "detail").back().text, "已更新 0 个文件。");
}

TEST(WizardRun, FailuresLeaveTheInstallAsItWas) {
    struct Case {
        const char* name;
        std::function<std::string(WizardFixture&)> manifest_url;
        bool client_stays;
        std::string error;
        std::string running_step;  // the label the failed step keeps
    };
    const std::vector<Case> cases = {
        {"client does not exit",
         [](WizardFixture& f) { return f.server.put_document("/m.json", f.publish_manifest()); }, true,
         std::string(CLIENT_STILL_RUNNING), "4. 等待客户端退出：进行中"},
        {"file without address",
         [](WizardFixture& f) {
             return f.server.put_document("/m.json",
                                          manifest_to_dict("2", {testing::entry_for("x.txt", "x")}));
         },
         false, "manifest 缺少文件下载地址：x.txt", "2. 下载更新文件：进行中"},
        {"file not on the host",
         [](WizardFixture& f) { return f.server.put_document("/m.json", f.publish_manifest(false)); }, false,
         "", "2. 下载更新文件：进行中"},
        {"no manifest", [](WizardFixture& f) { return f.server.url("/missing.json"); }, false, "",
         "1. 获取更新信息：进行中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WizardFixture fixture;
        auto options = fixture.options(c.manifest_url(fixture));
        options.wait_pid = 4242;
        WizardHooks hooks;
        hooks.timing = testing::instant_timing();
        hooks.process_exists = [&](long long) { return c.client_stays; };
        const auto events = run_collecting(options, hooks);

        ASSERT_EQ(events.back().kind, "failure");
        EXPECT_THAT(events.back().text, ::testing::StartsWith(failure_message(c.error)));
        EXPECT_EQ(of_kind(events, "step").back().text, c.running_step);
        EXPECT_EQ(fixture.install.read("vantora-client"), "client 1");
        EXPECT_FALSE(std::filesystem::exists(fixture.install.at("docs")));
    }
}

TEST(WizardRun, StopEndsTheWaitForTheClientQuietly) {
    WizardFixture fixture;
    auto options = fixture.options(fixture.server.put_document("/m.json", fixture.publish_manifest()));
    options.wait_pid = 4242;
    WizardHooks hooks;
    hooks.process_exists = [](long long) { return true; };
    std::stop_source stop;
    std::vector<WizardEvent> events;
    std::mutex mutex;
    std::jthread worker([&] {
        run_update(
            options,
            [&](const WizardEvent& event) {
                std::lock_guard lock(mutex);
                events.push_back(event);
            },
            stop.get_token(), hooks);
    });
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (!events.empty() && events.back().text == "正在等待客户端退出...") break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(2));
    EXPECT_EQ(events.back().text, "正在等待客户端退出...");
    EXPECT_EQ(fixture.install.read("vantora-client"), "client 1");
}

}  // namespace
}  // namespace vantora::update::wizard
