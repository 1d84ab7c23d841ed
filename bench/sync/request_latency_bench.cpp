// From a buyer's request created on the cloud to the `refreshed` message that announces it,
// through the real long-poll worker against tools/devcloud.
#include "sync/sync_engine.h"
#include "sync/ui_messages.h"
#include "sync/worker_control.h"
#include "tests/sync/devcloud_process.h"
#include "tests/sync/sync_test_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

namespace {

using namespace std::chrono_literals;
using vantora::cloud::ordered_json;
namespace sync = vantora::sync;
namespace store = vantora::store;

const std::string SEED = std::string(VANTORA_SOURCE_DIR) + "/tests/sync/e2e_seed.json";

// True when a `refreshed` message carrying `id` was taken from the queue.
bool announced(sync::UiQueue& queue, const std::string& id) {
    for (const auto& message : queue.drain()) {
        const auto* refreshed = std::get_if<sync::Refreshed>(&message);
        if (!refreshed) continue;
        for (const auto& record : refreshed->requests) {
            if (record.value("id", "") == id) return true;
        }
    }
    return false;
}

void BM_RequestToRefreshed(benchmark::State& state) {
    sync::testing::TempDir dir;
    sync::testing::DevCloud cloud(SEED, 25);
    store::ClientStore client_store(dir.path() / "client.db");
    vantora::cloud::ClientConfig login_config;
    login_config.base_url = cloud.base_url();
    auto login =
        vantora::cloud::MerchantClientApi(login_config)
            .login("merchant", "secret-pass-1", "bench 客户端", store::new_uuid4(), sync::client_version());
    client_store.save_session(cloud.base_url(), "merchant", "", login["device_id"], login["device_token"],
                              "merchant", false);

    auto queue = std::make_shared<sync::UiQueue>();
    auto engine = std::make_shared<sync::SyncEngine>(client_store, queue);
    // No background pass during the measurement: only the long poll brings requests.
    sync::WorkerControl control(engine, queue, true, sync::WorkerTimings{std::chrono::hours(1), 3s});
    control.start_workers();
    std::this_thread::sleep_for(500ms);
    queue->drain();

    std::vector<double> latencies_ms;
    int n = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto request = cloud.create_request({{"buyer", {{"name", "基准买方" + std::to_string(++n)}}}});
        const std::string id = request["id"].get<std::string>();
        auto deadline = started + 10s;
        bool seen = false;
        while (!(seen = announced(*queue, id)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20us);
        }
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!seen) {
            state.SkipWithError("request not announced within 10 s");
            break;
        }
        state.SetIterationTime(elapsed);
        latencies_ms.push_back(elapsed * 1000);
    }
    control.shutdown(2s);

    if (!latencies_ms.empty()) {
        std::sort(latencies_ms.begin(), latencies_ms.end());
        state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
        state.counters["max_ms"] = latencies_ms.back();
    }
}

BENCHMARK(BM_RequestToRefreshed)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
