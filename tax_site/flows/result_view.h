#pragma once
// An issuing result the tab still shows: what it says, and which issued task without its number it
// belongs to. A crash right after the submit leaves this page as the only place with the number
// and the PDF button.
#include "store/task_record.h"
#include "tax_site/page.h"

#include <optional>
#include <string>
#include <vector>

namespace vantora::tax_site::flows {

struct ResultViewFacts {
    std::string invoice_number;  // 20 digits, or empty
    std::string buyer_name;
    std::string total_amount;  // as shown, e.g. "51.85"
    std::string issued_at;     // ISO 8601 with the site's +08:00, empty when the page shows none
};

// Nothing when the tab shows no result view (no "发票下载PDF" on screen). Never throws.
std::optional<ResultViewFacts> read_result_view(const Page& page);

struct ResultViewMatch {
    std::optional<std::string> task_id;
    // Why nothing was taken, for the operator; empty when the invoice is one the store already holds.
    std::string reason;
};

// The one task issued without PDF or number whose buyer and amount equal the view's and whose
// submit lies within minutes of the issuing time the view shows. A number some task already holds
// is no orphan.
ResultViewMatch match_result_view(const ResultViewFacts& facts, const std::vector<store::TaskRecord>& tasks);

// "2026-12-21 10:22:33", "2026/12/21 10:22:33" or "20261221102233", Beijing time, as ISO 8601.
std::string issuing_time_as_iso(const std::string& shown);

}  // namespace vantora::tax_site::flows
