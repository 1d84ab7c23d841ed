#pragma once
// Small text rules shared by the cache, mail-setting and upload-queue operations.
#include "platform/json_fields.h"
#include "platform/text.h"

#include <string>
#include <string_view>

namespace vantora::store {

using platform::trim_blanks;

// The trimmed text of the first key that gives a non-empty one.
template <class Json>
std::string first_text_of(const Json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string value = trim_blanks(platform::text_of(record, key));
        if (!value.empty()) return value;
    }
    return {};
}

}  // namespace vantora::store
