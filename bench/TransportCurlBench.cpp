// The gateway transport on loopback beside libcurl used directly with the same options and
// OpenSSL's own verification: one 8 MB GET, and 200 small GETs over one kept connection.
// Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Gateway/CTransportCurlStatic.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "Utility/CHttpSessionCurl.h"
#include "Utility/CIPAddr.h"

namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes.
constexpr std::size_t LARGE_BODY_BYTES = 8U * 1024U * 1024U;
constexpr int SMALL_REQUESTS = 200;

// The stand-in gateway (its leaf names gw.test) with an 8 MB route; started once, untimed.
vxstandin::GatewayServer* CurlServer()
{
    // Function-local statics: the directory and server live until process exit, Start runs once,
    // and a failed start makes every later call return null.
    static vxstandin::ScratchDir scratch;
    static vxstandin::GatewayServer server;
    static const bool started = [] {
        vxstandin::GatewayOptions options;
        options.tls = true;
        // The body is a run of 'v' characters, which need no JSON escaping inside the route
        // script.
        options.script = "{\"routes\": {\"/large\": {\"body\": \"" + std::string(LARGE_BODY_BYTES, 'v') + "\"}}}";
        return server.Start(options);
    }();
    return started ? &server : nullptr;
}

// The transport's surroundings: a home of its own for the keychain and a preference manager.
bool CurlEnvironment()
{
    static vxstandin::ScratchDir home;
    static const bool ready = [] {
        // The settings must be in place before the preference manager singleton is created; the
        // lambda runs once, so later calls only return the recorded result.
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, home.path());
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        PreferenceMgr* mgr = nullptr;
        return PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) == 0;
    }();
    return ready;
}

// The stand-in root is not in the bench's keychain: the owner accepts the certificate once per
// connection, as a user who trusts the gateway would.
class CurlAcceptingCB final : public ITransportCB
{
public:
    // Returns 0 for every verification error, whatever the subject, code or certificate bytes
    // passed.
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        return 0;
    }
};

// The transport and its callback are built before the timed loop; the peer address pins the
// connection to loopback while the URL keeps the gw.test name. bytes sums every response over all
// iterations; e.g. three iterations of get_8mb report 3 × 8,388,608 bytes if each response carries
// the whole body.
void BM_Transport(benchmark::State& state, const char* path, int requests)
{
    vxstandin::GatewayServer* server = CurlServer();
    if (server == nullptr || !CurlEnvironment()) {
        state.SkipWithError("stand-in or preferences not ready");
        return;
    }
    CurlAcceptingCB callback;
    long rc = 0;
    CTransportCurlStatic transport(rc);
    if (rc != 0) {
        state.SkipWithError("transport not constructed");
        return;
    }
    transport.SetCallback(&callback);
    long address = 0;
    CIPAddr loopback(address, "127.0.0.1");
    transport.SetPeerAddress(loopback);
    const std::string url = "https://gw.test:" + std::to_string(server->port()) + path;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < requests; ++i) {
            // Any failed request skips the benchmark and returns at once, ending the remaining
            // iterations.
            if (transport.SetPeerURL(url, true) != 0 || transport.SendRequest() != 0) {
                state.SkipWithError("request failed");
                return;
            }
            unsigned int length = 0;
            benchmark::DoNotOptimize(transport.GetResponseData(length));
            bytes += length;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The libcurl write callback: adds each chunk's size to the size_t passed as WRITEDATA and returns
// the full chunk size, since libcurl aborts the transfer on any other value.
size_t Count(char* data, size_t size, size_t count, void* total)
{
    benchmark::DoNotOptimize(data);
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

// libcurl with the transport's options, checking the server with OpenSSL's own verification
// against the stand-in root.
void BM_CurlSameOptions(benchmark::State& state, const char* path, int requests)
{
    vxstandin::GatewayServer* server = CurlServer();
    if (server == nullptr) {
        state.SkipWithError("stand-in not ready");
        return;
    }
    const std::string url = "https://gw.test:" + std::to_string(server->port()) + path;
    const std::string resolve = "gw.test:" + std::to_string(server->port()) + ":127.0.0.1";
    const std::string root = vxstandin::CertFile("root.pem");
    CURL* curl = curl_easy_init();
    curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
    // An empty Expect header stops libcurl from sending "Expect: 100-continue".
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    std::size_t bytes = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, hosts);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Count);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_CAINFO, root.c_str());
    // With the session-ID cache off, resumption is not used, but the one handle still reuses its
    // kept connection across performs.
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // HTTP status 400 or above makes curl_easy_perform fail, which skips the benchmark.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string offers every encoding this libcurl build supports.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 38L);
    // A minimum of TLS 1.0 OR-ed with a maximum of TLS 1.3, the form CURLOPT_SSLVERSION takes.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, CHttpSessionCurl::TLS12_CIPHER_LIST);
    curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, CHttpSessionCurl::TLS13_CIPHER_SUITES);
    for (auto _ : state) {
        for (int i = 0; i < requests; ++i) {
            if (curl_easy_perform(curl) != CURLE_OK) {
                state.SkipWithError("request failed");
                break;
            }
        }
    }
    // Total body bytes counted by Count over all iterations and requests.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(hosts);
}

// Each pair runs the transport and plain libcurl on the same route: one 8 MB GET per iteration,
// then 200 GETs of "/" per iteration, reported in milliseconds.
BENCHMARK_CAPTURE(BM_Transport, get_8mb, "/large", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlSameOptions, get_8mb, "/large", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transport, small_x200, "/", SMALL_REQUESTS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlSameOptions, small_x200, "/", SMALL_REQUESTS)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
