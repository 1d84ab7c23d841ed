#pragma once
#include "platform/text.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantora::store {

// Errors and reasons kept with a record are limited in characters, not bytes.
inline constexpr std::size_t STORED_TEXT_LIMIT = 1000;

// The first `max_chars` code points of `text`; never ends inside a UTF-8 sequence.
inline std::string cut_stored_text(std::string_view text, std::size_t max_chars = STORED_TEXT_LIMIT) {
    return std::string(platform::first_characters(text, max_chars));
}

}  // namespace vantora::store
