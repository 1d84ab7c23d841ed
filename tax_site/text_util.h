#pragma once
// Text helpers of the page layer; the rules themselves are the platform's.
#include "platform/text.h"
#include "platform/utf8_path.h"

#include <string>

namespace vantora::tax_site {

using platform::ascii_lower;
using platform::path_from_utf8;
using platform::trim_blanks;
using platform::utf8_of;
using platform::utf8_with_replacement;

// The first max_chars characters, for log lines that quote page titles and addresses.
inline std::string cut_chars(const std::string& text, std::size_t max_chars) {
    return std::string(platform::first_characters(text, max_chars));
}

}  // namespace vantora::tax_site
