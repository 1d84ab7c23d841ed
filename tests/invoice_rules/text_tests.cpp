#include "invoice_rules/text.h"

#include <gtest/gtest.h>

namespace vantora::invoice_rules {
namespace {

TEST(TrimText, DropsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" a b ", "a b"},
        {"\u3000服务A\u3000", "服务A"},  // ideographic space from a Chinese input method
        {"\u00a0\u2003x\u202f", "x"},
        {"\u200bx", "\u200bx"},  // a zero-width space is not white space
        {"备注\n", "备注"},
        {"\xe3\x80", "\xe3\x80"},  // a cut-off sequence is kept, not misread
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trim_text(text), expected) << text;
}

TEST(DecimalDigitValue, CoversEveryDigitBlockAndNothingElse) {
    const std::pair<char32_t, int>
        cases[] =
            {
                {U'0', 0},    {U'9', 9},    {U'/', -1},   {U':', -1},   {U'a', -1},
                {0xFF10, 0},  // full-width
                {0xFF19, 9},  {0xFF1A, -1}, {0x0660, 0},  {0x0669, 9},  {0x06F5, 5},
                {0x0966, 0},  {0x1D7CE, 0}, {0x1D7FF, 9}, {0x1FBF9, 9}, {0x1FBFA, -1},
                {0x11F59, 9}, {0x1E4F0, 0}, {0x2460, -1},  // circled one is a number but not a decimal digit
                {0x4E00, -1},                              // 一
                {0x00B2, -1},                              // superscript two
            };
    for (const auto& [code_point, value] : cases) {
        EXPECT_EQ(decimal_digit_value(code_point), value) << std::hex << static_cast<unsigned>(code_point);
    }
}

TEST(FirstCharacters, CountsCodePointsNotBytes) {
    EXPECT_EQ(first_characters("abcdef", 3), "abc");
    EXPECT_EQ(first_characters("二〇二六年七月", 4), "二〇二六");
    EXPECT_EQ(first_characters("ab", 5), "ab");
    EXPECT_EQ(first_characters("a\xffz", 2), "a\xff");
}

}  // namespace
}  // namespace vantora::invoice_rules
