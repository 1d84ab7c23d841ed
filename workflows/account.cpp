/*
 * Carries account requests to the cloud in two ways. AccountAccess builds a new client for each
 * call from its stored address and lets the exceptions through to the caller. Account takes its
 * client from the session at each call and hands back an AccountOutcome, in which a caught
 * exception has become the error text.
 */
#include "workflows/account.h"

#include "cloud/api_errors.h"

namespace vantora::workflows {

using nlohmann::ordered_json;

AccountAccess::AccountAccess(const std::string& base_url, std::string client_version, CloudClientFactory make)
    : base_url_(cloud_base_url(base_url)),
      client_version_(std::move(client_version)),
      make_(std::move(make)) {}

cloud::MerchantClientApi AccountAccess::client(bool with_version) const {
    cloud::ClientConfig config;
    config.base_url = base_url_;
    // Only login asks for this; for the other calls the config keeps its own default version.
    if (with_version) config.client_version = client_version_;
    return make_ ? make_(std::move(config)) : cloud::MerchantClientApi(std::move(config));
}

void AccountAccess::register_account(const ordered_json& payload) const {
    client(false).register_account(payload);
}

void AccountAccess::request_password_reset_code(const std::string& email) const {
    client(false).request_password_reset_code(email);
}

void AccountAccess::confirm_password_reset(const ordered_json& payload) const {
    client(false).confirm_password_reset_code(payload);
}

ordered_json AccountAccess::login(const std::string& username, const std::string& password,
                                  const std::string& device_name, const std::string& device_uid) const {
    return client(true).login(username, password, device_name, device_uid, client_version_);
}

Account::Account(CloudSession session) : session_(std::move(session)) {}

// The session runs inside the try as well, so a failure to build the client ends in the outcome
// just like a failed call. An empty session is answered before anything is called.
AccountOutcome Account::with_cloud(
    const std::function<ordered_json(const cloud::MerchantClientApi&)>& call) const {
    AccountOutcome outcome;
    try {
        if (!session_) {
            outcome.error = cloud::SERVER_NO_RESPONSE_MESSAGE;
            return outcome;
        }
        outcome.answer = call(session_());
    } catch (const std::exception& error) {
        outcome.error = cloud::client_visible_api_error_message(error);
    }
    return outcome;
}

AccountOutcome Account::fetch_profile() const {
    return with_cloud([](const cloud::MerchantClientApi& api) { return api.fetch_account_profile(); });
}

AccountOutcome Account::save_profile(const ordered_json& payload) const {
    // Capturing the payload by reference works because with_cloud runs the call before it returns.
    return with_cloud(
        [&payload](const cloud::MerchantClientApi& api) { return api.save_account_profile(payload); });
}

AccountOutcome Account::change_password(const ordered_json& payload) const {
    return with_cloud(
        [&payload](const cloud::MerchantClientApi& api) { return api.change_password(payload); });
}

}  // namespace vantora::workflows
