#pragma once
// The mail configuration the cloud keeps for the merchant: never a password.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vantora::records {

struct CloudEmailConfig {
    std::string provider;  // trimmed; empty: the cloud has none configured
    std::string email_address;
    std::string smtp_server;
    std::string smtp_port;
    bool use_ssl = true;     // on unless the cloud says off
    bool is_active = false;  // the cloud marks the one in use (read only, never sent)
};

// What is sent to the cloud: the configuration without its active mark.
void to_json(nlohmann::ordered_json& json, const CloudEmailConfig& config);

// The cloud's answer: every configuration it keeps (entries that are no record left out) and
// the active one, when it names one.
struct CloudEmailConfigs {
    std::vector<CloudEmailConfig> configs;
    std::optional<CloudEmailConfig> active;
};

CloudEmailConfig email_config_from_json(const nlohmann::ordered_json& record);
CloudEmailConfigs email_configs_from_json(const nlohmann::ordered_json& answer);

}  // namespace vantora::records
