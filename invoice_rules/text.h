#pragma once
// Text helpers shared by the rules: white space and digits as typed through a Chinese input
// method (ideographic space, full-width digits) count like their ASCII forms.
#include "platform/text.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::invoice_rules {

using platform::first_characters;
using platform::next_code_point;
using platform::trim_text;

// The value 0-9 of a Unicode decimal digit (general category Nd), or -1.
int decimal_digit_value(char32_t code_point);

}  // namespace vantora::invoice_rules
