#pragma once
// Where a run on the replica's issuing page starts, for the runner's and the tasks section's
// browser tests: the waiting task and the browser's first page on the form.
#include "tests/tax_site/chromium_process.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vantora::tax_site::testing {

// A waiting task as the cloud sends it: one vegetable item for the Shanghai subject with a bank
// account. The id is one digit: it also sets the creation second, so the tasks keep their order.
inline nlohmann::ordered_json replica_task(const std::string& id, const std::string& buyer,
                                           const std::string& email = "") {
    using nlohmann::ordered_json;
    return {{"task_id", id},
            {"status", "pending"},
            {"buyer_name", buyer},
            {"buyer_tax_id", "91310000MA1FL8XQ3K"},
            {"buyer_email", email},
            {"total_amount", "51.85"},
            {"items", ordered_json::array({{{"product_id", "P1"},
                                            {"product_name", "蔬菜"},
                                            {"search_keyword", "*蔬菜*蔬菜"},
                                            {"spec", ""},
                                            {"unit", "千克"},
                                            {"quantity", "2"},
                                            {"unit_price", "25.925"},
                                            {"amount", "51.85"}}})},
            {"invoice_subject",
             {{"id", "S1"},
              {"name", "上海测试科技有限公司"},
              {"bank_name", "工商银行"},
              {"bank_account", "6222"}}},
            {"created_at", "2026-12-20T10:00:0" + id + "+00:00"}};
}

// The manager attaches to an issuing tab only: the browser's first page goes to url first.
inline void open_issuing_page(int chromium_port, const std::string& url) {
    Browser browser = Browser::attach(chromium_port);
    navigate(browser.page(first_page_id(browser)), url);
}

}  // namespace vantora::tax_site::testing
