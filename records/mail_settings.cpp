#include "records/mail_settings.h"

#include "platform/json_fields.h"
#include "platform/text.h"

namespace vantora::records {

using nlohmann::ordered_json;

void to_json(ordered_json& json, const CloudEmailConfig& config) {
    json = {{"provider", config.provider},
            {"email_address", config.email_address},
            {"smtp_server", config.smtp_server},
            {"smtp_port", config.smtp_port},
            {"use_ssl", config.use_ssl}};
}

CloudEmailConfig email_config_from_json(const ordered_json& record) {
    CloudEmailConfig config;
    config.provider = platform::trim_blanks(platform::text_of(record, "provider"));
    config.email_address = platform::text_of(record, "email_address");
    config.smtp_server = platform::text_of(record, "smtp_server");
    config.smtp_port = platform::text_of(record, "smtp_port");
    const ordered_json* ssl = platform::field_of(record, "use_ssl");
    config.use_ssl = !ssl || ssl->is_null() || platform::truthy(*ssl);
    const ordered_json* active = platform::field_of(record, "is_active");
    config.is_active = active && platform::truthy(*active);
    return config;
}

CloudEmailConfigs email_configs_from_json(const ordered_json& answer) {
    CloudEmailConfigs out;
    const ordered_json* configs = platform::field_of(answer, "configs");
    if (configs && configs->is_array()) {
        for (const auto& config : *configs)
            if (config.is_object()) out.configs.push_back(email_config_from_json(config));
    }
    const ordered_json* active = platform::field_of(answer, "config");
    if (active && active->is_object()) out.active = email_config_from_json(*active);
    return out;
}

}  // namespace vantora::records
