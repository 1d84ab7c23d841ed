#include "invoice_rules/line_rules.h"
#include "invoice_rules/time_zone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantora::invoice_rules {
namespace {

using namespace std::chrono;

struct TimeCase {
    const char* value;
    bool include_seconds;
    const char* expected;
};

TEST(ClientDatetime, ShowsStoredTimesInChinaTime) {
    // An offset is first taken back to UTC, then eight hours are added: 04:32:04-05:00 is 09:32:04
    // UTC and shows as 17:32:04. Fractions of a second are dropped, not rounded. In the fallback
    // rows the cut counts characters, not bytes: the 22-character Chinese text keeps 19.
    // "garbageZ" shows that a final Z becomes "+00:00" even when the rest is no time.
    const TimeCase cases[] = {
        {"2026-07-28T09:32:04+00:00", true, "2026-07-28 17:32:04"},
        {"2026-07-28T09:32:04Z", true, "2026-07-28 17:32:04"},
        {"2026-07-28T17:32:04", true, "2026-07-28 17:32:04"},  // no offset: no shift
        {"2026-07-28T09:32:04+00:00", false, "2026-07-28 17:32"},
        {"2026-07-28 09:32:04+00:00", true, "2026-07-28 17:32:04"},
        {"2026-07-28T17:32:04+08:00", true, "2026-07-28 17:32:04"},
        {"2026-07-28T09:32:04.123456+00:00", true, "2026-07-28 17:32:04"},
        {"2026-07-28T09:32:04,5Z", true, "2026-07-28 17:32:04"},
        {"2026-07-28T09:32+00:00", true, "2026-07-28 17:32:00"},
        {"2026-07-28T04:32:04-05:00", true, "2026-07-28 17:32:04"},
        {"2026-07-28T15:02:04+0530", true, "2026-07-28 17:32:04"},
        {"2026-07-28T10:32:04+01", true, "2026-07-28 17:32:04"},
        {"2026-12-31T20:00:00Z", true, "2027-01-01 04:00:00"},  // across the year
        {"2028-02-28T16:30:00Z", true, "2028-02-29 00:30:00"},  // into a leap day
        {"2026-07-28", true, "2026-07-28 00:00:00"},
        {"2026-07-28", false, "2026-07-28 00:00"},
        {"  2026-07-28T09:32:04Z \n", true, "2026-07-28 17:32:04"},
        {"", true, ""},
        {"   ", false, ""},
        // Not a time: "T" becomes a space and the text is cut to 19 (16) characters.
        {"2026-02-30T10:00:00+00:00", true, "2026-02-30 10:00:00"},
        {"2026-07-28T25:00:00", true, "2026-07-28 25:00:00"},
        {"2026-07-28T09:32:04+24:00", false, "2026-07-28 09:32"},
        {"2026/07/28 09:32:04", true, "2026/07/28 09:32:04"},
        {"明天", true, "明天"},
        {"Tomorrow", true, " omorrow"},
        {"garbageZ", true, "garbage+00:00"},
        {"二〇二六年七月二十八日上午九点三十二分零四秒", true, "二〇二六年七月二十八日上午九点三十二分"},
        {"2026-07-28T09:32:04+00:00 extra", true, "2026-07-28 09:32:04"},
        {"0000-01-01T00:00:00", true, "0000-01-01 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_client_datetime(c.value, c.include_seconds), c.expected) << c.value;
    }
}

TEST(ClientDatetime, FollowsTheZoneHistoryFromTheDatabase) {
    // Needs the real zone history: a fixed offset of eight hours would show 08:00 for the June
    // case below, not 09:00.
    if (!TimeZoneRules::load_system(CHINA_TIMEZONE)) GTEST_SKIP() << "no time zone database here";
    EXPECT_EQ(china_time_zone().name(), "Asia/Shanghai");
    // China kept summer time from 1986 to 1991.
    EXPECT_EQ(format_client_datetime("1988-06-01T00:00:00Z"), "1988-06-01 09:00:00");
    // The same year in winter is back at UTC+8, so the extra hour depends on the date and not just
    // on the year.
    EXPECT_EQ(format_client_datetime("1988-12-01T00:00:00Z"), "1988-12-01 08:00:00");
}

class TimeZoneFile : public ::testing::Test {
  protected:
    // The name joins the test's name and the number of files written so far, so several files in
    // one test stay apart, for example "..._0" and "..._1".
    std::filesystem::path write(const std::string& bytes) {
        const auto path =
            std::filesystem::temp_directory_path() /
            ("vantora_tz_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(files_.size()));
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before its path is returned. Binary mode keeps bytes equal to a
        // newline from being translated on Windows.
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& path : files_) std::filesystem::remove(path);
    }

    // A TZif file: one 64-bit block (after an empty version-1 block), transitions to the given
    // local time types, and an optional rule footer.
    static std::string tzif(const std::vector<std::pair<std::int64_t, int>>& transitions,
                            const std::vector<std::int32_t>& offsets, const std::string& footer) {
        const auto be = [](std::uint64_t value, int width) {
            std::string out;
            for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
            return out;
        };
        const auto header = [&](std::size_t timecnt, std::size_t typecnt, std::size_t charcnt) {
            return std::string("TZif2") + std::string(15, '\0') + be(0, 4) + be(0, 4) + be(0, 4) +
                   be(timecnt, 4) + be(typecnt, 4) + be(charcnt, 4);
        };
        std::string v1 = header(0, 1, 1) + be(0, 4) + std::string(2, '\0') + std::string(1, '\0');
        std::string v2 = header(transitions.size(), offsets.size(), 4);
        for (const auto& [at, type] : transitions) v2 += be(static_cast<std::uint64_t>(at), 8);
        for (const auto& [at, type] : transitions) v2 += static_cast<char>(type);
        for (const auto offset : offsets)
            v2 += be(static_cast<std::uint32_t>(offset), 4) + std::string(2, '\0');
        v2 += std::string("XYZ\0", 4);  // the abbreviation with its terminating NUL
        return v1 + v2 + "\n" + footer + "\n";
    }

    std::vector<std::filesystem::path> files_;
};

TEST_F(TimeZoneFile, LooksUpTheOffsetInForceAtAnInstant) {
    // Type 0 is 3600 and type 1 is 7200. POSIX footers count west as positive, so "<+01>-1" means
    // one hour east, 3600.
    const auto rules = TimeZoneRules::load_file(
        "Test/Zone", write(tzif({{1000, 1}, {2000, 0}, {3000, 1}}, {3600, 7200}, "<+01>-1")));
    ASSERT_TRUE(rules);
    // Before the first transition type 0 applies, and a transition counts from its own second: 999
    // gives 3600, 1000 gives 7200. From the last transition on, the footer decides, so 3000 gives
    // 3600 although that transition names type 1.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 3600}, {999, 3600}, {1000, 7200}, {1999, 7200}, {2000, 3600}, {3000, 3600}, {99999, 3600},
    };
    for (const auto& [at, offset] : cases) {
        EXPECT_EQ(rules->offset_at(sys_seconds(seconds(at))).count(), offset) << at;
    }
    // A rule with summer time is not evaluated: the last transition's offset stays in force.
    const auto dst = TimeZoneRules::load_file(
        "Test/Dst", write(tzif({{1000, 1}}, {0, 7200}, "AAA-1BBB,M3.5.0,M10.5.0/3")));
    ASSERT_TRUE(dst);
    EXPECT_EQ(dst->offset_at(sys_seconds(seconds(5000))).count(), 7200);
}

TEST_F(TimeZoneFile, RejectsMissingAndMalformedFiles) {
    const std::string good = tzif({{1000, 1}}, {0, 3600}, "CST-8");
    // The undamaged bytes must load first; otherwise the rejections below could come from a
    // mistake in the builder.
    ASSERT_TRUE(TimeZoneRules::load_file("ok", write(good)));
    EXPECT_FALSE(TimeZoneRules::load_file("missing", "/nonexistent/zoneinfo/Asia/Shanghai"));
    EXPECT_FALSE(TimeZoneRules::load_file("empty", write("")));
    EXPECT_FALSE(TimeZoneRules::load_file("text", write("not a zone file at all, just text")));
    // The last 20 bytes are the footer (7), the abbreviation (4) and 9 of the 12 bytes of type
    // records, so the data ends inside a block.
    EXPECT_FALSE(TimeZoneRules::load_file("truncated", write(good.substr(0, good.size() - 20))));
    // Index 5 points past the two types given, and the next case has transition times that go
    // backwards.
    EXPECT_FALSE(TimeZoneRules::load_file("bad type", write(tzif({{1000, 5}}, {0, 3600}, ""))));
    EXPECT_FALSE(TimeZoneRules::load_file("unordered", write(tzif({{2000, 0}, {1000, 1}}, {0, 3600}, ""))));

    // The closing rule's offset: at most a day and an hour either way.
    const std::pair<const char*, bool> footers[] = {
        {"<+25>-25", true}, {"<-25>25", true},      {"<+26>-26", false},
        {"XYZ-999", false}, {"XYZ25:00:01", false}, {"<-2430>24:30", true},
    };
    // The sign is reversed here too: "<+25>-25" is 25 hours east. Exactly 25 hours is accepted
    // either way, while one second more, "XYZ25:00:01", refuses the whole file.
    for (const auto& [footer, accepted] : footers) {
        EXPECT_EQ(TimeZoneRules::load_file("footer", write(tzif({{1000, 1}}, {0, 3600}, footer))).has_value(),
                  accepted)
            << footer;
    }

    const auto fixed = TimeZoneRules::fixed(CHINA_TIMEZONE, hours(8));
    // Fixed rules have no transitions, so an instant in the 19th century gets the same offset. The
    // value also lies outside the signed 32-bit range, so it would catch a narrowed time.
    EXPECT_EQ(fixed.offset_at(sys_seconds(seconds(-4000000000))), hours(8));
    EXPECT_EQ(fixed.name(), "Asia/Shanghai");
}

}  // namespace
}  // namespace vantora::invoice_rules
