#pragma once
// The update decision: what the update information document means for the running version.
// Pure rules shared by the start-up gate and the main window's check.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::update {

struct UpdateDecision {
    bool available = false;
    bool required = false;
    std::string latest_version;
    std::string minimum_supported_version;
    std::string download_url;
    std::string release_notes_url;
    std::string manifest_url;
    std::string routes_url;
    std::string package_type;
    std::string sha256;
    std::string message;
    std::string full_manifest_url;
    std::string support_url;
    std::int64_t size = 0;
    bool force_full_repair = false;  // written only when set

    friend bool operator==(const UpdateDecision&, const UpdateDecision&) = default;
};

void to_json(nlohmann::ordered_json& out, const UpdateDecision& decision);
// Nothing for a payload that is not a decision record (an object with boolean "available" and "required").
std::optional<UpdateDecision> decision_from_json(const nlohmann::ordered_json& payload);

// -1, 0 or 1; missing chunks count as 0 and "1.0.0-rc1" equals "1.0.0".
int compare_versions(std::string_view left, std::string_view right);

UpdateDecision build_update_decision(std::string_view current_version, const nlohmann::ordered_json& info);
inline UpdateDecision build_startup_update_decision(std::string_view current_version,
                                                    const nlohmann::ordered_json& info) {
    return build_update_decision(current_version, info);
}

inline constexpr const char* ABNORMAL_FORCED_MESSAGE =
    "检测到客户端文件存在异常变动，为保证开票和数据安全，必须重新更新客户端后才能继续使用。";
inline constexpr const char* ABNORMAL_FALLBACK_MESSAGE =
    "检测到客户端文件存在异常变动，但暂时无法获取更新信息。";

// Changed installed files allow no other answer than a full repair.
UpdateDecision with_abnormal_override(UpdateDecision decision);

// "https://" + SUPPORT_URL + "/".
std::string product_site_url();
// FORCE_UPDATE_SUPPORT_TEXT with the web site host filled in.
std::string force_update_support_text();

inline constexpr const char* OPTIONAL_UPDATE_TITLE = "发现新版本";
inline constexpr const char* REQUIRED_UPDATE_TITLE = "必须更新客户端";
std::string optional_update_question(const UpdateDecision& decision, std::string_view current_version);
std::string required_update_question(const UpdateDecision& decision, std::string_view current_version);

}  // namespace vantora::update
