#pragma once
// Form checks and bodies of the account calls (registration, profile, password change and reset).
// Plain text in, JSON out; a failed check throws with the message to show.
#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>

namespace vantora::workflows {

class AccountValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using FormValues = std::map<std::string, std::string>;  // a missing key counts as empty

inline constexpr int PASSWORD_MIN_LENGTH = 8;
inline constexpr const char* REGISTER_CONTACT_REQUIRED_MESSAGE =
    "手机号和邮箱至少填写一个，用于账号审核和密码找回。";

std::string normalize_register_phone(const std::string& value);
std::string normalize_register_email(const std::string& value);

nlohmann::ordered_json build_register_payload(const FormValues& values);
nlohmann::ordered_json build_account_profile_payload(const FormValues& values);
nlohmann::ordered_json build_password_change_payload(const FormValues& values);
nlohmann::ordered_json build_password_reset_confirm_payload(const FormValues& values);

}  // namespace vantora::workflows
