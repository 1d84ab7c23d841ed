#pragma once
// Reading records that the cloud owns: a value of the wrong type counts as absent,
// so a cloud-side change of shape never throws in the middle of a pass.
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vantora::platform {

using ordered_json = nlohmann::ordered_json;

template <class Json>
const Json* field_of(const Json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The text of a string field; numbers are given in their JSON spelling; anything else is absent.
template <class Json>
std::optional<std::string> optional_text_of(const Json& object, const std::string& key) {
    const Json* value = field_of(object, key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->template get<std::string>();
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

template <class Json>
std::string text_of(const Json& object, const std::string& key, const std::string& fallback = {}) {
    return optional_text_of(object, key).value_or(fallback);
}

// The cloud's and the settings' loose yes: a true boolean, a non-zero number, or one of the
// texts "是", "1", "on", "yes", "true" in any case.
template <class Json>
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_number_integer()) return value.template get<long long>() != 0;
    if (value.is_number_unsigned()) return value.template get<unsigned long long>() != 0;
    if (value.is_number_float()) return value.template get<double>() != 0.0;
    const std::string text =
        ascii_lower(trim_blanks(value.is_string() ? value.template get<std::string>() : value.dump()));
    return text == "是" || text == "1" || text == "on" || text == "yes" || text == "true";
}

template <class Json>
Json object_of(const Json& object, const std::string& key) {
    const Json* value = field_of(object, key);
    return value && value->is_object() ? *value : Json::object();
}

template <class Json>
Json array_of(const Json& object, const std::string& key) {
    const Json* value = field_of(object, key);
    return value && value->is_array() ? *value : Json::array();
}

}  // namespace vantora::platform
