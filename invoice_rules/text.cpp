/*
 * Decodes UTF-8 one code point at a time, uses that decoder to trim and cut text, and maps Unicode
 * decimal digits to 0-9. next_code_point moves the caller's position forward on success and leaves
 * it alone on malformed bytes, and both trim_text and first_characters depend on this. The views
 * returned point into the caller's text, so they live no longer than it does.
 */
#include "invoice_rules/text.h"

#include <algorithm>
#include <array>

namespace vantora::invoice_rules {
namespace {

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The zero of every run of ten decimal digits in Unicode 15 (each run holds 0-9 in order).
constexpr std::array<char32_t, 68> DIGIT_ZEROS = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

}  // namespace

// Needs pos < text.size(), since the lead byte is read unchecked. Example: E3 80 80 gives 0x3 from
// the lead, then 0xC0, then 0x3000, and pos moves by 3.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length;
    char32_t value;
    // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so neither is
    // accepted as a lead; 80 to BF are continuation bytes.
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return value;
}

std::string_view trim_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto c = next_code_point(text, next);
        if (!c || !is_white_space(*c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // A valid last character must decode up to exactly end. For "A" followed by a stray 80,
        // start falls back to the "A" and next stops one byte short, so trimming ends there.
        std::size_t next = start;
        const auto c = next_code_point(text, next);
        if (!c || next != end || !is_white_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

int decimal_digit_value(char32_t code_point) {
    if (code_point < 0x80) return code_point >= '0' && code_point <= '9' ? int(code_point - '0') : -1;
    // The table must stay ascending for this search, which finds the last zero not above the code
    // point. U+FF15 lands on FF10 and gives 5; U+066A lands on 0660, is 10 away and gives -1.
    const auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), code_point);
    if (it == DIGIT_ZEROS.begin()) return -1;
    const char32_t zero = *(it - 1);
    return code_point - zero < 10 ? int(code_point - zero) : -1;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        if (!next_code_point(text, pos)) ++pos;  // a stray byte counts as one character
    }
    return text.substr(0, pos);
}

}  // namespace vantora::invoice_rules
