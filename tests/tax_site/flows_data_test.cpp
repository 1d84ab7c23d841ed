// The pure parts of the page flows: a task in the form filler's terms, the read-back rules
// before the submit, and the naming and staging of the invoice PDF.
#include "tax_site/flows/invoice_data.h"
#include "tax_site/flows/invoice_pdf.h"
#include "tax_site/flows/pacing.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantora::tax_site::flows {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Blanks around the value and zeros after the decimal point are dropped, so " 160.00 " becomes
// "160" while "100" keeps its zeros. An empty string or null gives "1". Text that is no number,
// such as "约2", passes through unchanged, and "1e2" is written out as "100".
TEST(RpaQuantity, IsWrittenTrimmedAndDefaultsToOne) {
    const std::vector<std::pair<ordered_json, std::string>> cases = {
        {"1.0000", "1"}, {"1.5000", "1.5"},   {"2.2500", "2.25"}, {"0.1250", "0.125"},
        {"100", "100"},  {" 160.00 ", "160"}, {"", "1"},          {nullptr, "1"},
        {3, "3"},        {"约2", "约2"},      {"1e2", "100"},
    };
    // The inputs are JSON values, so null and the bare number 3 go through the same call as the
    // strings. dump() shows which one failed.
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(format_rpa_quantity(value), expected) << value.dump();
}

// The raw JSON form keeps buyer and seller in nested objects, and the first item lacks unit,
// price, amount and keyword, so each of those must come from a fallback. The second item differs
// in name and amount, which would show if it were read.
TEST(RpaData, TakesTheFirstItemAndFallsBackToNestedRecords) {
    const ordered_json task = {
        {"id", "T-7"},
        {"buyer", {{"name", "测试购方"}, {"tax_id", "91310000MA1BUYER01"}, {"email", "b@example.com"}}},
        {"invoice_subject",
         {{"name", "上海测试商贸有限公司"},
          {"bank_name", "招商银行"},
          {"bank_account", "6214"},
          {"bank_info_preset", "是"}}},
        {"total_amount", "8480.00"},
        {"items",
         {{{"product_name", "蔬菜"}, {"quantity", "1.5000"}}, {{"product_name", "水果"}, {"amount", "1"}}}},
    };
    const RpaData data = task_to_rpa_data(task);
    EXPECT_EQ(data.renwu_id, "T-7");
    EXPECT_EQ(data.client_name, "测试购方");
    EXPECT_EQ(data.tax_id, "91310000MA1BUYER01");
    EXPECT_EQ(data.email, "b@example.com");
    EXPECT_EQ(data.project_name, "蔬菜");
    EXPECT_EQ(data.danwei, "项");
    EXPECT_EQ(data.shuliang, "1.5");
    // With neither price nor amount on the item, both take total_amount. The price is not divided
    // by the quantity: it stays 8480.00 although the quantity is 1.5.
    EXPECT_EQ(data.danjia, "8480.00");
    EXPECT_EQ(data.jine, "8480.00");
    EXPECT_EQ(data.merchant_name, "上海测试商贸有限公司");
    EXPECT_EQ(data.merchant_bank_name, "招商银行");
    EXPECT_EQ(data.merchant_bank_account, "6214");
    EXPECT_TRUE(data.merchant_bank_info_preset);

    const MerchantConfig config = task_to_merchant_config(task);
    EXPECT_EQ(config.shanghu_ming, "上海测试商贸有限公司");
    // The checks below index the list, so a wrong size has to end the test here. Two items in the
    // task still give one product.
    ASSERT_EQ(config.shangpin_list.size(), 1u);
    EXPECT_EQ(config.shangpin_list[0].shangpin_jiancheng, "蔬菜");
    // The item has no search_keyword, so the product name serves as the search word.
    EXPECT_EQ(config.shangpin_list[0].shousuo_guanjianci, "蔬菜");
    EXPECT_EQ(config.shangpin_list[0].danwei, "项");

    // The task's own flag wins over the subject's, also when it says no.
    ordered_json own = task;
    // The nested flag still says "是". A false value at the top must count as an answer, not as a
    // missing one that lets the nested flag through.
    own["invoice_subject_bank_info_preset"] = 0;
    EXPECT_FALSE(task_to_rpa_data(own).merchant_bank_info_preset);
    // An item that is no object counts as an empty one.
    ordered_json odd = task;
    // The braces make an array holding one string, so the first item exists but has no fields to
    // read.
    odd["items"] = {"蔬菜"};
    EXPECT_EQ(task_to_rpa_data(odd).project_name, "");
    EXPECT_EQ(task_to_rpa_data(odd).shuliang, "1");
}

// The same two conversions, started from a store record instead of JSON. Here the item brings its
// own unit, price, amount and keyword, so these must win over the fallbacks of the test above: "次"
// rather than "项", "现代服务" rather than the product name. The bank preset flag holds even though no
// bank name is set.
TEST(RpaData, ComesFromTheStoredTask) {
    store::TaskRecord task;
    task.task_id = "42";
    task.buyer_name = "测试购方";
    task.invoice_subject_name = "上海测试商贸有限公司";
    task.invoice_subject_bank_info_preset = true;
    task.items = ordered_json::array({{{"product_name", "技术服务"},
                                       {"search_keyword", "现代服务"},
                                       {"unit", "次"},
                                       {"quantity", "2.0000"},
                                       {"unit_price", "100.00"},
                                       {"amount", "200.00"}}});
    const RpaData data = task_to_rpa_data(task);
    EXPECT_EQ(data.renwu_id, "42");
    EXPECT_TRUE(data.merchant_bank_info_preset);
    EXPECT_EQ(data.merchant_bank_name, "");
    EXPECT_EQ(data.shuliang, "2");
    EXPECT_EQ(data.danjia, "100.00");
    EXPECT_EQ(data.jine, "200.00");
    EXPECT_EQ(data.danwei, "次");
    EXPECT_EQ(task_to_merchant_config(task).shangpin_list.at(0).shousuo_guanjianci, "现代服务");
    EXPECT_EQ(buyer_label_of(task_form_of(task)), "测试购方");
}

// Words count without regard to case or blanks around them, as " YES " and "True" show. Any
// non-zero number here is true, 0.5 included, so a cast to an integer first would break it. Null,
// an empty string and an empty object are false.
TEST(Truth, ReadsCloudFlags) {
    for (const ordered_json& yes :
         {ordered_json(true), ordered_json(1), ordered_json(0.5), ordered_json("是"), ordered_json(" YES "),
          ordered_json("on"), ordered_json("True"), ordered_json("1")})
        EXPECT_TRUE(truth_of(yes)) << yes.dump();
    for (const ordered_json& no :
         {ordered_json(false), ordered_json(0), ordered_json("否"), ordered_json("0"), ordered_json(""),
          ordered_json(nullptr), ordered_json::object()})
        EXPECT_FALSE(truth_of(no)) << no.dump();
}

// What the task asks for, matched field by field with matching_row() except for the price. A
// change to one of the two helpers needs the same change in the other, or the cases that expect no
// error fail.
RpaData expected_record() {
    RpaData data;
    data.client_name = "测试购方";
    data.tax_id = "91310000MA1BUYER01";
    data.danwei = "斤";
    data.shuliang = "160";
    // Differs from the 0.3168316831683 in matching_row(), so the first case, which changes
    // nothing, passes only while the price stays out of the comparison.
    data.danjia = "0.32";
    data.jine = "51.85";
    return data;
}

// The popup flag and the messages keep their defaults, which must mean a closed list and no
// messages for the unchanged row to pass.
DetailRowState matching_row() {
    DetailRowState row;
    row.project_name = "*蔬菜*蔬菜";
    row.unit = "斤";
    row.quantity = "160";
    row.unit_price = "0.3168316831683";
    row.amount = "51.85";
    return row;
}

// Each case edits a fresh copy of a matching page and expectation, then compares the full list of
// errors. Wording, number and order of the messages are therefore all fixed here.
TEST(DetailMismatches, NameEachWrongFieldButNeverThePrice) {
    const BuyerState buyer{"测试购方", "91310000MA1BUYER01"};
    struct Case {
        const char* what;
        // Gets the expectation as well as the page state, since some cases need both sides
        // changed.
        std::function<void(DetailRowState&, BuyerState&, RpaData&)> change;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"a site-derived unit price", [](auto&, auto&, auto&) {}, {}},
        {"amounts equal as numbers",
         [](auto& r, auto&, auto& d) {
             // A text comparison would tell "8480" and "8480.00" apart; the amounts must be
             // compared by value.
             r.amount = "8480";
             d.jine = "8480.00";
         },
         {}},
        {"full-width blanks and ends",
         [](auto& r, auto& b, auto&) {
             // The blank in front of the unit is the full-width one, three bytes in UTF-8, which
             // trimming ASCII blanks alone would leave in place.
             r.unit = "　斤 ";
             b.client_name = " 测试购方";
         },
         {}},
        {"the product without its suggestion",
         [](auto& r, auto&, auto&) { r.project_name = "蔬菜"; },
         {"项目名称不匹配：当前 蔬菜，预期 *蔬菜*蔬菜"}},
        {"an empty amount",
         [](auto& r, auto&, auto& d) {
             // An empty field is a mismatch of its own, shown as <空> so the message does not end
             // in nothing.
             r.amount = "";
             d.jine = "8480.00";
         },
         {"金额小计不匹配：当前 <空>，预期 8480.00"}},
        {"a wrong buyer",
         [](auto&, auto& b, auto&) {
             // Both fields are wrong and both are reported: the check does not stop at the first
             // error.
             b = {"错误购方", "WRONG"};
         },
         {"购方名称不匹配：当前 错误购方，预期 测试购方",
          "购方纳税人识别号不匹配：当前 WRONG，预期 91310000MA1BUYER01"}},
        {"an open suggestion list and a forced unit",
         [](auto& r, auto&, auto&) {
             r.popup_visible = true;
             r.unit = "次";
         },
         {"项目名称候选弹层仍未关闭", "单位不匹配：当前 次，预期 斤"}},
        {"a quantity that is no number",
         [](auto& r, auto&, auto&) { r.quantity = "abc"; },
         {"数量不匹配：当前 abc，预期 160"}},
        {"empty expectations pass",
         [](auto& r, auto& b, auto& d) {
             // Clearing the expectation also empties client_name, which the loop below uses to
             // recognise this case.
             d = RpaData{};
             r = DetailRowState{};
             b = {};
         },
         {}},
        {"the site's messages, three at most",
         [](auto& r, auto&, auto&) {
             // The fourth message is dropped and the others are joined with "；" into a single
             // error.
             r.messages = {"甲", "乙", "丙", "丁"};
         },
         {"页面存在校验提示：甲；乙；丙"}},
    };
    for (const auto& c : cases) {
        DetailRowState row = matching_row();
        BuyerState b = buyer;
        RpaData data = expected_record();
        // Has to run before the client_name test below, which looks at the changed data.
        c.change(row, b, data);
        // The empty case clears the product too.
        const bool empty = data.client_name.empty();
        EXPECT_EQ(detail_mismatches(row, b, data, empty ? "" : "蔬菜", empty ? "" : "*蔬菜*蔬菜"), c.errors)
            << c.what;
    }
    // Without a keyword the product name is what the field must show.
    DetailRowState row = matching_row();
    row.project_name = "蔬菜";
    EXPECT_TRUE(detail_mismatches(row, buyer, expected_record(), "蔬菜", "").empty());
}

// When a path holds two numbers the last one counts, so ..._x_26342000002239653842.PDF gives the
// number ending in 42. The extension may be upper case or absent. Runs of 14 or 21 digits give an
// empty result.
TEST(InvoiceFileNames, NumberBuyerAndStaging) {
    const std::vector<std::pair<std::string, std::string>> numbers = {
        {"测试购方_26342000002239653841.pdf", "26342000002239653841"},
        {"/a/b/26342000002239653841_x_26342000002239653842.PDF", "26342000002239653842"},
        // Only a fully digital invoice number counts: an issuing time or a longer run is none.
        {"/a/b/1234567890_x_12345678901.PDF", ""},
        {"dzfp_20261221102233.pdf", ""},
        {"dzfp_263420000022396538410.pdf", ""},
        {"26342000002239653841", "26342000002239653841"},
    };
    for (const auto& [path, number] : numbers) EXPECT_EQ(invoice_number_from_path(path), number) << path;

    // Characters that Windows forbids in file names, and control characters such as tab, are
    // removed without a substitute. If nothing remains, a fixed name keeps the file name from
    // starting with an empty buyer.
    EXPECT_EQ(clean_buyer_for_file_name(" 测试<购>方:\"/\\|?* "), "测试购方");
    EXPECT_EQ(clean_buyer_for_file_name("<>"), "unknown_buyer");
    EXPECT_EQ(clean_buyer_for_file_name("测试\t购方\n"), "测试购方");
    EXPECT_EQ(clean_buyer_for_file_name(""), "unknown_buyer");

    const fs::path data = fs::absolute("/data");  // a drive letter in front on Windows
    // A folder named as a date gives way to an inbox beside it, so every day shares one. Other
    // folders, including "2026-7-15" without its padded month, get the inbox inside them.
    EXPECT_EQ(staging_folder_for(data / "fapiao_pdf/2026-07-15"), data / "fapiao_pdf/.download_inbox");
    // With a trailing slash, filename() of a std::filesystem path is empty, so the date must still
    // be recognised here.
    EXPECT_EQ(staging_folder_for(data / "fapiao_pdf/2026-07-16/"), data / "fapiao_pdf/.download_inbox");
    EXPECT_EQ(staging_folder_for(data / "out"), data / "out/.download_inbox");
    EXPECT_EQ(staging_folder_for(data / "2026-7-15"), data / "2026-7-15/.download_inbox");
    EXPECT_TRUE(staging_folder_for("relative/2026-07-15").is_absolute());

    // Each task stages in a folder of its own; an identifier never reaches outside it.
    const fs::path inbox = data / "fapiao_pdf/.download_inbox";
    EXPECT_EQ(task_staging_folder(data / "fapiao_pdf/2026-07-15", "T-1_a"), inbox / "task-T-1_a");
    for (const std::string& id :
         std::vector<std::string>{"../../etc", "a/b", "a_b", "", std::string(200, 'x'), "税务"}) {
        const fs::path folder = task_staging_folder(data / "fapiao_pdf/2026-07-15", id);
        // The parent must be the inbox itself: the folder lies exactly one level down, also for
        // "../../etc" and for an empty identifier.
        EXPECT_EQ(folder.parent_path(), inbox) << id;
        EXPECT_EQ(folder.filename().string().find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
                  std::string::npos)
            << id;
    }
    // Merely replacing the slash with an underscore would put both tasks in one folder and mix
    // their downloads.
    EXPECT_NE(task_staging_folder("/d/2026-07-15", "a/b"), task_staging_folder("/d/2026-07-15", "a_b"));
}

TEST(ResultPageTexts, NumberAndBuyerPieces) {
    // What follows a label: the number it starts with, in one run or in groups of four.
    const std::vector<std::pair<std::string, std::string>> at_start = {
        {"26342000002239653841", "26342000002239653841"},
        {" 2634 2000 0022 3965 3841 开票日期", "26342000002239653841"},
        {"26342000002239653841 20261221102233", "26342000002239653841"},
        {"123", ""},
        // The issuing time, or a longer run, is no number; neither is one that does not come first.
        {"20261221102233", ""},
        {"263420000022396538410", ""},
        {"2634 2000 0022 3965 3841 1234", ""},
        {"/ 开票日期 / 销方识别号：26342000002239653841", ""},
    };
    // A blank ends an unbroken run of twenty digits, so a time may follow it. In the grouped form
    // a sixth group, as in "... 3841 1234", makes the run too long and nothing is returned.
    for (const auto& [text, number] : at_start) EXPECT_EQ(invoice_number_at_start(text), number) << text;
    // The whole shown page: only a number that stands alone on it.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"开具成功\n发票 2634 2000 0022 3965 3841 / 20261221102233 / 91340100MA2T0X1234",
         "26342000002239653841"},
        {"26342000002239653841 与 2634 2000 0022 3965 3841", "26342000002239653841"},
        {"申请流水号 20261221102233000001\n数电发票号码 26342000002239655020", ""},
        {"2026122110223300001234", ""},
        {"12345 2000 0022 3965 5020", ""},
    };
    // One number in both spellings counts once. The serial 20261221102233000001 also has twenty
    // digits, so beside a real number there are two candidates and neither is chosen.
    for (const auto& [text, number] : shown) EXPECT_EQ(lone_invoice_number_shown(text), number) << text;
    EXPECT_EQ(lone_invoice_number_in("Invoice 26342000002239653841 and 26342000002239653841"),
              "26342000002239653841");
    // Two different numbers give an empty result instead of the first one found.
    EXPECT_EQ(lone_invoice_number_in("26342000002239653841 26342000002239653842"), "");
    EXPECT_EQ(cut_name_piece("  测试购方 有限公司\n税号"), "测试购方");
    EXPECT_EQ(name_after_colon("购方名称：测试购方 纳税人识别号：9131", "："), "测试购方");
    // A missing colon gives nullopt, which a caller can tell from a name that is there.
    EXPECT_EQ(name_after_colon("购方名称 测试购方", "："), std::nullopt);
    EXPECT_TRUE(plausible_buyer_name("测试购方"));
    EXPECT_FALSE(plausible_buyer_name("测"));
    EXPECT_FALSE(plausible_buyer_name("ABC Ltd"));
    // 153 bytes: one three-byte Chinese character and 150 letters. Containing a Chinese character
    // is thus not enough to be accepted.
    EXPECT_FALSE(plausible_buyer_name(std::string(51 * 3, 'x').replace(0, 3, "测")));
}

// Sleeping only moves a private clock forward, so code that waits sees time pass without the test
// waiting. The pointer, if given, must outlive the returned Pacing, because its sleep function
// keeps it.
Pacing instant_pacing(std::vector<double>* sleeps = nullptr) {
    Pacing pacing = Pacing::real();
    // Shared because both functions are copied into the Pacing and outlive this call; separate
    // copies would let sleep advance a time that now never shows.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    pacing.now = [clock] { return *clock; };
    pacing.sleep = [clock, sleeps](double seconds) {
        if (sleeps) sleeps->push_back(seconds);
        *clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    };
    return pacing;
}

TEST(HumanDelay, PausesWithinItsBoundsAndScale) {
    std::vector<double> sleeps;
    Pacing pacing = instant_pacing(&sleeps);
    for (int i = 0; i < 50; ++i) human_delay(1.5, 3.0, pacing);
    for (double s : sleeps) {
        EXPECT_GE(s, 1.5);
        EXPECT_LE(s, 3.0);
    }
    // Leaves only the scaled pause in the list, so the size check below counts that one call.
    sleeps.clear();
    pacing.pause_scale = 0.1;
    // Equal bounds take the chance out of the pause: 2.0 times the scale 0.1 must give 0.2.
    human_delay(2.0, 2.0, pacing);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(sleeps[0], 0.2);
    EXPECT_EQ(one_decimal(4.84), "4.8");
    EXPECT_EQ(one_decimal(30), "30.0");
}

}  // namespace
}  // namespace vantora::tax_site::flows
