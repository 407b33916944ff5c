// The gateway exchange on the TLS stand-in beside libcurl used directly: connect (a redirect and
// the aggregate-auth "auth-request") plus one "auth-reply" answered with "complete", that is
// the same three requests on one kept connection. Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "Gateway/ConnectIfc.h"
#include "HttpStandins.h"
#include "Gateway/IConnectIfcCB.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "Gateway/ProxyIfc.h"
#include "StandinCurl.h"

namespace {

constexpr const char* AUTH_REPLY = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-reply\">"
                                   "<auth><username>bob</username><password>pw</password></auth></config-auth>";

// The stand-in gateway: "/" redirects to "/auth" (an auth-request), "/complete" completes.
vxstandin::GatewayServer* Server()
{
    static vxstandin::GatewayServer server;
    static const bool started = [] {
        vxstandin::GatewayOptions options;
        options.tls = true;
        // "/" answers 302 to "/auth", so one connect follows the redirect and reads the
        // auth-request there. "/complete" sets two cookies and returns type 'complete'.
        options.script =
            "{\"routes\": {"
            "\"/\": {\"status\": 302, \"headers\": [[\"X-Pelorin-Version\", \"1\"], [\"Location\", \"/auth\"]]},"
            "\"/auth\": {\"headers\": [[\"X-Pelorin-Version\", \"1\"], [\"X-Aggregate-Auth\", \"1\"],"
            " [\"Content-Type\", \"text/xml\"]], \"body\": \"<config-auth type='auth-request'/>\"},"
            "\"/complete\": {\"headers\": [[\"X-Pelorin-Version\", \"1\"], [\"X-Aggregate-Auth\", \"1\"],"
            " [\"Content-Type\", \"text/xml\"], [\"Set-Cookie\", \"qelvix=S; path=/\"],"
            " [\"Set-Cookie\", \"qelvixc=bu:/pkg\"]], \"body\": \"<config-auth type='complete'/>\"}}}";
        return server.Start(options);
    }();
    return started ? &server : nullptr;
}

// This uses the same run-once pattern as Server. The home and install settings point at scratch
// directories that live for the whole process, and the preference singleton is created and loaded
// once. The outcome is cached, so a failure is never retried.
bool Environment()
{
    static vxstandin::ScratchDir home;
    static vxstandin::ScratchDir install;
    static const bool ready = [] {
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, home.path());
        vxplatform::SetSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none");
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, install.path());
        // createSingletonInstance fills mgr through this reference, and the && short-circuit means
        // loadPreferences runs only after creation returned 0.
        PreferenceMgr* mgr = nullptr;
        // The exchange reads the profile's authentication time-out: the built-in defaults serve.
        return PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) == 0 &&
               mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE) == 0;
    }();
    return ready;
}

// Accepts the stand-in's certificate, as a user who trusts the gateway would.
class AcceptingCB final : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        return 0;
    }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    std::string GetCaptivePortalDetectedMsg() override { return std::string(); }
};

void BM_ConnectIfc(benchmark::State& state)
{
    vxstandin::GatewayServer* server = Server();
    if (server == nullptr || !Environment()) {
        state.SkipWithError("stand-in or preferences not ready");
        return;
    }
    const std::string base = "https://gw.test:" + std::to_string(server->port());
    AcceptingCB callback;
    for (auto _ : state) {
        long rc = 0;
        ConnectIfc exchange(rc, PROTOCOL_TYPE_SSL, &callback);
        ConnectIfcData data;
        data.setURL(base + "/");
        if (rc != 0 || data.updateHostAddresses("127.0.0.1", "") != 0) {
            state.SkipWithError("exchange not ready");
            return;
        }
        data.setProxy(new ProxyIfc(ProxyType_None, false));
        // A single connect covers the first two requests: the redirect from "/" and the
        // auth-request at "/auth".
        if (const long connected = exchange.connect(data); connected != 0) {
            state.SkipWithError(("connect failed: " + std::to_string(connected)).c_str());
            return;
        }
        // Pointing the URL at "/complete" and attaching the auth-reply turns the next send into
        // the third request.
        data.setURL(base + "/complete");
        data.setAggAuthRequest(AUTH_REPLY);
        data.setAggAuthFlag("1");
        // The && chain skips send when changing the request type fails. The round counts only if
        // the connection state afterwards reads 2.
        if (exchange.changeHttpRequestType(data, false) != 0 || exchange.send(data) != 0 ||
            exchange.getConnectionState() != 2) {
            state.SkipWithError("send failed");
            return;
        }
    }
}

// The same three requests with libcurl alone, OpenSSL verifying against the stand-in root.
void BM_CurlThreeRequests(benchmark::State& state)
{
    vxstandin::GatewayServer* server = Server();
    if (server == nullptr) {
        state.SkipWithError("stand-in not ready");
        return;
    }
    for (auto _ : state) {
        // A new StandinCurl per iteration keeps the comparison fair with the fresh ConnectIfc
        // above. Its three Performs run in order and stop at the first failure.
        vxbench::StandinCurl curl(server->port());
        const bool ok = curl.Perform("/") && curl.Perform("/auth") && curl.Perform("/complete", AUTH_REPLY);
        if (!ok) {
            state.SkipWithError("request failed");
            return;
        }
    }
}

// Times are reported in milliseconds because every iteration makes three HTTPS round trips.
BENCHMARK(BM_ConnectIfc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlThreeRequests)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // VX_HAVE_HTTP_STANDINS
