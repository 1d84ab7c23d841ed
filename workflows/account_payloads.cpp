/*
 * Turns the text of the account forms into the JSON bodies of the cloud calls. Each builder reads
 * its fields by key, normalizes or checks them, and fills the body only after the checks it makes
 * have passed, so a throw leaves no half-built result. The phone and email normalizers let an
 * empty value through; whether one is required is decided by the builder or by contact_pair.
 */
#include "workflows/account_payloads.h"

#include "platform/text.h"

#include <algorithm>
#include <array>

namespace vantora::workflows {

namespace {

std::string value_of(const FormValues& values, const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// Counts the bytes that do not continue a UTF-8 character, that is, those not of the form
// 10xxxxxx. Two Chinese characters take six bytes and count as 2.
size_t code_points(const std::string& text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One or more characters that are neither "@" nor blank.
bool plain_run(const std::string& text) {
    if (text.empty()) return false;
    for (size_t pos = 0; pos < text.size();) {
        const auto c = platform::next_code_point(text, pos);
        if (!c) {
            ++pos;  // a stray byte is neither "@" nor blank
            continue;
        }
        if (*c == U'@' || platform::is_white_space(*c)) return false;
    }
    return true;
}

// The order decides which message shows: empty, then too short, then different. Length is in
// characters, so seven Chinese characters fail although they take 21 bytes.
void check_new_password(const std::string& password, const std::string& confirm) {
    if (password.empty()) throw AccountValidationError("请输入新密码。");
    if (code_points(password) < PASSWORD_MIN_LENGTH) throw AccountValidationError("密码长度不能少于 8 位。");
    if (confirm != password) throw AccountValidationError("两次输入的新密码不一致。");
}

}  // namespace

// Drops white space and hyphens anywhere in the text: "139-0000 0000" becomes "13900000000". Input
// made of nothing else, such as "--", gives an empty string and no error.
std::string normalize_register_phone(const std::string& value) {
    const std::string text = platform::trim_blanks(value);
    std::string digits;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const auto c = platform::next_code_point(text, pos);
        // An undecodable byte is stepped over singly and kept, so that the digit check below
        // refuses the number instead of quietly losing a byte.
        if (!c) pos = start + 1;
        if (c && (platform::is_white_space(*c) || *c == U'-')) continue;
        digits.append(text, start, pos - start);
    }
    if (digits.empty()) return digits;
    // The length test comes first, which makes digits[0] and digits[1] valid to read. Full-width
    // digits fail, since their UTF-8 bytes lie outside '0' to '9'.
    const bool ok = digits.size() == 11 &&
                    std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                    digits[0] == '1' && digits[1] >= '3' && digits[1] <= '9';
    if (!ok) throw AccountValidationError("请输入正确的手机号。");
    return digits;
}

std::string normalize_register_email(const std::string& value) {
    std::string text = platform::trim_blanks(value);
    // Lowers only ASCII letters; the bytes of multi-byte UTF-8 characters are never in that range
    // and stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (text.empty()) return text;
    // Splits at the first "@"; a second one falls into the domain, where plain_run refuses it.
    const auto at = text.find('@');
    bool ok = at != std::string::npos && plain_run(text.substr(0, at));
    if (ok) {
        const std::string domain = text.substr(at + 1);
        ok = plain_run(domain);
        // Some "." with at least one character on each side.
        bool dotted = false;
        // Looks at neither the first nor the last byte: "a.b" passes through its dot at index 1,
        // while ".cn" and "cn." fail.
        for (size_t i = 1; ok && i + 1 < domain.size(); ++i) dotted = dotted || domain[i] == '.';
        ok = ok && dotted;
    }
    if (!ok) throw AccountValidationError("请输入正确的邮箱。");
    return text;
}

namespace {
// Both fields are checked before the either-or rule, so a malformed phone is reported even when
// the email is good.
std::pair<std::string, std::string> contact_pair(const FormValues& values) {
    std::string phone = normalize_register_phone(value_of(values, "phone"));
    std::string email = normalize_register_email(value_of(values, "email"));
    if (phone.empty() && email.empty()) throw AccountValidationError(REGISTER_CONTACT_REQUIRED_MESSAGE);
    return {phone, email};
}
}  // namespace

nlohmann::ordered_json build_register_payload(const FormValues& values) {
    auto [phone, email] = contact_pair(values);
    nlohmann::ordered_json out;
    out["username"] = platform::trim_blanks(value_of(values, "username"));
    // Passwords go out exactly as typed, because trimming would change them; the user name loses
    // its outer blanks.
    out["password"] = value_of(values, "password");
    out["password_confirm"] = value_of(values, "password_confirm");
    out["phone"] = phone;
    out["email"] = email;
    return out;
}

nlohmann::ordered_json build_account_profile_payload(const FormValues& values) {
    auto [phone, email] = contact_pair(values);
    nlohmann::ordered_json out;
    // A contact left blank is sent as an empty string, not left out; contact_pair ensures that the
    // other one is filled.
    out["phone"] = phone;
    out["email"] = email;
    return out;
}

nlohmann::ordered_json build_password_change_payload(const FormValues& values) {
    const std::string old_password = value_of(values, "old_password");
    const std::string new_password = value_of(values, "new_password");
    const std::string confirm = value_of(values, "new_password_confirm");
    if (old_password.empty()) throw AccountValidationError("请输入当前密码。");
    check_new_password(new_password, confirm);
    nlohmann::ordered_json out;
    out["old_password"] = old_password;
    out["new_password"] = new_password;
    out["new_password_confirm"] = confirm;
    return out;
}

nlohmann::ordered_json build_password_reset_confirm_payload(const FormValues& values) {
    // A malformed email throws here, before the code or the password is looked at; an empty one
    // passes and gets its own message below.
    const std::string email = normalize_register_email(value_of(values, "email"));
    const std::string code = platform::trim_blanks(value_of(values, "code"));
    const std::string new_password = value_of(values, "new_password");
    const std::string confirm = value_of(values, "new_password_confirm");
    if (email.empty()) throw AccountValidationError("请输入注册邮箱。");
    if (code.empty()) throw AccountValidationError("请输入验证码。");
    check_new_password(new_password, confirm);
    nlohmann::ordered_json out;
    out["email"] = email;
    out["code"] = code;
    out["new_password"] = new_password;
    out["new_password_confirm"] = confirm;
    return out;
}

}  // namespace vantora::workflows
