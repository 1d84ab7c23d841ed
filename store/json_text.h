#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace vantora::store {

// JSON as stored in the tables: compact, non-ASCII written as it is; invalid UTF-8 from a
// local edit is replaced rather than failing the whole operation.
template <class Json>
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A stored JSON column; damaged text reads as `fallback` so one bad row cannot break a list.
template <class Json = nlohmann::ordered_json>
Json parse_stored_json(const std::string& text, Json fallback = Json::object()) {
    if (text.empty()) return fallback;
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

}  // namespace vantora::store
