#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vantora::store {

// Errors and reasons kept with a record are limited in characters, not bytes.
inline constexpr std::size_t STORED_TEXT_LIMIT = 1000;

// The first `max_chars` code points of `text`; never ends inside a UTF-8 sequence.
inline std::string cut_stored_text(std::string_view text, std::size_t max_chars = STORED_TEXT_LIMIT) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {  // a lead byte starts the next character
            if (chars == max_chars) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

}  // namespace vantora::store
