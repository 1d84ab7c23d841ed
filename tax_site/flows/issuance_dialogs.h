#pragma once
// What the issuing page puts in front of the form: the ticket-kind drawer and the prompt about
// a seller without a bank account on record.
#include "tax_site/flows/pacing.h"
#include "tax_site/page.h"

#include <optional>
#include <vector>

namespace vantora::tax_site::flows {

// The page first, then its frames in the layer's order.
struct ScriptContexts {
    std::vector<Frame> frames;
    const Page* page = nullptr;
    std::size_t size() const { return frames.size() + 1; }
    const SearchScope& at(std::size_t i) const;
};
ScriptContexts contexts_of(const Page& page);

bool ensure_ordinary_invoice_ticket_type(const Page& page, double look_seconds = 3, bool required = false,
                                         const LogCallback& log = {}, const Pacing& pacing = Pacing::real());
bool handle_missing_bank_account_prompt(const Page& page, double readiness_wait_seconds = 20,
                                        double prompt_look_seconds = 3, const LogCallback& log = {},
                                        const Pacing& pacing = Pacing::real());
// One look over page and frames for the "选择开具信息" drawer.
bool ticket_drawer_shown(const Page& page);
// One look over page and frames; a prompt there is ticked and dismissed. True when one was closed.
bool close_bank_prompt_if_shown(const Page& page, const LogCallback& log = {},
                                const Pacing& pacing = Pacing::real());
bool wait_for_invoice_form_ready(const Page& page, double timeout_seconds = 20,
                                 const Pacing& pacing = Pacing::real());
bool invoice_form_ready(const Page& page);

}  // namespace vantora::tax_site::flows
