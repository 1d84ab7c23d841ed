#pragma once
// The page "资料/密码": the account profile and the password change.
#include "ui/settings/settings_page.h"
#include "workflows/account.h"

#include <functional>
#include <optional>

class QGridLayout;
class QLineEdit;
class QVBoxLayout;

namespace vantora::ui {

class ProfilePage : public SettingsPage {
  public:
    explicit ProfilePage(SettingsTab* tab);

    void fetch_account_profile(bool silent);
    void save_account_profile();
    void change_password();

    QLineEdit* username_edit() const { return username_; }
    QLineEdit* phone_edit() const { return phone_; }
    QLineEdit* email_edit() const { return email_; }
    QLineEdit* old_password_edit() const { return old_password_; }
    QLineEdit* new_password_edit() const { return new_password_; }
    QLineEdit* confirm_password_edit() const { return confirm_password_; }

  private:
    QGridLayout* build_profile_box(QVBoxLayout* layout);
    QGridLayout* build_password_box(QVBoxLayout* layout);
    void show_profile(const nlohmann::ordered_json& profile);
    void send(const QString& incomplete, const QString& failed,
              const std::function<nlohmann::ordered_json()>& build,
              workflows::AccountOutcome (workflows::Account::*call)(const nlohmann::ordered_json&) const,
              std::function<void(const workflows::AccountOutcome&)> sent);
    void finish_password_change();

    QLineEdit* username_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* old_password_ = nullptr;
    QLineEdit* new_password_ = nullptr;
    QLineEdit* confirm_password_ = nullptr;
};

}  // namespace vantora::ui
