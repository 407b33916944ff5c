// Benchmarks of message formatting: a message with values through MsgCatalog (our own
// substitution and reference decoding) against one snprintf of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "i18n/MsgCatalog.h"
#include "i18n/MsgWithArg.h"

namespace {

// Three %s slots, filled in order with the same three strings by both benchmarks.
constexpr const char* NOTICE = "The secure gateway %s rejected the connection of %s: %s.";

void BM_MsgWithArgFormat(benchmark::State& state)
{
    // The message and its arguments are built once, so each iteration measures only getMessage's
    // substitution into out.
    MsgWithArg message(NOTICE);
    message.addArgument("vpn-east.example.com");
    message.addArgument("alice");
    message.addArgument("the session limit was reached");
    std::string out;
    for (auto _ : state) {
        MsgCatalog::getMessage(message, out, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MsgWithArgFormat_Snprintf(benchmark::State& state)
{
    // 2048 bytes is far above the formatted length, so n is the full text length; copying into a
    // std::string matches the other benchmark's output type.
    char buffer[2048];
    for (auto _ : state) {
        const int n = std::snprintf(buffer, sizeof(buffer), NOTICE, "vpn-east.example.com", "alice",
                                    "the session limit was reached");
        std::string out(buffer, static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MsgWithArgFormat);
BENCHMARK(BM_MsgWithArgFormat_Snprintf);

}  // namespace
