#pragma once
// One invoice for one task on the tax site, from wherever the attached tab stands to the PDF in
// the day folder and the next empty form.
#include "store/task_record.h"
#include "tax_site/flows/flow_error.h"
#include "tax_site/flows/pacing.h"
#include "tax_site/page.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vantora::tax_site::flows {

struct TaxSiteFlowResult {
    std::string invoice_number;  // may be empty
    std::string pdf_path;        // absolute, UTF-8
};

struct TaxSiteFlowHooks {
    // Right before "发票开具" is clicked: the caller records that the invoice may exist from now on.
    std::function<void()> before_submit;
    // A result view found before the task: offered before the flow leaves it.
    std::function<void()> on_result_view;
};

// Throws TaxSiteFlowError: its text is the task's failure reason, step() where it failed,
// stopped() for the operator's stop (only before the submit), issued() once the submit was made.
TaxSiteFlowResult run_tax_site_flow(const Page& page, const store::TaskRecord& task,
                                    const std::filesystem::path& pdf_dir, const LogCallback& log = {},
                                    const StopQuery& stop_requested = {},
                                    bool check_bank_account_prompt = false,
                                    const Pacing& pacing = Pacing::real(),
                                    const TaxSiteFlowHooks& hooks = {});

bool ensure_correct_identity(const Page& page, const std::string& target_company, const LogCallback& log = {},
                             const Pacing& pacing = Pacing::real());
bool enter_invoice_business(const Page& page, const LogCallback& log = {},
                            const Pacing& pacing = Pacing::real());
bool navigate_to_invoice_form(const Page& page, const LogCallback& log = {},
                              const Pacing& pacing = Pacing::real());
bool click_continue_invoice_if_available(const Page& page, double wait_seconds = 1.5,
                                         const LogCallback& log = {}, const Pacing& pacing = Pacing::real());
bool wait_for_next_invoice_form_ready(const Page& page, double timeout_seconds = 6,
                                      const Pacing& pacing = Pacing::real());

}  // namespace vantora::tax_site::flows
