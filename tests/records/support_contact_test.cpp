// The support contact: every spelling it comes in, the defaults, and the texts it is shown as.
#include "records/support_contact.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantora::records {
namespace {

using nlohmann::ordered_json;

TEST(SupportContact, NormalisesEverySpelling) {
    struct Case {
        const char* name;
        ordered_json input;
        SupportContact expected;
    };
    // Where two spellings of one value are present, the order is fixed: wechat before wechat_id,
    // config_version before version, updated_at before synced_at. A blank or wrongly typed value
    // counts as absent, so an empty wechat lets wechat_id give "w3", and a config_version of true
    // ends at the default "1". Numbers are accepted and turned into text.
    const std::vector<Case> cases = {
        {"empty", ordered_json::object(), {SUPPORT_QQ, SUPPORT_WECHAT, SUPPORT_WECHAT_QR_URL, "1", "", ""}},
        {"not an object",
         ordered_json(nullptr),
         {SUPPORT_QQ, SUPPORT_WECHAT, SUPPORT_WECHAT_QR_URL, "1", "", ""}},
        {"alternative keys",
         {{"qq", " 12345 "},
          {"wechat_id", "kefu2"},
          {"qr_url", "https://x/qr.png"},
          {"version", 4},
          {"synced_at", "t1"}},
         {"12345", "kefu2", "https://x/qr.png", "4", "", "t1"}},
        {"first spelling wins",
         {{"wechat", "w1"},
          {"wechat_id", "w2"},
          {"config_version", "7"},
          {"version", "8"},
          {"note", " 工作日在线 "},
          {"updated_at", "t2"},
          {"synced_at", "t3"}},
         {SUPPORT_QQ, "w1", SUPPORT_WECHAT_QR_URL, "7", "工作日在线", "t2"}},
        {"blank and wrongly typed values fall through",
         {{"qq", "  "}, {"wechat", ""}, {"wechat_id", "w3"}, {"config_version", true}, {"note", nullptr}},
         {SUPPORT_QQ, "w3", SUPPORT_WECHAT_QR_URL, "1", "", ""}},
        {"numbers become text",
         {{"qq", 800012580}},
         {"800012580", SUPPORT_WECHAT, SUPPORT_WECHAT_QR_URL, "1", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SupportContact got = normalize_support_contact(c.input);
        // Compared as JSON, so a mismatch prints both contacts in readable form.
        ordered_json got_json = got, expected_json = c.expected;
        EXPECT_EQ(got_json, expected_json);
    }
}

TEST(SupportContact, LineAndDialogText) {
    // The note is empty here, so the dialog text must end after its second line, with no blank
    // line left over.
    SupportContact contact{"12345", "kefu", "u", "1", "", ""};
    EXPECT_EQ(support_contact_line(contact), "客服QQ：12345    微信号：kefu");
    EXPECT_EQ(support_contact_dialog_text(contact), "客服QQ：12345\n微信号：kefu");
    // A note that is set comes last, after one empty line; the single-line form is checked without
    // one.
    contact.note = "工作日 9:00-18:00";
    EXPECT_EQ(support_contact_dialog_text(contact), "客服QQ：12345\n微信号：kefu\n\n工作日 9:00-18:00");
}

}  // namespace
}  // namespace vantora::records
