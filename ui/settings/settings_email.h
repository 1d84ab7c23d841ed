#pragma once
// The e-mail settings of the basic page: hosted mail or the merchant's own mailbox with one
// saved SMTP profile per provider. Saving is local; the sync uploads the choice later. The
// test mail runs on a worker thread so the window never waits for an SMTP server.
#include "store/email_records.h"
#include "ui/settings/settings_section.h"
#include "workflows/test_mail.h"

#include <QGroupBox>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vantora::ui {

struct EmailProviderChoice {
    const char* shown;
    const char* value;
    const char* preset_server;  // default host of a preset provider; nullptr for none
};

inline constexpr std::array<EmailProviderChoice, 5> EMAIL_PROVIDER_CHOICES{{
    {store::OFFICIAL_EMAIL_PROVIDER_LABEL, store::OFFICIAL_EMAIL_PROVIDER, nullptr},
    {"126", "126", "smtp.126.com"},
    {"163", "163", "smtp.163.com"},
    {"qq", "qq", "smtp.qq.com"},
    {"自定义", "自定义", nullptr},
}};
inline constexpr const char* EMAIL_PRESET_PORT = "465";
inline constexpr const char* CUSTOM_EMAIL_PROVIDER = "自定义";

// The form's entries, in the order shown.
inline constexpr std::array<std::pair<const char*, const char*>, 4> EMAIL_FORM_FIELDS{{
    {"email_smtp_server", "SMTP服务器"},
    {"email_smtp_port", "SMTP端口"},
    {"email_address", "邮箱地址"},
    {"email_password", "邮箱密码/授权码"},
}};

// The SMTP host of a preset provider: the setting "email_preset:<provider>:email_smtp_server",
// the mail service's public host when unset; empty for a provider without preset.
std::string email_preset_server(const store::ClientStore& store, const std::string& provider);

using workflows::TestMailSender;

class SettingsEmailBox : public QGroupBox {
    Q_OBJECT

  public:
    explicit SettingsEmailBox(SettingsTab* tab);
    ~SettingsEmailBox() override;

    void load_saved_email();
    void on_provider_selected();
    void restore_email_profile_fields(const std::string& provider, bool include_smtp);
    store::EmailConfig current_email_config_from_form() const;
    void save_email_settings();
    void test_email_settings();
    // Imports the cloud's configuration as a job the tab waits for; a failure keeps everything
    // local as it was. `then` runs after, whatever the end.
    void fetch_email_config(bool silent, std::function<void()> then = {});

    void set_text_prompt(TextPromptHook hook) { text_prompt_ = std::move(hook); }
    void set_test_mail_sender(TestMailSender sender) { sender_ = std::move(sender); }
    bool test_mail_running() const { return test_running_; }

    QComboBox* provider_combo() const { return provider_; }
    QLineEdit* field(const std::string& key) const;
    QPushButton* save_button() const { return save_; }
    QPushButton* test_button() const { return test_; }

  private:
    void show_provider(const std::string& value);
    void set_fields_enabled(bool enabled);
    // Warns and answers true while no way of sending is chosen.
    bool warn_when_nothing_chosen();
    void finish_test_mail(const workflows::MailResult& result);

    SettingsTab* tab_;
    TextPromptHook text_prompt_;
    TestMailSender sender_;
    bool test_running_ = false;

    QComboBox* provider_ = nullptr;
    std::map<std::string, QLineEdit*> fields_;
    QPushButton* save_ = nullptr;
    QPushButton* test_ = nullptr;
};

}  // namespace vantora::ui
