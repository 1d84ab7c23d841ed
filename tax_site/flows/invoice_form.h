#pragma once
// Filling the blue invoice issuing form for one task, with a read-back of the form before the
// submit, and the check of the prompt the site may show right after it.
#include "tax_site/flows/flow_error.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/flows/pacing.h"
#include "tax_site/page.h"

#include <functional>
#include <string>
#include <vector>

namespace vantora::tax_site::flows {

inline const std::vector<std::string> INVOICE_SUBMIT_CONFIRM_KEYWORDS = {"当前未查询到购买方纳税人信息"};

struct DetailValidation {
    bool ok = false;
    std::vector<std::string> errors;
    DetailRowState row;
};

struct SubmitPromptCheck {
    std::string status = "absent";  // "absent", "matched" or "unmatched"
    std::string text;
    bool clicked = false;
};

// What the filler asks of its caller while it works.
struct FormHooks {
    // Before each field is typed and before the submit: a prompt that showed up late is closed
    // here, before the typing or the click lands behind it.
    std::function<void()> before_field;
    // Right before "发票开具" is clicked: from here on the invoice may exist on the tax site.
    std::function<void()> before_submit;
};

// Throws TaxSiteFlowError::stop() when the stop query answers true just before the submit.
bool fill_invoice_form(const Page& page, const RpaData& data, const MerchantConfig& config,
                       const StopQuery& stop_requested = {}, const LogCallback& log = {},
                       const Pacing& pacing = Pacing::real(), const FormHooks& hooks = {});
bool select_project_name_option(const Page& page, const Element& project_input,
                                const std::string& product_name, const std::string& search_keyword,
                                double wait_seconds = 10, int attempts = 2, const LogCallback& log = {},
                                const Pacing& pacing = Pacing::real());
DetailValidation validate_invoice_detail_before_submit(const Page& page, const RpaData& data,
                                                       const std::string& product_name,
                                                       const std::string& search_keyword);
DetailRowState read_detail_row_state(const Page& page);
BuyerState read_buyer_state(const Page& page);
SubmitPromptCheck check_invoice_submit_confirm_prompt(
    const Page& page, const std::vector<std::string>& keywords = INVOICE_SUBMIT_CONFIRM_KEYWORDS);

}  // namespace vantora::tax_site::flows
