// The review list with 10,000 waiting requests: a reload from the store, and the model reset
// alone, each up to the table being painted.
#include "store/client_store.h"
#include "ui/common/style.h"
#include "ui/review/review_section.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>

namespace {

using nlohmann::ordered_json;
using vantora::ui::RequestReviewSection;

constexpr int REQUESTS = 10000;

struct Fixture {
    Fixture() : store(make_dir() / "client.db"), context(store) {
        ordered_json requests = ordered_json::array();
        for (int i = 0; i < REQUESTS; ++i) {
            const std::string n = std::to_string(i);
            requests.push_back(
                {{"id", "req-" + n},
                 {"buyer",
                  {{"name", "购方单位" + n + "有限公司"},
                   {"tax_id", "91340100MA" + n},
                   {"email", "b" + n + "@example.cn"}}},
                 {"items",
                  {{{"product_id", "p1"},
                    {"product_name", "技术服务费"},
                    {"quantity", "2"},
                    {"unit_price", "50.00"},
                    {"amount", "100.00"}},
                   {{"product_id", "p2"},
                    {"product_name", "办公用品"},
                    {"quantity", "1"},
                    {"unit_price", "20.50"},
                    {"amount", "20.50"}}}},
                 {"total_amount", "120.50"},
                 {"created_at", "2026-03-01T10:00:00+08:00"},
                 {"invoice_subject", {{"id", "sub-1"}, {"name", "合肥星桥信息技术有限公司"}}}});
        }
        store.upsert_pending_requests(requests);
        section = std::make_unique<RequestReviewSection>(nullptr, context);
        section->resize(1140, 690);
        section->show();
        QApplication::processEvents();
    }
    static std::filesystem::path make_dir() {
        auto dir = std::filesystem::temp_directory_path() /
                   ("vantora_bench_review_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        return dir;
    }
    void paint() {
        section->table()->viewport()->repaint();
        section->table()->horizontalHeader()->viewport()->repaint();
    }

    vantora::store::ClientStore store;
    vantora::ui::SectionContext context;
    std::unique_ptr<RequestReviewSection> section;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// What a `refreshed` message costs: read the store, refill the table, paint it.
void BM_ReviewReloadFromStore(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.section->reload_request_list();
        f.paint();
    }
    state.counters["rows"] = f.section->model()->rowCount();
}
BENCHMARK(BM_ReviewReloadFromStore)->Unit(benchmark::kMillisecond);

// The table's part alone: records already read, model reset to painted.
void BM_ReviewModelResetToPainted(benchmark::State& state) {
    Fixture& f = fixture();
    const std::vector<ordered_json> requests = f.store.list_requests();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ordered_json> copy = requests;
        state.ResumeTiming();
        f.section->load_requests_to_listbox(std::move(copy));
        f.paint();
    }
    state.counters["rows"] = f.section->model()->rowCount();
}
BENCHMARK(BM_ReviewModelResetToPainted)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vantora::ui::install_styles(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

namespace {
void BM_ReviewTableValuesOnly(benchmark::State& state) {
    Fixture& f = fixture();
    const std::vector<ordered_json> requests = f.store.list_requests();
    for (auto _ : state) {
        for (const auto& r : requests)
            benchmark::DoNotOptimize(vantora::invoice_rules::review_table_values(r));
    }
}
BENCHMARK(BM_ReviewTableValuesOnly)->Unit(benchmark::kMillisecond);
void BM_ReviewPaintOnly(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.paint();
}
BENCHMARK(BM_ReviewPaintOnly)->Unit(benchmark::kMillisecond);
void BM_ReviewStoreReadOnly(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.store.list_requests());
}
BENCHMARK(BM_ReviewStoreReadOnly)->Unit(benchmark::kMillisecond);
}  // namespace
