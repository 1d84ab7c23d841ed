/*
 * Asks the cloud for the hosted-mail quota or the merchant's mailbox settings and puts the answer
 * into the local store. Both calls go through one helper that turns a failed request into the
 * operator's text, and they return before touching the store when there is no answer. A failed
 * store write is an error for the import but just a diagnostic line for the quota.
 */
#include "workflows/mail_settings.h"

#include "cloud/api_errors.h"
#include "mail/hosted_mail.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"

#include <optional>

namespace vantora::workflows {

using nlohmann::ordered_json;

namespace {

// The cloud's answer to `call`, or none with the operator's text in `outcome`.
template <class Answer>
std::optional<Answer> ask(const CloudSession& session, MailSettingsOutcome& outcome,
                          Answer (cloud::MerchantClientApi::*call)() const) {
    // Calling an empty session would throw, so it is answered like a server that does not respond.
    if (!session) {
        outcome.error = cloud::SERVER_NO_RESPONSE_MESSAGE;
        return std::nullopt;
    }
    try {
        return (session().*call)();
    } catch (const std::exception& error) {
        outcome.error = cloud::client_visible_api_error_message(error);
        return std::nullopt;
    }
}

}  // namespace

MailSettings::MailSettings(store::ClientStore store, CloudSession session)
    : store_(std::move(store)), session_(std::move(session)) {}

MailSettingsOutcome MailSettings::check_official_quota() const {
    MailSettingsOutcome outcome;
    const std::optional<ordered_json> answered =
        ask(session_, outcome, &cloud::MerchantClientApi::official_email_quota);
    if (!answered) return outcome;
    const ordered_json& quota = *answered;
    const ordered_json* remaining = platform::field_of(quota, "remaining_count");
    // A missing or null count shows as "0", text is taken as it is, and a number is written out:
    // 12 becomes "12".
    outcome.remaining = !remaining || remaining->is_null() ? "0"
                        : remaining->is_string()           ? remaining->get<std::string>()
                                                           : remaining->dump();
    try {
        // The count is already in the outcome, so a failed write leaves the check successful, with
        // `changed` not set here.
        outcome.changed = mail::store_official_email_quota(store_, quota);
    } catch (const std::exception& error) {
        // The figures are refreshed by the next background pass.
        platform::diagnostic_warning("workflows",
                                     std::string("hosted-mail figures not kept: ") + error.what());
    }
    return outcome;
}

MailSettingsOutcome MailSettings::import_from_cloud() const {
    MailSettingsOutcome outcome;
    const std::optional<records::CloudEmailConfigs> answered =
        ask(session_, outcome, &cloud::MerchantClientApi::fetch_email_configs);
    if (!answered) return outcome;
    try {
        // The list wins over the single active configuration, which is used just when the list is
        // empty. With neither, nothing is written and no error is set.
        if (!answered->configs.empty())
            outcome.changed = store_.import_email_configs_from_cloud(*answered) != 0;
        else if (answered->active)
            outcome.changed = store_.import_email_config_from_cloud(*answered->active);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace vantora::workflows
