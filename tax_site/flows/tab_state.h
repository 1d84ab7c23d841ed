#pragma once
// Where the attached tab really stands before a task, and the way from there to a fresh form.
#include "tax_site/flows/pacing.h"
#include "tax_site/page.h"

#include <functional>
#include <string>

namespace vantora::tax_site::flows {

enum class TabState {
    issuing_form,   // the issuing page with an empty form (a ticket drawer on it is the page's own)
    result_view,    // an issued invoice's result with its PDF button
    prompt,         // a dialog over the issuing page that is not the ticket drawer
    filled_form,    // the issuing form with typing of an earlier attempt in it
    business_hall,  // address with "invoice-business"
    workbench,      // address with "loginb"
    logged_out,     // the login page, or a front page that offers the login
    error_page,     // the browser's or the site's error page
    other,
};

struct TabReading {
    TabState state = TabState::other;
    std::string detail;  // what was seen, for the log
};

// One look at the page and its frames. Never throws: a page that cannot be read is "other".
TabReading read_tab_state(const Page& page);

struct TabPreparation {
    // Called on a result view before it is left, so an invoice it shows can still be taken.
    std::function<void()> on_result_view;
};

// Leaves a result view, a prompt, a half-filled form or an error page and reads the tab again;
// at most a few rounds. Gives the state the tab ends in. Throws TaxSiteFlowError for the operator
// (logged out, an error page that stays) and lets page errors through.
TabReading settle_tab(const Page& page, const TabPreparation& preparation, const LogCallback& log,
                      const Pacing& pacing);

}  // namespace vantora::tax_site::flows
