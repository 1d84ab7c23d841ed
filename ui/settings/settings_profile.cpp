/*
 * Shows the account's contact data and a password form, and sends changes of either to the cloud.
 * Both forms go through send(), which builds the payload, runs the account call as a waited job
 * and passes a successful answer on. A saved or fetched profile is written back into the fields
 * from the cloud's answer. After a password change the form is cleared and the application's
 * callback takes over, after which nothing of this page may be used.
 */
#include "ui/settings/settings_profile.h"

#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "workflows/account_payloads.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vantora::ui {

using nlohmann::ordered_json;
using workflows::AccountValidationError;

// Both boxes are built before the captions are measured, since the measuring reads finished grid
// cells.
ProfilePage::ProfilePage(SettingsTab* tab) : SettingsPage(tab, "profile") {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(settings_heading(this, QStringLiteral("资料/密码")));
    layout->addSpacing(10);
    QGridLayout* profile_grid = build_profile_box(layout);
    layout->addSpacing(10);
    QGridLayout* password_grid = build_password_box(layout);
    layout->addStretch(1);
    // Both groups start their fields at one x: the label columns share the widest caption.
    const int captions = std::max(profile_grid->itemAtPosition(0, 0)->widget()->sizeHint().width(),
                                  password_grid->itemAtPosition(2, 0)->widget()->sizeHint().width());
    // The cells measured are row 0 of the profile grid and row 2 of the password grid. Were the
    // captions 60 and 75 pixels wide, both label columns would get a minimum of 75. Moving those
    // rows means changing the positions too, because an empty cell yields a null item.
    profile_grid->setColumnMinimumWidth(0, captions);
    password_grid->setColumnMinimumWidth(0, captions);
}

// Returns the grid so that the constructor can align its label column with the password box. The
// login name is read-only and is not part of what save_account_profile sends.
QGridLayout* ProfilePage::build_profile_box(QVBoxLayout* layout) {
    auto* profile = new QGroupBox(QStringLiteral("账号资料"), this);
    QGridLayout* grid = form_grid(profile, 8);
    username_ = settings_entry(profile, 36);
    username_->setReadOnly(true);
    phone_ = settings_entry(profile, 36);
    email_ = settings_entry(profile, 36);
    grid->addWidget(form_label(profile, "登录账号"), 0, 0);
    grid->addWidget(username_, 0, 1);
    grid->addWidget(form_label(profile, "手机号"), 1, 0);
    grid->addWidget(phone_, 1, 1);
    grid->addWidget(form_label(profile, "邮箱"), 2, 0);
    grid->addWidget(email_, 2, 1);
    auto* hint = new QLabel(QStringLiteral("手机号和邮箱至少保留一个，用于账号通知和密码找回。"), profile);
    set_named_style(hint, style::MUTED);
    // The hint spans columns 1 and 2. Column 2 takes the spare width, so the long text does not
    // have to fit the entries' column.
    grid->addWidget(hint, 3, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("刷新资料"), profile);
    auto* save = new QPushButton(QStringLiteral("保存资料"), profile);
    set_named_style(save, style::PRIMARY);
    buttons->addWidget(refresh);
    buttons->addSpacing(8);
    buttons->addWidget(save);
    buttons->addStretch(1);
    grid->addLayout(buttons, 4, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(profile);
    connect(refresh, &QPushButton::clicked, this, [this] { fetch_account_profile(false); });
    connect(save, &QPushButton::clicked, this, [this] { save_account_profile(); });
    return grid;
}

QGridLayout* ProfilePage::build_password_box(QVBoxLayout* layout) {
    auto* password = new QGroupBox(QStringLiteral("修改密码"), this);
    QGridLayout* grid = form_grid(password, 8);
    old_password_ = settings_entry(password, 36);
    new_password_ = settings_entry(password, 36);
    confirm_password_ = settings_entry(password, 36);
    int row = 0;
    // The three entries take rows 0 to 2, which leaves `row` at 3 for the button. The constructor
    // relies on the last caption being in row 2.
    for (auto [label, edit] : {std::pair{"当前密码", old_password_}, std::pair{"新密码", new_password_},
                               std::pair{"确认新密码", confirm_password_}}) {
        edit->setEchoMode(QLineEdit::Password);
        grid->addWidget(form_label(password, label), row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
    }
    auto* change = new QPushButton(QStringLiteral("修改密码"), password);
    set_named_style(change, style::PRIMARY);
    auto* change_row = new QHBoxLayout;
    change_row->addWidget(change);
    change_row->addStretch(1);
    grid->addLayout(change_row, row, 1);
    grid->setColumnStretch(2, 1);
    layout->addWidget(password);
    connect(change, &QPushButton::clicked, this, [this] { change_password(); });
    return grid;
}

// An answer without a username keeps the name already shown. Phone and e-mail are overwritten even
// when empty, so a cleared value disappears from the form as well.
void ProfilePage::show_profile(const ordered_json& profile) {
    if (auto name = platform::text_of(profile, "username"); !name.empty()) username_->setText(qs(name));
    phone_->setText(qs(platform::text_of(profile, "phone")));
    email_->setText(qs(platform::text_of(profile, "email")));
}

// A failed fetch leaves the fields as they are, and `silent` suppresses both the error and the
// success box. A successful one replaces phone and e-mail text that was typed but not yet saved.
void ProfilePage::fetch_account_profile(bool silent) {
    tab_->run_waited<workflows::AccountOutcome>(
        tab_, [account = tab_->account()] { return account.fetch_profile(); },
        [this, silent](const workflows::AccountOutcome& fetched) {
            if (!fetched.ok()) {
                if (!silent)
                    tab_->show_box(window(), MessageKind::error, QStringLiteral("同步失败"),
                                   qs(fetched.error));
                return;
            }
            // Sets the name even when the answer has none; show_profile alone would leave the
            // previous name standing.
            username_->setText(qs(platform::text_of(fetched.answer, "username")));
            show_profile(fetched.answer);
            if (!silent)
                tab_->show_box(window(), MessageKind::information, QStringLiteral("已刷新"),
                               QStringLiteral("账号资料已刷新。"));
        });
}

// Sends what `build` makes of the form unless a check fails: `incomplete` titles that warning,
// `failed` the cloud's refusal; `sent` gets the cloud's answer.
void ProfilePage::send(const QString& incomplete, const QString& failed,
                       const std::function<ordered_json()>& build,
                       workflows::AccountOutcome (workflows::Account::*call)(const ordered_json&) const,
                       std::function<void(const workflows::AccountOutcome&)> sent) {
    // The payload is complete before the job starts, so the job works on a copy and reads no
    // widgets. When a check throws AccountValidationError the operator gets its message and
    // nothing is sent.
    ordered_json payload;
    try {
        payload = build();
    } catch (const AccountValidationError& error) {
        tab_->show_box(window(), MessageKind::warning, incomplete, qs(error.what()));
        return;
    }
    // `call` is a pointer to a method of Account, which lets one function serve both the profile
    // and the password. The job holds its own copy of what account() returned, and the callback
    // its own title and handler.
    tab_->run_waited<workflows::AccountOutcome>(
        tab_, [account = tab_->account(), call, payload] { return (account.*call)(payload); },
        [this, failed, sent = std::move(sent)](const workflows::AccountOutcome& outcome) {
            if (!outcome.ok()) {
                tab_->show_box(window(), MessageKind::error, failed, qs(outcome.error));
                return;
            }
            // Reached only on success. `sent` is called without a test, so callers must pass a
            // function.
            sent(outcome);
        });
}

// On success the fields take the values of the cloud's answer, which may differ from what was
// typed. After a refusal the typed text stays for another try.
void ProfilePage::save_account_profile() {
    send(
        QStringLiteral("资料不完整"), QStringLiteral("保存失败"),
        [this] {
            return workflows::build_account_profile_payload(
                {{"phone", phone_->text().toStdString()}, {"email", email_->text().toStdString()}});
        },
        &workflows::Account::save_profile,
        [this](const workflows::AccountOutcome& saved) {
            show_profile(saved.answer);
            tab_->show_box(window(), MessageKind::information, QStringLiteral("已保存"),
                           QStringLiteral("账号资料已更新。"));
        });
}

// The current password, the new one and its confirmation all go to the payload builder; if it
// throws, no request is made. After a refusal by the cloud the three entries keep their text,
// because only finish_password_change clears them.
void ProfilePage::change_password() {
    send(
        QStringLiteral("密码不完整"), QStringLiteral("修改失败"),
        [this] {
            return workflows::build_password_change_payload(
                {{"old_password", old_password_->text().toStdString()},
                 {"new_password", new_password_->text().toStdString()},
                 {"new_password_confirm", confirm_password_->text().toStdString()}});
        },
        &workflows::Account::change_password,
        [this](const workflows::AccountOutcome&) { finish_password_change(); });
}

// Runs once the cloud has accepted the new password. The text is copied first, because the
// callback needs it after the entries have been cleared.
void ProfilePage::finish_password_change() {
    const QString new_password = new_password_->text();
    // The callback replaces the shell this tab lives in: everything of the tab is done before it.
    old_password_->clear();
    new_password_->clear();
    confirm_password_->clear();
    // The QPointer turns null if the window is destroyed during the callback; a plain pointer
    // would be left dangling.
    QPointer<QWidget> main_window = window();
    auto on_changed = tab_->context().on_password_changed;
    // The callback and the box function are copied into locals while the tab still exists. Reading
    // them through `tab_` after the callback could touch a destroyed object.
    const auto message_box = tab_->services().message_box;
    if (on_changed) on_changed(new_password);
    if (message_box) {
        // Uses locals only. If the window is gone, the box function receives a null parent.
        message_box(main_window.data(), MessageKind::information, QStringLiteral("已修改"),
                    QStringLiteral("密码已修改，请使用新密码重新登录。"));
    }
}

}  // namespace vantora::ui
