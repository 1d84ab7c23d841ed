#include "update/release_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace vantora::update {
namespace {

TEST(VersionKey, OrdersByNumericChunksAndPrefixFirst) {
    const std::tuple<std::string_view, std::string_view, std::strong_ordering> cases[] = {
        {"0.2.9", "0.2.10", std::strong_ordering::less},
        {"0.2.10", "0.2.9", std::strong_ordering::greater},
        {"0.2", "0.2.0", std::strong_ordering::less},
        {"1.2-beta", "1.2.0", std::strong_ordering::equal},
        {"1.2_3", "1.2.3", std::strong_ordering::equal},
        {"1.2rc3", "1.2", std::strong_ordering::equal},
        {"1.02", "1.2", std::strong_ordering::equal},
        {"v1", "0", std::strong_ordering::equal},
        {"", "0", std::strong_ordering::equal},
        {"9", "10", std::strong_ordering::less},
        {"1..2", "1.0.2", std::strong_ordering::equal},
        {"99999999999999999999", "100000000000000000000", std::strong_ordering::less},  // beyond 64 bits
        {"0.3", "0.2.99", std::strong_ordering::greater},
    };
    for (const auto& [a, b, order] : cases)
        EXPECT_TRUE((VersionKey(a) <=> VersionKey(b)) == order) << a << " vs " << b;
}

TEST(MinimumSupportedVersion, NewestAndTheBackVersionsBeforeItStaySupported) {
    const std::vector<std::string> retained = {"0.2.70", "0.2.71", "0.2.72", "0.2.73",
                                               "0.2.74", "0.2.75", "0.2.76"};
    const std::vector<std::string> shuffled = {"0.2.76", "0.2.72", "0.2.70", "0.2.75",
                                               "0.2.71", "0.2.74", "0.2.73"};
    struct Case {
        std::vector<std::string> versions;
        int back;
        std::string expected;
    };
    const Case cases[] = {
        {{}, 5, ""},
        {{" ", "", "\t"}, 5, ""},
        {{"0.2.1"}, 5, "0.2.1"},
        {retained, 5, "0.2.71"},
        {shuffled, 5, "0.2.71"},
        {retained, 0, "0.2.76"},
        {retained, -3, "0.2.76"},
        {retained, 100, "0.2.70"},
        {{"0.2.1", "0.2.1", "0.2.2"}, 1, "0.2.1"},  // duplicates count once
        {{"0.2.1", "0.2.1", "0.2.2"}, 2, "0.2.1"},
        {{"0.2.10", "0.2.9", "0.2.8"}, 1, "0.2.9"},  // by number, not by text
        {{" 0.2.3 ", "0.2.3", "0.2.4"}, 1, "0.2.3"},
        {{"1.2", "1.02"}, 1, "1.02"},  // equal keys: the same answer whatever the input order
        {{"1.02", "1.2"}, 1, "1.02"},
    };
    for (const auto& [versions, back, expected] : cases) {
        EXPECT_EQ(minimum_supported_from_retained_versions(versions, back), expected)
            << ::testing::PrintToString(versions) << " back " << back;
    }
    EXPECT_EQ(minimum_supported_from_retained_versions(retained), "0.2.71");
    EXPECT_EQ(minimum_supported_from_retained_versions(
                  ordered_json::parse(R"(["0.3", 0.2, null, {"v": 1}, " "])"), 1),
              "0.2");
    EXPECT_EQ(minimum_supported_from_retained_versions(ordered_json::parse("{}")), "");
}

}  // namespace
}  // namespace vantora::update
