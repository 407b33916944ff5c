// Benchmarks of the log front end: what a disabled verbose message costs the caller, beside a
// bare branch on a flag that is off.
#include <benchmark/benchmark.h>

#include <atomic>

#include "Logging/CAppLog.h"

namespace {

// Drops every text, so only the front end's own work is measured.
class NullLogger final : public ILogger
{
public:
    long Log(Logging::Severity, const char*, const char*, Logging::MessageID, Logging::DebugImportance) override
    {
        return 0;
    }
};

std::atomic<bool> g_traceOn{false};

void BM_VerboseCheckDisabled(benchmark::State& state)
{
    long result = 0;
    CAppLog log(result, "bench", new NullLogger);
    int value = 0;
    for (auto _ : state) {
        VX_LOG_VERBOSE(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_1, "value %d", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_VerboseCheckDisabled)->ThreadRange(1, 4);

// The baseline: the least a disabled trace can cost, one relaxed load and a branch.
void BM_BareBranchDisabled(benchmark::State& state)
{
    int value = 0;
    for (auto _ : state) {
        if (g_traceOn.load(std::memory_order_relaxed)) CAppLog::LogDebugMessage("f", "f", 1, 'I', "value %d", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_BareBranchDisabled)->ThreadRange(1, 4);

}  // namespace
