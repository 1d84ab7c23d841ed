// Finished tasks as years of invoicing leave them, written by the store's own code, for the
// benchmarks that need a store at volume.
#pragma once

#include "bench/support/invoice_items.h"
#include "store/client_store.h"

#include <cstdio>
#include <string>

namespace vantora::bench {

// Tasks finish one after another, a few minutes apart.
inline std::string finish_time(int i) {
    const int minutes = i * 3;
    char buf[40];
    std::snprintf(buf, sizeof buf, "2026-%02d-%02dT%02d:%02d:00+08:00", 1 + minutes / (60 * 24 * 28) % 12,
                  1 + minutes / (60 * 24) % 28, minutes / 60 % 24, minutes % 60);
    return buf;
}

inline void fill_finished_tasks(const store::ClientStore& store, int count) {
    const store::ordered_json items = two_invoice_items();
    store::ordered_json batch = store::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        batch.push_back({{"task_id", "task-" + n},
                         {"status", i % 10 ? "success" : "failed"},
                         {"buyer_name", (i % 100 == 0 ? "Acme 商贸" : "深圳市某某科技有限公司") + n},
                         {"buyer_tax_id", "91440300MA5" + n},
                         {"buyer_email", "buyer" + n + "@example.com"},
                         {"total_amount", "200.00"},
                         {"items", items},
                         {"invoice_subject", {{"id", i % 2 ? "subj-a" : "subj-b"}, {"name", "销方公司"}}},
                         {"invoice_number", "2644" + n},
                         {"created_at", "2026-07-01T08:00:00+08:00"},
                         {"finished_at", finish_time(i)}});
        if (batch.size() == 5000 || i + 1 == count) {
            store.upsert_invoice_tasks(vantora::records::cloud_tasks_from_json(batch));
            batch = store::ordered_json::array();
        }
    }
}

}  // namespace vantora::bench
