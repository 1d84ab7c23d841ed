/*
 * Byte-level text helpers that cope with damaged UTF-8: cutting and repairing share one validator,
 * which gives the length of a sound sequence or 0, and each caller then decides how to step over a
 * bad byte. Trimming and lower-casing touch ASCII alone, so multi-byte characters pass through
 * unchanged.
 */
#include "tax_site/text_util.h"

namespace vantora::tax_site {

std::string trim_blanks(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

namespace {
// Length of the valid sequence starting at i, or 0.
std::size_t sequence_length(const std::string& s, std::size_t i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Exists, since the length is at least 2 here.
    unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogates
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return length;
}
}  // namespace

std::string cut_chars(const std::string& text, std::size_t max_chars) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < max_chars) {
        std::size_t length = sequence_length(text, i);
        // A bad byte counts as one character, so the loop moves on and the cut never splits a
        // valid sequence: two characters of "é1x" end after 3 bytes.
        i += length == 0 ? 1 : length;
        ++count;
    }
    return text.substr(0, i);
}

std::string replace_invalid_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = sequence_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead byte
            // survives.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vantora::tax_site
