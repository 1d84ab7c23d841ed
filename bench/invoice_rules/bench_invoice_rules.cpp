// Cost of the arithmetic that runs on every cell edit and table refresh.
#include "invoice_rules/line_rules.h"
#include "invoice_rules/review_payload.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vantora::invoice_rules;

std::vector<InvoiceLine> sample_lines(int count) {
    std::vector<InvoiceLine> lines;
    for (int i = 0; i < count; ++i) {
        InvoiceLine line;
        line.product_id = "p-" + std::to_string(i);
        line.product_name = "信息技术服务" + std::to_string(i);
        line.search_keyword = "*信息技术服务*" + line.product_name;
        line.unit = i % 3 ? "次" : "";
        line.quantity = std::to_string(1 + i % 17) + (i % 4 ? "" : ".5");
        // A mix of price-driven and amount-driven lines, as the editors produce them.
        if (i % 2) {
            // The amount is left as InvoiceLine initializes it, so only the price is given on odd
            // lines.
            line.unit_price = std::to_string(10 + i) + ".333333";
        } else {
            line.unit_price = "0";
            line.amount = std::to_string(100 + 7 * i) + ".05";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void BM_RecalculateLineByPrice(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(recalculate_invoice_line("3", "40.00", "0"));
}
BENCHMARK(BM_RecalculateLineByPrice);

void BM_RecalculateLineByAmount(benchmark::State& state) {
    // The inputs do not agree: 160 times 0.32 is 51.20, while 51.85 divided by 160 is 0.3240625,
    // so this case works on an amount that the given price does not reproduce.
    for (auto _ : state) benchmark::DoNotOptimize(recalculate_invoice_line("160", "0.32", "51.85", true));
}
BENCHMARK(BM_RecalculateLineByAmount);

void BM_NormalizeTaskEditItems(benchmark::State& state) {
    const auto lines = sample_lines(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(normalize_task_edit_items(lines, "999.00", true));
    // Counts lines rather than calls, so the throughput of the runs with 1 and 100 lines can be
    // compared per line.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NormalizeTaskEditItems)->Arg(1)->Arg(100);

// The request is assembled once before the loop, so building the JSON is not part of the measured
// time.
void BM_ReviewTableValues100Lines(benchmark::State& state) {
    ordered_json request = {
        {"id", "req-1"}, {"total_amount", "12345.60"}, {"buyer", {{"name", "上海某某科技有限公司"}}}};
    request["items"] = ordered_json::array();
    for (const auto& line : sample_lines(100)) request["items"].push_back(line);
    for (auto _ : state) benchmark::DoNotOptimize(review_table_values(request));
}
BENCHMARK(BM_ReviewTableValues100Lines);

void BM_FormatDecimalDisplay(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(format_decimal_display("12345.6700"));
}
BENCHMARK(BM_FormatDecimalDisplay);

void BM_FormatClientDatetime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(format_client_datetime("2026-07-28T09:32:04.123456+00:00"));
}
BENCHMARK(BM_FormatClientDatetime);

// Number texts from outside can be megabytes long. Each kind runs at several lengths with a
// fitted complexity, next to the plain copy of a text of the same length as the reference.
void BM_CopyTextReference(benchmark::State& state) {
    // Uses the same run of sevens as BM_LongNumberRefused, so at equal length the two differ only
    // in the work done on the text.
    const std::string text(static_cast<std::size_t>(state.range(0)), '7');
    for (auto _ : state) benchmark::DoNotOptimize(std::string(text));
    state.SetComplexityN(state.range(0));
}
// Runs at 1,000, 10,000, 100,000 and 1,000,000 characters and fits the times to a linear curve. A
// poor fit reported here or in the cases below means the cost does not grow in step with the
// length.
BENCHMARK(BM_CopyTextReference)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN);

void BM_LongNumberZerosAfterThePoint(benchmark::State& state) {
    // The text is two characters longer than the length given to the fit, which hardly matters
    // from 1,000 characters up.
    const std::string text = "1." + std::string(static_cast<std::size_t>(state.range(0)), '0');
    for (auto _ : state) benchmark::DoNotOptimize(decimal_or_none(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongNumberZerosAfterThePoint)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void BM_LongNumberRefused(benchmark::State& state) {
    // Built outside the loop, so only the call on the finished text is timed.
    const std::string text(static_cast<std::size_t>(state.range(0)), '7');
    for (auto _ : state) benchmark::DoNotOptimize(decimal_or_none(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongNumberRefused)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
