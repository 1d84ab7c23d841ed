#include "store/client_store.h"
#include "store/record_text.h"
#include "store/text_limits.h"

#include <algorithm>
#include <charconv>

namespace vantora::store {
namespace {

constexpr long long FIRST_RETRY_SECONDS = 60;
constexpr long long MAX_RETRY_SECONDS = 3600;

// The label may reach us from the cloud or the settings section; only "official" is stored.
std::string normalize_provider(std::string_view provider) {
    std::string trimmed = trim_blanks(provider);
    // Any other name passes through trimmed but otherwise unchanged, so case matters: "Official"
    // would be a separate self-run provider.
    return trimmed == OFFICIAL_EMAIL_PROVIDER_LABEL ? std::string(OFFICIAL_EMAIL_PROVIDER) : trimmed;
}

// Provider "work" gives keys such as "email_profile:work:email_address". Changing this form would
// leave profiles already stored unread.
std::string profile_key(const std::string& provider, const char* field) {
    return "email_profile:" + provider + ":" + field;
}

// The SSL flag does not count in empty(): a flag without an address, token, server or port is not
// a configuration worth keeping or returning.
struct StoredValues {
    std::string address, password_token, server, port, use_ssl;
    bool empty() const { return address.empty() && password_token.empty() && server.empty() && port.empty(); }
};

// `attempts` includes the failure just seen: 1 waits 60 s, 2 waits 120 s, 6 waits 1920 s, and 7
// would reach 3840 s and is cut to 3600 s. The loop stops at the limit, so a huge count cannot
// overflow the delay.
long long retry_delay_seconds(long long attempts) {
    long long delay = FIRST_RETRY_SECONDS;
    for (long long i = 1; i < attempts && delay < MAX_RETRY_SECONDS; ++i) delay *= 2;
    return std::min(delay, MAX_RETRY_SECONDS);
}

// The whole trimmed text must be a non-negative number. Empty text, "3x", "-1" and values out of
// range read as 0, which restarts the back-off instead of failing the call.
long long stored_count(const std::string& text) {
    const std::string trimmed = trim_blanks(text);
    long long n = 0;
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), n);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || n < 0) return 0;
    return n;
}

// The values are matched by position, so their order must follow the members of StoredValues.
StoredValues read_profile(const ClientStore& store, const std::string& provider) {
    return {store.get_setting(profile_key(provider, "email_address")),
            store.get_setting(profile_key(provider, "email_password")),
            store.get_setting(profile_key(provider, "email_smtp_server")),
            store.get_setting(profile_key(provider, "email_smtp_port")),
            store.get_setting(profile_key(provider, "email_use_ssl"))};
}

StoredValues read_active(const ClientStore& store) {
    return {store.get_setting("email_address"), store.get_setting("email_password"),
            store.get_setting("email_smtp_server"), store.get_setting("email_smtp_port"),
            store.get_setting("email_use_ssl")};
}

void write_profile(const ClientStore& store, const std::string& provider, const StoredValues& values) {
    store.set_setting(profile_key(provider, "email_address"), values.address);
    store.set_setting(profile_key(provider, "email_password"), values.password_token);
    store.set_setting(profile_key(provider, "email_smtp_server"), values.server);
    store.set_setting(profile_key(provider, "email_smtp_port"), values.port);
    store.set_setting(profile_key(provider, "email_use_ssl"), values.use_ssl.empty() ? "1" : values.use_ssl);
}

// A configuration saved before profiles existed lives only in the active keys; switching to
// hosted mail would blank them, so they are carried into the provider's profile first.
void preserve_active_smtp_as_profile(const ClientStore& store) {
    std::string provider = store.get_setting("email_provider");
    // While hosted mail is active, the last self-run provider is the one an old configuration
    // would belong to.
    if (provider == OFFICIAL_EMAIL_PROVIDER) provider = store.get_setting("email_self_provider");
    if (provider.empty() || provider == OFFICIAL_EMAIL_PROVIDER) return;
    // A profile that holds any value wins, so switching to hosted mail again does not overwrite
    // it.
    if (!read_profile(store, provider).empty()) return;
    StoredValues active = read_active(store);
    active.use_ssl = store.get_setting("email_use_ssl", "1");
    // The active keys are already blank when hosted mail was active before; no empty profile is
    // written then.
    if (active.empty()) return;
    store.set_setting("email_self_provider", provider);
    write_profile(store, provider, active);
}

}  // namespace

// For a named self-run provider an empty password means "unchanged", not "remove". Saving hosted
// mail blanks the active keys but leaves email_self_provider and the profiles in place, so the
// self-run values can still be loaded by provider name.
void ClientStore::save_email_config(const std::string& provider_in, const std::string& email_address,
                                    const std::string& password, const std::string& smtp_server,
                                    const std::string& smtp_port, bool use_ssl,
                                    bool mark_pending_sync) const {
    const std::string provider = normalize_provider(provider_in);
    const bool official = provider == OFFICIAL_EMAIL_PROVIDER;
    const std::string ssl = use_ssl ? "1" : "0";

    std::string token;
    if (!official) {
        if (!password.empty()) {
            token = crypto_->encrypt(password);
        } else if (!provider.empty()) {
            // The settings form leaves the password empty when the operator did not retype it.
            token = get_setting(profile_key(provider, "email_password"));
            // The active token is taken only for the active or last self-run provider; under any
            // other name it would attach one account's password to another.
            if (token.empty() && (provider == get_setting("email_provider") ||
                                  provider == get_setting("email_self_provider"))) {
                token = get_setting("email_password");
            }
        }
    } else {
        // This has to run before the writes below: they replace the provider name it looks up and
        // blank the values it copies.
        preserve_active_smtp_as_profile(*this);
    }

    // The token lookup above compares with the previous provider, so the new name is stored only
    // after it.
    set_setting("email_provider", provider);
    set_setting("email_use_ssl", ssl);
    if (official) {
        set_setting("email_address", "");
        set_setting("email_password", "");
        set_setting("email_smtp_server", "");
        set_setting("email_smtp_port", "");
    } else {
        set_setting("email_address", email_address);
        set_setting("email_password", token);
        set_setting("email_smtp_server", smtp_server);
        set_setting("email_smtp_port", smtp_port);
        // Without a provider there is no profile to key the values by.
        if (!provider.empty()) {
            set_setting("email_self_provider", provider);
            write_profile(*this, provider, {email_address, token, smtp_server, smtp_port, ssl});
        }
    }

    // An empty next attempt time makes the new configuration due at once, even when earlier
    // failures had pushed the next try up to an hour away.
    if (mark_pending_sync) {
        set_setting("email_sync_status", "pending");
        set_setting("email_sync_attempts", "0");
        set_setting("email_sync_next_attempt_at", "");
        set_setting("email_sync_last_error", "");
    }
}

EmailConfig ClientStore::load_email_profile(const std::string& provider_in) const {
    const std::string provider = normalize_provider(provider_in);
    StoredValues values = read_profile(*this, provider);
    // Covers settings that were saved without a profile. The condition matches the one for the
    // token in save_email_config, so values of an unrelated provider are not returned under this
    // name.
    if (values.empty() && !provider.empty() &&
        (provider == get_setting("email_provider") || provider == get_setting("email_self_provider"))) {
        values = read_active(*this);
    }
    EmailConfig config;
    config.email_provider = provider;
    config.email_address = values.address;
    config.email_password = crypto_->decrypt(values.password_token);
    config.email_smtp_server = values.server;
    config.email_smtp_port = values.port;
    config.email_use_ssl = values.use_ssl.empty() ? "1" : values.use_ssl;
    return config;
}

EmailConfig ClientStore::load_email_config() const {
    const std::string provider = get_setting("email_provider");
    // Hosted mail has no local server values, and the stored SSL flag is not read either: the
    // struct's default "1" is returned.
    if (provider == OFFICIAL_EMAIL_PROVIDER) {
        EmailConfig config;
        config.email_provider = OFFICIAL_EMAIL_PROVIDER;
        return config;
    }
    if (!provider.empty()) return load_email_profile(provider);
    // A configuration saved without a provider has no profile, so the active keys are its only
    // copy.
    const StoredValues values = read_active(*this);
    EmailConfig config;
    config.email_address = values.address;
    config.email_password = crypto_->decrypt(values.password_token);
    config.email_smtp_server = values.server;
    config.email_smtp_port = values.port;
    config.email_use_ssl = values.use_ssl.empty() ? "1" : values.use_ssl;
    return config;
}

// Changes no state: the same configuration is offered on each call until mark_email_config_synced
// or mark_email_config_sync_failed records the outcome.
std::optional<CloudEmailConfig> ClientStore::get_pending_email_config_sync(SystemTime now) const {
    const std::string status = get_setting("email_sync_status");
    if (status != "pending" && status != "sync_failed") return std::nullopt;
    const auto next_attempt = parse_iso_time(get_setting("email_sync_next_attempt_at"));
    // A time equal to `now` is due. Empty or unreadable text gives no time and also counts as due.
    if (next_attempt && *next_attempt > now) return std::nullopt;

    const EmailConfig active = load_email_config();
    CloudEmailConfig pending;
    pending.provider = active.email_provider;
    // Hosted mail sends the provider name alone; the other fields keep their defaults, with
    // use_ssl true.
    if (!active.is_official()) {
        pending.email_address = active.email_address;
        pending.smtp_server = active.email_smtp_server;
        pending.smtp_port = active.email_smtp_port;
        pending.use_ssl = active.email_use_ssl != "0";
    }
    return pending;
}

// "synced" is not a status get_pending_email_config_sync accepts, so nothing is offered again
// until a save queues it or a failure is recorded.
void ClientStore::mark_email_config_synced() const {
    set_setting("email_sync_status", "synced");
    set_setting("email_sync_attempts", "0");
    set_setting("email_sync_last_error", "");
    set_setting("email_sync_next_attempt_at", "");
    set_setting("email_synced_at", now_iso());
}

// With "2" stored, this failure is number 3 and the next attempt comes 240 s after `now`.
void ClientStore::mark_email_config_sync_failed(const std::string& error, SystemTime now) const {
    const long long attempts = stored_count(get_setting("email_sync_attempts")) + 1;
    const auto next_attempt = now + std::chrono::seconds(retry_delay_seconds(attempts));
    set_setting("email_sync_status", "sync_failed");
    set_setting("email_sync_attempts", std::to_string(attempts));
    set_setting("email_sync_last_error", cut_stored_text(error));
    set_setting("email_sync_next_attempt_at", iso_utc(next_attempt));
}

bool ClientStore::import_email_config_from_cloud(const CloudEmailConfig& config) const {
    const std::string provider = normalize_provider(config.provider);
    // A cloud without a configured provider must never clear what was set up here.
    if (provider.empty()) return false;
    const bool use_ssl = config.use_ssl;
    if (provider == OFFICIAL_EMAIL_PROVIDER) {
        save_email_config(provider, "", "", "", "", use_ssl, false);
    } else {
        // The cloud never holds the password: the one typed on this machine is kept.
        const EmailConfig local = load_email_profile(provider);
        save_email_config(provider, config.email_address, local.email_password, config.smtp_server,
                          config.smtp_port, use_ssl, false);
    }
    mark_email_config_synced();
    return true;
}

int ClientStore::import_email_configs_from_cloud(const CloudEmailConfigs& answer) const {
    std::string active_provider = answer.active ? normalize_provider(answer.active->provider) : std::string{};
    int imported = 0;
    for (const auto& config : answer.configs) {
        const std::string provider = normalize_provider(config.provider);
        if (provider.empty()) continue;
        if (active_provider.empty() && config.is_active) active_provider = provider;
        if (import_email_config_from_cloud(config)) ++imported;
    }
    // Each single import made its provider active for a moment; this decides the final one.
    if (imported > 0 && !active_provider.empty()) {
        const EmailConfig profile = load_email_profile(active_provider);
        if (profile.is_official()) {
            save_email_config(OFFICIAL_EMAIL_PROVIDER, "", "", "", "", profile.email_use_ssl != "0", false);
        } else {
            save_email_config(active_provider, profile.email_address, profile.email_password,
                              profile.email_smtp_server, profile.email_smtp_port,
                              profile.email_use_ssl != "0", false);
        }
        mark_email_config_synced();
    }
    return imported;
}

}  // namespace vantora::store
