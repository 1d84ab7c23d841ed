#include "ui/shell/account_dialogs.h"
#include "platform/text.h"

#include "ui/common/busy_job.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/shell/login_screen.h"
#include "workflows/account_payloads.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantora::ui {

using workflows::AccountValidationError;
using workflows::build_password_reset_confirm_payload;
using workflows::build_register_payload;
using workflows::FormValues;
using workflows::normalize_register_email;
using workflows::REGISTER_CONTACT_REQUIRED_MESSAGE;

namespace {

// The key becomes the object name of the edit and must also match the name the payload builder
// looks up. A key the builder does not know would read there as an empty field, without any error.
struct FieldSpec {
    const char* key;
    const char* label;
    bool masked;
};

QLineEdit* add_row(QGridLayout* grid, int row, const FieldSpec& spec, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(spec.label), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setContentsMargins(10, 7, 10, 7);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(spec.key));
    if (spec.masked) edit->setEchoMode(QLineEdit::Password);
    edit->setFixedWidth(entry_width_for_chars(edit, 32));
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

// Without services or a message_box hook the message is dropped and the caller carries on as if it
// had been shown.
void show_box(const AccountCallContext& context, QWidget* parent, MessageKind kind, const char* title,
              const QString& text) {
    if (context.services && context.services->message_box) {
        context.services->message_box(parent, kind, QString::fromUtf8(title), text);
    }
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Return moves on to the next field; in the last one it submits the form.
void chain_return_key(const std::vector<QLineEdit*>& fields, const std::function<void()>& submit) {
    for (size_t i = 0; i < fields.size(); ++i) {
        // A null `next` marks the last field and makes its handler submit. With five fields, i = 3
        // leads to fields[4] and i = 4 submits.
        QLineEdit* next = i + 1 < fields.size() ? fields[i + 1] : nullptr;
        // The edit is also the context object, so the connection ends with it. `submit` is
        // captured by value because the function passed in does not outlive the setup of the
        // chain.
        QObject::connect(fields[i], &QLineEdit::returnPressed, fields[i], [next, submit] {
            if (next) {
                next->setFocus(Qt::TabFocusReason);
            } else {
                submit();
            }
        });
    }
}

// Runs one account call while the dialog waits for it; a failure becomes an error box with
// `failure_title`, success runs `then`.
void account_call(BackgroundJobs& jobs, const AccountCallContext& context, QDialog* dialog,
                  const char* failure_title, std::function<void(const workflows::AccountAccess&)> call,
                  std::function<void()> then) {
    run_busy_job<bool>(
        &jobs, dialog,
        [access = account_access(context), call = std::move(call)](const std::stop_token&) {
            call(access);
            return true;
        },
        [context, dialog, failure_title, then = std::move(then)](const BusyOutcome<bool>& outcome) {
            if (!outcome.value) {
                show_box(context, dialog, MessageKind::error, failure_title,
                         QString::fromUtf8(outcome.error));
                return;
            }
            then();
        });
}

}  // namespace

workflows::AccountAccess account_access(const AccountCallContext& context) {
    if (!context.services) return workflows::AccountAccess(context.base_url, {});
    return workflows::AccountAccess(context.base_url, context.services->client_version,
                                    context.services->make_api);
}

// ---------------------------------------------------------------- registration

RegisterDialog::RegisterDialog(const store::ClientStore& store, AccountCallContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setWindowTitle(QStringLiteral("申请账号"));
    setModal(true);
    setObjectName(QStringLiteral("register_dialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 18);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    const FieldSpec specs[] = {{"username", "登录账号", false},
                               {"password", "登录密码", true},
                               {"password_confirm", "确认密码", true},
                               {"phone", "手机号", false},
                               {"email", "邮箱", false}};
    int row = 0;
    for (const auto& spec : specs) fields_[spec.key] = add_row(grid, row++, spec, this);
    grid->setColumnStretch(2, 1);  // spare width goes to the right, labels stay beside their fields
    outer->addLayout(grid);
    auto* hint = new QLabel(QString::fromUtf8(REGISTER_CONTACT_REQUIRED_MESSAGE), this);
    set_named_style(hint, style::MUTED);
    hint->setWordWrap(true);
    outer->addSpacing(6);
    outer->addWidget(hint);
    outer->addSpacing(10);
    submit_ = new QPushButton(QStringLiteral("提交申请"), this);
    submit_->setObjectName(QStringLiteral("register_submit"));
    set_named_style(submit_, style::PRIMARY);
    submit_->setAutoDefault(false);
    submit_->setDefault(true);
    outer->addWidget(submit_, 0, Qt::AlignRight);
    outer->addStretch(1);
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
    chain_return_key({fields_["username"], fields_["password"], fields_["password_confirm"], fields_["phone"],
                      fields_["email"]},
                     [this] { submit(); });
    bind_window_geometry_persistence(this, store, "dialog.register", "440x380", 420, 360);
}

// find() leaves the map unchanged for an unknown key. operator[] would insert a null edit, which
// the loop in submit() would then dereference.
QLineEdit* RegisterDialog::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

void RegisterDialog::submit() {
    FormValues values;
    for (const auto& [key, edit] : fields_) values[key] = platform::trim_blanks(edit->text().toStdString());
    nlohmann::ordered_json payload;
    try {
        payload = build_register_payload(values);
    } catch (const AccountValidationError& error) {
        show_box(context_, this, MessageKind::warning, "缺少信息", error_text(error));
        return;
    }
    account_call(
        jobs_, context_, this, "申请失败",
        [payload](const workflows::AccountAccess& access) { access.register_account(payload); },
        [this] {
            show_box(context_, this, MessageKind::information, "申请已提交",
                     QStringLiteral("账号已提交，等待管理员审核后即可登录。"));
            accept();
        });
}

// ---------------------------------------------------------------- password reset

PasswordResetDialog::PasswordResetDialog(const store::ClientStore& store, AccountCallContext context,
                                         const QString& login_name, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setWindowTitle(QStringLiteral("找回密码"));
    setModal(true);
    setObjectName(QStringLiteral("password_reset_dialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 18);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    fields_["email"] = add_row(grid, 0, {"email", "注册邮箱", false}, this);
    fields_["code"] = add_row(grid, 1, {"code", "验证码", false}, this);
    send_code_ = new QPushButton(QStringLiteral("发送验证码"), this);
    send_code_->setObjectName(QStringLiteral("send_code"));
    send_code_->setAutoDefault(false);
    grid->addWidget(send_code_, 2, 1, Qt::AlignLeft);
    fields_["new_password"] = add_row(grid, 3, {"new_password", "新密码", true}, this);
    fields_["new_password_confirm"] = add_row(grid, 4, {"new_password_confirm", "确认新密码", true}, this);
    grid->setColumnStretch(2, 1);
    outer->addLayout(grid);
    auto* hint = new QLabel(QStringLiteral("验证码将发送到已绑定的注册邮箱，10分钟内有效。"), this);
    set_named_style(hint, style::MUTED);
    hint->setWordWrap(true);
    outer->addSpacing(6);
    outer->addWidget(hint);
    outer->addSpacing(10);
    confirm_ = new QPushButton(QStringLiteral("确认修改密码"), this);
    confirm_->setObjectName(QStringLiteral("reset_confirm"));
    set_named_style(confirm_, style::PRIMARY);
    confirm_->setAutoDefault(false);
    confirm_->setDefault(true);
    outer->addWidget(confirm_, 0, Qt::AlignRight);
    outer->addStretch(1);

    const QString name = login_name.trimmed();
    if (name.contains(QLatin1Char('@'))) fields_["email"]->setText(name);
    connect(send_code_, &QPushButton::clicked, this, [this] { send_code(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    chain_return_key(
        {fields_["email"], fields_["code"], fields_["new_password"], fields_["new_password_confirm"]},
        [this] { confirm(); });
    countdown_.setInterval(1000);
    connect(&countdown_, &QTimer::timeout, this, [this] { tick(); });
    bind_window_geometry_persistence(this, store, "dialog.password_reset", "440x340", 420, 320);
}

QLineEdit* PasswordResetDialog::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

void PasswordResetDialog::send_code() {
    std::string email;
    try {
        email = normalize_register_email(fields_["email"]->text().toStdString());
    } catch (const AccountValidationError& error) {
        show_box(context_, this, MessageKind::warning, "邮箱不正确", error_text(error));
        return;
    }
    if (email.empty()) {
        show_box(context_, this, MessageKind::warning, "缺少邮箱", QStringLiteral("请输入注册邮箱。"));
        return;
    }
    account_call(
        jobs_, context_, this, "发送失败",
        [email](const workflows::AccountAccess& access) { access.request_password_reset_code(email); },
        [this] {
            start_resend_countdown(PASSWORD_RESET_RESEND_SECONDS);
            show_box(context_, this, MessageKind::information, "验证码已发送",
                     QStringLiteral("如果该邮箱已绑定可用账号，验证码将发送到邮箱。"));
        });
}

// Sets count, button and timer together, so a call during a running countdown simply replaces it.
// Given 60, the button is disabled and shows 60; each tick calls this again with one less, and the
// sixtieth passes 0, which leaves the timer stopped and enables the button.
void PasswordResetDialog::start_resend_countdown(int seconds) {
    remaining_ = seconds;
    countdown_.stop();
    if (remaining_ > 0) {
        send_code_->setEnabled(false);
        send_code_->setText(QString::number(remaining_) + QStringLiteral("秒后可重新发送"));
        countdown_.start();
    } else {
        send_code_->setEnabled(true);
        send_code_->setText(QStringLiteral("发送验证码"));
    }
}

void PasswordResetDialog::tick() { start_resend_countdown(remaining_ - 1); }

void PasswordResetDialog::confirm() {
    FormValues values;
    for (const auto& [key, edit] : fields_) values[key] = edit->text().toStdString();
    nlohmann::ordered_json payload;
    try {
        payload = build_password_reset_confirm_payload(values);
    } catch (const AccountValidationError& error) {
        show_box(context_, this, MessageKind::warning, "信息不完整", error_text(error));
        return;
    }
    account_call(
        jobs_, context_, this, "重置失败",
        [payload](const workflows::AccountAccess& access) { access.confirm_password_reset(payload); },
        [this] {
            show_box(context_, this, MessageKind::information, "已重置",
                     QStringLiteral("密码已重置，请使用新密码登录。"));
            accept();
        });
}

}  // namespace vantora::ui
