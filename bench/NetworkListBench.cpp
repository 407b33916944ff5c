// Benchmarks of adding 1,000, 5,000 and 50,000 distinct addresses to CIPAddrList and host
// networks to CNetworkList, beside a std::unordered_set keyed the same way (address equality and
// hash); the largest size shows whether adding stays linear.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "Utility/CIPAddrList.h"
#include "Utility/CNetworkList.h"

namespace {

// Lets std::unordered_set hash CIPAddr with the address's own GetHashCode; equality comes from
// CIPAddr's operator==, which the set's default comparison requires.
struct AddrHash
{
    std::size_t operator()(const CIPAddr& address) const { return static_cast<std::size_t>(address.GetHashCode()); }
};

// A realistic mix: three quarters IPv4 from 10/8, a quarter IPv6 from 2001:db8::/32.
std::vector<CIPAddr> addresses(int count)
{
    std::vector<CIPAddr> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        CIPAddr address;
        // Every fourth index is IPv6 with i's low two bytes last, so i = 7 gives 2001:db8::7; the
        // other indexes give IPv4 10.x.y.z from i's low three bytes, so i = 300 gives 10.0.1.44.
        // All counts used stay below 65536, so every address is distinct.
        if (i % 4 == 3) {
            unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
            bytes[14] = static_cast<unsigned char>(i >> 8);
            bytes[15] = static_cast<unsigned char>(i);
            (void)address.setIPAddress(bytes, 16);
        } else {
            const unsigned char bytes[4] = {10, static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 8),
                                            static_cast<unsigned char>(i)};
            (void)address.setIPAddress(bytes, 4);
        }
        result.push_back(address);
    }
    return result;
}

void BM_CIPAddrList_AddAddress(benchmark::State& state)
{
    const auto input = addresses(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh list each iteration, so every add inserts a new address and the cost of growing
        // the list is what gets measured.
        CIPAddrList list;
        for (const CIPAddr& address : input) benchmark::DoNotOptimize(list.AddAddress(address));
        benchmark::DoNotOptimize(list.size());
    }
}

void BM_UnorderedSet_AddAddress(benchmark::State& state)
{
    const auto input = addresses(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_set<CIPAddr, AddrHash> set;
        for (const CIPAddr& address : input) benchmark::DoNotOptimize(set.insert(address).second);
        benchmark::DoNotOptimize(set.size());
    }
}

void BM_CNetworkList_AddNetwork(benchmark::State& state)
{
    const auto input = addresses(static_cast<int>(state.range(0)));
    CIPAddr mask4;
    CIPAddr mask6;
    // All-ones masks of 4 and 16 bytes make each entry a single host network of the address's own
    // family.
    const unsigned char ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    (void)mask4.setIPAddress(ones, 4);
    (void)mask6.setIPAddress(ones, 16);
    for (auto _ : state) {
        CNetworkList list;
        for (const CIPAddr& address : input)
            benchmark::DoNotOptimize(list.AddNetwork(address, address.isIPv6() ? mask6 : mask4));
        benchmark::DoNotOptimize(list.size());
    }
}

// A host network is keyed here by its address alone, so this baseline does the same set inserts as
// the address baseline.
void BM_UnorderedSet_AddNetwork(benchmark::State& state)
{
    const auto input = addresses(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_set<CIPAddr, AddrHash> set;
        for (const CIPAddr& address : input) benchmark::DoNotOptimize(set.insert(address).second);
        benchmark::DoNotOptimize(set.size());
    }
}

}  // namespace

BENCHMARK(BM_CIPAddrList_AddAddress)->Arg(1000)->Arg(5000)->Arg(50000);
BENCHMARK(BM_UnorderedSet_AddAddress)->Arg(1000)->Arg(5000)->Arg(50000);
BENCHMARK(BM_CNetworkList_AddNetwork)->Arg(1000)->Arg(5000)->Arg(50000);
BENCHMARK(BM_UnorderedSet_AddNetwork)->Arg(1000)->Arg(5000)->Arg(50000);
