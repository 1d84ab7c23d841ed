/*
 * Exercises the update gate in layers, from pure functions to the window's threads. Version
 * comparison and decision building come first, then launch recording, the startup check and full
 * verification against a store in a temporary tree. The shell's flow runs with a fake splash and
 * injected starters. The window gate gets services that write into a log, so timers run when a
 * test fires them and results from other threads arrive when it delivers them. Both fixtures run
 * as version 0.2.76, and a status counts only together with the version stored beside it.
 */
#include "update/update_check.h"

#include "platform/sha256.h"
#include "tests/update/temp_tree.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace vantora::update {
namespace {

using ordered_json = nlohmann::ordered_json;
using testing::TempTree;

// Versions compare chunk by chunk as numbers, so 0.10.0 beats 0.2.9 and 0.2.76 beats 0.2.8, which
// a text comparison would order the other way.
TEST(CompareVersions, NumericChunksDecide) {
    struct Case {
        const char* left;
        const char* right;
        int expected;
    };
    // The table fixes the edge rules: a shorter version is padded with zeros (0.2.0 equals 0.2),
    // an underscore separates like a dot, and text after the digits does not count (2a.1 equals
    // 2.1). A chunk that starts with a letter counts as zero, so v1 equals 0. The 20-digit chunks
    // do not fit into 64 bits, yet the chunk after them must still decide.
    const Case cases[] = {
        {"0.2.0", "0.2.1", -1}, {"0.2.0", "0.2", 0},
        {"0.10.0", "0.2.9", 1}, {"1.0.0-rc1", "1.0.0", 0},
        {"1_2", "1.2", 0},      {"", "0", 0},
        {"v1", "0", 0},         {"2a.1", "2.1", 0},
        {"0.2.76", "0.2.8", 1}, {"99999999999999999999.1", "99999999999999999999.0", 1},
        {"007", "7", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(compare_versions(c.left, c.right), c.expected);
        // Swapping the sides must flip the sign, which checks the -1 direction for cases listed
        // only as 1, and equal versions stay 0.
        EXPECT_EQ(compare_versions(c.right, c.left), -c.expected);
    }
}

// An update is available when the latest or the minimum version is above the running one. It is
// required when the running version is below the minimum or the force flag is set, but the flag
// alone does not make an update out of an equal or empty latest version.
TEST(BuildUpdateDecision, OptionalOrRequiredFromVersionsAndFlag) {
    struct Case {
        const char* current;
        ordered_json info;
        bool available;
        bool required;
    };
    // Two rows show where the flag stops: at 0.2.11 with latest 0.2.11 a set flag changes nothing,
    // while 0.2.10 with latest 0.2.11 becomes required. The later rows cover loose input: the
    // latest version is trimmed, and the flag is read by truthiness, so 1 and "yes" force while 0,
    // an empty string and null do not.
    const Case cases[] = {
        {"0.2.0",
         {{"latest_version", "0.2.1"}, {"minimum_supported_version", "0.2.0"}, {"force_update", false}},
         true,
         false},
        {"0.2.0", {{"latest_version", "0.2.1"}, {"minimum_supported_version", "0.2.1"}}, true, true},
        {"0.2.10", {{"latest_version", "0.2.11"}, {"force_update", true}}, true, true},
        {"0.2.11", {{"latest_version", "0.2.11"}, {"force_update", true}}, false, false},
        {"0.2.10",
         {{"latest_version", "0.2.12"}, {"minimum_supported_version", "0.2.11"}, {"force_update", false}},
         true,
         true},
        {"0.3.0", {{"latest_version", "0.2.9"}}, false, false},
        {"0.2.0",
         {{"minimum_supported_version", "0.2.1"}},
         true,
         true},  // too old with no newer release named
        {"0.2.0", {{"latest_version", ""}, {"force_update", true}}, false, false},
        {"0.2.0", {{"latest_version", " 0.2.1 "}, {"force_update", 1}}, true, true},
        {"0.2.0", {{"latest_version", "0.2.1"}, {"force_update", 0}}, true, false},
        {"0.2.0", {{"latest_version", "0.2.1"}, {"force_update", ""}}, true, false},
        {"0.2.0", {{"latest_version", "0.2.1"}, {"force_update", nullptr}}, true, false},
        {"0.2.0", {{"latest_version", "0.2.1"}, {"force_update", "yes"}}, true, true},
    };
    for (const auto& c : cases) {
        // The cases have no names, so the dumped document identifies a failing row.
        SCOPED_TRACE(c.info.dump());
        const UpdateDecision d = build_update_decision(c.current, c.info);
        EXPECT_EQ(d.available, c.available);
        EXPECT_EQ(d.required, c.required);
        // A full repair does not come from these documents; with_abnormal_override adds it later.
        EXPECT_FALSE(d.force_full_repair);
    }
}

TEST(BuildUpdateDecision, KeepsTheDocumentsFieldsAndFillsDefaults) {
    // The address has blanks around it to check trimming, the message is null, and neither
    // full_manifest_url nor support_url is present, so one document covers copied fields and
    // defaults.
    const ordered_json info = {{"latest_version", "0.2.1"},
                               {"download_url", " https://dl/x.exe "},
                               {"manifest_url", "https://u/m.json"},
                               {"package_type", "installer"},
                               {"sha256", "ab12"},
                               {"size", 1234},
                               {"routes_url", "https://u/r.json"},
                               {"message", nullptr}};
    const UpdateDecision d = build_update_decision("0.2.0", info);
    EXPECT_EQ(d.download_url, "https://dl/x.exe");
    EXPECT_EQ(d.manifest_url, "https://u/m.json");
    // Without its own address the full manifest falls back to manifest_url; the block at the end
    // shows that a given address wins.
    EXPECT_EQ(d.full_manifest_url, "https://u/m.json");
    EXPECT_EQ(d.routes_url, "https://u/r.json");
    EXPECT_EQ(d.package_type, "installer");
    EXPECT_EQ(d.sha256, "ab12");
    EXPECT_EQ(d.size, 1234);
    EXPECT_EQ(d.message, "");
    EXPECT_EQ(d.support_url, "https://www.vantora-invoice.com/");

    struct SizeCase {
        ordered_json value;
        std::int64_t expected;
    };
    // A size may be a number or numeric text: " 42 " is trimmed to 42 and 12.9 is cut to 12. What
    // does not read as a plain number, including "1e3", gives 0 instead of an error.
    const SizeCase sizes[] = {{"bad", 0},   {" 42 ", 42}, {12.9, 12},
                              {nullptr, 0}, {"1e3", 0},   {ordered_json::array(), 0}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.value.dump());
        ordered_json with_size = info;
        with_size["size"] = c.value;
        const UpdateDecision sized = build_update_decision("0.2.0", with_size);
        EXPECT_EQ(sized.size, c.expected);
        // An unreadable size must not cost the user the update, so the decision stays available.
        EXPECT_TRUE(sized.available);
    }

    ordered_json own = info;
    own["full_manifest_url"] = "https://u/full.json";
    own["support_url"] = "https://help/";
    const UpdateDecision d2 = build_update_decision("0.2.0", own);
    EXPECT_EQ(d2.full_manifest_url, "https://u/full.json");
    EXPECT_EQ(d2.support_url, "https://help/");
}

TEST(UpdateDecisionRecord, CrossesTheQueueAsJson) {
    UpdateDecision d = build_update_decision("0.2.0", {{"latest_version", "0.2.1"}, {"size", 7}});
    // The JSON form leaves force_full_repair out unless it is set. Reading must therefore take a
    // missing key as false, or the comparison with the original decision below would fail.
    ordered_json plain = d;
    EXPECT_FALSE(plain.contains("force_full_repair"));
    EXPECT_EQ(decision_from_json(plain), d);
    const UpdateDecision forced = with_abnormal_override(d);
    ordered_json forced_json = forced;
    EXPECT_EQ(forced_json["force_full_repair"], true);
    EXPECT_EQ(decision_from_json(forced_json), forced);
    // Reading back has to reject what is not a decision instead of filling in defaults: null, a
    // bare string, an object without the fields, and an object whose available is text rather than
    // a boolean.
    for (const ordered_json& not_a_decision :
         {ordered_json(nullptr), ordered_json("x"), ordered_json::object(),
          ordered_json{{"available", "yes"}, {"required", false}}}) {
        EXPECT_FALSE(decision_from_json(not_a_decision)) << not_a_decision.dump();
    }
}

TEST(UpdateQuestions, TextsNameBothVersionsAndTheSupportSite) {
    // With neither version nor message set, the question uses placeholder wording in both places
    // where the new version would stand, so the user does not see a gap.
    UpdateDecision d;
    EXPECT_EQ(optional_update_question(d, "0.2.76"),
              "发现新版本 最新版本。\n\n当前版本：0.2.76\n最新版本：最新版本\n\n是否立即更新？");
    d.latest_version = "0.2.80";
    // A message from the server replaces the standard first line, while the two version lines
    // remain. The required form also adds the notice that work cannot continue and the support
    // text.
    d.message = "修复了若干问题";
    EXPECT_EQ(required_update_question(d, "0.2.76"),
              "修复了若干问题\n\n当前版本：0.2.76\n最新版本：0.2.80\n\n当前客户端必须更新后才能继续使用。\n\n"
              "若更新失败或需要协助，请到 www.vantora-invoice.com 联系客服，我们会提供帮助。");
}

// ---- the gate against a store -------------------------------------------------------------

class GateStoreTest : public ::testing::Test {
  protected:
    // Members are built in this order, and both the store and the environment take paths from the
    // tree, so it must stay first. It is also destroyed last, after the store that has its file
    // inside it.
    TempTree tree_;
    store::ClientStore store_{tree_.at("data/client.db")};
    // The defaults describe an installed release: version 0.2.76, a packaged build, the install
    // directory, and no local test release. Tests change one of these to reach the other branches.
    UpdateGateEnvironment env_{"0.2.76", true, tree_.at("install"), false};

    // Status and version are written as a pair because the gate judges a status by the version it
    // was recorded for; an abnormal mark of 0.2.75 says nothing about 0.2.76.
    void set_status(const std::string& status, const std::string& version) {
        store_.set_setting(SETTING_VERIFY_STATUS, status);
        store_.set_setting(SETTING_VERIFY_VERSION, version);
    }
    std::string setting(const char* key) const { return store_.get_setting(key); }
};

TEST_F(GateStoreTest, LaunchRecordingFollowsTheVerifiedVersion) {
    struct Case {
        const char* status;
        const char* status_version;
        const char* verified;
        bool packaged;
        bool test_release;
        const char* expected_status;
        const char* expected_version;
    };
    // A launch resets the status to updated_not_full_verified when the running version has not
    // been verified. An abnormal mark of the running version survives, but one left by 0.2.75 is
    // replaced. A "verifying" left over with no verified version is reset too, so the check can
    // run again. Development runs and local test releases leave the store as it is.
    const Case cases[] = {
        {"verified", "0.2.75", "0.2.75", true, false, "updated_not_full_verified", "0.2.76"},
        {"verified", "0.2.76", "0.2.76", true, false, "verified", "0.2.76"},
        {"abnormal", "0.2.76", "0.2.75", true, false, "abnormal", "0.2.76"},
        {"abnormal", "0.2.75", "0.2.74", true, false, "updated_not_full_verified", "0.2.76"},
        {"verifying", "0.2.76", "", true, false, "updated_not_full_verified", "0.2.76"},
        {"verified", "0.2.75", "0.2.75", false, false, "verified", "0.2.75"},
        {"verified", "0.2.75", "0.2.75", true, true, "verified", "0.2.75"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.status_version);
        set_status(c.status, c.status_version);
        // The store is shared by all rows, so each row writes all three settings first and does
        // not depend on what the row before left behind.
        store_.set_setting(SETTING_VERIFIED_VERSION, c.verified);
        UpdateGateEnvironment env = env_;
        env.packaged_build = c.packaged;
        env.local_test_release = c.test_release;
        record_update_launch_state(store_, env);
        EXPECT_EQ(setting(SETTING_VERIFY_STATUS), c.expected_status);
        EXPECT_EQ(setting(SETTING_VERIFY_VERSION), c.expected_version);
    }
}

TEST_F(GateStoreTest, StartupCheckStoresAddressesAndAppliesTheAbnormalRule) {
    // Stored beforehand because the answer below has no routes_url; the check must keep this
    // address.
    store_.set_setting(SETTING_ROUTES_URL, "https://u/old-routes.json");
    const ordered_json info = {{"latest_version", "0.2.77"}, {"manifest_url", "https://u/m.json"}};
    std::string asked_base;
    auto fetcher = [&](const std::string& base) {
        asked_base = base;
        return info;
    };
    // With no abnormal mark, 0.2.77 over 0.2.76 is an ordinary optional update, and its addresses
    // are stored as a side effect. The failure case further down relies on them.
    auto decision = check_startup_update(store_, "https://api.example", fetcher, env_);
    ASSERT_TRUE(decision);
    EXPECT_EQ(asked_base, "https://api.example");
    EXPECT_FALSE(decision->required);
    EXPECT_EQ(setting(SETTING_MANIFEST_URL), "https://u/m.json");
    EXPECT_EQ(setting(SETTING_FULL_MANIFEST_URL), "https://u/m.json");
    EXPECT_EQ(setting(SETTING_ROUTES_URL), "https://u/old-routes.json");  // never replaced by an empty one

    // The same answer now turns into a required full repair. The message is replaced, but the
    // version the server named stays.
    set_status(STATUS_ABNORMAL, "0.2.76");
    decision = check_startup_update(store_, "b", fetcher, env_);
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->required && decision->available && decision->force_full_repair);
    EXPECT_EQ(decision->message, ABNORMAL_FORCED_MESSAGE);
    EXPECT_EQ(decision->latest_version, "0.2.77");

    // When the fetch throws while the mark is set, the decision is built from the store: the
    // running version as target, and the manifest and routes addresses saved by the first call.
    // There is no download address, as none is at hand.
    auto failing = [](const std::string&) -> ordered_json { throw std::runtime_error("网络连接失败"); };
    decision = check_startup_update(store_, "b", failing, env_);
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->required && decision->force_full_repair);
    EXPECT_EQ(decision->latest_version, "0.2.76");
    EXPECT_EQ(decision->message, ABNORMAL_FALLBACK_MESSAGE);
    EXPECT_EQ(decision->manifest_url, "https://u/m.json");
    EXPECT_EQ(decision->routes_url, "https://u/old-routes.json");
    EXPECT_EQ(decision->download_url, "");
    EXPECT_EQ(optional_update_question(*decision, "0.2.76").find(ABNORMAL_FALLBACK_MESSAGE), 0u);

    // An answer that is no JSON object counts as a failure too.
    auto listing = [](const std::string&) { return ordered_json::array(); };
    EXPECT_TRUE(check_startup_update(store_, "b", listing, env_)->force_full_repair);

    // The abnormal mark is still in the store here, so this shows that a local test release is
    // exempt before both the fetch and the repair rule.
    UpdateGateEnvironment test_release = env_;
    test_release.local_test_release = true;
    int fetches = 0;
    EXPECT_FALSE(check_startup_update(
        store_, "b",
        [&](const std::string&) {
            ++fetches;
            return info;
        },
        test_release));
    EXPECT_EQ(fetches, 0);

    // Without the abnormal mark a failed fetch gives no decision, so an unreachable server does
    // not keep a healthy client from starting.
    set_status(STATUS_VERIFIED, "0.2.76");
    EXPECT_FALSE(check_startup_update(store_, "b", failing, env_));
}

// ---- the shell's handling with a fake splash and starter ------------------------------------

struct FakeSplash {
    std::vector<std::string> statuses;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    // Answers are used up from the front, one for each question. An empty queue answers no, unlike
    // the window log further down, where it answers yes.
    std::deque<bool> answers;

    // The callbacks hold a pointer to this object, so the splash must outlive the feedback it
    // returns. Each question records only its kind, which lets a test tell optional from required.
    ShellUpdateFeedback feedback() {
        ShellUpdateFeedback f;
        f.status = [this](const std::string& text) { statuses.push_back(text); };
        auto answer = [this](const char* kind) {
            questions.push_back(kind);
            bool a = !answers.empty() && answers.front();
            if (!answers.empty()) answers.pop_front();
            return a;
        };
        f.ask_optional_update = [answer](const UpdateDecision&) { return answer("optional"); };
        f.ask_required_update = [answer](const UpdateDecision&) { return answer("required"); };
        f.show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + "|" + text);
        };
        return f;
    }
};

TEST(HandleStartupUpdate, QuestionsDecideWhetherStartUpEnds) {
    struct Case {
        const char* name;
        std::optional<UpdateDecision> decision;
        std::deque<bool> answers;
        // The starter's result does not change the outcome: an accepted update ends start-up
        // whether the starter returns true or false, which is why both values appear with ends set
        // to true.
        bool starter_result;
        bool ends;
        int starts;
        std::vector<std::string> statuses;
    };
    UpdateDecision optional;
    optional.available = true;
    UpdateDecision required = optional;
    required.required = true;
    UpdateDecision none;
    // Only a missing or empty decision, or a declined optional update, lets start-up go on.
    // Declining a required one ends it with zero starts. The status about preparing the update
    // appears only after a yes, so declined rows expect a single text.
    const Case cases[] = {
        {"no decision", std::nullopt, {}, true, false, 0, {}},
        {"nothing new", none, {}, true, false, 0, {}},
        {"optional declined", optional, {false}, true, false, 0, {"发现新版本，可选择立即更新..."}},
        {"optional accepted",
         optional,
         {true},
         true,
         true,
         1,
         {"发现新版本，可选择立即更新...", "正在准备更新..."}},
        {"optional accepted, starter failed",
         optional,
         {true},
         false,
         true,
         1,
         {"发现新版本，可选择立即更新...", "正在准备更新..."}},
        {"required declined", required, {false}, true, true, 0, {"发现必须更新的版本..."}},
        {"required accepted, starter failed",
         required,
         {true},
         false,
         true,
         1,
         {"发现必须更新的版本...", "正在准备更新..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSplash splash;
        splash.answers = c.answers;
        int starts = 0;
        const bool ends = handle_startup_update(c.decision, "/data", splash.feedback(),
                                                [&](const UpdateDecision&, const std::filesystem::path& dir) {
                                                    EXPECT_EQ(dir, std::filesystem::path("/data"));
                                                    ++starts;
                                                    return c.starter_result;
                                                });
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(splash.statuses, c.statuses);
    }
}

TEST_F(GateStoreTest, StartFromShellRunsTheWizardOrOpensTheDownloadPage) {
    UpdateDecision d;
    d.available = d.required = true;
    d.manifest_url = "https://u/m.json";
    d.routes_url = "https://u/r.json";
    d.full_manifest_url = "https://u/full.json";
    d.latest_version = "0.2.80";
    d.download_url = "https://dl/setup.exe";
    d.support_url = "https://help/";

    FakeSplash splash;
    std::vector<std::string> opened;
    auto open = [&](const std::string& url) { opened.push_back(url); };
    UpdateWizardRequest seen;
    // Keeps the request for inspection and reports one progress text, which must turn up as a
    // splash status and so proves that the two callbacks are connected.
    auto wizard = [&](const UpdateWizardRequest& request, const ProgressCallback& progress) {
        seen = request;
        progress("正在获取更新信息...");
    };
    // True means the wizard was handed the update, and then no page may open. The request combines
    // the decision's addresses with the environment's install directory and version, and staging
    // lies in "updates" under the data directory.
    EXPECT_TRUE(start_update_from_shell(d, tree_.at("data"), splash.feedback(), env_, &store_, open, wizard));
    EXPECT_EQ(seen.install_dir, env_.install_dir);
    EXPECT_EQ(seen.staging_root, tree_.at("data") / "updates");
    EXPECT_EQ(seen.manifest_url, "https://u/m.json");
    EXPECT_EQ(seen.routes_url, "https://u/r.json");
    EXPECT_EQ(seen.full_manifest_url, "https://u/full.json");
    EXPECT_EQ(seen.current_version, "0.2.76");
    EXPECT_EQ(seen.target_version, "0.2.80");
    EXPECT_EQ(seen.download_url, "https://dl/setup.exe");
    EXPECT_FALSE(seen.force_full_repair);
    EXPECT_EQ(splash.statuses, std::vector<std::string>{"正在获取更新信息..."});
    EXPECT_TRUE(opened.empty());

    // A handed-over forced repair clears the abnormal mark of this version.
    set_status(STATUS_ABNORMAL, "0.2.76");
    EXPECT_TRUE(start_update_from_shell(with_abnormal_override(d), tree_.at("data"), splash.feedback(), env_,
                                        &store_, open, wizard));
    EXPECT_TRUE(seen.force_full_repair);
    // The mark changes once the wizard call has returned without throwing. If it stayed abnormal,
    // the next start would demand the same repair again.
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_REPAIR_COMPLETED);
    EXPECT_FALSE(has_abnormal_update_verification(store_, env_));

    auto failing = [](const UpdateWizardRequest&, const ProgressCallback&) {
        throw UpdatePreparationError("缺少可视化更新程序：C:/x");
    };
    // A preparation error does not leave the function. It becomes one error text with the cause,
    // the next step and the support line, then the download page opens and the result is false.
    EXPECT_FALSE(
        start_update_from_shell(d, tree_.at("data"), splash.feedback(), env_, &store_, open, failing));
    ASSERT_EQ(splash.errors.size(), 1u);
    EXPECT_EQ(splash.errors[0],
              "启动更新程序失败|缺少可视化更新程序：C:/x\n\n将打开完整安装包下载地址。\n\n"
              "若更新失败或需要协助，请到 www.vantora-invoice.com 联系客服，我们会提供帮助。");
    EXPECT_EQ(opened, std::vector<std::string>{"https://dl/setup.exe"});

    // Without a package the support page opens, and the warning says so.
    UpdateDecision no_package = d;
    // Only the download address is removed; the manifest stays, so the wizard is still tried and
    // fails before the support page is chosen.
    no_package.download_url.clear();
    opened.clear();
    EXPECT_FALSE(start_update_from_shell(no_package, tree_.at("data"), splash.feedback(), env_, &store_, open,
                                         failing));
    ASSERT_EQ(splash.errors.size(), 2u);
    EXPECT_EQ(splash.errors[1],
              "启动更新程序失败|缺少可视化更新程序：C:/"
              "x\n\n将打开客服网页，请在网页上下载完整安装包或联系客服。\n\n"
              "若更新失败或需要协助，请到 www.vantora-invoice.com 联系客服，我们会提供帮助。");
    EXPECT_EQ(opened, std::vector<std::string>{d.support_url});

    // Without a manifest, or in a development run, the page opens at once: download, support, web site.
    struct Case {
        std::string manifest;
        bool packaged;
        std::string download;
        std::string support;
        std::string expected;
    };
    // Either an empty manifest or an unpackaged build is enough to skip the wizard. The address is
    // the first one that is not empty: download, then support, then the fixed web site.
    const Case cases[] = {{"", true, "https://dl/a", "https://help/", "https://dl/a"},
                          {"https://u/m.json", false, "", "https://help/", "https://help/"},
                          {"", true, "", "", "https://www.vantora-invoice.com/"}};
    for (const auto& c : cases) {
        UpdateDecision page = d;
        page.manifest_url = c.manifest;
        page.download_url = c.download;
        page.support_url = c.support;
        UpdateGateEnvironment env = env_;
        env.packaged_build = c.packaged;
        opened.clear();
        int wizard_calls = 0;
        EXPECT_FALSE(start_update_from_shell(
            page, tree_.at("data"), splash.feedback(), env, &store_, open,
            [&](const UpdateWizardRequest&, const ProgressCallback&) { ++wizard_calls; }));
        EXPECT_EQ(wizard_calls, 0);
        EXPECT_EQ(opened, std::vector<std::string>{c.expected});
    }
    // Still the two errors from the failing wizard above, since opening a page directly is a
    // normal path and shows no error.
    EXPECT_EQ(splash.errors.size(), 2u);
}

// ---- the full verification ---------------------------------------------------------------

TEST_F(GateStoreTest, VerificationRecordsCleanChangedAndFailedRuns) {
    // These files lie under the install directory of the environment. The manifest entries are
    // computed from the same bytes, so the first run finds nothing to report.
    tree_.write("install/vantora-client", "client-bytes");
    tree_.write("install/lib/a.dll", "aaaa");
    auto entry = [](const std::string& path, const std::string& bytes) {
        return ordered_json{{"path", path}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}};
    };
    ordered_json manifest = {
        {"format", 1},
        {"version", "0.2.76"},
        {"files", {entry("vantora-client", "client-bytes"), entry("lib/a.dll", "aaaa")}}};
    store_.set_setting(SETTING_FULL_MANIFEST_URL, "https://u/full.json");
    std::string fetched;
    // The manifest is captured by reference, so later changes to its files and version are seen by
    // the next run without a new fetcher.
    auto fetch = [&](const std::string& url) {
        fetched = url;
        return manifest;
    };
    run_full_verification(store_, env_, fetch, {});
    EXPECT_EQ(fetched, "https://u/full.json");
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_VERIFIED);
    EXPECT_EQ(setting(SETTING_VERIFIED_VERSION), "0.2.76");
    EXPECT_EQ(setting(SETTING_VERIFY_ABNORMAL_FILES), "[]");
    EXPECT_EQ(setting(SETTING_VERIFY_LAST_ERROR), "");
    EXPECT_FALSE(setting(SETTING_VERIFY_CHECKED_AT).empty());
    EXPECT_FALSE(setting(SETTING_VERIFY_STARTED_AT).empty());

    // Four bytes replace four bytes, so the size still matches and only the hash can reveal the
    // change.
    tree_.write("install/lib/a.dll", "bbbb");
    // A file that was never written must be reported as missing, and its Chinese path has to
    // appear unescaped in the stored JSON list.
    manifest["files"].push_back(entry("说明/新.txt", "x"));
    run_full_verification(store_, env_, fetch, {});
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_ABNORMAL);
    EXPECT_EQ(setting(SETTING_VERIFY_LAST_ERROR), "文件完整性校验发现异常");
    EXPECT_EQ(
        setting(SETTING_VERIFY_ABNORMAL_FILES),
        R"([{"path":"lib/a.dll","reason":"sha256_mismatch"},{"path":"说明/新.txt","reason":"missing"}])");

    // A manifest of another release is not compared with this install.
    set_status(STATUS_NOT_VERIFIED, "0.2.76");
    manifest["version"] = "0.2.80";
    run_full_verification(store_, env_, fetch, {});
    // The run leaves the status set just before it. Comparing would have marked the install
    // abnormal, since a.dll still differs from its entry.
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_NOT_VERIFIED);

    // The prefix has 10 characters, so 990 of the 1500 letters remain and the stored error is cut
    // to 1000. The limit counts characters, not bytes: the prefix alone takes 30 bytes in UTF-8.
    const std::string long_error(1500, 'e');
    run_full_verification(store_, env_,
                          [&](const std::string&) -> ordered_json {
                              throw std::runtime_error("更新元数据下载失败：" + long_error);
                          },
                          {});
    // A failed download says nothing about the files, so the error is stored but the install is
    // not marked abnormal.
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_NOT_VERIFIED);
    EXPECT_EQ(setting(SETTING_VERIFY_LAST_ERROR), "更新元数据下载失败：" + long_error.substr(0, 990));

    // Both addresses are emptied; with nothing to ask for, the run must end before it calls the
    // fetcher.
    store_.set_setting(SETTING_FULL_MANIFEST_URL, "");
    store_.set_setting(SETTING_MANIFEST_URL, "");
    set_status(STATUS_NOT_VERIFIED, "0.2.76");
    int calls = 0;
    run_full_verification(store_, env_,
                          [&](const std::string&) {
                              ++calls;
                              return manifest;
                          },
                          {});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_NOT_VERIFIED);
}

// ---- the main window's gate with recorded interface calls ------------------------------------

struct WindowLog {
    std::vector<std::string> asked;  // titles
    std::vector<std::string> texts;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> opened;
    std::vector<std::string> progress;
    // Delay in milliseconds and the call itself; nothing runs until fire() is called with the same
    // delay.
    std::vector<std::pair<int, std::function<void()>>> scheduled;
    // An empty entry means the check ended without a decision, which deliver() passes on
    // differently from a real one.
    std::vector<std::optional<UpdateDecision>> posted;
    std::vector<std::function<void()>> ui_calls;
    // An empty queue answers yes, so a test has to queue false to decline.
    std::deque<bool> answers;
    int closes = 0;
    int worker_starts = 0;
    int wizard_runs = 0;
    bool wizard_fails = false;
};

class WindowGateTest : public GateStoreTest {
  protected:
    WindowLog log_;
    // Guards the posted results and the queued interface calls, the two lists that the gate's
    // threads append to while the test thread collects them.
    std::mutex ui_mutex_;

    WindowUpdateServices services(ordered_json info, bool info_fails = false) {
        WindowUpdateServices s{store_, env_, tree_.at("data")};
        // Copies the answer and the flag, because the gate calls this long after services() has
        // returned.
        s.fetch_update_info = [info, info_fails](std::stop_token) {
            if (info_fails) throw std::runtime_error("网络连接失败");
            return info;
        };
        // Reports one text and one byte count before it may throw, so a failing run also leaves
        // progress behind that the gate has to close.
        s.start_wizard = [this](const UpdateWizardRequest&, const ProgressCallback& progress,
                                const DownloadProgress& bytes, std::stop_token) {
            ++log_.wizard_runs;
            progress("正在获取更新信息...");
            bytes(524288, 2097152);
            if (log_.wizard_fails) throw std::runtime_error("更新元数据下载失败：超时");
        };
        s.maintain_runtime = [](const UpdateGateEnvironment&, const std::filesystem::path&) {
            return std::string();
        };
        s.post_check_result = [this](std::optional<UpdateDecision> decision) {
            std::lock_guard lock(ui_mutex_);
            log_.posted.push_back(std::move(decision));
        };
        // Queues the call instead of running it, since it may come from another thread; deliver()
        // runs it on the test thread, as an event loop would.
        s.run_on_ui = [this](std::function<void()> fn) {
            std::lock_guard lock(ui_mutex_);
            log_.ui_calls.push_back(std::move(fn));
        };
        s.ask = [this](const std::string& title, const std::string& text) {
            log_.asked.push_back(title);
            log_.texts.push_back(text);
            bool a = log_.answers.empty() || log_.answers.front();
            if (!log_.answers.empty()) log_.answers.pop_front();
            return a;
        };
        s.warn = [this](const std::string& title, const std::string& text) {
            log_.warnings.push_back(title + "|" + text);
        };
        s.show_error = [this](const std::string& title, const std::string& text) {
            log_.errors.push_back(title + "|" + text);
        };
        s.open_url = [this](const std::string& url) { log_.opened.push_back(url); };
        s.schedule = [this](int ms, std::function<void()> fn) {
            log_.scheduled.emplace_back(ms, std::move(fn));
        };
        s.close_window = [this] { ++log_.closes; };
        s.start_workers = [this] { ++log_.worker_starts; };
        s.show_progress = [this](const std::string& title, const std::string& text) {
            log_.progress.push_back(title + "|" + text);
        };
        s.set_progress_text = [this](const std::string& text) { log_.progress.push_back(text); };
        s.set_progress_bytes = [this](std::int64_t received, std::int64_t total) {
            log_.progress.push_back(std::to_string(received) + "/" + std::to_string(total));
        };
        s.close_progress = [this] { log_.progress.push_back("closed"); };
        s.busy_cursor = [](bool) {};
        return s;
    }

    // Runs the scheduled calls of one delay, as the window's timers would.
    void fire(int ms) {
        // The list is moved out first because a due call may schedule new ones, which would
        // otherwise change the vector during the loop. Such new entries wait for the next fire(),
        // and entries with another delay are put back.
        auto due = std::move(log_.scheduled);
        log_.scheduled.clear();
        for (auto& [delay, fn] : due) {
            if (delay == ms)
                fn();
            else
                log_.scheduled.emplace_back(delay, std::move(fn));
        }
    }
    // Delivers what the check thread posted and the calls queued to the interface thread.
    void deliver(WindowUpdateGate& gate) {
        // Waiting first makes sure the threads have posted everything before the lists are taken.
        // One call covers one round: an accepted update starts its preparation while the decision
        // is handled here, so its results need a second deliver().
        ASSERT_TRUE(gate.wait_idle(std::chrono::seconds(5)));
        std::vector<std::optional<UpdateDecision>> posted;
        std::vector<std::function<void()>> calls;
        {
            // The lock covers only the swap. Handlers may post again through the same mutex, which
            // is not recursive, so running them under the lock could deadlock.
            std::lock_guard lock(ui_mutex_);
            posted.swap(log_.posted);
            calls.swap(log_.ui_calls);
        }
        // As the window's handlers of the two messages do.
        for (auto& decision : posted) {
            if (decision)
                gate.handle_update_decision(decision);
            else
                gate.finish_startup_update_check();
        }
        for (auto& call : calls) call();
    }
    bool scheduled(int ms) const {
        for (const auto& entry : log_.scheduled)
            if (entry.first == ms) return true;
        return false;
    }
};

TEST_F(WindowGateTest, WorkersWaitForTheCheckAndStartOnlyWhenNothingIsForced) {
    struct Case {
        const char* name;
        ordered_json info;
        bool fails;
        std::deque<bool> answers;
        int worker_starts;
        int closes;
        bool forced;
    };
    const ordered_json optional = {{"latest_version", "0.2.77"}};
    const ordered_json required = {{"latest_version", "0.2.77"}, {"force_update", true}};
    // The failure row matches the row with nothing new: workers start and the window stays. For a
    // required update both answers end alike, with no workers and one close, because even in a
    // development run, where no wizard starts, the old client may not go on.
    const Case cases[] = {
        {"nothing new", {{"latest_version", "0.2.76"}}, false, {}, 1, 0, false},
        {"network failure", {}, true, {}, 1, 0, false},
        {"optional declined", optional, false, {false}, 1, 0, false},
        {"optional accepted in a development run", optional, false, {true}, 1, 0, false},
        {"required declined", required, false, {false}, 0, 1, true},
        {"required accepted in a development run", required, false, {true}, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_ = WindowLog{};
        log_.answers = c.answers;
        WindowUpdateServices s = services(c.info, c.fails);
        s.env.packaged_build = false;
        WindowUpdateGate gate(std::move(s), false);
        gate.window_created();
        // The request comes before the check has run, so it is only remembered; the gate starts
        // the workers itself once the check ends without a forced update.
        gate.start_workers_after_update_check();
        EXPECT_TRUE(gate.workers_pending());
        EXPECT_EQ(log_.worker_starts, 0);
        fire(UPDATE_CHECK_DELAY_MS);
        deliver(gate);
        EXPECT_EQ(log_.worker_starts, c.worker_starts);
        EXPECT_EQ(gate.forced_update_active(), c.forced);
        fire(CLOSE_WINDOW_DELAY_MS);
        EXPECT_EQ(log_.closes, c.closes);
        // After the check a request takes effect at once, giving a second start. Under a forced
        // update it is still refused, and the count stays 0.
        gate.start_workers_after_update_check();
        EXPECT_EQ(log_.worker_starts, c.worker_starts == 0 ? 0 : 2);
    }
}

TEST_F(WindowGateTest, ARequiredUpdateWhoseFlowStartsNeitherClosesNorStartsWorkers) {
    log_.answers = {true};
    // There is no force flag here; 0.2.76 being below the minimum 0.2.77 makes the update
    // required.
    WindowUpdateGate gate(services({{"latest_version", "0.2.80"},
                                    {"minimum_supported_version", "0.2.77"},
                                    {"manifest_url", "https://u/m.json"}}),
                          false);
    gate.start_workers_after_update_check();
    gate.start_update_check_after_startup();
    deliver(gate);
    ASSERT_EQ(log_.asked, std::vector<std::string>{"必须更新客户端"});
    EXPECT_NE(log_.texts[0].find("若更新失败或需要协助"), std::string::npos);
    // Only the opening text is there so far, because what the preparation thread reports waits in
    // the queue for the next delivery.
    EXPECT_EQ(log_.progress, std::vector<std::string>{"准备更新|正在检查更新信息..."});
    deliver(gate);  // the preparation thread's progress and success
    EXPECT_EQ(log_.wizard_runs, 1);
    EXPECT_EQ(log_.progress, (std::vector<std::string>{"准备更新|正在检查更新信息...", "正在获取更新信息...",
                                                       "524288/2097152", "正在启动更新程序..."}));
    EXPECT_EQ(log_.closes, 0);
    // Closing is scheduled after the last progress text and not done directly, and fire() is not
    // called here, so the close count stays 0.
    EXPECT_TRUE(scheduled(CLOSE_WINDOW_DELAY_MS));
    EXPECT_EQ(log_.worker_starts, 0);
    EXPECT_EQ(setting(SETTING_MANIFEST_URL), "https://u/m.json");
}

TEST_F(WindowGateTest, AFailedPreparationOpensTheDownloadPage) {
    struct Case {
        const char* name;
        ordered_json info;
        int worker_starts;
        bool closes;
        std::vector<std::string> opened;
        std::vector<std::string> warnings;
    };
    const std::string failed = "启动更新程序失败|更新元数据下载失败：超时\n\n将打开完整安装包下载地址。";
    // No package to promise when the information names none.
    const std::string failed_without_package = "启动更新程序失败|更新元数据下载失败：超时";
    // The manifest only has to be non-empty to reach the wizard, which then fails. The page is the
    // download address or else the release notes; with neither, a second warning says that no
    // address is configured. A failed optional update still lets the workers start, while a failed
    // required one closes the window.
    const Case cases[] = {
        {"optional",
         {{"latest_version", "0.2.80"}, {"manifest_url", "m"}, {"download_url", "https://dl/s.exe"}},
         1,
         false,
         {"https://dl/s.exe"},
         {failed}},
        {"required, release notes only",
         {{"latest_version", "0.2.80"},
          {"force_update", true},
          {"manifest_url", "m"},
          {"release_notes_url", "https://notes/"}},
         0,
         true,
         {"https://notes/"},
         {failed_without_package}},
        {"optional without any address",
         {{"latest_version", "0.2.80"}, {"manifest_url", "m"}},
         1,
         false,
         {},
         {failed_without_package, "缺少下载地址|服务器尚未配置客户端下载地址，请联系管理员。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_ = WindowLog{};
        log_.wizard_fails = true;
        WindowUpdateGate gate(services(c.info), false);
        gate.start_workers_after_update_check();
        gate.start_update_check_after_startup();
        // The first delivery handles the decision and starts the preparation, the second brings
        // its failure.
        deliver(gate);
        deliver(gate);
        EXPECT_EQ(log_.progress.back(), "closed");
        EXPECT_EQ(log_.warnings, c.warnings);
        EXPECT_EQ(log_.opened, c.opened);
        EXPECT_EQ(log_.worker_starts, c.worker_starts);
        EXPECT_EQ(scheduled(CLOSE_WINDOW_DELAY_MS), c.closes);
    }
}

TEST_F(WindowGateTest, AnAbnormalInstallMustBeRepaired) {
    set_status(STATUS_ABNORMAL, "0.2.76");
    store_.set_setting(SETTING_VERIFIED_VERSION, "0.2.75");
    // Stands in for an address saved by an earlier check, so the fallback decision has a manifest
    // although the server cannot be reached.
    store_.set_setting(SETTING_MANIFEST_URL, "https://u/m.json");

    // Unreachable server: the fallback decision; declining closes the window.
    log_.answers = {false};
    {
        // The inner scope ends this gate before the log is reset and a second gate uses the same
        // store and log.
        WindowUpdateGate gate(services({}, true), false);
        gate.window_created();
        gate.start_workers_after_update_check();
        fire(UPDATE_CHECK_DELAY_MS);
        deliver(gate);
        // A repair has its own title, different from the one for a required update, although both
        // go through the same question callback.
        ASSERT_EQ(log_.asked, std::vector<std::string>{"必须修复客户端"});
        EXPECT_EQ(log_.texts[0], std::string(ABNORMAL_FORCED_MESSAGE) + "\n\n" + force_update_support_text());
        EXPECT_EQ(log_.errors, std::vector<std::string>{
                                   "客户端暂时不能使用|当前客户端暂时不能继续使用，请先完成更新。\n\n" +
                                   force_update_support_text()});
        EXPECT_TRUE(gate.forced_update_active());
        EXPECT_TRUE(scheduled(CLOSE_WINDOW_DELAY_MS));
        // The install is already known to be damaged and the window is about to close, so no
        // verification may be scheduled.
        EXPECT_FALSE(scheduled(FULL_VERIFY_DELAY_MS));
        EXPECT_EQ(log_.worker_starts, 0);
    }

    // Accepted: a full repair is handed to the wizard and the mark is cleared.
    log_ = WindowLog{};
    UpdateWizardRequest seen;
    // The server names the running version, which is no update by itself. The repair must come
    // from the abnormal mark alone.
    WindowUpdateServices s = services({{"latest_version", "0.2.76"}, {"manifest_url", "https://u/m.json"}});
    s.start_wizard = [&](const UpdateWizardRequest& request, const ProgressCallback&, const DownloadProgress&,
                         std::stop_token) { seen = request; };
    WindowUpdateGate gate(std::move(s), false);
    gate.start_update_check_after_startup();
    deliver(gate);
    deliver(gate);
    EXPECT_TRUE(seen.force_full_repair);
    // Handing over the repair clears the mark, so the next start does not ask again; the new
    // status makes a verification due, as the scheduling test shows.
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_REPAIR_COMPLETED);
    EXPECT_TRUE(log_.errors.empty());
}

TEST_F(WindowGateTest, ALocalTestReleaseNeverChecksAndFinishesAtOnce) {
    // Together with the 9.0 offered below, this gives two reasons to force or offer an update, and
    // the local test release must ignore both.
    set_status(STATUS_ABNORMAL, "0.2.76");
    env_.local_test_release = true;
    int fetches = 0;
    WindowUpdateServices s = services({{"latest_version", "9.0"}});
    s.fetch_update_info = [&](std::stop_token) {
        ++fetches;
        return ordered_json::object();
    };
    WindowUpdateGate gate(std::move(s), false);
    gate.start_workers_after_update_check();
    gate.start_update_check_after_startup();
    // True without any fire() or deliver(): the check finishes inside the call, and the remembered
    // request starts the workers at the same moment.
    EXPECT_TRUE(gate.update_check_complete());
    EXPECT_EQ(log_.worker_starts, 1);
    EXPECT_FALSE(gate.forced_update_active());
    EXPECT_FALSE(scheduled(FULL_VERIFY_DELAY_MS));
    EXPECT_TRUE(gate.wait_idle(std::chrono::seconds(1)));
    EXPECT_EQ(fetches, 0);
}

TEST_F(WindowGateTest, VerificationIsScheduledWhenDueAndPausedByAForcedUpdate) {
    struct Case {
        const char* status;
        bool packaged;
        bool shell_checked;
        bool expected;
    };
    // Verification is due in a packaged build while the running version is unverified or freshly
    // repaired. If the shell has already made the check, window_created() schedules the
    // verification itself; otherwise it follows the window's own check, even when that check
    // fails.
    const Case cases[] = {
        {STATUS_NOT_VERIFIED, true, false, true}, {STATUS_REPAIR_COMPLETED, true, false, true},
        {STATUS_VERIFIED, true, false, false},    {STATUS_NOT_VERIFIED, false, false, false},
        {STATUS_NOT_VERIFIED, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.shell_checked ? " after the shell" : ""));
        log_ = WindowLog{};
        store_.set_setting(SETTING_VERIFIED_VERSION, "0.2.76");
        set_status(c.status, "0.2.76");
        WindowUpdateServices s = services({}, true);
        s.env.packaged_build = c.packaged;
        WindowUpdateGate gate(std::move(s), c.shell_checked);
        gate.window_created();
        if (!c.shell_checked) {
            fire(UPDATE_CHECK_DELAY_MS);
            deliver(gate);
        }
        EXPECT_EQ(scheduled(FULL_VERIFY_DELAY_MS), c.expected);
        // Runtime maintenance is scheduled in each row, whether or not a verification is due.
        EXPECT_EQ(scheduled(RUNTIME_MAINTENANCE_DELAY_MS), true);
    }

    // A forced update keeps it from starting; a running invoicing pauses it.
    tree_.write("install/a.txt", "a");
    store_.set_setting(SETTING_MANIFEST_URL, "https://u/m.json");
    set_status(STATUS_NOT_VERIFIED, "0.2.76");
    store_.set_setting(SETTING_VERIFIED_VERSION, "0.2.75");
    // Declared before the gate because the callbacks below refer to it, and atomic because the
    // verification thread counts while the test thread reads.
    std::atomic<int> pauses{0};
    WindowUpdateServices s = services({}, true);
    s.fetch_manifest = [](const std::string&, std::stop_token) {
        return ordered_json{{"format", 1},
                            {"version", "0.2.76"},
                            {"files", {{{"path", "a.txt"}, {"sha256", sha256_hex("a")}, {"size", 1}}}}};
    };
    // Reports a running invoicing until three sleeps have been counted. The replaced sleep only
    // counts, so the pause loop ends without real waiting.
    s.invoicing_run_active = [&] { return pauses.load() < 3; };
    s.timing.sleep = [&](std::chrono::steady_clock::duration) { ++pauses; };
    WindowUpdateGate gate(std::move(s), false);
    // With the flag set the start request must do nothing, and the unchanged status shows it. Once
    // the flag is cleared, the same call runs the verification to its end.
    gate.set_forced_update_active(true);
    gate.start_full_verify_thread();
    ASSERT_TRUE(gate.wait_idle(std::chrono::seconds(2)));
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_NOT_VERIFIED);
    gate.set_forced_update_active(false);
    gate.start_full_verify_thread();
    ASSERT_TRUE(gate.wait_idle(std::chrono::seconds(5)));
    EXPECT_GE(pauses.load(), 3);
    EXPECT_EQ(setting(SETTING_VERIFY_STATUS), STATUS_VERIFIED);
    // Moved on from the 0.2.75 stored above, so the run itself recorded the new version.
    EXPECT_EQ(setting(SETTING_VERIFIED_VERSION), "0.2.76");
}

}  // namespace
}  // namespace vantora::update
