#pragma once
// Text helpers shared by the rules: white space and digits as typed through a Chinese input
// method (ideographic space, full-width digits) count like their ASCII forms.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::invoice_rules {

// The text without leading and trailing Unicode white space (U+3000 and U+00A0 included).
std::string_view trim_text(std::string_view text);

// Decodes one UTF-8 code point at `pos` and advances it; nullopt on a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The value 0-9 of a Unicode decimal digit (general category Nd), or -1.
int decimal_digit_value(char32_t code_point);

// The first `count` characters (code points, not bytes) of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace vantora::invoice_rules
