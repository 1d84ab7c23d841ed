/*
 * Times the client store's reads and writes against real database files in the temp directory. The
 * upsert and request-list cases build a store of their own, while the history and waiting-task
 * cases share stores that are filled on first use and kept until the process ends. Changes made by
 * one of those cases are therefore still there for later ones of the same size. Preparation sits
 * before the benchmark loop or between PauseTiming and ResumeTiming, so filling a store is not
 * part of a result.
 */
#include "bench/support/finished_tasks.h"
#include "store/client_store.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace {

using vantora::store::ClientStore;
using vantora::store::ordered_json;
namespace fs = std::filesystem;

// Owns one store and the directory it lives in. The constructor only picks a random name; it
// leaves creating the directory to the opening of the store.
struct TempStore {
    fs::path dir;
    std::unique_ptr<ClientStore> store;
    TempStore() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("vantora-bench-" + std::to_string(rd()));
        store = std::make_unique<ClientStore>(dir / "client.db");
    }
    ~TempStore() {
        // The store has to be closed before its files go: members are destroyed only after this
        // body, so without the reset the database would still be open during remove_all. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        store.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A request of the size the cloud sends: buyer, two lines, subject, account.
ordered_json make_request(int i) {
    const std::string n = std::to_string(i);
    // The record depends on i alone, so repeated runs work on equal data. The minutes stay within
    // 10 to 59 and need no padding: i = 49 gives 10:59 and i = 50 gives 10:10 again. Odd i belong
    // to subj-a, even i to subj-b.
    return {{"id", "req-" + n},
            {"buyer",
             {{"name", "深圳市某某科技有限公司" + n},
              {"tax_id", "91440300MA5" + n},
              {"email", "buyer" + n + "@example.com"},
              {"phone", "13800000000"}}},
            {"items", ordered_json::array({{{"product_id", "p1"},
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
                                            {"amount", "100.00"}}})},
            {"total_amount", "200.00"},
            {"note", "请尽快开具"},
            {"created_at", "2026-07-28T10:" + std::to_string(10 + i % 50) + ":00+08:00"},
            {"invoice_subject", {{"id", i % 2 ? "subj-a" : "subj-b"}, {"name", "销方公司"}}},
            {"account", {{"username", "merchant"}}}};
}

ordered_json make_requests(int count) {
    ordered_json list = ordered_json::array();
    // Ids run from req-0 to req-(count - 1) without duplicates, so a fresh store ends up with
    // exactly one row per request.
    for (int i = 0; i < count; ++i) list.push_back(make_request(i));
    return list;
}

void BM_UpsertPendingRequests(benchmark::State& state) {
    const ordered_json list = make_requests(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A new store in every iteration makes each upsert meet an empty table; with a kept store,
        // the second iteration would find all the ids already present.
        TempStore temp;
        state.ResumeTiming();
        // The time covers turning the JSON into records as well as storing them.
        benchmark::DoNotOptimize(
            temp.store->upsert_pending_requests(vantora::records::invoice_requests_from_json(list)));
        // Closing the database is kept out of the time. The destructor's own reset then finds a
        // null pointer and does nothing.
        state.PauseTiming();
        temp.store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpsertPendingRequests)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor for the same rows: the sqlite3 program inserting them in one transaction into a fresh
// store's table, from a prepared SQL file (the program's start included, a few milliseconds).
void BM_UpsertReferenceSqlite3Cli(benchmark::State& state) {
    const ordered_json list = make_requests(static_cast<int>(state.range(0)));
    const fs::path script = fs::temp_directory_path() /
                            ("vantora-bench-upsert-" + std::to_string(std::random_device{}()) + ".sql");
    {
        // The block ends the stream's life before the loop, so the script is flushed and closed by
        // the time sqlite3 reads it.
        std::ofstream out(script, std::ios::binary);
        // Without the surrounding transaction SQLite would commit after every INSERT, and the
        // commits would outweigh the inserts being measured.
        out << "BEGIN;\n";
        for (const auto& record : list) {
            std::string json = record.dump();
            std::string quoted;
            // SQL writes a quote inside a string literal as two, so it's becomes it''s. Only the
            // JSON text goes through this; the ids made by make_request contain no quotes.
            for (char c : json) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            out << "INSERT INTO invoice_requests(id, invoice_subject_id, payload_json, status, seen_at, "
                   "updated_at) "
                   "VALUES('"
                << record["id"].get<std::string>() << "', '"
                << record["invoice_subject"]["id"].get<std::string>() << "', '" << quoted
                << "', 'submitted', '2026-07-28T10:00:00.000000+00:00', "
                   "'2026-07-28T10:00:00.000000+00:00');\n";
        }
        out << "COMMIT;\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Opening the store creates the table the script inserts into, and a fresh one keeps the
        // ids from colliding with those of the previous iteration.
        TempStore temp;
        const std::string command =
            "sqlite3 '" + (temp.dir / "client.db").string() + "' < '" + script.string() + "'";
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
    }
    std::error_code ignored;
    fs::remove(script, ignored);
}
BENCHMARK(BM_UpsertReferenceSqlite3Cli)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ListRequests10k(benchmark::State& state) {
    TempStore temp;
    temp.store->upsert_pending_requests(vantora::records::invoice_requests_from_json(make_requests(10000)));
    // The variable names a file to receive a copy of the database. history_store copies to the
    // same path and overwrites too, so when both run, the later copy remains.
    if (const char* keep = std::getenv("VANTORA_BENCH_KEEP_DB"))
        fs::copy_file(temp.dir / "client.db", keep, fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        auto list = temp.store->list_requests();
        benchmark::DoNotOptimize(list);
        // Freeing the records is the caller's business (the review tab keeps them while shown).
        state.PauseTiming();
        list.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListRequests10k)->Unit(benchmark::kMillisecond);

// 100,000 finished tasks, built once for the history cases.
TempStore& history_store() {
    // The library may call a case function several times to settle the iteration count, and
    // several cases come here; the two statics make all of them share one filling. temp is
    // declared first because the filling uses it.
    static TempStore temp;
    static const bool filled = [] {
        vantora::bench::fill_finished_tasks(*temp.store, 100000);
        if (const char* keep = std::getenv("VANTORA_BENCH_KEEP_DB"))
            fs::copy_file(temp.dir / "client.db", keep, fs::copy_options::overwrite_existing);
        return true;
    }();
    (void)filled;
    return temp;
}

// Arguments: keyword matching half the rows (0) or 1 % (1); one subject (0) or all (1).
std::string history_keyword(const benchmark::State& state) { return state.range(0) ? "acme" : "科技"; }
std::string history_subject(const benchmark::State& state) { return state.range(1) ? "" : "subj-b"; }

// The history tab on page 3 of one search: the page and the total each time.
void BM_HistoryPageAndCount100k(benchmark::State& state) {
    TempStore& temp = history_store();
    const std::string keyword = history_keyword(state), subject = history_subject(state);
    for (auto _ : state) {
        // Nothing is written between iterations, so whatever the store keeps from one count can
        // serve the next. With 20 rows a page, page 3 holds matches 41 to 60.
        benchmark::DoNotOptimize(temp.store->count_history_tasks(subject, "buyer_name", keyword));
        benchmark::DoNotOptimize(temp.store->list_history_tasks_page(subject, "buyer_name", keyword, 3, 20));
    }
}
BENCHMARK(BM_HistoryPageAndCount100k)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The first page after the tasks changed (a note edited meanwhile).
void BM_HistoryFirstPageAfterChange100k(benchmark::State& state) {
    TempStore& temp = history_store();
    const std::string keyword = history_keyword(state), subject = history_subject(state);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration edits the next task, starting over at task-0 after task-99999. The edit
        // itself is not timed, only the two reads that follow it.
        temp.store->update_task_fields("task-" + std::to_string(n++ % 100000), {{"note", "已核对"}});
        state.ResumeTiming();
        benchmark::DoNotOptimize(temp.store->count_history_tasks(subject, "buyer_name", keyword));
        benchmark::DoNotOptimize(temp.store->list_history_tasks_page(subject, "buyer_name", keyword, 1, 20));
    }
}
BENCHMARK(BM_HistoryFirstPageAfterChange100k)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Years of invoices: `count` finished tasks and 20 waiting ones, built once per size (100,000 is
// the history cases' store).
TempStore& years_store(int count) {
    if (count == 100000) return history_store();
    static std::map<int, std::unique_ptr<TempStore>> stores;
    // A size seen for the first time gets a null slot, which is then filled; later calls with that
    // size return the same store. All sizes stay on disk together until the process ends.
    auto& slot = stores[count];
    if (!slot) {
        slot = std::make_unique<TempStore>();
        vantora::bench::fill_finished_tasks(*slot->store, count);
    }
    return *slot;
}

void add_waiting_tasks(const ClientStore& store) {
    ordered_json batch = ordered_json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        // The ids are the same on every call, so calling this again for a store upserts the same
        // 20 tasks instead of adding more.
        batch.push_back({{"task_id", "waiting-" + n},
                         {"buyer_name", "待开票买方" + n},
                         {"total_amount", "200.00"},
                         {"items", make_request(i)["items"]},
                         {"invoice_subject", {{"id", "subj-b"}, {"name", "销方公司"}}},
                         {"created_at", "2026-08-01T08:00:00+08:00"}});
    }
    store.upsert_invoice_tasks(vantora::records::cloud_tasks_from_json(batch));
}

// What the tasks tab and the automatic run read: the waiting tasks among all the finished ones.
void BM_WaitingTasksAmongFinished(benchmark::State& state) {
    TempStore& temp = years_store(static_cast<int>(state.range(0)));
    add_waiting_tasks(*temp.store);
    const std::vector<std::string> waiting{"pending", "running", "issued_pdf_missing"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(temp.store->list_tasks_in_statuses(waiting));
        benchmark::DoNotOptimize(temp.store->list_pending_tasks());
    }
    // The size of the whole database file spread over finished and waiting tasks: with the
    // argument 1000 it is divided by 1020. Fixed parts such as the schema weigh more in the small
    // sizes.
    state.counters["bytes_per_task"] =
        static_cast<double>(fs::file_size(temp.dir / "client.db")) / static_cast<double>(state.range(0) + 20);
}
BENCHMARK(BM_WaitingTasksAmongFinished)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// A history page with its count in one subject; and the first page after a task ran and finished
// again. With a keyword (half the rows match) the kept count is brought up to date from the logged
// changes; without one, as the tab opens, it is the total the database keeps.
void history_at_scale(benchmark::State& state, const std::string& keyword) {
    const int count = static_cast<int>(state.range(0));
    TempStore& temp = years_store(count);
    const bool after_change = state.range(1) != 0;
    int n = 0;
    for (auto _ : state) {
        if (after_change) {
            state.PauseTiming();
            // The modulus is the number of finished tasks, so the id stays within those filled in:
            // with 1000 tasks, n = 999 gives task-999 and n = 1000 gives task-0.
            const std::string task = "task-" + std::to_string(n++ % count);
            // The task leaves the finished ones and comes back before timing resumes, so the reads
            // face two fresh changes while the number of finished tasks stays the same.
            temp.store->mark_task_running(task);
            temp.store->mark_task_success(task, "2644", "", false);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(temp.store->count_history_tasks("subj-b", "buyer_name", keyword));
        benchmark::DoNotOptimize(temp.store->list_history_tasks_page("subj-b", "buyer_name", keyword, 1, 20));
    }
}
// BENCHMARK registers a function that takes only the state, so each keyword gets a wrapper, which
// also gives it its own name in the results.
void BM_HistoryAtScale(benchmark::State& state) { history_at_scale(state, "科技"); }
void BM_HistoryAtScaleNoKeyword(benchmark::State& state) { history_at_scale(state, ""); }
BENCHMARK(BM_HistoryAtScale)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryAtScaleNoKeyword)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The shared stores are function statics, destroyed after main returns; that is when their
// directories are removed. A process that is killed leaves them in the temp directory.
BENCHMARK_MAIN();
