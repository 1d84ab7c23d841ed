#pragma once
// The mail configuration as callers see it and as it travels to and from the cloud.
#include <nlohmann/json.hpp>

#include <string>

namespace vantora::store {

inline constexpr const char* OFFICIAL_EMAIL_PROVIDER = "official";
// The label the cloud and the settings section may use for hosted mail.
inline constexpr const char* OFFICIAL_EMAIL_PROVIDER_LABEL = "官方邮件代发";

struct EmailConfig {
    std::string email_provider;
    std::string email_address;
    std::string email_password;  // clear text
    std::string email_smtp_server;
    std::string email_smtp_port;
    std::string email_use_ssl = "1";  // "1" or "0"

    bool is_official() const { return email_provider == OFFICIAL_EMAIL_PROVIDER; }
};

// What the cloud keeps of a configuration: never a password.
struct CloudEmailConfig {
    std::string provider;
    std::string email_address;
    std::string smtp_server;
    std::string smtp_port;
    bool use_ssl = true;
};

inline void to_json(nlohmann::ordered_json& json, const CloudEmailConfig& config) {
    json = {{"provider", config.provider},
            {"email_address", config.email_address},
            {"smtp_server", config.smtp_server},
            {"smtp_port", config.smtp_port},
            {"use_ssl", config.use_ssl}};
}

}  // namespace vantora::store
