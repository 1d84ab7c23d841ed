#pragma once
// The mail configuration as callers see it and as it travels to and from the cloud.
#include "records/mail_settings.h"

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
using records::CloudEmailConfig;
using records::CloudEmailConfigs;

}  // namespace vantora::store
