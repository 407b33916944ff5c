// Benchmark of the agent link's send queue: 10,000 small messages queued through ApiIpc and
// written by its IPC thread to agent-standin (a child process), then a state request whose
// answer shows the stand-in has read them all; beside a mutex and condition-variable queue
// drained by a thread into a raw loopback socket, whose reader answers one byte at the end.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentBenchLinks.h"
#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "PlatformSettings.h"
#include "TLV/CSessionCommandTlv.h"
#include "Utility/CExecutionContext.h"

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)
#include "RecordingClientIfc.h"
#include "StandinProcess.h"
#endif

namespace {

constexpr int IPC_MESSAGES = 10000;

// A 26-byte CMD_RESETSTATS frame: the smallest message the API sends.
CIpcMessagePtr SmallFrame()
{
    long rc = 0;
    CSessionCommandTlv command(rc, IPC_MESSAGE_ID::CMD_RESETSTATS);
    CIpcMessage* raw = nullptr;
    if (rc == 0) rc = command.getIpcMessage(raw);
    return CIpcMessagePtr(rc == 0 ? raw : nullptr);
}

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)
void BM_ApiIpcQueueToAgentStandin(benchmark::State& state)
{
    // A repeated state is not republished to the client core, so the stand-in answers each state
    // request with an event notification, which always is.
    vxstandin::ScratchDir dir;
    std::ofstream(dir.file("agent.script")) << "on recv:15 send 45 10\n";
    vxbench::StandinAgent standin({"--script", dir.file("agent.script")});
    CIpcMessagePtr frame = SmallFrame();
    if (!frame || !standin.Ready()) {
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
                std::size_t answered = 0;
                (void)client.WaitFor([&] { answered = client.forwardedIds.size(); return true; }, 0);
                for (int i = 0; i < IPC_MESSAGES; ++i) (void)agent.SendIpcMessageToAgent(*frame);
                // Answered only after the stand-in has read everything queued before it.
                if (!agent.getApiIpc()->requestCurrentState() ||
                    !client.WaitFor([&] { return client.forwardedIds.size() > answered; }, 30000)) {
                    state.SkipWithError("no answer from agent-standin");
                    break;
                }
            }
            state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * IPC_MESSAGES);
        }
        agent.AgentDetach();
    }
}
BENCHMARK(BM_ApiIpcQueueToAgentStandin)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The baseline: producers append under a mutex and notify; one thread writes each frame to a
// loopback socket whose reader answers one byte once it has read a whole batch.
void BM_MutexQueueToRawSocket(benchmark::State& state)
{
    CIpcMessagePtr frame = SmallFrame();
    const std::vector<unsigned char> bytes(frame->GetBytes(), frame->GetBytes() + frame->GetTotalLength());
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
    const std::size_t batchBytes = bytes.size() * (IPC_MESSAGES + 1);

    std::thread peer([&] {
        std::vector<unsigned char> buffer(65536);
        std::size_t seen = 0;
        for (;;) {
            const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            seen += static_cast<std::size_t>(n);
            if (seen >= batchBytes) {
                seen -= batchBytes;
                const unsigned char done = 1;
                (void)!::send(reader, &done, 1, MSG_NOSIGNAL);
            }
        }
    });
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::vector<unsigned char>> queue;
    bool stop = false;
    std::thread drainer([&] {
        for (;;) {
            std::vector<unsigned char> message;
            {
                std::unique_lock<std::mutex> guard(lock);
                queued.wait(guard, [&] { return stop || !queue.empty(); });
                if (queue.empty()) return;
                message = std::move(queue.front());
                queue.pop_front();
            }
            (void)!::send(writer, message.data(), message.size(), MSG_NOSIGNAL);
        }
    });
    for (auto _ : state) {
        for (int i = 0; i <= IPC_MESSAGES; ++i) {
            std::lock_guard<std::mutex> guard(lock);
            queue.emplace_back(bytes);
            queued.notify_one();
        }
        unsigned char done = 0;
        if (::recv(writer, &done, 1, 0) != 1) {
            state.SkipWithError("no answer from the reader");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * IPC_MESSAGES);
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        queued.notify_one();
    }
    drainer.join();
    ::shutdown(writer, SHUT_RDWR);
    peer.join();
    ::close(reader);
    ::close(writer);
    ::close(listener);
}
BENCHMARK(BM_MutexQueueToRawSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
