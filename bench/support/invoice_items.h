// The two invoice lines the benchmarks' requests and tasks carry: a service and a product with
// its model number, as most of a merchant's invoices hold.
#pragma once

#include <nlohmann/json.hpp>

namespace vantora::bench {

inline nlohmann::ordered_json two_invoice_items() {
    return nlohmann::ordered_json::array({{{"product_id", "p1"},
                                           {"product_name", "技术服务费"},
                                           {"search_keyword", "信息技术服务"},
                                           {"spec", ""},
                                           {"unit", "项"},
                                           {"quantity", "1"},
                                           {"unit_price", "100.00"},
                                           {"amount", "100.00"}},
                                          {{"product_id", "p2"},
                                           {"product_name", "软件"},
                                           {"search_keyword", "软件产品"},
                                           {"spec", "V1"},
                                           {"unit", "套"},
                                           {"quantity", "2"},
                                           {"unit_price", "50.00"},
                                           {"amount", "100.00"}}});
}

}  // namespace vantora::bench
