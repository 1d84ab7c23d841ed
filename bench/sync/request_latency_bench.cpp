// From a buyer's request created on the cloud to its row painted in the review list, through the
// real long-poll worker against tools/devcloud, with 1,000 / 10,000 / 100,000 requests already
// waiting that the client downloaded from the stand-in first (from 1,000 buyers, as the stand-in
// cannot load 100,000 distinct ones in time).
#include "bench/support/request_seed.h"
#include "bench/support/widget_bench_main.h"
#include "sync/sync_engine.h"
#include "sync/ui_messages.h"
#include "sync/worker_control.h"
#include "tests/sync/devcloud_process.h"
#include "tests/sync/sync_test_support.h"
#include "ui/review/review_section.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sync = vantora::sync;
namespace store = vantora::store;

// Applies every `refreshed` message taken from the queue as the window's handler does; true once
// one carried `id`.
bool applied(sync::UiQueue& queue, vantora::ui::RequestReviewSection& section, const std::string& id) {
    bool seen = false;
    for (const auto& message : queue.drain()) {
        const auto* refreshed = std::get_if<sync::Refreshed>(&message);
        if (!refreshed) continue;
        section.apply_request_arrivals(refreshed->requests);
        for (const auto& request : refreshed->requests) seen = seen || request.id == id;
    }
    return seen;
}

// How many requests the store holds once it holds `count`, or when the time is up.
size_t stored(const store::ClientStore& client_store, size_t count, Clock::duration within) {
    const auto deadline = Clock::now() + within;
    size_t held = 0;
    while ((held = client_store.list_request_rows().size()) < count && Clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    return held;
}

void BM_RequestToRowPainted(benchmark::State& state) {
    const int waiting = static_cast<int>(state.range(0));
    sync::testing::TempDir dir;
    sync::testing::DevCloud cloud(vantora::bench::write_request_seed(dir.path(), waiting, 1000).string(), 25);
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
    // The start's pass downloads the waiting list; no other pass during the measurement, so only
    // the long poll brings requests.
    sync::WorkerControl control(engine, queue, true, sync::WorkerTimings{std::chrono::hours(1), 3s});
    control.start_workers();
    if (const size_t held = stored(client_store, static_cast<size_t>(waiting), 60s); held < size_t(waiting)) {
        const std::string why =
            "the start's pass stored " + std::to_string(held) + " of the waiting requests in 60 s";
        state.SkipWithError(why.c_str());
        control.shutdown(2s);
        return;
    }
    std::this_thread::sleep_for(500ms);
    queue->drain();

    const vantora::ui::UiServices services;
    vantora::ui::SectionContext context(client_store, services);
    vantora::ui::RequestReviewSection section(nullptr, context);
    section.resize(1140, 690);
    section.show();
    section.reload_request_list();
    QApplication::processEvents();

    std::vector<double> latencies_ms;
    int n = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto request = cloud.create_request({{"buyer", {{"name", "基准买方" + std::to_string(++n)}}}});
        const std::string id = request["id"].get<std::string>();
        const auto deadline = started + 10s;
        bool seen = false;
        while (!(seen = applied(*queue, section, id)) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20us);
        }
        if (!seen) {
            state.SkipWithError("request not shown within 10 s");
            break;
        }
        section.table()->viewport()->repaint();
        section.table()->horizontalHeader()->viewport()->repaint();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        latencies_ms.push_back(elapsed * 1000);
    }
    control.shutdown(2s);

    if (!latencies_ms.empty()) {
        std::sort(latencies_ms.begin(), latencies_ms.end());
        state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
        state.counters["max_ms"] = latencies_ms.back();
        state.counters["rows"] = section.model()->rowCount();
    }
}

BENCHMARK(BM_RequestToRowPainted)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vantora::bench::run_widget_benchmarks(argc, argv); }
