#pragma once
// Time stamps as the tables keep them, and the times the cloud or a stored value gives.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::store {

using SystemTime = std::chrono::system_clock::time_point;

// UTC with microseconds and "+00:00", the same form as now_iso().
std::string iso_utc(SystemTime time);

// An ISO 8601 date ("2026-07-28") or date-time ("T" or a blank between, optional seconds and
// fraction, "Z" or an offset); a time without offset is UTC. Nothing for any other text.
std::optional<SystemTime> parse_iso_time(std::string_view text);

}  // namespace vantora::store
