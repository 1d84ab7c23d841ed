/*
 * Checks how arguments become either a CommandLine to start with or an exit code to end with, and
 * which stream gets the text: help and version go to the first, usage errors to the second. It
 * also checks when a data directory counts as given and how the update questions are worded when
 * parts of the decision are blank or null.
 */
#include "startup/command_line.h"
#include "startup/app_info.h"
#include "startup/startup_feedback.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantora::startup {
namespace {

// Exit code 0 alone does not tell whether the client goes on, since --help gives it too. The
// presence of data_dir does, and an empty string there means a start without a named directory.
struct CommandLineCase {
    std::vector<std::string> args;
    int exit_code;
    std::optional<std::string> data_dir;  // none when the process ends
};

TEST(CommandLineParse, AcceptsOnlyTheDataDirectory) {
    // A repeated option takes its last value, so /a and then /b gives /b. A stray word after a
    // valid option still rejects the whole line.
    const std::vector<CommandLineCase> cases = {
        {{}, 0, ""},
        {{"--data-dir", "/x"}, 0, "/x"},
        {{"--data-dir=/x y"}, 0, "/x y"},
        {{"--data-dir", ""}, 0, ""},
        {{"--data-dir", "/a", "--data-dir", "/b"}, 0, "/b"},
        {{"extra"}, 2, std::nullopt},
        {{"--data-dir", "/x", "extra"}, 2, std::nullopt},
        {{"--unknown"}, 2, std::nullopt},
        {{"--data-dir"}, 2, std::nullopt},
        {{"--help"}, 0, std::nullopt},
        {{"--version"}, 0, std::nullopt},
    };
    for (const CommandLineCase& c : cases) {
        std::ostringstream out, err;
        const CommandLineParse parsed = parse_command_line(c.args, out, err);
        std::string label;
        // The brackets keep an empty argument visible in the label, as in [--data-dir][].
        for (const auto& a : c.args) label += "[" + a + "]";
        EXPECT_EQ(parsed.exit_code, c.exit_code) << label;
        // Stops the test on a mismatch, because command_line is dereferenced below.
        ASSERT_EQ(parsed.command_line.has_value(), c.data_dir.has_value()) << label;
        if (c.data_dir) {
            EXPECT_EQ(parsed.command_line->data_dir, *c.data_dir) << label;
        }
        if (c.exit_code == 2) {
            EXPECT_NE(err.str().find("Usage: vantora-client"), std::string::npos) << label;
        }
    }
}

TEST(CommandLineParse, HelpNamesTheProgramAndTheOption) {
    std::ostringstream out, err;
    parse_command_line({"-h"}, out, err);
    EXPECT_NE(out.str().find("Vantora客户端"), std::string::npos);
    EXPECT_NE(out.str().find("--data-dir"), std::string::npos);
    EXPECT_NE(out.str().find("客户端本地数据目录"), std::string::npos);
    EXPECT_TRUE(err.str().empty());
}

TEST(CommandLineParse, VersionIsTheProgramAndItsVersion) {
    std::ostringstream out, err;
    parse_command_line({"--version"}, out, err);
    EXPECT_EQ(out.str(), "vantora-client " + std::string(VERSION) + "\n");
    EXPECT_TRUE(err.str().empty());
}

TEST(CommandLine, BlankDataDirectoryCountsAsNotGiven) {
    // Parsing accepts an empty value, so a parse that succeeded does not prove that a directory
    // was named; this call does.
    EXPECT_FALSE(CommandLine{""}.data_dir_given());
    EXPECT_FALSE(CommandLine{"  "}.data_dir_given());
    EXPECT_TRUE(CommandLine{"/x"}.data_dir_given());
}

TEST(UpdateQuestions, TextsFallBackToTheLatestVersion) {
    // The padded version must come out trimmed, and the empty message is replaced by a sentence
    // built from it. The expected texts spell out the current version, so they change with it.
    const UpdateDecision plain = {{"latest_version", " 0.3.0 "}, {"message", ""}};
    EXPECT_EQ(optional_update_question_text(plain),
              "发现新版本 0.3.0。\n\n当前版本：0.2.76\n最新版本：0.3.0\n\n是否立即更新？");
    // A null version is shown as the words for "latest version", and a message that is present is
    // used as it stands.
    const UpdateDecision unnamed = {{"message", "请更新"}, {"latest_version", nullptr}};
    EXPECT_EQ(required_update_question_text(unnamed, "若更新失败请联系客服。"),
              "请更新\n\n当前版本：0.2."
              "76\n最新版本：最新版本\n\n当前客户端必须更新后才能继续使用。\n\n若更新失败请联系客服。");
}

}  // namespace
}  // namespace vantora::startup
