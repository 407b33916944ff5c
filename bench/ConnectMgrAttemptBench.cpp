// A connection attempt from the first request to the agent's Connected, on loopback: the
// connection manager against the TLS gateway stand-in and agent-standin on the direct road,
// beside libcurl making the same two requests and the start-parameters frame written to a raw
// loopback connection. Part of the benchmarks in bench/.
#include "AgentBenchLinks.h"

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Agent/AgentIfc.h"
#include "CStartParameters.h"
#include "ConnectEnvironment.h"
#include "ConnectMgr/ConnectMgr.h"
#include "HttpStandins.h"
#include "IPC/IIpcResponseCB.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "Public/PromptEntry.h"
#include "RecordingClientIfc.h"

namespace {

constexpr const char* AUTH_REQUEST =
    "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-request\"><opaque is-for=\"sg\"/>"
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\" label=\"Username:\"/>"
    "<input type=\"password\" name=\"password\" label=\"Password:\"/></form></auth></config-auth>";
constexpr const char* COMPLETE =
    "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"complete\"><session-token>T</session-token>"
    "<session-id>I</session-id><auth id=\"success\"/><config><vpn-base-config><server-cert-hash>AB</server-cert-hash>"
    "</vpn-base-config></config></config-auth>";
constexpr const char* ATTEMPT_AUTH_REPLY = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-reply\">"
                                           "<auth><username>bob</username><password>pw</password></auth></config-auth>";

std::string Escaped(const char* text)
{
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out;
}

// On every path the first post is answered with the form and every later one "complete" with the
// cookie: an attempt on a path of its own meets the whole dialogue.
vxstandin::GatewayServer* AttemptServer()
{
    static vxstandin::GatewayServer server;
    static const bool started = [] {
        vxstandin::GatewayOptions options;
        options.tls = true;
        const std::string headers = "[[\"X-Pelorin-Version\", \"1\"], [\"X-Aggregate-Auth\", \"1\"],"
                                    " [\"Content-Type\", \"text/xml\"]";
        options.script = "{\"routes\": {}, \"default\": [{\"headers\": " + headers + "], \"body\": \"" +
                         Escaped(AUTH_REQUEST) + "\"}, {\"headers\": " + headers +
                         ", [\"Set-Cookie\", \"qelvix=S; path=/\"]], \"body\": \"" + Escaped(COMPLETE) + "\"}]}";
        return server.Start(options);
    }();
    return started ? &server : nullptr;
}

// The tunnel wait ends when the core hears the agent's final state.
class ForwardingClient : public vxtest::RecordingClientIfc
{
public:
    using RecordingClientIfc::RecordingClientIfc;
    void activateConnectMgrTunnelInitiationCompletionEvent() override
    {
        RecordingClientIfc::activateConnectMgrTunnelInitiationCompletionEvent();
        if (mgr != nullptr) (void)mgr->activateTunnelInitiationCompletionEvent();
    }
    ConnectMgr* mgr = nullptr;
};

void BM_ConnectMgrToConnected(benchmark::State& state)
{
    vxstandin::GatewayServer* server = AttemptServer();
    if (server == nullptr || !vxbench::ConnectEnvironment()) {
        state.SkipWithError("stand-ins or preferences not ready");
        return;
    }
    const std::string host = "gw.test:" + std::to_string(server->port());
    // The agent answers the connect-host notice with the gateway's loopback address, the start
    // parameters with Connected and a disconnect command with Disconnected.
    static vxstandin::ScratchDir scratch;
    {
        std::ofstream(scratch.path() + "/agent.script")
            << "on recv:23 reply 23 1:str=" << host << " 13:str= 14:bool=0 15:bool=0 4:bool=1 6:str=127.0.0.1\n"
            << "on recv:1 send 15 4 1:u32=1\n"
            << "on recv:11 send 15 4 1:u32=4\n";
    }
    vxbench::StandinAgent agentStandin({"--script", scratch.path() + "/agent.script"});
    if (!agentStandin.Ready()) {
        state.SkipWithError("stand-ins not ready");
        return;
    }
    ForwardingClient client(OM_COMMAND_LINE);
    AgentIfc agent(&client);
    if (!agent.AgentAttach(true, false)) {
        state.SkipWithError("agent link not attached");
        return;
    }
    static unsigned int attempt = 0;  // across the runs of this process: a new path every time
    for (auto _ : state) {
        // Untimed: the agent's answer to the connect-host notice, which an attempt that does not
        // notify again goes on from. The attempt is measured from its first request.
        state.PauseTiming();
        // Each attempt starts disconnected: the agent ends the last attempt's tunnel and says so.
        if (client.getCurrentVPNState() != VPNSTATE_DISCONNECTED) {
            const auto ended = [&client] {
                return !client.states.empty() && client.states.back().state == VPNSTATE_DISCONNECTED;
            };
            if (!agent.disconnect() || !client.WaitFor(ended, 5000)) {
                state.SkipWithError("the agent did not end the last tunnel");
                return;
            }
        }
        ConnectMgr mgr(client, agent);
        client.mgr = &mgr;
        mgr.SetConnectHost(host);
        mgr.resetConnection(true);
        // What a connect request fills in before the attempt: the gateway's address.
        ConnectIfcData& data = mgr.getConnectIfcDataForTest();
        data.setURL("https://" + host + "/attempt" + std::to_string(++attempt) + "/");
        data.setAggAuthFlag("1");
        const bool noticed = mgr.NotifyAgentOfConnectHostCB(host, true) == 0;
        const std::size_t states = client.States().size();
        state.ResumeTiming();
        if (!noticed) {
            state.SkipWithError("the agent did not answer the connect-host notice");
            return;
        }
        const bool connected = mgr.connect(host, false, AGGAUTH_VERSION_1);
        ConnectPromptInfo prompt = client.getConnectPromptInfo();
        if (PromptEntry* user = prompt.getPromptEntry("username")) (void)user->setValue("bob");
        if (PromptEntry* password = prompt.getPromptEntry("password")) (void)password->setValue("pw");
        if (connected) mgr.sendResponse(prompt, false);
        client.mgr = nullptr;
        const auto seen = client.States();
        if (!connected || seen.size() == states || seen.back().state != VPNSTATE_CONNECTED) {
            state.SkipWithError("the attempt did not reach Connected");
            return;
        }
    }
}

size_t Discard(char* data, size_t size, size_t count, void*)
{
    benchmark::DoNotOptimize(data);
    return size * count;
}

// The same two requests with libcurl alone, then the start-parameters frame on a loopback
// connection whose reader answers one byte once it has the whole frame.
void BM_CurlTwoRequestsAndStartFrame(benchmark::State& state)
{
    vxstandin::GatewayServer* server = AttemptServer();
    if (server == nullptr) {
        state.SkipWithError("stand-in not ready");
        return;
    }
    long rc = 0;
    CStartParameters frame(rc, IIpcResponseCB::AsIncomingMessage());
    if (rc != 0 || frame.SetSGCookie("S") != 0 || frame.SetSGURL("https://gw.test/") != 0) {
        state.SkipWithError("frame not built");
        return;
    }
    CIpcMessage* message = nullptr;
    if (frame.getIpcMessage(message) != 0 || message == nullptr) {
        state.SkipWithError("frame not serialised");
        return;
    }
    const std::string bytes(reinterpret_cast<const char*>(message->GetBytes()), message->GetTotalLength());
    message->destroyIpcMessage();

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        state.SkipWithError("no loopback socket");
        ::close(listener);
        ::close(writer);
        return;
    }
    const int reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::thread peer([&] {
        std::string buffer(65536, '\0');
        std::size_t seen = 0;
        for (;;) {
            const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            seen += static_cast<std::size_t>(n);
            if (seen >= bytes.size()) {
                seen -= bytes.size();
                const unsigned char done = 1;
                (void)!::send(reader, &done, 1, MSG_NOSIGNAL);
            }
        }
    });

    const std::string base = "https://gw.test:" + std::to_string(server->port());
    const std::string resolve = "gw.test:" + std::to_string(server->port()) + ":127.0.0.1";
    const std::string root = vxstandin::CertFile("root.pem");
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
        curl_slist* headers = curl_slist_append(nullptr, "X-Pelorin-Version: 1");
        headers = curl_slist_append(headers, "X-Aggregate-Auth: 1");
        curl_easy_setopt(curl, CURLOPT_RESOLVE, hosts);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(curl, CURLOPT_CAINFO, root.c_str());
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_URL, (base + "/").c_str());
        bool ok = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ATTEMPT_AUTH_REPLY);
        ok = ok && curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        curl_slist_free_all(hosts);
        unsigned char done = 0;
        ok = ok && ::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
             ::recv(writer, &done, 1, 0) == 1;
        if (!ok) {
            state.SkipWithError("request or frame failed");
            break;
        }
    }
    ::shutdown(writer, SHUT_RDWR);
    peer.join();
    ::close(reader);
    ::close(writer);
    ::close(listener);
}

BENCHMARK(BM_ConnectMgrToConnected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTwoRequestsAndStartFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif
