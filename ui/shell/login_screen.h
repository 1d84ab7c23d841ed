#pragma once
// The login screen: user name and password (no server address), the remember box, the
// three account buttons and the support line. The window does the work; this is the form.
#include <QFrame>

#include <functional>
#include <string>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantora::ui {

class LoginScreen : public QFrame {
  public:
    LoginScreen(const QString& username, const QString& password, bool remember, std::string base_url,
                const QString& support_line, QWidget* parent);

    // The server address the login and the dialogs use; held, never shown.
    const std::string& base_url() const { return base_url_; }
    QLineEdit* username_edit() const { return username_; }
    QLineEdit* password_edit() const { return password_; }
    QCheckBox* remember_box() const { return remember_; }
    QPushButton* login_button() const { return login_; }
    QPushButton* register_button() const { return register_; }
    QPushButton* reset_button() const { return reset_; }
    QLabel* support_label() const { return support_; }
    void set_support_line(const QString& text);
    // The first empty field, or the login button when both are filled.
    void focus_first_empty_field();
    // What Return does anywhere on the screen, except on the other two buttons, which it presses.
    void set_submit(std::function<void()> submit) { submit_ = std::move(submit); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::function<void()> submit_;
    std::string base_url_;
    QLineEdit* username_;
    QLineEdit* password_;
    QCheckBox* remember_;
    QPushButton* login_;
    QPushButton* register_;
    QPushButton* reset_;
    QLabel* support_;
};

// Width of a text entry that shows `chars` average characters.
int entry_width_for_chars(const QWidget* entry, int chars);

}  // namespace vantora::ui
