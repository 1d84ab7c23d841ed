/*
 * The form is built in code and centred by stretches on all four sides, with its labels taken from
 * the shared field table. It makes no login call: Return is handled in keyPressEvent, which either
 * presses a focused side button, moves to the empty password field or runs the submit function the
 * owner has set. Clicks on the buttons are not connected here, so the owner has to do that through
 * the accessors.
 */
#include "ui/shell/login_screen.h"

#include "ui/common/nav_tables.h"
#include "ui/common/style.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantora::ui {

// Takes the width of "0" in the entry's current font and adds 16 pixels of fixed allowance. With
// an 8 pixel digit, 38 characters give 8 * 38 + 16 = 320. A later font change does not update a
// width already set from this.
int entry_width_for_chars(const QWidget* entry, int chars) {
    return entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 16;
}

namespace {
QString field_label(std::string_view key) {
    // An unknown key yields an empty label, not an error. The text is built from pointer and size,
    // so it need not end in a null character.
    for (const auto& field : client_login_visible_fields) {
        if (field.key == key)
            return QString::fromUtf8(field.label.data(), static_cast<qsizetype>(field.label.size()));
    }
    return {};
}
}  // namespace

LoginScreen::LoginScreen(const QString& username, const QString& password, bool remember,
                         std::string base_url, const QString& support_line, QWidget* parent)
    : QFrame(parent), base_url_(std::move(base_url)) {
    setObjectName(QStringLiteral("login_screen"));
    set_named_style(this, style::ROOT);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* form = new QFrame(this);
    set_named_style(form, style::ROOT);
    row->addWidget(form);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    auto* title = new QLabel(QString::fromUtf8(APP_NAME), form);
    title->setObjectName(QStringLiteral("login_title"));
    title->setFont(ui_font(LOGIN_TITLE_FONT));
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, 0, 0, 18);
    grid->addWidget(title, 0, 0, 1, 2);

    // Needs an edit that already exists, because it becomes the label's buddy and its font
    // determines the width.
    auto add_field = [&](int row_index, std::string_view key, QLineEdit* edit) {
        auto* label = new QLabel(field_label(key), form);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setContentsMargins(8, 6, 8, 6);
        label->setBuddy(edit);
        grid->addWidget(label, row_index, 0);
        edit->setFixedWidth(entry_width_for_chars(edit, 38));
        grid->addWidget(edit, row_index, 1);
    };
    username_ = new QLineEdit(username, form);
    username_->setObjectName(QStringLiteral("login_username"));
    password_ = new QLineEdit(password, form);
    password_->setObjectName(QStringLiteral("login_password"));
    password_->setEchoMode(QLineEdit::Password);
    add_field(1, "username", username_);
    add_field(2, "password", password_);
    // The row height follows the edit's own size hint: a hint of 22 gives a row of at least 34
    // pixels.
    grid->setRowMinimumHeight(1, username_->sizeHint().height() + 12);
    grid->setRowMinimumHeight(2, password_->sizeHint().height() + 12);

    remember_ = new QCheckBox(QStringLiteral("记住账号和密码（固定开票电脑）"), form);
    remember_->setObjectName(QStringLiteral("login_remember"));
    remember_->setChecked(remember);
    grid->addWidget(remember_, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 12);
    buttons->setSpacing(12);
    login_ = new QPushButton(QStringLiteral("登录"), form);
    login_->setObjectName(QStringLiteral("login_button"));
    register_ = new QPushButton(QStringLiteral("申请账号"), form);
    register_->setObjectName(QStringLiteral("register_button"));
    reset_ = new QPushButton(QStringLiteral("忘记密码"), form);
    reset_->setObjectName(QStringLiteral("reset_button"));
    buttons->addSpacing(6);
    for (QPushButton* button : {login_, register_, reset_}) {
        // Keeps a focused button from taking Return itself, should the screen sit inside a dialog,
        // so the key reaches keyPressEvent.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addSpacing(6);
    buttons->addStretch(1);
    grid->addLayout(buttons, 4, 1);

    support_ = new QLabel(support_line, form);
    support_->setObjectName(QStringLiteral("login_support"));
    set_named_style(support_, style::LOGIN_SUPPORT);
    support_->setFont(ui_font(LOGIN_SUPPORT_CONTACT_FONT));
    support_->setAlignment(Qt::AlignCenter);
    support_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(support_, 5, 0, 1, 2);

    // Tab follows the visual order: fields, remember box, then the buttons left to right.
    setTabOrder(username_, password_);
    // Each call places its second widget right after its first, so the chain has to be built from
    // front to back.
    setTabOrder(password_, remember_);
    setTabOrder(remember_, login_);
    setTabOrder(login_, register_);
    setTabOrder(register_, reset_);
    // Making the text selectable also changes the label's focus policy, so this has to come after
    // setTextInteractionFlags. Copying the support line then leaves the focus where it was.
    support_->setFocusPolicy(Qt::NoFocus);
}

// Line edits pass Return on to their parent, which is how the key gets here from the fields. Both
// the main and the keypad key count; other keys go to the base class.
void LoginScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    QWidget* focus = focusWidget();
    // The login button is not listed because submitting is what Return does there anyway. From the
    // user name, Return submits only if a password is already present; from an empty password
    // field it submits too. Without a submit function the key is swallowed.
    if (focus == register_ || focus == reset_) {
        static_cast<QPushButton*>(focus)->click();
    } else if (focus == username_ && password_->text().isEmpty()) {
        password_->setFocus(Qt::TabFocusReason);
    } else if (submit_) {
        submit_();
    }
}

void LoginScreen::set_support_line(const QString& text) { support_->setText(text); }

// A user name made of blanks counts as empty, but a password of blanks counts as filled, since
// only the name is trimmed.
void LoginScreen::focus_first_empty_field() {
    if (username_->text().trimmed().isEmpty()) {
        username_->setFocus(Qt::OtherFocusReason);
    } else if (password_->text().isEmpty()) {
        password_->setFocus(Qt::OtherFocusReason);
    } else {
        login_->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace vantora::ui
