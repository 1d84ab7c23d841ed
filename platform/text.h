#pragma once
// UTF-8 text rules every folder shares. White space is Unicode's, so the ideographic space
// and the no-break space that Chinese input methods type are blanks like the ASCII ones.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::platform {

bool is_white_space(char32_t code_point);

// Decodes one UTF-8 code point at `pos` and advances it; nullopt on a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The text without leading and trailing white space.
std::string_view trim_text(std::string_view text);
std::string trim_blanks(std::string_view text);

// The first `count` characters (code points, not bytes); a stray byte counts as one.
std::string_view first_characters(std::string_view text, std::size_t count);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD, so a JSON reader accepts them.
std::string utf8_with_replacement(std::string_view bytes);

// A-Z to a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace vantora::platform
