// Benchmark of a timer list: 1,000 timers started at fixed spread-out delays and then all fired
// in expiry order, beside a std::priority_queue doing the same bookkeeping.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "Utility/CTimer.h"
#include "Utility/CTimerList.h"
#include "Utility/sysutils.h"

namespace {

constexpr std::size_t TIMER_COUNT = 1000;

// The same delays for both subjects: 1 to 60,000 ms, as a loop's connect, retry and keep-alive
// timers spread.
std::vector<std::uint64_t> delays()
{
    std::mt19937 generator(20261214);
    std::uniform_int_distribution<std::uint64_t> spread(1, 60000);
    std::vector<std::uint64_t> values(TIMER_COUNT);
    for (auto& value : values) value = spread(generator);
    return values;
}

std::uint64_t g_fired = 0;
void onFired(void*, std::uint64_t parameter) { g_fired += parameter; }

// TIMER_COUNT stopped timers on list, each firing onFired with its own index.
std::vector<std::unique_ptr<CTimer>> makeTimers(CTimerList& list)
{
    std::vector<std::unique_ptr<CTimer>> timers;
    long rc = 0;
    for (std::size_t i = 0; i < TIMER_COUNT; ++i)
        timers.push_back(std::make_unique<CTimer>(rc, &list, onFired, nullptr, i));
    return timers;
}

#if VX_TEST_SEAMS
// The clock is moved past the last expiry so that one CheckExpired fires all 1,000 timers.
void BM_TimerListStartAndFire(benchmark::State& state)
{
    const std::vector<std::uint64_t> ms = delays();
    CTimerList list;
    const std::vector<std::unique_ptr<CTimer>> timers = makeTimers(list);
    const CTimeVal start(1000000, 0);
    CTimeVal later = start;
    later += CTimeVal(61, 0);
    for (auto _ : state) {
        SetTestClock(&start);
        for (std::size_t i = 0; i < TIMER_COUNT; ++i) (void)timers[i]->StartTimer(ms[i]);
        SetTestClock(&later);
        (void)list.CheckExpired();
    }
    SetTestClock(nullptr);
    benchmark::DoNotOptimize(g_fired);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TIMER_COUNT));
}
BENCHMARK(BM_TimerListStartAndFire);
#endif

// The baseline: expiries in a min-heap, popped and dispatched in order.
void BM_PriorityQueueStartAndFire(benchmark::State& state)
{
    const std::vector<std::uint64_t> ms = delays();
    using Entry = std::pair<std::uint64_t, std::size_t>;  // expiry in ms, timer index
    const std::uint64_t start = 1000000000;
    const std::uint64_t later = start + 61000;
    for (auto _ : state) {
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        for (std::size_t i = 0; i < TIMER_COUNT; ++i) queue.emplace(start + ms[i], i);
        while (!queue.empty() && queue.top().first <= later) {
            onFired(nullptr, queue.top().second);
            queue.pop();
        }
    }
    benchmark::DoNotOptimize(g_fired);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TIMER_COUNT));
}
BENCHMARK(BM_PriorityQueueStartAndFire);

// Without the clock seam: 1,000 timers started, the next expiry asked for, all stopped again.
void BM_TimerListStartQueryStop(benchmark::State& state)
{
    const std::vector<std::uint64_t> ms = delays();
    CTimerList list;
    const std::vector<std::unique_ptr<CTimer>> timers = makeTimers(list);
    for (auto _ : state) {
        for (std::size_t i = 0; i < TIMER_COUNT; ++i) (void)timers[i]->StartTimer(ms[i]);
        unsigned long next = 0;
        (void)list.TimeToExpired(next);
        benchmark::DoNotOptimize(next);
        for (std::size_t i = 0; i < TIMER_COUNT; ++i) (void)timers[i]->StopTimer();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TIMER_COUNT));
}
BENCHMARK(BM_TimerListStartQueryStop);

}  // namespace
