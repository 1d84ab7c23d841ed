#pragma once
// The merchant's account in the cloud: what needs no login (registration, password reset and the
// login itself) against a cloud address, and the profile and password of the current login. The
// calls wait for the cloud; run them off the interface thread.
#include "workflows/cloud_session.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vantora::workflows {

// The cloud's answer, or the operator's text of why there is none.
struct AccountOutcome {
    std::string error;
    nlohmann::ordered_json answer;
    bool ok() const { return error.empty(); }
};

// The calls before a login, against one address. They throw the cloud's error.
class AccountAccess {
  public:
    // An empty `base_url` means the default address; an empty `make` the real client.
    AccountAccess(const std::string& base_url, std::string client_version, CloudClientFactory make = {});

    void register_account(const nlohmann::ordered_json& payload) const;
    void request_password_reset_code(const std::string& email) const;
    void confirm_password_reset(const nlohmann::ordered_json& payload) const;
    // The device identity and the account of a new login.
    nlohmann::ordered_json login(const std::string& username, const std::string& password,
                                 const std::string& device_name, const std::string& device_uid) const;
    const std::string& base_url() const { return base_url_; }

  private:
    // `with_version` tells the cloud which client logs in.
    cloud::MerchantClientApi client(bool with_version) const;

    std::string base_url_;
    std::string client_version_;
    CloudClientFactory make_;
};

// The profile and password of the current login.
class Account {
  public:
    explicit Account(CloudSession session);

    AccountOutcome fetch_profile() const;
    AccountOutcome save_profile(const nlohmann::ordered_json& payload) const;
    AccountOutcome change_password(const nlohmann::ordered_json& payload) const;

  private:
    AccountOutcome with_cloud(
        const std::function<nlohmann::ordered_json(const cloud::MerchantClientApi&)>& call) const;

    CloudSession session_;
};

}  // namespace vantora::workflows
