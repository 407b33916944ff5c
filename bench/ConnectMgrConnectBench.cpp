// A connect request of the connection manager on the TLS stand-in, the agent's connect-host
// answer from agent-standin included, up to the dispatch of the gateway's first form; beside
// libcurl posting the same init document plus one raw IPC request and answer on a bare
// transport. Part of the benchmarks in bench/.
#include <benchmark/benchmark.h>

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "AgentBenchLinks.h"
#include "Agent/AgentIfc.h"
#include "ConnectEnvironment.h"
#include "ConnectMgr/ConnectMgr.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "RecordingClientIfc.h"
#include "StandinCurl.h"
#include "StandinProcess.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "Gateway/xml/AggAuth.h"

namespace {

constexpr const char* FORM_SCRIPT =
    "{\"routes\": {}, \"default\": {\"headers\": [[\"X-Pelorin-Version\", \"1\"], [\"X-Aggregate-Auth\", \"1\"],"
    " [\"Content-Type\", \"text/xml\"]], \"body\": \"<?xml version='1.0'?><config-auth client='vpn' "
    "type='auth-request'><auth id='main'><form><input type='text' name='username' label='Username:'/>"
    "</form></auth></config-auth>\"}}";

// The stand-in gateway answering every request with the first form.
vxstandin::GatewayServer* Gateway()
{
    static vxstandin::GatewayServer server;
    static const bool started = [] {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.script = FORM_SCRIPT;
        return server.Start(options);
    }();
    return started ? &server : nullptr;
}

void BM_ConnectMgrToFirstForm(benchmark::State& state)
{
    vxstandin::GatewayServer* gateway = Gateway();
    if (gateway == nullptr || !vxbench::ConnectEnvironment()) {
        state.SkipWithError("stand-in or preferences not ready");
        return;
    }
    const std::string host = "gw.test:" + std::to_string(gateway->port());
    vxstandin::ScratchDir dir;
    std::ofstream(dir.file("agent.script"))
        << "on recv:23 reply 23 1:str=" << host << " 13:str= 14:bool=0 15:bool=0 4:bool=1 6:str=127.0.0.1\n";
    vxbench::StandinAgent standin({"--script", dir.file("agent.script")});
    if (!standin.Ready()) {
        state.SkipWithError("no agent-standin");
        return;
    }
    vxtest::RecordingClientIfc client(OM_COMMAND_LINE);
    AgentIfc agent(&client);
    if (!agent.AgentAttach(true, false)) {
        state.SkipWithError("attach failed");
        agent.AgentDetach();
        return;
    }
    {
        ConnectMgr mgr(client, agent);
        ConnectIfcData& data = mgr.getConnectIfcDataForTest();
        for (auto _ : state) {
            state.PauseTiming();
            mgr.resetConnection(true);  // each connect starts on a new exchange
            data.reset();
            data.setURL("https://" + host + "/");
            data.setAggAuthFlag("1");
            const std::size_t before = gateway->Requests().size();
            state.ResumeTiming();
            // The dispatch's outcome depends on the form translation; the round trips are measured.
            benchmark::DoNotOptimize(mgr.connect(host, true, AGGAUTH_VERSION_2));
            state.PauseTiming();
            const bool reached = gateway->Requests().size() > before;
            state.ResumeTiming();
            if (!reached) {
                state.SkipWithError("no request reached the gateway");
                break;
            }
        }
    }
    agent.AgentDetach();
}
BENCHMARK(BM_ConnectMgrToFirstForm)->Unit(benchmark::kMillisecond)->UseRealTime();

CIpcMessagePtr ConnectFrame(const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    return CIpcMessagePtr(message.getIpcMessage(raw) == 0 ? raw : nullptr);
}

// The agent's go-ahead for gw.test, as the bare peer sends it.
vxstandin::ByteVec GoAheadBytes(const CIpcResponseInfo& routing)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST, routing);
    if (rc == 0) rc = answer.SetHostAddress("gw.test");
    if (rc == 0) rc = answer.SetConnectContinue(true);
    if (rc == 0) rc = answer.SetPrimaryHostIPAddress("127.0.0.1");
    CIpcMessagePtr frame = rc == 0 ? ConnectFrame(answer) : nullptr;
    return frame ? vxstandin::ByteVec(frame->GetBytes(), frame->GetBytes() + frame->GetTotalLength())
                 : vxstandin::ByteVec();
}

// The baseline: one raw connect-host request and answer on a bare transport, then libcurl
// posting the same init document to the same stand-in.
void BM_CurlInitPlusRawIpc(benchmark::State& state)
{
    vxstandin::GatewayServer* gateway = Gateway();
    if (gateway == nullptr) {
        state.SkipWithError("stand-in not ready");
        return;
    }
    long rc = 0;
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST, IIpcResponseCB::AsIncomingMessage());
    if (rc == 0) rc = request.SetHostAddress("gw.test");
    if (rc == 0) rc = request.SetHostProtocol("SSL");
    if (rc == 0) rc = request.SetDetermineProxy(true);
    CIpcMessagePtr requestFrame = rc == 0 ? ConnectFrame(request) : nullptr;
    vxbench::BarePeerLink link(&GoAheadBytes);
    if (!requestFrame || !link.Ready()) {
        state.SkipWithError("no connection to the peer");
        return;
    }

    AggAuth builder;
    builder.SetAggAuthVersion(AGGAUTH_VERSION_2);
    const std::string init = builder.CreateInitXMLusingCachedAggAuthVersion().str();
    for (auto _ : state) {
        vxbench::StandinCurl curl(gateway->port());
        if (!link.RoundTrip(*requestFrame) || !curl.Perform("/", init.c_str())) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK(BM_CurlInitPlusRawIpc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif
