#pragma once
// The offsets of one zone, read from the system's time zone database (TZif files).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantora::invoice_rules {

// Zone in which times are shown.
inline constexpr const char* CHINA_TIMEZONE = "Asia/Shanghai";

class TimeZoneRules {
  public:
    // Reads a TZif file (versions 1 to 4); nullopt when it is missing or malformed.
    static std::optional<TimeZoneRules> load_file(const std::string& name, const std::filesystem::path& path);
    // Looks the zone up under $TZDIR or the usual zoneinfo folders.
    static std::optional<TimeZoneRules> load_system(const std::string& name);
    static TimeZoneRules fixed(const std::string& name, std::chrono::seconds offset);

    const std::string& name() const { return name_; }
    // Offset from UTC in force at an instant.
    std::chrono::seconds offset_at(std::chrono::sys_seconds instant) const;

  private:
    std::string name_;
    std::vector<std::int64_t> transitions_;  // instants, ascending
    std::vector<std::uint8_t> transition_types_;
    std::vector<std::int32_t> type_offsets_;  // seconds east of UTC per local time type
    // Offset after the last transition, from the file's rule text when it has no daylight saving.
    std::optional<std::int32_t> footer_offset_;
};

// Asia/Shanghai from the database, or a fixed +8 hours under the same name when it is missing.
const TimeZoneRules& china_time_zone();

}  // namespace vantora::invoice_rules
