// Benchmark of the connect-host notification's round trip: AgentIfc::notifyAgentOfConnectHost
// against agent-standin (a child process answering from its script), beside a bare CIpcTransport
// writing the same request frame to a scripted peer that answers with the same answer frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "AgentBenchLinks.h"
#include "Agent/AgentIfc.h"
#include "AgentPeer.h"
#include "Agent/ApiIpc.h"
#include "IPC/CIpcTransport.h"
#include "PlatformSettings.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "Utility/CExecutionContext.h"

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)
#include "RecordingClientIfc.h"
#include "StandinProcess.h"
#endif

namespace {

// The agent's answer, as the stand-in's script gives it and as the bare peer sends it.
constexpr const char* ANSWER_SCRIPT =
    "on recv:23 reply 23 1:str=gw.test 13:str= 14:bool=0 15:bool=0 4:bool=1 6:str=192.0.2.10\n";

CIpcMessagePtr Frame(const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    return CIpcMessagePtr(message.getIpcMessage(raw) == 0 ? raw : nullptr);
}

// The request notifyAgentOfConnectHost sends, scope included.
CIpcMessagePtr RequestFrame()
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST, IIpcResponseCB::AsIncomingMessage());
    if (rc == 0) rc = request.SetHostAddress("gw.test");
    if (rc == 0) rc = request.SetProfileName("Office");
    if (rc == 0) rc = request.SetHostProtocol("SSL");
    if (rc == 0) rc = request.SetUIProcessPID(static_cast<int>(::getpid()));
    if (rc == 0) rc = request.SetDetermineProxy(true);
    if (rc == 0) rc = request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
    return rc == 0 ? Frame(request) : nullptr;
}

vxstandin::ByteVec AnswerBytes(const CIpcResponseInfo& routing)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID::NAPT_CONNECT_HOST, routing);
    if (rc == 0) rc = answer.SetHostAddress("gw.test");
    if (rc == 0) rc = answer.SetProxyString("");
    if (rc == 0) rc = answer.SetHostRequiresProxyWithAlwaysOn(false);
    if (rc == 0) rc = answer.SetHostMightRequireProxyWithAlwaysOn(false);
    if (rc == 0) rc = answer.SetConnectContinue(true);
    if (rc == 0) rc = answer.SetPrimaryHostIPAddress("192.0.2.10");
    CIpcMessagePtr frame = rc == 0 ? Frame(answer) : nullptr;
    return frame ? vxstandin::ByteVec(frame->GetBytes(), frame->GetBytes() + frame->GetTotalLength())
                 : vxstandin::ByteVec();
}

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)
void BM_ConnectHostThroughAgentStandin(benchmark::State& state)
{
    vxstandin::ScratchDir dir;
    std::ofstream(dir.file("agent.script")) << ANSWER_SCRIPT;
    vxbench::StandinAgent standin({"--script", dir.file("agent.script")});
    if (!standin.Ready()) {
        state.SkipWithError("no agent-standin");
        return;
    }
    {
        vxtest::RecordingClientIfc client(OM_COMMAND_LINE);
        AgentIfc agent(&client);
        if (!agent.AgentAttach(true, false)) {
            state.SkipWithError("attach failed");
        } else {
            for (auto _ : state) {
                if (agent.notifyAgentOfConnectHost("gw.test", "Office", "SSL", true) != 0) {
                    state.SkipWithError("no matching answer");
                    break;
                }
            }
            state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
        }
        agent.AgentDetach();
    }
}
BENCHMARK(BM_ConnectHostThroughAgentStandin)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// The baseline: the same request frame and answer frame through a bare transport, without the
// agent link's queue, threads, events or answer matching.
void BM_ConnectHostBareTransport(benchmark::State& state)
{
    vxbench::BarePeerLink link(&AnswerBytes);
    CIpcMessagePtr request = RequestFrame();
    if (!request || !link.Ready()) {
        state.SkipWithError("no connection to the peer");
        return;
    }
    for (auto _ : state) {
        if (!link.RoundTrip(*request)) {
            state.SkipWithError("write or read failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ConnectHostBareTransport)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
