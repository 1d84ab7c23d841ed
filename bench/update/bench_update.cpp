// Hashing and comparing an installed folder the size of a real install: about 2,000 files and
// 200 MB, mostly small files and a few large libraries. The tree is generated once per run in a
// temporary folder; reads come from the page cache after the first pass.
#include "update/release_manifest.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vantora::update;

// With the client executable this makes 2,001 files. Small files average about 10 kB (20 MB in
// all), large ones about 1.8 MB (180 MB), and the executable adds 6 MiB.
constexpr int SMALL_FILES = 1900;
constexpr int LARGE_FILES = 100;

// Owns the generated folder: the constructor fills it and the destructor deletes it. The byte and
// file totals are counted while writing, for the reports.
struct InstallTree {
    fs::path root;
    std::int64_t bytes = 0;
    int files = 0;
    ordered_json manifest;

    InstallTree() {
        std::random_device seed;
        root = fs::temp_directory_path() / ("vantora-bench-update-" + std::to_string(seed()));
        // The fixed seed gives the same sizes and contents on every run, so results can be
        // compared; only the folder name changes.
        std::mt19937_64 random(20260720);
        std::string pool(8 << 20, '\0');
        // Files are cut from this 8 MiB pool, which is much cheaper than drawing random bytes for
        // all of them.
        for (auto& c : pool) c = static_cast<char>(random());
        const auto write = [&](const fs::path& path, std::size_t size) {
            fs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary);
            // For a size below the pool's, offset plus size stays inside the pool and one write is
            // enough: a 6 MiB file starts somewhere in the first 2 MiB. A larger file would go
            // round the loop again from the same offset.
            const std::size_t offset = random() % (pool.size() - size % pool.size());
            std::size_t left = size;
            while (left > 0) {
                const std::size_t piece = std::min(left, pool.size() - offset);
                out.write(pool.data() + offset, static_cast<std::streamsize>(piece));
                left -= piece;
            }
            bytes += static_cast<std::int64_t>(size);
            ++files;
        };
        for (int i = 0; i < SMALL_FILES; ++i) {
            // The small files are spread over 40 folders, 47 or 48 in each.
            write(root / "_internal" / ("pkg" + std::to_string(i % 40)) /
                      ("module" + std::to_string(i) + ".pyd"),
                  512 + random() % 20000);
        }
        for (int i = 0; i < LARGE_FILES; ++i) {
            write(root / "_internal" / ("lib" + std::to_string(i) + ".dll"), 1200000 + random() % 1200000);
        }
        write(root / "vantora-client.exe", 6 << 20);
        // The manifest comes last because it has to describe the finished tree.
        manifest = manifest_to_dict("0.2.76", build_release_files(root));
    }
    ~InstallTree() {
        std::error_code ignored;
        // The error_code form keeps a failed delete from throwing out of the destructor.
        fs::remove_all(root, ignored);
    }
};

InstallTree& tree() {
    // Built on the first call and destroyed at normal exit, which removes the folder.
    static InstallTree instance;
    return instance;
}

void report(benchmark::State& state) {
    // The total covers all iterations: three passes over the tree count its bytes three times.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * tree().bytes);
    state.counters["files"] = tree().files;
    state.counters["MB"] = static_cast<double>(tree().bytes) / 1e6;
}

void BM_BuildReleaseFiles(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(build_release_files(tree().root, "https://dl.example.com/rel"));
    report(state);
}
BENCHMARK(BM_BuildReleaseFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference for hashing: the coreutils sha256sum over the same files, read from the same cache.
void BM_Sha256sumReference(benchmark::State& state) {
    // Names are passed with NUL separators, so spaces in them do no harm. The time includes
    // starting the shell, find, xargs and sha256sum.
    const std::string command =
        "find '" + tree().root.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    report(state);
}
BENCHMARK(BM_Sha256sumReference)->Unit(benchmark::kMillisecond)->Iterations(3);

// The installed folder matches: every file is hashed.
void BM_FilesNeedingUpdateAllMatch(benchmark::State& state) {
    for (auto _ : state) {
        const auto needed = files_needing_update(tree().root, tree().manifest);
        // A file reported here would mean that folder and manifest disagree, and the timing would
        // no longer stand for a full match.
        if (!needed.empty()) state.SkipWithError("tree does not match its manifest");
    }
    report(state);
}
BENCHMARK(BM_FilesNeedingUpdateAllMatch)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every size differs: nothing is hashed, so this is the cost of validation and file status.
void BM_FilesNeedingUpdateSizesDiffer(benchmark::State& state) {
    // A copy is changed, because the other benchmarks share the tree's manifest.
    auto manifest = tree().manifest;
    for (auto& file : manifest["files"]) file["size"] = file["size"].get<std::int64_t>() + 1;
    for (auto _ : state) benchmark::DoNotOptimize(files_needing_update(tree().root, manifest));
    state.counters["files"] = tree().files;
}
BENCHMARK(BM_FilesNeedingUpdateSizesDiffer)->Unit(benchmark::kMillisecond);

void BM_Sha256LargeFile(benchmark::State& state) {
    // Hashes the single 6 MiB executable, which leaves out the folder walk and the cost of opening
    // many files.
    const fs::path path = tree().root / "vantora-client.exe";
    for (auto _ : state) benchmark::DoNotOptimize(sha256_file(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_Sha256LargeFile)->Unit(benchmark::kMillisecond);

void BM_ReadAndValidateManifest(benchmark::State& state) {
    // The text is made once, outside the loop; each iteration pays for parsing and validation
    // together.
    const std::string text = document_text(tree().manifest);
    for (auto _ : state) benchmark::DoNotOptimize(validate_manifest(ordered_json::parse(text)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["files"] = tree().files;
}
BENCHMARK(BM_ReadAndValidateManifest)->Unit(benchmark::kMillisecond);

void BM_ChangedAndRemovedFiles(benchmark::State& state) {
    auto next = tree().manifest;
    // Every tenth entry gets a size that no generated file has, as the smallest is 512 bytes. With
    // 2,001 entries that changes 201 of them, and none is taken out.
    for (std::size_t i = 0; i < next["files"].size(); i += 10) next["files"][i]["size"] = 1;
    for (auto _ : state) benchmark::DoNotOptimize(changed_and_removed_files(tree().manifest, next));
    state.counters["files"] = tree().files;
}
BENCHMARK(BM_ChangedAndRemovedFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the run here, before the tree is generated.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tree();  // generated before any timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
