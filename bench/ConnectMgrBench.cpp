// Benchmark of the connection manager's agent-message road: 10,000 agent messages handed to
// ConnectMgr::SetInboundIpcMessage and taken by its worker's handler (agent-standin as the agent),
// beside a plain mutex and condition-variable queue handing the same copies to a thread.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "AgentBenchLinks.h"
#include "AgentPeer.h"
#include "IPC/CIpcMessage.h"
#include "FuzzFrame.h"

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS) && defined(VX_TEST_SEAMS)
#include "Agent/AgentIfc.h"
#include "Core/ApiThread.h"
#include "ConnectMgr/ConnectMgr.h"
#include "RecordingClientIfc.h"
#endif

namespace {

constexpr int MESSAGES = 10000;

// A REDIRECT as the agent sends it: queued for the worker.
CIpcMessagePtr RedirectFrame()
{
    const vxstandin::ByteVec bytes = vxstandin::EncodeFrame(
        28, 1, false, 0, 0, {{1, vxstandin::StringBytes("https://gw2.test/")}, {2, vxstandin::StringBytes("192.0.2.7")}});
    return vxfuzz::FrameFromInput(bytes.data(), bytes.size());
}

// Counts arrivals; the producer waits for a number of them.
class Arrivals
{
public:
    void Add()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        if (m_count >= m_target) m_reached.notify_all();
    }
    void WaitFor(std::uint64_t target)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_target = target;
        m_reached.wait(guard, [&] { return m_count >= m_target; });
    }
    std::uint64_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_reached;
    std::uint64_t m_count = 0;
    std::uint64_t m_target = ~std::uint64_t{0};
};

}  // namespace

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS) && defined(VX_TEST_SEAMS)
void BM_AgentMessagesThroughConnectMgrWorker(benchmark::State& state)
{
    vxbench::StandinAgent standin;
    if (!standin.Ready()) {
        state.SkipWithError("no agent-standin");
        return;
    }
    vxtest::RecordingClientIfc client(OM_COMMAND_LINE);
    AgentIfc agent(&client);
    if (!agent.AgentAttach(true, false)) {
        state.SkipWithError("attach failed");
        return;
    }
    Arrivals arrivals;
    {
        ConnectMgr manager(client, agent);
        // The worker's handler for the message is where the count is taken.
        manager.setHandlerObserverForTest([&](const std::string&) { arrivals.Add(); });
        ApiThread worker(&manager);
        if (!worker.StartThread() || manager.WaitForConnectThreadToStart() != 0) {
            state.SkipWithError("no worker");
        } else {
            CIpcMessagePtr frame = RedirectFrame();
            for (auto _ : state) {
                const std::uint64_t target = arrivals.Count() + MESSAGES;
                for (int i = 0; i < MESSAGES; ++i) (void)manager.SetInboundIpcMessage(frame.get(), true);
                arrivals.WaitFor(target);
            }
            state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * MESSAGES);
        }
        agent.AgentDetach();
        manager.stopEventLoop();
        worker.JoinThread();
    }
}
BENCHMARK(BM_AgentMessagesThroughConnectMgrWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The baseline: the same copies through a mutex and condition-variable queue to a thread that
// takes and destroys each, without events, the manager's lock or dispatch.
void BM_AgentMessagesThroughCondvarQueue(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<CIpcMessage*> queue;
    bool stop = false;
    Arrivals arrivals;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            CIpcMessage* message = queue.front();
            queue.pop_front();
            guard.unlock();
            message->destroyIpcMessage();
            arrivals.Add();
            guard.lock();
        }
    });
    CIpcMessagePtr frame = RedirectFrame();
    for (auto _ : state) {
        const std::uint64_t target = arrivals.Count() + MESSAGES;
        for (int i = 0; i < MESSAGES; ++i) {
            CIpcMessage* copy = nullptr;
            if (frame->copyIpcMessage(copy) != 0) continue;
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.push_back(copy);
            }
            changed.notify_one();
        }
        arrivals.WaitFor(target);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * MESSAGES);
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    changed.notify_one();
    consumer.join();
}
BENCHMARK(BM_AgentMessagesThroughCondvarQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
