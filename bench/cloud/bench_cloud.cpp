// Cost of one cloud call as the client makes it: a fresh connection (and TLS handshake)
// per request against devcloud on 127.0.0.1.
#include "cloud/merchant_client_api.h"
#include "platform/json_fields.h"
#include "tests/cloud/test_certs.h"
#include "tests/support/devcloud_process.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

namespace {

using vantora::cloud::ClientConfig;
using vantora::cloud::MerchantClientApi;
using vantora::cloud::testing::TestCerts;
using vantora::testing::DevcloudProcess;

// Keeps the server process together with the configuration that reaches it, so whoever holds a
// Target holds both for as long as requests are made.
struct Target {
    std::unique_ptr<DevcloudProcess> devcloud;
    ClientConfig config;
};

// Starts devcloud and logs in once, so the returned configuration already carries the device id
// and token and no timed request has to include a login.
Target start(bool tls) {
    const auto& certs = TestCerts::get();
    Target target;
    std::vector<std::string> arguments;
    if (tls) arguments = {"--tls-cert", certs.server_cert, "--tls-key", certs.server_key};
    target.devcloud = std::make_unique<DevcloudProcess>(
        vantora::testing::DevcloudOptions{.arguments = arguments, .tls = tls});
    // The address comes from the running process, so this has to follow its construction.
    target.config.base_url = target.devcloud->base_url();
    target.config.client_version = "0.2.76";
    // Set before the login below, which already goes over TLS and must be able to verify the test
    // certificate.
    if (tls) target.config.trust_anchors_file = certs.ca;
    auto answer =
        MerchantClientApi(target.config).login("demo", "demo1234", "bench 客户端", "uid-bench", "0.2.76");
    target.config.device_id = vantora::platform::text_of(answer, "device_id");
    target.config.device_token = vantora::platform::text_of(answer, "device_token");
    return target;
}

// The test CA among the build's whole shipped bundle: as many anchors as in the field.
std::string full_bundle_with_test_ca() {
    // Each call rewrites the same file. The stream closes on return, so the caller gets the path
    // of a completely written bundle.
    auto path = TestCerts::get().dir / "full-bundle.pem";
    std::ofstream out(path, std::ios::binary);
    out << std::ifstream(VANTORA_BINARY_DIR "/resources/certs/cacert.pem", std::ios::binary).rdbuf();
    out << std::ifstream(TestCerts::get().ca, std::ios::binary).rdbuf();
    return path.string();
}

enum class Mode { http, https, https_full_bundle };

// Both servers start on the first call, whatever the mode, and then serve all three benchmarks.
// Being static, they also survive the library calling a benchmark again to settle its iteration
// count.
void fresh_connection_request(benchmark::State& state, Mode mode) {
    static Target https = start(true);
    static Target http = start(false);
    // A copy, because the next line may change the trust file and the shared https target must
    // keep the small one.
    ClientConfig config = (mode == Mode::http ? http : https).config;
    if (mode == Mode::https_full_bundle) config.trust_anchors_file = full_bundle_with_test_ca();
    MerchantClientApi api(config);
    for (auto _ : state) benchmark::DoNotOptimize(api.fetch_subjects());
    state.SetItemsProcessed(state.iterations());
}

void BM_FreshConnectionJsonRequestHttps(benchmark::State& state) {
    fresh_connection_request(state, Mode::https);
}
void BM_FreshConnectionJsonRequestHttpsFullBundle(benchmark::State& state) {
    fresh_connection_request(state, Mode::https_full_bundle);
}
void BM_FreshConnectionJsonRequestHttp(benchmark::State& state) {
    fresh_connection_request(state, Mode::http);
}

// Real time is used because much of a request is spent waiting for another process, which this
// thread's CPU time would miss.
BENCHMARK(BM_FreshConnectionJsonRequestHttps)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FreshConnectionJsonRequestHttpsFullBundle)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FreshConnectionJsonRequestHttp)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
