#pragma once
// The registration and password-reset dialogs of the login screen.
#include "store/client_store.h"
#include "ui/common/background_jobs.h"
#include "ui/common/services.h"
#include "workflows/account.h"

#include <QDialog>
#include <QTimer>

#include <string>

class QLineEdit;
class QPushButton;

namespace vantora::ui {

inline constexpr int PASSWORD_RESET_RESEND_SECONDS = 60;

// The cloud calls of an account dialog run as its jobs; the dialog takes no input meanwhile.
struct AccountCallContext {
    const UiServices* services = nullptr;
    std::string base_url;  // normalised; the default when empty
};

class RegisterDialog : public QDialog {
  public:
    RegisterDialog(const store::ClientStore& store, AccountCallContext context, QWidget* parent);
    QLineEdit* field(const std::string& key) const;
    QPushButton* submit_button() const { return submit_; }
    // Validates and sends; closes once the cloud took it.
    void submit();

  private:
    AccountCallContext context_;
    BackgroundJobs jobs_;
    std::map<std::string, QLineEdit*> fields_;
    QPushButton* submit_ = nullptr;
};

class PasswordResetDialog : public QDialog {
  public:
    PasswordResetDialog(const store::ClientStore& store, AccountCallContext context,
                        const QString& login_name, QWidget* parent);
    QLineEdit* field(const std::string& key) const;
    QPushButton* send_code_button() const { return send_code_; }
    QPushButton* confirm_button() const { return confirm_; }
    void send_code();
    void confirm();
    // Shows N seconds on the button and counts down once a second.
    void start_resend_countdown(int seconds);
    int countdown_remaining() const { return remaining_; }

  private:
    void tick();

    AccountCallContext context_;
    BackgroundJobs jobs_;
    std::map<std::string, QLineEdit*> fields_;
    QPushButton* send_code_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QTimer countdown_;
    int remaining_ = 0;
};

// The account calls before a login: the given address only, no device identity.
workflows::AccountAccess account_access(const AccountCallContext& context);

}  // namespace vantora::ui
