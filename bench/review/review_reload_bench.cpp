// The review list with 1,000 / 10,000 / 100,000 waiting requests: a reload from the store, the model
// reset alone, and one arriving request applied as a row insert, each up to the table being painted;
// the reload also reports this process's resident memory with the list shown.
#include "bench/support/widget_bench_main.h"
#include "store/client_store.h"
#include "ui/review/review_section.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace {

using nlohmann::ordered_json;
using vantora::ui::RequestReviewSection;

struct Fixture {
    explicit Fixture(int count) : store(make_dir() / "client.db"), context(store, services) {
        ordered_json requests = ordered_json::array();
        for (int i = 0; i < count; ++i) {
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
        store.upsert_pending_requests(vantora::records::invoice_requests_from_json(requests));
        section = std::make_unique<RequestReviewSection>(nullptr, context);
        section->resize(1140, 690);
        section->show();
        QApplication::processEvents();
    }
    ~Fixture() {
        section.reset();
        std::error_code ignored;
        std::filesystem::remove_all(store.data_dir(), ignored);
    }
    static std::filesystem::path make_dir() {
        auto dir = std::filesystem::temp_directory_path() /
                   ("vantora_bench_review_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        return dir;
    }
    // One request stored as the long poll stores it; the same id again after its first run.
    std::vector<vantora::records::InvoiceRequest> arrive(int n) {
        ordered_json one = ordered_json::array();
        one.push_back({{"id", "new-" + std::to_string(n)},
                       {"buyer", {{"name", "新到购方" + std::to_string(n)}, {"email", "n@example.cn"}}},
                       {"items", {{{"product_name", "咨询费"}, {"quantity", "1"}, {"unit_price", "9.90"}}}},
                       {"total_amount", "9.90"},
                       {"created_at", "2026-03-02T09:00:00+08:00"}});
        auto arrived = vantora::records::invoice_requests_from_json(one);
        store.upsert_pending_requests(arrived);
        return arrived;
    }
    void paint() {
        section->table()->viewport()->repaint();
        section->table()->horizontalHeader()->viewport()->repaint();
    }

    vantora::store::ClientStore store;
    const vantora::ui::UiServices services;
    vantora::ui::SectionContext context;
    std::unique_ptr<RequestReviewSection> section;
};

// Owned by main so that the sections go before the application object. One list at a time, so
// that the resident memory read with a list is that list's.
std::unique_ptr<Fixture> the_fixture;
int fixture_count = 0;

Fixture& fixture(const benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    if (!the_fixture || fixture_count != count) {
        the_fixture.reset();
        the_fixture = std::make_unique<Fixture>(count);
        fixture_count = count;
    }
    return *the_fixture;
}

double resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// What a `refreshed` message costs: read the store, refill the table, paint it.
void BM_ReviewReloadFromStore(benchmark::State& state) {
    Fixture& f = fixture(state);
    for (auto _ : state) {
        f.section->reload_request_list();
        f.paint();
    }
    state.counters["rows"] = f.section->model()->rowCount();
    state.counters["rss_MB"] = resident_mb();
}
BENCHMARK(BM_ReviewReloadFromStore)->Apply(sizes);

// The table's part alone: records already read, model reset to painted.
void BM_ReviewModelResetToPainted(benchmark::State& state) {
    Fixture& f = fixture(state);
    const std::vector<vantora::store::RequestListRow> requests = f.store.list_request_rows();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<vantora::store::RequestListRow> copy = requests;
        state.ResumeTiming();
        f.section->load_requests_to_listbox(std::move(copy));
        f.paint();
    }
    state.counters["rows"] = f.section->model()->rowCount();
}
BENCHMARK(BM_ReviewModelResetToPainted)->Apply(sizes);

// What a `refreshed` message with one new request costs: its row read, inserted, the table painted.
void BM_ReviewArrivalApplied(benchmark::State& state) {
    Fixture& f = fixture(state);
    f.section->reload_request_list();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto arrived = f.arrive(n++);
        state.ResumeTiming();
        f.section->apply_request_arrivals(arrived);
        f.paint();
    }
    state.counters["rows"] = f.section->model()->rowCount();
}
BENCHMARK(BM_ReviewArrivalApplied)->Apply(sizes);

// A full pending refresh that changed nothing: the list read again and compared row by row.
void BM_ReviewFullRefreshUnchanged(benchmark::State& state) {
    Fixture& f = fixture(state);
    for (auto _ : state) {
        f.section->refresh_request_list();
        f.paint();
    }
    state.counters["rows"] = f.section->model()->rowCount();
}
BENCHMARK(BM_ReviewFullRefreshUnchanged)->Apply(sizes);

// Parts of the reload, at 10,000 requests.
void BM_ReviewTableValuesOnly(benchmark::State& state) {
    Fixture& f = fixture(state);
    const std::vector<ordered_json> requests = f.store.list_requests();
    for (auto _ : state) {
        for (const auto& r : requests)
            benchmark::DoNotOptimize(vantora::invoice_rules::review_table_values(r));
    }
}
BENCHMARK(BM_ReviewTableValuesOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
void BM_ReviewPaintOnly(benchmark::State& state) {
    Fixture& f = fixture(state);
    for (auto _ : state) f.paint();
}
BENCHMARK(BM_ReviewPaintOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
void BM_ReviewStoreReadOnly(benchmark::State& state) {
    Fixture& f = fixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(f.store.list_request_rows());
}
BENCHMARK(BM_ReviewStoreReadOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vantora::bench::run_widget_benchmarks(argc, argv, [] { the_fixture.reset(); });
}
