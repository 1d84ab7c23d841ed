// The settings section's save bodies and fixed tables.
#include "workflows/settings_payloads.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

using nlohmann::ordered_json;

// The checks run in a fixed order: name, province, then bank and account. The last two are
// required only without the preset, and an existing record can supply them.
TEST(SubjectPayload, RequiredFieldsDependOnTheBankPreset) {
    store::SubjectRecord stored;
    stored.id = "subject-1";
    // Padded on purpose; the payload of the edit case must hold the trimmed name.
    stored.bank_name = " 工商银行 ";
    stored.bank_account = "6222";
    struct Case {
        const char* name;
        SettingsValues values;
        bool preset;
        // Null for a new subject. When set, its id goes into the payload as public_id.
        const store::SubjectRecord* existing;
        const char* error;  // empty: accepted
        ordered_json expected;
    };
    const SettingsValues named{{"name", " 甲公司 "}, {"province", "安徽省"}};
    // The missing-name case lacks its bank fields too and has no preset, yet the name is reported,
    // which fixes the order of the checks. With the preset, blank bank fields are accepted and
    // sent as empty strings. The edit case supplies no bank values either, but there the stored
    // 工商银行 and 6222 are kept instead of being blanked.
    const Case cases[] = {
        {"preset with empty bank fields",
         named,
         true,
         nullptr,
         "",
         {{"name", "甲公司"},
          {"province", "安徽省"},
          {"bank_name", ""},
          {"bank_account", ""},
          {"tax_id", ""},
          {"contact_name", ""},
          {"contact_phone", ""},
          {"bank_info_preset", true}}},
        {"no preset, empty bank", named, false, nullptr, "开户银行不能为空", {}},
        {"no preset, empty account",
         {{"name", "甲"}, {"province", "安徽省"}, {"bank_name", "工行"}},
         false,
         nullptr,
         "银行账号不能为空",
         {}},
        {"missing name first", {{"province", "安徽省"}}, false, nullptr, "主体名称不能为空", {}},
        {"missing province", {{"name", "甲"}}, true, nullptr, "省份不能为空", {}},
        {"edit keeps stored bank data",
         named,
         true,
         &stored,
         "",
         {{"name", "甲公司"},
          {"province", "安徽省"},
          {"bank_name", "工商银行"},
          {"bank_account", "6222"},
          {"tax_id", ""},
          {"contact_name", ""},
          {"contact_phone", ""},
          {"public_id", "subject-1"},
          {"bank_info_preset", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.error) {
            try {
                build_subject_payload(c.values, c.preset, c.existing);
                ADD_FAILURE() << "accepted";
            } catch (const SettingsValidationError& error) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        } else {
            // Compares the whole payload, so an extra or missing key fails the case. ordered_json
            // also compares the order of the keys, so the expected records must list them as the
            // payload builds them.
            EXPECT_EQ(build_subject_payload(c.values, c.preset, c.existing), c.expected);
        }
    }
}

TEST(ProductPayload, ChecksNamesAndDecimalDefaults) {
    const SettingsValues good{{"name", "服务"},
                              {"search_keyword", "信息技术服务*服务"},
                              {"default_quantity", "1"},
                              {"default_unit_price", "１２.5"}};
    struct Case {
        const char* key;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"name", " ", "商品名称不能为空"},
        {"search_keyword", "", "税局完整项目名称不能为空"},
        {"default_quantity", "abc", "默认数量必须是不小于0的数字"},
        {"default_unit_price", "-1", "默认单价必须是不小于0的数字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh copy for each case, so exactly one field is bad and the error can only come from
        // that field.
        SettingsValues values = good;
        values[c.key] = c.value;
        // EXPECT_THROW checks only the type of the exception. The inner handler compares the text
        // and then throws again, since a swallowed exception would count as none.
        EXPECT_THROW(
            {
                try {
                    build_product_payload(values, {});
                } catch (const SettingsValidationError& error) {
                    EXPECT_EQ(std::string(error.what()), c.error);
                    throw;
                }
            },
            SettingsValidationError);
    }
    store::ProductRecord existing;
    existing.id = "prod-7";
    // The same values are accepted once no field is spoiled, including the price typed with
    // full-width digits, １２.5. The existing record is passed in only for its id.
    const ordered_json payload = build_product_payload(good, {true, false, false}, &existing);
    EXPECT_EQ(payload["public_id"], "prod-7");
    EXPECT_EQ(payload["allow_price_edit"], false);
    // The amount permission is still part of the payload although the product table and the edit
    // options leave it out.
    EXPECT_EQ(payload["allow_amount_edit"], false);
}

TEST(ProductTables, TheAmountPermissionIsNeverShown) {
    // The exact list is compared, so adding allow_amount_edit or moving a column fails here.
    EXPECT_EQ(product_table_columns(),
              (std::vector<std::string>{"name", "search_keyword", "spec", "unit", "default_quantity",
                                        "default_unit_price", "allow_quantity_edit", "allow_price_edit"}));
    EXPECT_EQ(product_table_headings().front(), "商品名称");
    const auto options = product_edit_check_options();
    // Stops the test if the size is wrong, because the lines below index into the list.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0], (std::pair<std::string, std::string>{"allow_quantity_edit", "允许改数量"}));
    EXPECT_EQ(options[1], (std::pair<std::string, std::string>{"allow_price_edit", "允许改单价"}));
}

}  // namespace
}  // namespace vantora::workflows
