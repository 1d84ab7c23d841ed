/*
 * Lets the user choose how mail is sent, through the hosted service or an own mailbox, and keeps
 * the choice in the local store. The stored provider is loaded at the end of construction, and a
 * choice then refills the fields from a preset, from the provider's saved profile or with blanks.
 * Saving and testing start from the same reading of the form and stop when nothing is chosen,
 * which is combo box index -1. The quota check, the test mail and the cloud import are handed to
 * the tab to run, and their results are shown from here.
 */
#include "ui/settings/settings_email.h"
#include "platform/text.h"
#include "workflows/mail_settings.h"
#include "workflows/test_mail.h"

#include "platform/json_fields.h"
#include "ui/common/background_jobs.h"
#include "ui/common/qt_text.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantora::ui {

using nlohmann::ordered_json;

namespace {

std::string text_of(const QLineEdit* edit) { return edit->text().toStdString(); }

// Takes either spelling, because callers pass both what the store holds and the text the combo box
// shows.
bool is_hosted(const std::string& provider) {
    return provider == store::OFFICIAL_EMAIL_PROVIDER || provider == store::OFFICIAL_EMAIL_PROVIDER_LABEL;
}

// The pointer leads into the constant list itself and stays valid; null means the provider is not
// a built-in choice.
const EmailProviderChoice* choice_of(const std::string& provider) {
    for (const auto& choice : EMAIL_PROVIDER_CHOICES)
        if (provider == choice.value) return &choice;
    return nullptr;
}

// A provider imported from the cloud that the list does not know gets this extra entry.
constexpr int IMPORTED_PROVIDER_INDEX = static_cast<int>(EMAIL_PROVIDER_CHOICES.size());

}  // namespace

// Empty for an unknown provider or one without a preset. Otherwise the setting kept under the
// provider's own key is asked for, with the built-in server as the fallback.
std::string email_preset_server(const store::ClientStore& store, const std::string& provider) {
    const EmailProviderChoice* choice = choice_of(provider);
    if (!choice || !choice->preset_server) return {};
    return store.get_setting("email_preset:" + provider + ":email_smtp_server", choice->preset_server);
}

SettingsEmailBox::SettingsEmailBox(SettingsTab* tab) : QGroupBox(QStringLiteral("邮箱设置"), tab), tab_(tab) {
    setObjectName(QStringLiteral("settings_email"));
    text_prompt_ = [](QWidget* owner, const QString& title, const QString& prompt) {
        return ask_text(owner, title, prompt);
    };

    QGridLayout* grid = form_grid(this, 8);
    auto row_label = [this](const char* text) { return form_label(this, text); };

    auto* hint =
        new QLabel(QStringLiteral("新设备需要重新输入邮箱授权码，授权码不会自动从服务器导入。"), this);
    set_named_style(hint, style::MUTED);
    grid->addWidget(hint, 0, 0, 1, 3);

    provider_ = new QComboBox(this);
    provider_->setEditable(false);
    provider_->setPlaceholderText(QStringLiteral("请选择发信方式"));
    for (const auto& choice : EMAIL_PROVIDER_CHOICES)
        provider_->addItem(QString::fromUtf8(choice.shown), QString::fromUtf8(choice.value));
    provider_->setMinimumWidth(QFontMetrics(provider_->font()).horizontalAdvance(QLatin1Char('0')) * 24 + 32);
    grid->addWidget(row_label("邮箱服务商"), 1, 0);
    grid->addWidget(provider_, 1, 1, Qt::AlignLeft);

    int row = 2;
    for (const auto& [key, label] : EMAIL_FORM_FIELDS) {
        QLineEdit* edit = settings_entry(this, 46);
        edit->setObjectName(QString::fromUtf8(key));
        fields_[key] = edit;
        grid->addWidget(row_label(label), row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
    }
    fields_["email_password"]->setEchoMode(QLineEdit::Password);

    save_ = new QPushButton(QStringLiteral("保存邮箱设置"), this);
    test_ = new QPushButton(QStringLiteral("检测邮箱设置"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(save_);
    buttons->addWidget(test_);
    buttons->addStretch(1);
    grid->addLayout(buttons, row, 1);
    grid->setColumnStretch(2, 1);

    // activated fires when the user picks an entry, not when code sets the index. show_provider()
    // can therefore change the selection without running on_provider_selected() again.
    connect(provider_, &QComboBox::activated, this, [this] { on_provider_selected(); });
    connect(save_, &QPushButton::clicked, this, [this] { save_email_settings(); });
    connect(test_, &QPushButton::clicked, this, [this] { test_email_settings(); });

    load_saved_email();
}

SettingsEmailBox::~SettingsEmailBox() = default;

QLineEdit* SettingsEmailBox::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

// Index 0 has to be the hosted choice. An unknown provider goes into one extra entry behind the
// built-in ones: with N of them it sits at index N and is reused for the next unknown name.
// Showing a built-in provider removes it again.
void SettingsEmailBox::show_provider(const std::string& value) {
    if (is_hosted(value)) {
        provider_->setCurrentIndex(0);
    } else if (choice_of(value)) {
        provider_->setCurrentIndex(provider_->findData(qs(value)));
    } else {
        if (provider_->count() <= IMPORTED_PROVIDER_INDEX) provider_->addItem(QString());
        provider_->setItemText(IMPORTED_PROVIDER_INDEX, qs(value));
        provider_->setItemData(IMPORTED_PROVIDER_INDEX, qs(value));
        provider_->setCurrentIndex(IMPORTED_PROVIDER_INDEX);
        return;
    }
    if (provider_->count() > IMPORTED_PROVIDER_INDEX) provider_->removeItem(IMPORTED_PROVIDER_INDEX);
}

void SettingsEmailBox::set_fields_enabled(bool enabled) {
    for (auto& [key, edit] : fields_) edit->setEnabled(enabled);
}

void SettingsEmailBox::load_saved_email() {
    std::string provider;
    try {
        provider = platform::trim_blanks(tab_->store().load_email_config().email_provider);
    } catch (const std::exception&) {
        // An unreadable store shows the default choice.
    }
    if (provider.empty()) {
        // Nothing stored yet: nothing is shown as chosen, so that the form never claims a way of
        // sending that resending would then call unconfigured.
        show_provider(store::OFFICIAL_EMAIL_PROVIDER);
        // Clearing the index comes after show_provider(), which is called to drop an extra entry
        // left from an imported provider and would select index 0 by itself.
        provider_->setCurrentIndex(-1);
        for (auto& [key, edit] : fields_) edit->clear();
        set_fields_enabled(false);
        return;
    }
    show_provider(provider);
    // Called by hand, since setting the index in code does not emit activated and the fields would
    // keep their old content.
    on_provider_selected();
}

bool SettingsEmailBox::warn_when_nothing_chosen() {
    if (provider_->currentIndex() >= 0) return false;
    tab_->show_box(window(), MessageKind::warning, QStringLiteral("请选择发信方式"),
                   QStringLiteral("请先选择发信方式（官方邮件代发或自己的邮箱）。"));
    return true;
}

// The hosted service needs no fields, so they are emptied and locked. The other cases work with
// the shown text, not the item data, so a choice's label has to equal its value for the preset to
// be found.
void SettingsEmailBox::on_provider_selected() {
    const std::string provider = platform::trim_blanks(provider_->currentText().toStdString());
    if (provider.empty()) return;
    if (is_hosted(provider)) {
        show_provider(store::OFFICIAL_EMAIL_PROVIDER);
        for (auto& [key, edit] : fields_) edit->clear();
        set_fields_enabled(false);
        return;
    }
    set_fields_enabled(true);
    const std::string preset = email_preset_server(tab_->store(), provider);
    if (!preset.empty()) {
        fields_["email_smtp_server"]->setText(qs(preset));
        fields_["email_smtp_port"]->setText(QString::fromUtf8(EMAIL_PRESET_PORT));
        // False keeps the server and port just set from being overwritten by those in the saved
        // profile.
        restore_email_profile_fields(provider, false);
        return;
    }
    if (provider == CUSTOM_EMAIL_PROVIDER) {
        fields_["email_smtp_server"]->clear();
        fields_["email_smtp_port"]->clear();
    }
    restore_email_profile_fields(provider, true);
}

// Replaces what the fields hold, even with blanks, so that the address and password of the
// provider shown before do not stay under the new one.
void SettingsEmailBox::restore_email_profile_fields(const std::string& provider, bool include_smtp) {
    store::EmailConfig profile;
    try {
        profile = tab_->store().load_email_profile(provider);
    } catch (const std::exception&) {
        // Nothing readable: the fields show empty, as for a provider never saved.
    }
    fields_["email_address"]->setText(qs(profile.email_address));
    fields_["email_password"]->setText(qs(profile.email_password));
    if (include_smtp) {
        fields_["email_smtp_server"]->setText(qs(profile.email_smtp_server));
        fields_["email_smtp_port"]->setText(qs(profile.email_smtp_port));
    }
}

// The password is taken exactly as typed, while the other values are trimmed, because blanks may
// belong to it. Either spelling of the hosted service becomes the one value that is stored.
store::EmailConfig SettingsEmailBox::current_email_config_from_form() const {
    store::EmailConfig config;
    const std::string provider = platform::trim_blanks(provider_->currentText().toStdString());
    config.email_provider = is_hosted(provider) ? store::OFFICIAL_EMAIL_PROVIDER : provider;
    config.email_address = platform::trim_blanks(text_of(field("email_address")));
    config.email_password = text_of(field("email_password"));
    config.email_smtp_server = platform::trim_blanks(text_of(field("email_smtp_server")));
    config.email_smtp_port = platform::trim_blanks(text_of(field("email_smtp_port")));
    return config;  // SSL stays on: the form has no choice for it
}

void SettingsEmailBox::save_email_settings() {
    if (warn_when_nothing_chosen()) return;
    const store::EmailConfig config = current_email_config_from_form();
    try {
        if (config.is_official()) {
            // The hosted service is stored with blank mailbox values, whatever the form held.
            tab_->store().save_email_config(config.email_provider, "", "", "", "", true);
        } else {
            tab_->store().save_email_config(config.email_provider, config.email_address,
                                            config.email_password, config.email_smtp_server,
                                            config.email_smtp_port, true);
        }
    } catch (const std::exception& error) {
        tab_->show_box(window(), MessageKind::error, QStringLiteral("保存失败"), qs(error.what()));
        return;
    }
    tab_->show_box(window(), MessageKind::information, QStringLiteral("已保存"),
                   QStringLiteral("邮箱设置已保存到本地"));
}

// The hosted service is tested by asking for its remaining quota, with no mail sent. An own
// mailbox is tested by a real mail, using the values on the form, saved or not.
void SettingsEmailBox::test_email_settings() {
    if (test_running_ || warn_when_nothing_chosen()) return;
    const store::EmailConfig config = current_email_config_from_form();
    if (config.is_official()) {
        tab_->run_waited<workflows::MailSettingsOutcome>(
            tab_,
            [settings = workflows::MailSettings(tab_->store(), tab_->context().build_api)] {
                return settings.check_official_quota();
            },
            [this](const workflows::MailSettingsOutcome& quota) {
                if (!quota.ok()) {
                    tab_->show_box(window(), MessageKind::error, QStringLiteral("检测失败"), qs(quota.error));
                    return;
                }
                tab_->show_box(window(), MessageKind::information, QStringLiteral("官方邮件代发"),
                               QStringLiteral("官方邮件代发可用，剩余 ") + qs(quota.remaining) +
                                   QStringLiteral(" 封。"));
            });
        return;
    }

    const std::optional<QString> answer =
        text_prompt_(window(), QStringLiteral("检测邮箱设置"), QStringLiteral("测试收件邮箱："));
    if (!answer) return;
    const std::string recipient = platform::trim_blanks(answer->toStdString());
    if (recipient.empty()) return;

    // Set before the job starts, so a second click returns at the top; finish_test_mail() resets
    // both the flag and the button.
    test_running_ = true;
    test_->setEnabled(false);
    // The job works on copies of the form values and the sender and does not capture this, so it
    // reads no widget while running. The result is posted back, and the cast holds because this
    // box was passed as the receiver.
    const bool started = tab_->start_job(this, [sender = sender_, config, recipient](const JobHandle& job) {
        const workflows::MailResult result = workflows::send_test_mail(config, recipient, sender, job.stop());
        job.post([self = static_cast<SettingsEmailBox*>(job.receiver()), result] {
            self->finish_test_mail(result);
        });
    });
    // No job means no posted result, so the end is reported here; otherwise the button would stay
    // disabled.
    if (!started) finish_test_mail({false, "检测异常: 未知错误"});
}

void SettingsEmailBox::finish_test_mail(const workflows::MailResult& result) {
    test_running_ = false;
    test_->setEnabled(true);
    if (result.ok) {
        tab_->show_box(window(), MessageKind::information, QStringLiteral("检测成功"), qs(result.message));
    } else {
        tab_->show_box(window(), MessageKind::error, QStringLiteral("检测失败"), qs(result.message));
    }
}

// silent hides the error box; a successful import shows none in either case. then runs after
// success and failure alike, once the form has been reloaded, so it must not take being called as
// proof of an import.
void SettingsEmailBox::fetch_email_config(bool silent, std::function<void()> then) {
    tab_->run_waited<workflows::MailSettingsOutcome>(
        tab_,
        [settings = workflows::MailSettings(tab_->store(), tab_->context().build_api)] {
            return settings.import_from_cloud();
        },
        [this, silent, then = std::move(then)](const workflows::MailSettingsOutcome& imported) {
            if (!imported.ok()) {
                if (!silent)
                    tab_->show_box(window(), MessageKind::error, QStringLiteral("同步失败"),
                                   qs(imported.error));
            } else if (imported.changed) {
                // Reloading replaces what is typed in the form, so it is done just when the import
                // changed something.
                load_saved_email();
            }
            if (then) then();
        });
}

}  // namespace vantora::ui
