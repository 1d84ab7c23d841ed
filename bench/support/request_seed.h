// The stand-in's test account with `count` requests waiting for review, so that the client
// downloads them as a merchant's does. They come from `buyers` buyers (0: each its own): the
// stand-in looks each new buyer up among all it knows, which takes minutes at 100,000.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantora::bench {

inline std::filesystem::path write_request_seed(const std::filesystem::path& folder, int count,
                                                int buyers = 0) {
    std::ifstream in(std::string(VANTORA_SOURCE_DIR) + "/tests/sync/e2e_seed.json");
    auto seed = nlohmann::ordered_json::parse(in);
    auto& requests = seed["accounts"][0]["requests"];
    requests = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(buyers > 0 ? i % buyers : i);
        requests.push_back({{"id", "req-" + std::to_string(i)},
                            {"buyer",
                             {{"name", "深圳市某某科技有限公司" + n},
                              {"tax_id", "91440300MA5" + n},
                              {"email", "buyer" + n + "@example.com"},
                              {"phone", "13800000000"}}},
                            {"total_amount", "200.00"},
                            {"note", "请尽快开具"},
                            {"created_at", "2026-07-28T10:" + std::to_string(10 + i % 50) + ":00+08:00"}});
    }
    const std::filesystem::path path = folder / "seed.json";
    std::ofstream(path) << seed.dump();
    return path;
}

}  // namespace vantora::bench
