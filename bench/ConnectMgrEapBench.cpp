// Benchmark of one EAP credentials round on the IPsec path: agent-standin asks for the identity
// and password, the connection manager builds its prompt, the application answers at once and the
// answer goes back to the stand-in, which asks again. Beside it, a bare CIpcTransport request and
// answer of frames of the same shape. Part of the benchmarks in bench/.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "AgentBenchLinks.h"
#include "AgentPeer.h"
#include "IPC/CIpcMessage.h"
#include "FuzzFrame.h"

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)
#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "NullClientIfc.h"
#include "Public/PromptEntry.h"
#include "StandinProcess.h"
#endif

namespace {

// The EAP request's and answer's attributes as they travel (values unprotected here).
vxstandin::ByteVec EapRequestFrame(const CIpcResponseInfo& routing)
{
    return vxstandin::EncodeFrame(24, 12, true, routing.GetRoutingWord(), routing.GetRequestId(),
                                  {{0, {0x00, 0x02}},
                                   {2, vxstandin::StringBytes("")},
                                   {3, vxstandin::StringBytes("username")},
                                   {4, vxstandin::StringBytes("password")},
                                   {5, vxstandin::StringBytes("")}});
}

CIpcMessagePtr EapAnswerFrame()
{
    const vxstandin::ByteVec bytes = vxstandin::EncodeFrame(
        24, 12, false, ~std::uint64_t{0}, 0,
        {{0, {0x00, 0x02}}, {3, vxstandin::StringBytes("alice")}, {4, vxstandin::StringBytes("secret-17")}});
    return vxfuzz::FrameFromInput(bytes.data(), bytes.size());
}

void BM_BareTransportEapSizedRoundTrip(benchmark::State& state)
{
    vxbench::BarePeerLink link(&EapRequestFrame);
    CIpcMessagePtr answer = EapAnswerFrame();
    if (!link.Ready() || !answer) {
        state.SkipWithError("no connection to the echo agent");
        return;
    }
    for (auto _ : state) {
        if (!link.RoundTrip(*answer)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BareTransportEapSizedRoundTrip)->UseRealTime();

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)

// The application: every agent request goes to the manager on the link's thread, and every
// prompt is answered at once.
class AnsweringClient : public vxfuzz::NullClientIfc
{
public:
    bool handleIpcMessage(CIpcMessage* message) override
    {
        if (message == nullptr || message->GetMessageId() != 24 || manager == nullptr) return false;
        (void)manager->processUserAuthenticationIpcMessage(*message);
        return true;
    }
    void setUserPrompt(ConnectPromptInfo& prompt) override
    {
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) (void)user->setValue("alice");
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) (void)password->setValue("secret-17");
        manager->sendResponseIkev2(prompt);
        std::lock_guard<std::mutex> guard(lock);
        ++answered;
        changed.notify_all();
    }
    bool WaitFor(std::uint64_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return answered >= count; });
    }
    std::uint64_t Answered()
    {
        std::lock_guard<std::mutex> guard(lock);
        return answered;
    }

    ConnectMgr* manager = nullptr;

private:
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t answered = 0;
};

void BM_ConnectMgrEapRequestToAnswer(benchmark::State& state)
{
    // Each answer brings the next request, so every round is one request and one answer.
    vxstandin::ScratchDir dir;
    const std::string request = "request protected 24 12 0:basic=2 2:str= 3:str=username 4:str=password 5:str=\n";
    std::ofstream(dir.file("agent.script")) << "on keyexchange " << request << "on recv:24 " << request;
    vxbench::StandinAgent standin({"--script", dir.file("agent.script")});
    if (!standin.Ready()) {
        state.SkipWithError("agent-standin not ready");
        return;
    }
    AnsweringClient client;
    AgentIfc agent(&client);
    ConnectMgr manager(client, agent);
    client.manager = &manager;
    if (!agent.AgentAttach(true, false)) {
        state.SkipWithError("no agent link");
        return;
    }
    // The stand-in asks once the session key is agreed; from then on the rounds follow one
    // another, and each iteration waits for one more answer.
    for (auto _ : state) {
        if (!client.WaitFor(client.Answered() + 1)) {
            state.SkipWithError("no answer in time");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    agent.AgentDetach();
    client.manager = nullptr;
}
BENCHMARK(BM_ConnectMgrEapRequestToAnswer)->UseRealTime();

#endif

}  // namespace
