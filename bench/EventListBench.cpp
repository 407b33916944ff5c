// Benchmark of the wake-up latency of an event loop: a SetEvent answered by the thread that
// services a list of 1, 64 or 512 events, beside a bare pipe-and-poll loop doing the same.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "IPC/CCEvent.h"
#include "IPC/CEventList.h"

namespace {

// One round trip: the benchmark thread signals the last event of the list and waits for the
// servicing thread's reply on a stand-alone event. Half a round trip is one wake-up.
void BM_EventListWakeUp(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    CEventList list;
    long rc = 0;
    CCEvent reply(rc, 0, CCEvent::EVENT_HANDLE_NONE, "reply");
    std::vector<std::unique_ptr<CCEvent>> events;
    for (std::size_t i = 0; i < count; ++i)
        events.push_back(std::make_unique<CCEvent>(
            rc, &list, CCEvent::EVENT_TYPE_ALWAYS,
            [](void* context, int) { (void)static_cast<CCEvent*>(context)->SetEvent(); }, &reply, 0, 0,
            CCEvent::EVENT_HANDLE_NONE, "bench"));
    std::atomic<bool> stop{false};
    std::thread servicing([&] {
        while (!stop.load(std::memory_order_relaxed)) (void)list.WaitOnEvents(1000);
    });
    CCEvent& target = *events.back();
    for (auto _ : state) {
        (void)target.SetEvent();
        (void)reply.WaitEvent(1000, false);
    }
    stop.store(true);
    (void)target.SetEvent();
    servicing.join();
    state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(BM_EventListWakeUp)->Arg(1)->Arg(64)->Arg(512)->UseRealTime();

// The baseline: the same round trip over bare pipes, the servicing thread polling every pipe.
void BM_BarePipePollWakeUp(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<int> readEnds(count), writeEnds(count);
    for (std::size_t i = 0; i < count; ++i) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        readEnds[i] = fds[0];
        writeEnds[i] = fds[1];
    }
    int replyPipe[2];
    if (::pipe(replyPipe) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread servicing([&] {
        std::vector<pollfd> set(count);
        char buffer[16];
        while (!stop.load(std::memory_order_relaxed)) {
            for (std::size_t i = 0; i < count; ++i) set[i] = {readEnds[i], POLLIN, 0};
            if (::poll(set.data(), set.size(), 1000) <= 0) continue;
            for (std::size_t i = 0; i < count; ++i) {
                if ((set[i].revents & POLLIN) == 0) continue;
                (void)!::read(readEnds[i], buffer, sizeof buffer);
                (void)!::write(replyPipe[1], "x", 2);
            }
        }
    });
    const int target = writeEnds.back();
    char buffer[16];
    for (auto _ : state) {
        (void)!::write(target, "x", 2);
        pollfd wait{replyPipe[0], POLLIN, 0};
        (void)::poll(&wait, 1, 1000);
        (void)!::read(replyPipe[0], buffer, sizeof buffer);
    }
    stop.store(true);
    (void)!::write(target, "x", 2);
    servicing.join();
    for (std::size_t i = 0; i < count; ++i) {
        ::close(readEnds[i]);
        ::close(writeEnds[i]);
    }
    ::close(replyPipe[0]);
    ::close(replyPipe[1]);
    state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(BM_BarePipePollWakeUp)->Arg(1)->Arg(64)->Arg(512)->UseRealTime();

}  // namespace
