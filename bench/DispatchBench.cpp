// Benchmarks of the agent link's receive dispatcher: STATE frames (alternating Connected and
// Reconnecting, each a real transition) and STATISTICS frames handed to the link's read callback,
// through the handlers into the statistics model and out to the client core; each beside the
// bare parse of the same frames into their message class.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "AgentFrames.h"
#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "NullClientIfc.h"
#include "Scripting/CScriptingMgr.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStateTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "Utility/CExecutionContext.h"

namespace {

// Builds a state message with the given session state and fixed network values, then turns it into
// an IPC frame; null when construction or any setter fails.
CIpcMessagePtr stateFrame(STATE session)
{
    long rc = 0;
    CStateTlv message(rc);
    if (rc != 0 || message.setSessionState(session) != 0 || message.setNetEnvState(NETENV_NETWORK_ACCESSIBLE) != 0 ||
        message.setNetCtrlState(NETCTRL_AVAILABLE) != 0 || message.setNetType(NETWORK_UNDEFINED) != 0)
        return nullptr;
    return vxbench::FrameOf(message);
}

// The session information the link holds once connected; null on any failed step.
CIpcMessagePtr sessionInfoFrame()
{
    long rc = 0;
    CSessionInfoTlv message(rc);
    if (rc != 0 || message.setSGHostName("gw.test") != 0 || message.setSGAddr("192.0.2.10") != 0 ||
        message.SetInvokedByCode("xx") != 0)
        return nullptr;
    return vxbench::FrameOf(message);
}

// A client core that counts what reaches it, so the run shows the dispatcher did its work.
class CountingClient : public vxfuzz::NullClientIfc
{
public:
    // Counts each call whatever its arguments, so each state that reaches the core adds exactly
    // one.
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override { ++states; }
    void setStats(const VPNStats&) override { ++deliveries; }
    std::int64_t states = 0;
    std::int64_t deliveries = 0;
};

// The link of one AgentIfc, connected with session information as after SESSION_INFO; the
// scripting manager exists, as the client core creates it at attach.
class Connected
{
public:
    // Each early return leaves m_ready false. The execution context and scripting manager exist
    // before the AgentIfc is made, and a Connected frame goes in before the session information,
    // so the link starts connected.
    Connected()
    {
        CExecutionContext* context = nullptr;
        if (CExecutionContext::CreateMultitonInstance(context, CExecutionContext::AGENT_IPC_CONTEXT) != 0) return;
        m_context.reset(context);
        CScriptingMgr* scripts = nullptr;
        if (CScriptingMgr::createSingletonInstance(scripts, false) != 0) return;
        m_scripts.reset(scripts);
        m_agent = std::make_unique<AgentIfc>(&client);
        CIpcMessagePtr first = stateFrame(STATE_CONNECTED);
        CIpcMessagePtr info = sessionInfoFrame();
        if (!first || !info) return;
        callbacks().OnIpcMessageReceived(0, first.get(), nullptr);
        callbacks().OnIpcMessageReceived(0, info.get(), nullptr);
        m_ready = true;
    }
    bool ready() const { return m_ready; }
    // Frames go in through the agent's ApiIpc, taken as its transport callback interface.
    IIpcTransportCB& callbacks() { return *m_agent->getApiIpc(); }
    CountingClient client;

private:
    // Owned for the life of the link, so both instances outlive the AgentIfc that uses them.
    CInstanceSmartPtr<CExecutionContext> m_context;
    CInstanceSmartPtr<CScriptingMgr> m_scripts;
    std::unique_ptr<AgentIfc> m_agent;
    bool m_ready = false;
};

void BM_DispatchStateIntoModel(benchmark::State& state)
{
    Connected link;
    // Reconnecting first: starting from Connected, each iteration makes two real transitions and
    // ends back at Connected.
    const CIpcMessagePtr frames[] = {stateFrame(STATE_RECONNECTING), stateFrame(STATE_CONNECTED)};
    if (!link.ready() || !frames[0] || !frames[1]) {
        state.SkipWithError("setup failed");
        return;
    }
    const std::int64_t before = link.client.states;
    for (auto _ : state)
        for (const CIpcMessagePtr& frame : frames) link.callbacks().OnIpcMessageReceived(0, frame.get(), nullptr);
    // Each frame must reach setState once; for example 1000 iterations must add 2000 states, or
    // the run is marked as failed.
    if (link.client.states - before != 2 * static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("a state did not reach the client core");
    state.SetItemsProcessed(2 * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchStateIntoModel);

void BM_ParseStateFrame(benchmark::State& state)
{
    const CIpcMessagePtr frames[] = {stateFrame(STATE_RECONNECTING), stateFrame(STATE_CONNECTED)};
    if (!frames[0] || !frames[1]) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        for (const CIpcMessagePtr& frame : frames) {
            long rc = 0;
            // Parses a new message from the frame every time; the session state is read only when
            // rc is 0.
            CStateTlv message(rc, *frame);
            STATE session{};
            benchmark::DoNotOptimize(rc == 0 ? message.getSessionState(session) : rc);
            benchmark::DoNotOptimize(session);
        }
    }
    state.SetItemsProcessed(2 * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseStateFrame);

void BM_DispatchStatisticsIntoModel(benchmark::State& state)
{
    Connected link;
    CIpcMessage* raw = nullptr;
    // copyIpcMessage hands back an owned copy in raw, which frame then takes over.
    if (!link.ready() || vxbench::StatisticsFrame().copyIpcMessage(raw) != 0) {
        state.SkipWithError("setup failed");
        return;
    }
    const CIpcMessagePtr frame(raw);
    const std::int64_t before = link.client.deliveries;
    for (auto _ : state) link.callbacks().OnIpcMessageReceived(0, frame.get(), nullptr);
    // One setStats per frame dispatched; any shortfall marks the run as failed.
    if (link.client.deliveries - before != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("statistics did not reach the client core");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchStatisticsIntoModel);

void BM_ParseStatisticsFrame(benchmark::State& state)
{
    // Uses the shared frame by reference, with no copy.
    const CIpcMessage& frame = vxbench::StatisticsFrame();
    for (auto _ : state) {
        long rc = 0;
        // Only the parse is timed; rc is kept so the construction is not optimised away.
        CStatisticsTlv message(rc, frame);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseStatisticsFrame);

}  // namespace
