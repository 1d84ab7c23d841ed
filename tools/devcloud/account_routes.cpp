// Accounts: registration, login with device identity, profile and passwords.
#include "tools/devcloud/server_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace devcloud {
namespace {

// Login and both profile routes answer with this one shape; the password is left out of it.
json profile_of(const Merchant& m) {
    return {{"username", m.username}, {"phone", m.phone}, {"email", m.email}};
}

// Returns a pointer into state.merchants, so a change made through it is a change to the account.
// An empty address matches nobody; otherwise it would find an account registered with a phone
// number alone.
Merchant* merchant_by_email(CloudState& state, const std::string& email) {
    for (auto& [name, m] : state.merchants)
        if (!email.empty() && m.email == email) return &m;
    return nullptr;
}

// A password changed elsewhere logs out every other device of the account.
void revoke_devices(CloudState& state, const std::string& username, const std::string& keep_device_id) {
    // Sets a flag and leaves the tokens in place; the device's next login clears it. Device ids
    // start with "dev-", so an empty keep_device_id spares none of the account's devices.
    for (auto& [id, device] : state.devices)
        if (device.username == username && id != keep_device_id) device.password_changed = true;
}

// An empty result means the password is acceptable. Length is tested first: "abc" confirmed as
// "abd" reports the length, while "abcdef" confirmed as "abcdeg" reports the mismatch.
std::string password_problem(const std::string& password, const std::string& confirm) {
    if (password.size() < 6) return "密码至少6位";
    if (password != confirm) return "两次输入的密码不一致";
    return {};
}

}  // namespace

// Handlers under Access::device use call.merchant and call.device without a null check, so route()
// must have set both before they run. Those under Access::open look the account up from the body
// instead.
void register_account_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "POST", "/api/client/register/", Access::open, [](Call& call) {
        json body = call.body();
        std::string username = text(body, "username");
        if (username.empty()) return call.fail(400, "请填写登录账号");
        // Has to come before add_merchant, so that a second registration is turned away without
        // touching the existing account.
        if (call.state.merchants.count(username)) return call.fail(400, "该账号已存在");
        if (auto problem = password_problem(text(body, "password"), text(body, "password_confirm"));
            !problem.empty())
            return call.fail(400, problem);
        if (text(body, "phone").empty() && text(body, "email").empty())
            return call.fail(400, "手机号和邮箱至少填写一个");
        call.state.add_merchant({{"username", username},
                                 {"password", text(body, "password")},
                                 {"phone", text(body, "phone")},
                                 {"email", text(body, "email")}});
        call.reply({{"ok", true}, {"message", "账号申请已提交"}});
    });

    route(server, state, "POST", "/api/client/login/", Access::open, [](Call& call) {
        json body = call.body();
        auto found = call.state.merchants.find(text(body, "username"));
        // The end() test must stand first, as found->second may not be read without a match. An
        // unknown account and a wrong password give the same answer.
        if (found == call.state.merchants.end() || found->second.password != text(body, "password"))
            return call.fail(400, "账号或密码错误");
        Merchant& m = found->second;
        std::string uid = text(body, "device_uid");
        Device* device = nullptr;
        // The same account and device_uid get their old record back. Two logins with uid "A" share
        // one device_id, while two logins without a uid create two devices, because an empty uid
        // never matches.
        for (auto& [id, d] : call.state.devices)
            if (!uid.empty() && d.username == m.username && d.device_uid == uid) device = &d;
        if (!device) {
            std::string id = call.state.next_id("dev-");
            device = &call.state.devices[id];
            device->device_id = id;
            device->username = m.username;
            device->device_uid = uid;
        }
        // A record holds one token, so a new login replaces the previous one. Clearing the flag
        // lifts what revoke_devices set.
        device->token = call.state.random_token();
        device->password_changed = false;
        // Also overwritten for a reused device, which therefore continues from the sequence value
        // at this login and not from its former position.
        device->notify_cursor = call.state.request_seq();
        call.reply({{"ok", true},
                    {"device_id", device->device_id},
                    {"device_token", device->token},
                    {"account", profile_of(m)}});
    });

    route(server, state, "GET", "/api/client/account/profile/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"profile", profile_of(*call.merchant)}});
    });

    route(server, state, "POST", "/api/client/account/profile/", Access::device, [](Call& call) {
        json body = call.body();
        if (text(body, "phone").empty() && text(body, "email").empty())
            return call.fail(400, "手机号和邮箱至少填写一个");
        // Both fields are replaced together: a body with just a phone number empties the email,
        // and the reset routes then no longer find the account by it.
        call.merchant->phone = text(body, "phone");
        call.merchant->email = text(body, "email");
        call.reply({{"ok", true}, {"profile", profile_of(*call.merchant)}});
    });

    route(server, state, "POST", "/api/client/account/password/change/", Access::device, [](Call& call) {
        json body = call.body();
        // All checks precede the first write, so a refused change leaves the password and the
        // other devices as they were.
        if (text(body, "old_password") != call.merchant->password) return call.fail(400, "原密码不正确");
        auto problem = password_problem(text(body, "new_password"), text(body, "new_password_confirm"));
        if (!problem.empty()) return call.fail(400, problem);
        call.merchant->password = text(body, "new_password");
        // The calling device is spared and stays logged in after its own change.
        revoke_devices(call.state, call.merchant->username, call.device->device_id);
        call.reply({{"ok", true}, {"message", "密码已修改"}});
    });

    route(server, state, "POST", "/api/client/account/password/reset/request/", Access::open, [](Call& call) {
        // Looks the address up and changes no state; the confirm route compares the code with the
        // account's reset_code as it stands.
        if (!merchant_by_email(call.state, text(call.body(), "email")))
            return call.fail(400, "该邮箱未绑定账号");
        call.reply({{"ok", true}, {"message", "验证码已发送到注册邮箱"}});
    });

    route(server, state, "POST", "/api/client/account/password/reset/confirm/", Access::open, [](Call& call) {
        json body = call.body();
        Merchant* m = merchant_by_email(call.state, text(body, "email"));
        if (!m) return call.fail(400, "该邮箱未绑定账号");
        if (text(body, "code") != m->reset_code) return call.fail(400, "验证码错误或已过期");
        auto problem = password_problem(text(body, "new_password"), text(body, "new_password_confirm"));
        if (!problem.empty()) return call.fail(400, problem);
        m->password = text(body, "new_password");
        // No device is logged in on this route, so there is none to keep and the whole account is
        // flagged.
        revoke_devices(call.state, m->username, "");
        call.reply({{"ok", true}, {"message", "密码已重置"}});
    });

    route(server, state, "GET", "/updates/latest.json", Access::open, [](Call& call) {
        // Three sources in order: the release file, then update_info, then the built-in version
        // numbers. A directory without a readable latest.json falls through to the next source
        // instead of failing.
        if (!call.state.releases_dir.empty()) {
            // Read at every call, so a release published while the stand-in runs is offered at once.
            std::ifstream in(std::filesystem::path(call.state.releases_dir) / "updates" / "latest.json");
            if (in) {
                // This local hides the text() helper inside the block. The file is passed on as it
                // is, without being parsed.
                std::ostringstream text;
                text << in.rdbuf();
                call.res.set_content(text.str(), "application/json; charset=utf-8");
                return;
            }
        }
        call.reply(call.state.update_info.empty() ? json{{"latest_version", "0.2.76"},
                                                         {"minimum_supported_version", "0.2.0"},
                                                         {"force_update", false}}
                                                  : call.state.update_info);
    });
}

}  // namespace devcloud
