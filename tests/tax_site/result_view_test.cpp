// Which issued task a result view left in the tab belongs to.
#include "tax_site/flows/result_view.h"

#include <gtest/gtest.h>

namespace vantora::tax_site::flows {
namespace {

store::TaskRecord waiting(const std::string& id, const std::string& buyer, const std::string& total,
                          const std::string& submitted, const std::string& number = "") {
    store::TaskRecord task;
    task.task_id = id;
    task.buyer_name = buyer;
    task.total_amount = total;
    task.status = std::string(store::ISSUED_PDF_MISSING_STATUS);
    task.finished_at = submitted;
    task.invoice_number = number;
    return task;
}

TEST(ResultViewMatch, TakesOnlyTheOneTaskWhoseBuyerAmountAndSubmitFit) {
    const std::string number = "26342000002239653841";
    // 10:22:33 in Beijing is 02:22:33 UTC.
    const ResultViewFacts facts{number, "测试购方甲", "51.85", "2026-12-21T10:22:33+08:00"};
    const std::string at = "2026-12-21T02:22:30.000000+00:00";
    struct Case {
        const char* what;
        std::vector<store::TaskRecord> tasks;
        std::optional<std::string> taken;
        std::string reason_part;
    };
    store::TaskRecord success = waiting("S", "测试购方甲", "51.85", at, number);
    success.status = "success";
    store::TaskRecord pending = waiting("P", "测试购方甲", "51.85", at);
    pending.status = "pending";
    const std::vector<Case> cases = {
        {"one fits",
         {waiting("A", "测试购方甲", "51.850", at), waiting("B", "测试购方乙", "51.85", at)},
         "A",
         ""},
        {"buyer trimmed", {waiting("A", " 测试购方甲 ", "51.85", at)}, "A", ""},
        {"other amount", {waiting("A", "测试购方甲", "51.86", at)}, std::nullopt, "都不相符"},
        {"submitted an hour earlier",
         {waiting("A", "测试购方甲", "51.85", "2026-12-21T01:20:00+00:00")},
         std::nullopt,
         "都不相符"},
        {"two alike",
         {waiting("A", "测试购方甲", "51.85", at), waiting("B", "测试购方甲", "51.85", at)},
         std::nullopt,
         "与 2 个"},
        {"a task with a number is not an orphan",
         {waiting("A", "测试购方甲", "51.85", at, "26342000002239653840")},
         std::nullopt,
         "都不相符"},
        {"a waiting task is not issued", {pending}, std::nullopt, "都不相符"},
        {"the number is already recorded",
         {success, waiting("A", "测试购方甲", "51.85", at)},
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ResultViewMatch match = match_result_view(facts, c.tasks);
        EXPECT_EQ(match.task_id, c.taken);
        if (c.reason_part.empty())
            EXPECT_EQ(match.reason, "");
        else
            EXPECT_NE(match.reason.find(c.reason_part), std::string::npos) << match.reason;
    }
}

TEST(ResultViewMatch, WithoutANumberOrATimeOnThePage) {
    const std::string at = "2026-12-21T02:22:30+00:00";
    const std::vector<store::TaskRecord> tasks = {waiting("A", "测试购方甲", "51.85", at)};
    EXPECT_EQ(match_result_view({"", "测试购方甲", "51.85", ""}, tasks).task_id, std::nullopt);
    EXPECT_NE(match_result_view({"", "测试购方甲", "51.85", ""}, tasks).reason.find("读不到发票号码"),
              std::string::npos);
    // A page without an issuing time is matched by buyer and amount alone.
    EXPECT_EQ(match_result_view({"26342000002239653841", "测试购方甲", "51.85", ""}, tasks).task_id, "A");
}

TEST(IssuingTime, IsReadAsBeijingTime) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"20261221102233", "2026-12-21T10:22:33+08:00"},
        {"2026-12-21 10:22:33", "2026-12-21T10:22:33+08:00"},
        {"2026/12/21 10:22:33", "2026-12-21T10:22:33+08:00"},
        {"2026-12-21", ""},
        {"20261341102233", ""},
        {"", ""},
    };
    for (const auto& [shown, iso] : cases) EXPECT_EQ(issuing_time_as_iso(shown), iso) << shown;
}

}  // namespace
}  // namespace vantora::tax_site::flows
