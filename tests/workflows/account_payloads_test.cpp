#include "workflows/account_payloads.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

struct PhoneCase {
    std::string input;
    std::string expected;  // empty with fails = true: must throw
    bool fails;
};

TEST(AccountPayloads, PhoneNumbers) {
    const PhoneCase cases[] = {
        {"139-0000 0000", "13900000000", false},
        {"  139 0000-0000  ", "13900000000", false},
        {"", "", false},
        {"   ", "", false},
        {"12900000000", "", true},  // second digit 2
        {"1390000000", "", true},   // ten digits
        {"23900000000", "", true},  // first digit not 1
        {"1390000000a", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.fails) {
            try {
                normalize_register_phone(c.input);
                ADD_FAILURE() << "accepted";
            } catch (const AccountValidationError& error) {
                EXPECT_STREQ(error.what(), "请输入正确的手机号。");
            }
        } else {
            EXPECT_EQ(normalize_register_phone(c.input), c.expected);
        }
    }
}

TEST(AccountPayloads, EmailAddresses) {
    const PhoneCase cases[] = {
        {"  Boss@Example.COM ", "boss@example.com", false},
        {"a@b.c", "a@b.c", false},
        {"", "", false},
        {"a@b", "", true},
        {"a@.b", "", true},
        {"a@b.", "", true},
        {"@b.c", "", true},
        {"a b@c.d", "", true},
        {"a@b@c.d", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.fails) {
            EXPECT_THROW(normalize_register_email(c.input), AccountValidationError);
        } else {
            EXPECT_EQ(normalize_register_email(c.input), c.expected);
        }
    }
}

// Runs a builder and returns its failure message, or "" when it succeeded.
template <class Builder>
std::string failure_of(Builder builder, const FormValues& values) {
    try {
        builder(values);
        return {};
    } catch (const AccountValidationError& error) {
        return error.what();
    }
}

TEST(AccountPayloads, RegistrationKeepsExactlyItsFiveKeys) {
    const auto payload = build_register_payload({{"username", " shop01 "},
                                                 {"password", " p w "},
                                                 {"password_confirm", "x"},
                                                 {"phone", "13900000000"},
                                                 {"email", "Shop@Example.com"},
                                                 {"contact_name", "张三"}});
    EXPECT_EQ(
        payload.dump(),
        R"({"username":"shop01","password":" p w ","password_confirm":"x","phone":"13900000000","email":"shop@example.com"})");
}

TEST(AccountPayloads, ValidationMessages) {
    struct Case {
        const char* name;
        std::string (*run)(const FormValues&);
        FormValues values;
        std::string message;
    };
    auto reg = [](const FormValues& v) { return failure_of(build_register_payload, v); };
    auto profile = [](const FormValues& v) { return failure_of(build_account_profile_payload, v); };
    auto change = [](const FormValues& v) { return failure_of(build_password_change_payload, v); };
    auto reset = [](const FormValues& v) { return failure_of(build_password_reset_confirm_payload, v); };
    const std::string both_empty = REGISTER_CONTACT_REQUIRED_MESSAGE;
    const Case cases[] = {
        {"register without contact", reg, {{"username", "a"}}, both_empty},
        {"register bad phone first",
         reg,
         {{"phone", "12900000000"}, {"email", "bad"}},
         "请输入正确的手机号。"},
        {"profile without contact", profile, {}, both_empty},
        {"change without current",
         change,
         {{"new_password", "12345678"}, {"new_password_confirm", "12345678"}},
         "请输入当前密码。"},
        {"change without new", change, {{"old_password", "old"}}, "请输入新密码。"},
        {"change seven characters",
         change,
         {{"old_password", "old"}, {"new_password", "1234567"}, {"new_password_confirm", "1234567"}},
         "密码长度不能少于 8 位。"},
        {"change eight Chinese characters pass the length",
         change,
         {{"old_password", "old"},
          {"new_password", "一二三四五六七八"},
          {"new_password_confirm", "一二三四五六七八"}},
         ""},
        {"change mismatch",
         change,
         {{"old_password", "old"}, {"new_password", "12345678"}, {"new_password_confirm", "12345679"}},
         "两次输入的新密码不一致。"},
        {"change keeps blanks in passwords",
         change,
         {{"old_password", " "}, {"new_password", "12345678 "}, {"new_password_confirm", "12345678"}},
         "两次输入的新密码不一致。"},
        {"reset malformed email", reset, {{"email", "x@"}}, "请输入正确的邮箱。"},
        {"reset without email", reset, {{"code", "1"}}, "请输入注册邮箱。"},
        {"reset without code", reset, {{"email", "a@b.cn"}, {"code", "  "}}, "请输入验证码。"},
        {"reset seven characters",
         reset,
         {{"email", "a@b.cn"},
          {"code", "1"},
          {"new_password", "1234567"},
          {"new_password_confirm", "1234567"}},
         "密码长度不能少于 8 位。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(c.values), c.message);
    }
}

TEST(AccountPayloads, ResetConfirmationIsNormalised) {
    const auto payload = build_password_reset_confirm_payload({{"email", "  Boss@Example.COM "},
                                                               {"code", " 123456 "},
                                                               {"new_password", "Abcdefgh12345"},
                                                               {"new_password_confirm", "Abcdefgh12345"}});
    EXPECT_EQ(payload["email"], "boss@example.com");
    EXPECT_EQ(payload["code"], "123456");
    EXPECT_EQ(payload["new_password"], "Abcdefgh12345");
    EXPECT_EQ(payload.size(), 4u);
}

}  // namespace
}  // namespace vantora::workflows
