// Probe round trips on loopback against libcurl used directly with the same options, with the
// probe's own elapsed time beside a steady-clock measurement of the same request.
// Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

#include "HttpStandins.h"
#include "IP/HttpProbe.h"
#include "Utility/CHttpSessionCurl.h"

namespace {

using Clock = std::chrono::steady_clock;

// One server of each kind for the whole run; started outside the timed loops.
vxstandin::GatewayServer* Server(bool tls)
{
    static vxstandin::GatewayServer http;
    static vxstandin::GatewayServer https;
    static const bool started = [] {
        vxstandin::GatewayOptions secure;
        secure.tls = true;
        return http.Start({}) && https.Start(secure);
    }();
    return started ? (tls ? &https : &http) : nullptr;
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_Probe(benchmark::State& state, bool tls)
{
    vxstandin::GatewayServer* server = Server(tls);
    if (server == nullptr) {
        state.SkipWithError("stand-in server did not start");
        return;
    }
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    double probeMs = 0;
    double steadyMs = 0;
    for (auto _ : state) {
        HttpProbe::HTTP_PROBE_RESULTS results;
        const auto start = Clock::now();
        // Over https the probe stops at the certificate (it has no verification function).
        const long rc = HttpProbe::SendHttpProbe(host, tls, false, 0, "vx-bench", 5, PROXY_DATA{},
                                                 0x0F, results);
        steadyMs += Ms(Clock::now() - start);
        probeMs += results.elapsedMs;
        benchmark::DoNotOptimize(rc);
    }
    state.counters["probe_ms"] = benchmark::Counter(probeMs, benchmark::Counter::kAvgIterations);
    state.counters["steady_ms"] = benchmark::Counter(steadyMs, benchmark::Counter::kAvgIterations);
}

// The same request with libcurl's easy interface: one fresh handle per request as the probe
// makes, the same HTTP and TLS options; over https the peer check against a CA the server does
// not chain to refuses the certificate at the same point of the handshake as the probe.
void BM_CurlDirect(benchmark::State& state, bool tls)
{
    vxstandin::GatewayServer* server = Server(tls);
    if (server == nullptr) {
        state.SkipWithError("stand-in server did not start");
        return;
    }
    const std::string url = std::string(tls ? "https" : "http") +
                            "://127.0.0.1:" + std::to_string(server->port()) + "/";
    const std::string unknownRoot = vxstandin::CertFile("unknownroot.pem");
    double steadyMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "X-Pelorin-Version: 1");
        headers = curl_slist_append(headers, "Connection: Close");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "vx-bench");
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 16384L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_0) |
                             static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, CHttpSessionCurl::TLS12_CIPHER_LIST);
        curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, CHttpSessionCurl::TLS13_CIPHER_SUITES);
        curl_easy_setopt(curl, CURLOPT_CAINFO, unknownRoot.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        const CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        steadyMs += Ms(Clock::now() - start);
        benchmark::DoNotOptimize(code);
    }
    state.counters["steady_ms"] = benchmark::Counter(steadyMs, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_Probe, https, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlDirect, https, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, http, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlDirect, http, false)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
