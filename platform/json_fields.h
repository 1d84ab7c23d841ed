#pragma once
// Reading records that the cloud owns: a value of the wrong type counts as absent,
// so a cloud-side change of shape never throws in the middle of a pass.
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
