// Round trips of the page-operation layer against headless Chromium on the replica's issuing
// page: one script call and one element lookup, each timed 1,000 times (median and p90).
#include "tax_site/page.h"
#include "tests/tax_site/chromium_process.h"
#include "tools/taxsite/taxsite_server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using namespace vantora::tax_site;

// Members are built in the order they are declared: the browser attaches to the port of the
// running Chromium, and the page comes from that browser. The constructor body then opens the
// site, so moving a member can break the start-up.
struct Setup {
    testing::ChromiumProcess chromium;
    vantora::taxsite::TaxSiteServer site;
    Browser browser = Browser::attach(chromium.port());
    Page page = browser.page(testing::first_page_id(browser));
    Setup() { testing::navigate(page, site.base_url() + "/blue-invoice-makeout/invoice-makeout?drawer=0"); }
};

Setup& setup() {
    // One browser for every benchmark. Destroyed at exit, which stops the browser: it is a process
    // of its own and would outlive the benchmark.
    static Setup instance;
    return instance;
}

// One benchmark iteration holds 1,000 calls, each with its own clock reading, because percentiles
// need single samples and not a total.
void time_calls(benchmark::State& state, const std::function<void()>& call) {
    constexpr int CALLS = 1000;
    for (int i = 0; i < 20; ++i) call();  // warm the page's compiled scripts
    for (auto _ : state) {
        std::vector<double> micros;
        micros.reserve(CALLS);
        for (int i = 0; i < CALLS; ++i) {
            auto start = std::chrono::steady_clock::now();
            call();
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(micros.begin(), micros.end());
        // After the sort these are indexes 500 and 900 of 1,000.
        state.counters["median_us"] = micros[CALLS / 2];
        state.counters["p90_us"] = micros[CALLS * 9 / 10];
    }
}

void BM_RunScript(benchmark::State& state) {
    const Page& page = setup().page;
    time_calls(state, [&] { benchmark::DoNotOptimize(page.run_script("return document.title;")); });
}

void BM_FindElementCss(benchmark::State& state) {
    const Page& page = setup().page;
    time_calls(state, [&] { benchmark::DoNotOptimize(page.find(Locator::css("#buyer-name"), 0)); });
}

void BM_FindElementTextContains(benchmark::State& state) {
    const Page& page = setup().page;
    time_calls(state, [&] { benchmark::DoNotOptimize(page.find(Locator::text_contains("价税合计"), 0)); });
}

// A single iteration already makes 1,000 calls. The reported milliseconds therefore read roughly
// as mean microseconds per call: 250 ms in all is about 250 us each, with the sort and clock
// readings included.
BENCHMARK(BM_RunScript)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindElementCss)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindElementTextContains)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
