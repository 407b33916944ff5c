// Benchmarks of the statistics model: a STATISTICS message read into the live statistics plus
// the copy handed to the application, beside the bare parse of the message into its counters;
// and a SESSION_INFO message with 200 routes read into the statistics, beside its bare parse.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "AgentFrames.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "Utility/CExtensibleStats.h"
#include "Public/VPNStats.h"

namespace {

// A split-include session with 200 IPv4 routes and its addresses.
const CIpcMessage& sharedSessionInfoFrame()
{
    static const CIpcMessagePtr frame = [] {
        long rc = 0;
        CSessionInfoTlv message(rc);
        (void)message.setClientIPv4Addr("10.8.0.2");
        (void)message.setSGAddr("192.0.2.10");
        (void)message.setSGHostName("gw.test");
        (void)message.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(1));
        for (unsigned int i = 0; i < 200; ++i) {
            ROUTE route{};
            const std::string network = "10." + std::to_string(i) + ".0.0";
            ::inet_pton(AF_INET, network.c_str(), route.address);
            route.prefixLength = 16;
            (void)message.AddSecureRoute(ADDR_FAMILY_IPV4, route, true);
        }
        (void)message.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 200);
        return vxbench::FrameOf(message);
    }();
    return *frame;
}

void BM_StatisticsIntoModelAndCopy(benchmark::State& state)
{
    const CIpcMessage& frame = vxbench::StatisticsFrame();
    VPNStats live;
    for (auto _ : state) {
        long rc = 0;
        CStatisticsTlv message(rc, frame);
        live.setConnectionStatistics(&message);
        VPNStats copy(live);
        benchmark::DoNotOptimize(copy.getStatsMap().size());
    }
}
BENCHMARK(BM_StatisticsIntoModelAndCopy);

void BM_StatisticsTlvParseBaseline(benchmark::State& state)
{
    const CIpcMessage& frame = vxbench::StatisticsFrame();
    for (auto _ : state) {
        long rc = 0;
        CStatisticsTlv message(rc, frame);
        CExtensibleStats stats(rc);
        benchmark::DoNotOptimize(message.GetStatisticsInfo(stats));
        benchmark::DoNotOptimize(stats.GetCount());
    }
}
BENCHMARK(BM_StatisticsTlvParseBaseline);

void BM_SessionInfo200RoutesIntoModel(benchmark::State& state)
{
    const CIpcMessage& frame = sharedSessionInfoFrame();
    VPNStats live;
    for (auto _ : state) {
        long rc = 0;
        CSessionInfoTlv message(rc, frame);
        live.setSessionInfo(&message);
        benchmark::DoNotOptimize(live.getSecureRoutes().size());
    }
}
BENCHMARK(BM_SessionInfo200RoutesIntoModel);

void BM_SessionInfo200RoutesTlvParseBaseline(benchmark::State& state)
{
    const CIpcMessage& frame = sharedSessionInfoFrame();
    for (auto _ : state) {
        long rc = 0;
        CSessionInfoTlv message(rc, frame);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_SessionInfo200RoutesTlvParseBaseline);

}  // namespace
