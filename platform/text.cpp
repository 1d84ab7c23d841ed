/*
 * Decodes UTF-8 one code point at a time and builds trimming, prefix cutting and repair on that
 * decoder. next_code_point moves the caller's position only when it succeeds, so its callers
 * decide what a malformed byte means: trimming stops there, while the prefix and replacement loops
 * step over one byte. The views returned point into the caller's text, which must outlive them.
 */
#include "platform/text.h"

namespace vantora::platform {

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `pos` must be below text.size(), because the lead byte is read before any length check.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // 0xC0 and 0xC1 are left out as leads since they could only start overlong ASCII. The mask
        // keeps the lead's payload bits and each later byte adds six: E3 80 80 goes 0x3, 0xC0,
        // 0x3000.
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
        std::size_t next = start;
        const auto c = next_code_point(text, next);
        // A character that ends before `end` has stray continuation bytes behind it, so a space
        // followed by a lone 0x80 is kept.
        if (!c || next != end || !is_white_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trim_blanks(std::string_view text) { return std::string(trim_text(text)); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        if (!next_code_point(text, pos)) ++pos;  // a stray byte counts as one character
    }
    return text.substr(0, pos);
}

std::string utf8_with_replacement(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        if (next_code_point(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is given up, so a good character right after a broken lead survives:
            // E3 41 becomes U+FFFD and then "A".
            pos = start + 1;
        }
    }
    return out;
}

}  // namespace vantora::platform
