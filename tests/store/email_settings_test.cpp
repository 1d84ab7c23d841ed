/*
 * Checks how a client store keeps one active mail configuration beside a profile per provider, and
 * how that state moves to and from the cloud. Tests write through save_email_config or raw
 * settings, then read back through load_email_config, load_email_profile and get_setting, so both
 * the typed view and the stored text are covered. Upload state runs from a pending save to failed
 * or synced, with explicit times where the back-off matters. Cloud records pass through the
 * records parsers before the store imports them. Expected values are mostly rows of one shared
 * mailbox table, copied and changed where a test needs it.
 */
#include "store/client_store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

namespace vantora::store {
namespace {

using testing::StoreTest;

// One mailbox in the argument order of save_email_config. The port is text because the store hands
// it back as text; ssl stays a bool until expect_config compares it with the stored flag.
struct Smtp {
    std::string provider, address, password, server, port;
    bool ssl = true;
};

// Tests pick rows by index (0 is 126, 2 is qq, 3 is the custom provider), so new rows belong at
// the end. A Chinese key and an invented provider name show that profiles are not tied to a fixed
// list of providers.
const std::vector<Smtp> MAILBOXES = {
    {"126", "a@126.com", "pw-126", "smtp.126.com", "465", true},
    {"163", "b@163.com", "pw-163", "smtp.163.com", "994", true},
    {"qq", "c@qq.com", "pw-qq", "smtp.qq.com", "587", false},
    {"自定义", "d@corp.cn", "pw-自定义", "mail.corp.cn", "25", false},
    {"future-provider", "e@future.io", "pw-future", "smtp.future.io", "2465", true},
};

// Marks the configuration for upload unless told otherwise, so a plain save in a test also changes
// what get_pending_email_config_sync returns.
void save(const ClientStore& store, const Smtp& m, bool mark_pending = true) {
    store.save_email_config(m.provider, m.address, m.password, m.server, m.port, m.ssl, mark_pending);
}

// Compares the password in clear, so a match also proves that the stored token can be decrypted.
// The checks are EXPECTs: one call reports every field that differs, and context tells which row
// or step it was.
void expect_config(const EmailConfig& c, const Smtp& m, const std::string& context) {
    EXPECT_EQ(c.email_provider, m.provider) << context;
    EXPECT_EQ(c.email_address, m.address) << context;
    EXPECT_EQ(c.email_password, m.password) << context;
    EXPECT_EQ(c.email_smtp_server, m.server) << context;
    EXPECT_EQ(c.email_smtp_port, m.port) << context;
    // The loaded flag is text while the upload record carries a bool, so the qq row with ssl false
    // has to read back as "0".
    EXPECT_EQ(c.email_use_ssl, m.ssl ? "1" : "0") << context;
}

// The port is taken as JSON so that a test can send it as text ("587") or as a number (2525); both
// must end up as text in the store.
ordered_json cloud_record(const std::string& provider, const std::string& address, const std::string& server,
                          const ordered_json& port, bool ssl) {
    return {{"provider", provider},
            {"email_address", address},
            {"smtp_server", server},
            {"smtp_port", port},
            {"use_ssl", ssl}};
}

// ---- saving and loading ----

TEST_F(StoreTest, SavedMailboxIsPendingWithoutPasswordAndSurvivesReopening) {
    save(store, MAILBOXES[0]);
    const auto pending = store.get_pending_email_config_sync();
    ASSERT_TRUE(pending.has_value());
    // Converts the pending record to the JSON that would be sent. Comparing the whole object
    // rather than single fields makes an additional key, such as a password, fail the test.
    const ordered_json wire = *pending;
    EXPECT_EQ(wire, ordered_json({{"provider", "126"},
                                  {"email_address", "a@126.com"},
                                  {"smtp_server", "smtp.126.com"},
                                  {"smtp_port", "465"},
                                  {"use_ssl", true}}));
    EXPECT_EQ(wire.dump().find("pw-126"), std::string::npos);

    // Only tokens are stored, in the active keys and in the profile.
    for (const char* key : {"email_password", "email_profile:126:email_password"}) {
        // Reads the raw setting, without decryption. The check for an empty token is needed
        // because an empty string would pass the search for the password too.
        const std::string token = store.get_setting(key);
        EXPECT_FALSE(token.empty()) << key;
        EXPECT_EQ(token.find("pw-126"), std::string::npos) << key;
    }

    // A second store on the same database has to decrypt the token, so nothing needed for that may
    // live just in the memory of the first object.
    ClientStore reopened(db_path);
    expect_config(reopened.load_email_config(), MAILBOXES[0], "reopened");
}

TEST_F(StoreTest, EmptyPasswordKeepsTheStoredOne) {
    save(store, MAILBOXES[0]);
    // Changes the server and blanks the password in one save: the first must be taken over, the
    // second must be read as "unchanged".
    Smtp retyped = MAILBOXES[0];
    retyped.password = "";
    retyped.server = "smtp2.126.com";
    save(store, retyped);
    retyped.password = "pw-126";
    expect_config(store.load_email_config(), retyped, "profile token kept");

    // A configuration from before profiles: only the active keys hold it.
    ClientStore old(dir.path() / "old" / "client.db");
    // Written key by key, because save_email_config would create the profile whose absence is
    // being tested.
    old.set_setting("email_provider", "qq");
    old.set_setting("email_address", "c@qq.com");
    old.set_setting("email_password", old.crypto().encrypt("pw-qq"));
    old.save_email_config("qq", "c@qq.com", "", "smtp.qq.com", "587", false);
    expect_config(old.load_email_profile("qq"), MAILBOXES[2], "active token kept");

    // A provider never saved before gets no one else's password.
    old.save_email_config("163", "b@163.com", "", "smtp.163.com", "994", true);
    // At this point qq is active and has a token. Falling back to the active token without
    // comparing providers would hand "pw-qq" to 163.
    EXPECT_EQ(old.load_email_config().email_password, "");
}

TEST_F(StoreTest, ProfilesSurviveSwitchingToHostedMail) {
    for (const auto& m : MAILBOXES) save(store, m);
    // The arguments are filled in on purpose: hosted mail has no mailbox of its own, so the store
    // has to drop them instead of saving them.
    store.save_email_config("official", "ignored@x.cn", "ignored", "smtp.x", "1", true);

    const EmailConfig active = store.load_email_config();
    EXPECT_EQ(active.email_provider, "official");
    EXPECT_EQ(active.email_address, "");
    EXPECT_EQ(active.email_password, "");
    EXPECT_EQ(active.email_smtp_server, "");
    EXPECT_EQ(active.email_smtp_port, "");
    // The raw keys are checked as well, which shows that the values are blank in storage and not
    // merely hidden while loading.
    EXPECT_EQ(store.get_setting("email_address"), "");
    EXPECT_EQ(store.get_setting("email_password"), "");
    // Each save in the loop replaced the active configuration, so the profiles are the one place
    // where the earlier mailboxes can still come from.
    for (const auto& m : MAILBOXES) expect_config(store.load_email_profile(m.provider), m, m.provider);

    // The switch itself has to reach the cloud, so it leaves an upload pending even though its
    // mailbox fields are blank.
    const auto pending = store.get_pending_email_config_sync();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->provider, "official");
    EXPECT_EQ(pending->email_address, "");
    EXPECT_EQ(pending->smtp_server, "");
    EXPECT_EQ(pending->smtp_port, "");
    EXPECT_TRUE(pending->use_ssl);

    // And back: the mailbox is still complete.
    Smtp back = MAILBOXES[2];
    back.password = "";
    // The switch blanked the active token, so the password for this save can only come from the qq
    // profile.
    save(store, back);
    expect_config(store.load_email_config(), MAILBOXES[2], "back to qq");
}

TEST_F(StoreTest, HostedMailLabelIsStoredAsOfficial) {
    // The display label, padded with spaces, must be trimmed and mapped to the key "official"
    // before it is stored.
    store.save_email_config(" 官方邮件代发 ", "", "", "", "", true);
    EXPECT_EQ(store.get_setting("email_provider"), "official");
    EXPECT_TRUE(store.load_email_config().is_official());
}

TEST_F(StoreTest, SwitchingToHostedMailTurnsAnOldSingleConfigurationIntoAProfile) {
    // Sets up the active keys without any profile. The switch below must copy them into a profile
    // before it blanks them, or the mailbox would be lost.
    store.set_setting("email_provider", "qq");
    store.set_setting("email_address", "c@qq.com");
    store.set_setting("email_password", store.crypto().encrypt("pw-qq"));
    store.set_setting("email_smtp_server", "smtp.qq.com");
    store.set_setting("email_smtp_port", "587");
    store.set_setting("email_use_ssl", "0");

    store.save_email_config("official", "", "", "", "", true);
    // Records which own mailbox was in use before hosted mail took over the active provider key.
    EXPECT_EQ(store.get_setting("email_self_provider"), "qq");
    EXPECT_FALSE(store.get_setting("email_profile:qq:email_password").empty());
    expect_config(store.load_email_profile("qq"), MAILBOXES[2], "preserved");

    // Saving hosted mail again must not overwrite the preserved profile with the blank active keys.
    store.save_email_config("official", "", "", "", "", true);
    expect_config(store.load_email_profile("qq"), MAILBOXES[2], "second switch");
}

TEST_F(StoreTest, NewInstallationHasAnEmptyConfigurationWithSsl) {
    const EmailConfig c = store.load_email_config();
    expect_config(c, {"", "", "", "", "", true}, "new");
    EXPECT_FALSE(store.get_pending_email_config_sync().has_value());
    // The name is trimmed and returned even when no such profile is stored, so a filled provider
    // does not prove that a profile exists.
    expect_config(store.load_email_profile(" 126 "), {"126", "", "", "", "", true}, "unknown profile");
}

// ---- upload state ----

TEST_F(StoreTest, FailedUploadWaitsAndSyncedLeavesNothingPending) {
    save(store, MAILBOXES[0]);
    // Without a time argument the failure counts from the current clock, so the next attempt lies
    // ahead and nothing is due yet. The status key tells this waiting state from a finished
    // upload.
    store.mark_email_config_sync_failed("网络连接失败");
    EXPECT_FALSE(store.get_pending_email_config_sync().has_value());
    EXPECT_EQ(store.get_setting("email_sync_status"), "sync_failed");
    EXPECT_EQ(store.get_setting("email_sync_last_error"), "网络连接失败");

    Smtp changed = MAILBOXES[0];
    changed.password = "";
    changed.address = "new@126.com";
    // Saves without asking for an upload; marking it synced afterwards must clear the attempts and
    // the error left by the failure above.
    save(store, changed, false);
    store.mark_email_config_synced();
    EXPECT_FALSE(store.get_pending_email_config_sync().has_value());
    EXPECT_EQ(store.get_setting("email_sync_status"), "synced");
    EXPECT_EQ(store.get_setting("email_sync_attempts"), "0");
    EXPECT_EQ(store.get_setting("email_sync_last_error"), "");
    EXPECT_FALSE(store.get_setting("email_synced_at").empty());
    EXPECT_EQ(store.load_email_config().email_password, "pw-126");
    EXPECT_EQ(store.load_email_config().email_address, "new@126.com");

    // The next marked save owes the cloud an upload again.
    save(store, changed);
    EXPECT_TRUE(store.get_pending_email_config_sync().has_value());
}

TEST_F(StoreTest, UploadBackOffDoublesFromOneMinuteToOneHour) {
    using namespace std::chrono;
    const SystemTime t0 = sys_days{2026y / 7 / 28} + hours{2};
    save(store, MAILBOXES[0]);
    // The delay after failure n is 60 * 2^(n-1) seconds, capped at 3600. Failure 6 gives 1920;
    // failure 7 would give 3840 and is cut to 3600, and further failures stay there.
    const std::vector<long long> delays = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 3600};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        // Each failure gets its own time, an hour after the last, so the test shows that the delay
        // counts from the latest failure and not from the first.
        const SystemTime failed_at = t0 + hours{static_cast<int>(i)};
        store.mark_email_config_sync_failed("错误", failed_at);
        const std::string context = "failure " + std::to_string(i + 1);
        EXPECT_EQ(store.get_setting("email_sync_attempts"), std::to_string(i + 1)) << context;
        EXPECT_EQ(store.get_setting("email_sync_next_attempt_at"), iso_utc(failed_at + seconds{delays[i]}))
            << context;
        // The limit is inclusive: after the first failure nothing is due at 59 seconds, and the
        // upload is due at exactly 60.
        EXPECT_FALSE(store.get_pending_email_config_sync(failed_at + seconds{delays[i] - 1}).has_value())
            << context;
        EXPECT_TRUE(store.get_pending_email_config_sync(failed_at + seconds{delays[i]}).has_value())
            << context;
    }

    // A damaged counter starts again; a damaged next-attempt time blocks nothing.
    store.set_setting("email_sync_attempts", "many");
    // "many" counts as no earlier failures, so this one is number 1. The message is 1501
    // characters long and is cut to 1000, which also drops the final Chinese character.
    store.mark_email_config_sync_failed(std::string(1500, 'x') + "尾", t0);
    EXPECT_EQ(store.get_setting("email_sync_attempts"), "1");
    EXPECT_EQ(store.get_setting("email_sync_last_error"), std::string(1000, 'x'));
    store.set_setting("email_sync_next_attempt_at", "soon");
    EXPECT_TRUE(store.get_pending_email_config_sync(t0).has_value());
}

// ---- imports from the cloud ----

class EmailImportTest : public StoreTest {
  protected:
    void SetUp() override {
        // The custom mailbox is saved last and is therefore active, with an upload pending. 163 is
        // left out so that a test can import a provider this machine has not seen.
        for (const auto& m : {MAILBOXES[0], MAILBOXES[2], MAILBOXES[3]}) save(store, m);
    }
};

TEST_F(EmailImportTest, ImportKeepsLocalPasswordsAndOtherProfiles) {
    // The port arrives as the number 465 and must match the text "465". The cloud address replaces
    // the local one, while the password, which the cloud record lacks, stays.
    EXPECT_TRUE(store.import_email_config_from_cloud(
        records::email_config_from_json(cloud_record("126", "cloud@126.com", "smtp.126.com", 465, true))));
    Smtp expected = MAILBOXES[0];
    expected.address = "cloud@126.com";
    expect_config(store.load_email_config(), expected, "126 active");
    expect_config(store.load_email_profile("qq"), MAILBOXES[2], "qq untouched");
    expect_config(store.load_email_profile("自定义"), MAILBOXES[3], "custom untouched");
    // The saves in SetUp left an upload pending. An import clears it, since sending the same data
    // straight back would serve no purpose.
    EXPECT_EQ(store.get_setting("email_sync_status"), "synced");
    EXPECT_FALSE(store.get_pending_email_config_sync().has_value());

    EXPECT_TRUE(
        store.import_email_config_from_cloud(records::email_config_from_json({{"provider", "official"}})));
    EXPECT_TRUE(store.load_email_config().is_official());
    // 126 is no longer active here, so its cloud address must have been written to the profile as
    // well as to the active keys.
    expect_config(store.load_email_profile("126"), expected, "126 after hosted");
    expect_config(store.load_email_profile("qq"), MAILBOXES[2], "qq after hosted");

    // A provider new to this machine arrives without a password.
    EXPECT_TRUE(store.import_email_config_from_cloud(
        records::email_config_from_json(cloud_record("163", "b@163.com", "smtp.163.com", "994", true))));
    EXPECT_EQ(store.load_email_config().email_password, "");
}

TEST_F(EmailImportTest, RecordWithoutProviderChangesNothing) {
    const EmailConfig before = store.load_email_config();
    // Covers a provider that is missing, empty, blank or null, and a record that is no object at
    // all. The null case carries an address to show that other fields do not make up for the
    // missing provider.
    for (const ordered_json& record :
         {ordered_json::object(), ordered_json{{"provider", ""}}, ordered_json{{"provider", "  "}},
          ordered_json{{"provider", nullptr}, {"email_address", "x@y.z"}}, ordered_json("自定义")}) {
        EXPECT_FALSE(store.import_email_config_from_cloud(records::email_config_from_json(record)))
            << record.dump();
        const EmailConfig after = store.load_email_config();
        EXPECT_EQ(after.email_provider, before.email_provider);
        EXPECT_EQ(after.email_address, before.email_address);
        EXPECT_EQ(after.email_password, before.email_password);
        EXPECT_EQ(after.email_smtp_server, before.email_smtp_server);
    }
    // The result counts imported records: one without a provider and a bare number give 0, and the
    // active configuration stays as it was.
    EXPECT_EQ(store.import_email_configs_from_cloud(records::email_configs_from_json(
                  {{"configs", ordered_json::array({{{"provider", ""}}, 5})}, {"config", nullptr}})),
              0);
    EXPECT_EQ(store.load_email_config().email_provider, before.email_provider);
}

TEST_F(EmailImportTest, ImportAllMakesTheActiveRecordActive) {
    const ordered_json configs = ordered_json::array({
        cloud_record("qq", "cloud@qq.com", "smtp.qq.com", "587", false),
        cloud_record("126", "cloud@126.com", "smtp.126.com", "465", true),
        cloud_record("自定义", "d@corp.cn", "mail2.corp.cn", 2525, false),
    });
    // "config" repeats the first entry. It selects the active provider and is not counted again,
    // so the result is 3; qq wins although it is not last in the list.
    EXPECT_EQ(store.import_email_configs_from_cloud(
                  records::email_configs_from_json({{"configs", configs}, {"config", configs[0]}})),
              3);

    Smtp qq = MAILBOXES[2];
    qq.address = "cloud@qq.com";
    expect_config(store.load_email_config(), qq, "qq active");
    Smtp m126 = MAILBOXES[0];
    m126.address = "cloud@126.com";
    expect_config(store.load_email_profile("126"), m126, "126");
    Smtp custom = MAILBOXES[3];
    custom.server = "mail2.corp.cn";
    custom.port = "2525";
    expect_config(store.load_email_profile("自定义"), custom, "custom");
    EXPECT_EQ(store.get_setting("email_sync_status"), "synced");
}

TEST_F(EmailImportTest, ActiveProviderComesFromTheRecordOrItsFlag) {
    // The cases run in order on one store, so each starts from what the previous one left behind.
    struct Case {
        std::string name;
        ordered_json configs;
        ordered_json active;
        std::string expected_provider;
    };
    // In the second case "config" is null, so the flag selects qq although the custom record comes
    // later. In the third "config" is a string and no record is flagged, which leaves 126, the
    // last one imported.
    const std::vector<Case> cases = {
        {"hosted label",
         ordered_json::array(
             {cloud_record("126", "a@126.com", "smtp.126.com", "465", true), {{"provider", "官方邮件代发"}}}),
         {{"provider", "官方邮件代发"}},
         "official"},
        {"is_active flag",
         ordered_json::array({cloud_record("126", "a@126.com", "smtp.126.com", "465", true),
                              [] {
                                  auto r = cloud_record("qq", "c@qq.com", "smtp.qq.com", "587", false);
                                  r["is_active"] = true;
                                  return r;
                              }(),
                              cloud_record("自定义", "d@corp.cn", "mail.corp.cn", "25", false)}),
         nullptr, "qq"},
        {"no active record: the last import wins",
         ordered_json::array({cloud_record("qq", "c@qq.com", "smtp.qq.com", "587", false),
                              cloud_record("126", "a@126.com", "smtp.126.com", "465", true)}),
         "not an object", "126"},
    };
    for (const auto& c : cases) {
        store.import_email_configs_from_cloud(
            records::email_configs_from_json({{"configs", c.configs}, {"config", c.active}}));
        EXPECT_EQ(store.load_email_config().email_provider, c.expected_provider) << c.name;
        // No import loses a password typed here.
        EXPECT_EQ(store.load_email_profile("qq").email_password, "pw-qq") << c.name;
        EXPECT_EQ(store.load_email_profile("126").email_password, "pw-126") << c.name;
    }
    // The last case made 126 active, so its kept password must show in the active configuration
    // too, not just in the profile.
    EXPECT_EQ(store.load_email_config().email_password, "pw-126");
}

}  // namespace
}  // namespace vantora::store
