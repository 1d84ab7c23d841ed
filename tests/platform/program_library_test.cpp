/*
 * Starts fixture libraries through run_program_library and checks both outcomes: the entry's exit
 * code comes back with an empty failure text, or PROGRAM_LIBRARY_MISSING comes back with a text
 * that names the library and its folder.
 */
#include "platform/program_library.h"

#include <gtest/gtest.h>

namespace vantora::platform {
namespace {

struct Case {
    const char* label;
    const char* library;
    int code;
    const char* failure_part;  // empty when the program runs
};

class ProgramLibrary : public ::testing::TestWithParam<Case> {};

// The fixture libraries lie in "_internal" beside this test program, as a shipped program's do.
TEST_P(ProgramLibrary, RunsTheEntryFromTheRuntimeFolderOrSaysWhichFileIsMissing) {
    const Case c = GetParam();
    // The entry takes char**, so the strings are writable arrays, and the list ends in a null
    // pointer as it does for main.
    char name[] = "launcher";
    char argument[] = "中文参数";  // 12 bytes of UTF-8
    char* argv[] = {name, argument, nullptr};
    std::string failure;
    EXPECT_EQ(run_program_library(c.library, 2, argv, failure), c.code);
    if (*c.failure_part) {
        EXPECT_NE(failure.find(c.failure_part), std::string::npos) << failure;
        EXPECT_NE(failure.find("_internal"), std::string::npos) << failure;
    } else {
        EXPECT_EQ(failure, "");
    }
}

// The first row's 54 is 40 from the dependency, 2 for argc and 12 for the argument's bytes, so it
// also proves that the dependency was loaded. The last row names a library that exists but has no
// program entry, which is reported like a missing one.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramLibrary,
                         ::testing::Values(Case{"runs", "program_fixture", 40 + 2 + 12, ""},
                                           Case{"missing", "program_absent", PROGRAM_LIBRARY_MISSING,
                                                "program_absent"},
                                           Case{"no_entry", "program_fixture_dep", PROGRAM_LIBRARY_MISSING,
                                                "program_fixture_dep"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantora::platform
