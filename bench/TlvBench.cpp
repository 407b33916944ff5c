// Benchmarks of the TLV list and IPC framing: parsing, writing and looking up a 64 KB payload
// against a single memcpy walk of the same bytes, and framing a protected message against the
// same message unprotected.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/TestDataCrypt.h"
#include "TLV/CIPCTLV.h"
#include "TLV/CTLV.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 1000 data attributes of 60 bytes with types cycling through 1 to 50, then one of type 99:
// 64,068 bytes, about the largest payload a frame carries.
const Bytes& payload()
{
    // Built once by the lambda and shared by every benchmark. Each attribute is a 2-byte
    // big-endian type, a 2-byte big-endian length and its value; in total 1000 × (4 + 60) + (4 +
    // 4) = 64,008 bytes.
    static const Bytes bytes = [] {
        Bytes out;
        for (int i = 0; i <= 1000; ++i) {
            // i = 1000 gives the final type-99 attribute of 4 bytes; otherwise e.g. i = 51 gives
            // type 1 + 51 % 50 = 2.
            const std::uint16_t type = i == 1000 ? 99 : static_cast<std::uint16_t>(1 + i % 50);
            const std::uint16_t length = i == 1000 ? 4 : 60;
            out.push_back(static_cast<unsigned char>(type >> 8));
            out.push_back(static_cast<unsigned char>(type));
            out.push_back(static_cast<unsigned char>(length >> 8));
            out.push_back(static_cast<unsigned char>(length));
            // Value bytes are i + j, wrapped to 0–255 by the cast.
            for (int j = 0; j < length; ++j) out.push_back(static_cast<unsigned char>(i + j));
        }
        return out;
    }();
    return bytes;
}

// The baseline: one pass over the attribute headers, copying each value out.
std::size_t memcpyWalk(const Bytes& bytes, unsigned char* scratch, std::uint16_t stopAtType)
{
    // The loop runs while a full 4-byte header remains; the type drops its top bit through the
    // 0x7FFF mask, and the walk stops right after copying the first attribute whose masked type
    // equals stopAtType.
    std::size_t offset = 0;
    std::size_t copied = 0;
    while (offset + 4 <= bytes.size()) {
        const std::uint16_t type = static_cast<std::uint16_t>((bytes[offset] << 8 | bytes[offset + 1]) & 0x7FFF);
        const std::uint16_t length = static_cast<std::uint16_t>(bytes[offset + 2] << 8 | bytes[offset + 3]);
        // scratch must hold any single value; 65536 bytes covers every 16-bit length.
        std::memcpy(scratch, bytes.data() + offset + 4, length);
        copied += length;
        offset += 4 + length;
        if (type == stopAtType) break;
    }
    return copied;
}

void BM_MemcpyWalk64K(benchmark::State& state)
{
    const Bytes& bytes = payload();
    Bytes scratch(65536);
    // 0xFFFF can never equal a masked type (at most 0x7FFF), so the walk always covers the whole
    // payload.
    for (auto _ : state) benchmark::DoNotOptimize(memcpyWalk(bytes, scratch.data(), 0xFFFF));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyWalk64K);

void BM_CTLV_SetTLV64K(benchmark::State& state)
{
    const Bytes& bytes = payload();
    CTLV list;
    for (auto _ : state) {
        // Parses the whole 64 KB buffer into the same list on every pass.
        benchmark::DoNotOptimize(list.SetTLV(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CTLV_SetTLV64K);

void BM_CTLV_GetTLV64K(benchmark::State& state)
{
    const Bytes& bytes = payload();
    CTLV list;
    // Parsed once and untimed; a nonzero result marks the benchmark as skipped.
    if (list.SetTLV(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) state.SkipWithError("parse");
    Bytes out(bytes.size());
    for (auto _ : state) {
        // Reset on every pass because GetTLV receives it as an lvalue and may change it.
        std::uint32_t length = static_cast<std::uint32_t>(out.size());
        benchmark::DoNotOptimize(list.GetTLV(out.data(), length));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CTLV_GetTLV64K);

void BM_MemcpyWalkToLastType(benchmark::State& state)
{
    const Bytes& bytes = payload();
    Bytes scratch(65536);
    // Type 99 occurs only as the last attribute, so this visits all 1001 headers and copies 1000 ×
    // 60 + 4 = 64,004 bytes.
    for (auto _ : state) benchmark::DoNotOptimize(memcpyWalk(bytes, scratch.data(), 99));
}
BENCHMARK(BM_MemcpyWalkToLastType);

void BM_CTLV_GetInfoByTypeLast(benchmark::State& state)
{
    const Bytes& bytes = payload();
    CTLV list;
    if (list.SetTLV(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) state.SkipWithError("parse");
    unsigned char value[4];
    for (auto _ : state) {
        std::uint32_t length = sizeof(value);
        // Asks for type 99, present only as the final attribute; the length is reset each pass as
        // with GetTLV.
        benchmark::DoNotOptimize(list.GetInfoByType(99, value, length, 0));
    }
}
BENCHMARK(BM_CTLV_GetInfoByTypeLast);

// A message of the size the connect-interface record usually has: 24 short texts.
class BenchMessage : public CIPCTLV
{
public:
    using CIPCTLV::CIPCTLV;
    using CIPCTLV::addStringValue;
};

// Each pass builds a new message, adds 24 string attributes (types 1 to 24) with the same value,
// frames it and destroys the frame; OR-ing rc keeps any nonzero result visible to DoNotOptimize.
void frameMessage(benchmark::State& state, DataCryptFactory factory)
{
    const std::string value = "https://gw.test/+PLOQE+/pravlet/wait.html";
    for (auto _ : state) {
        long rc = 0;
        BenchMessage message(rc, IPC_MESSAGE_ID::CONNECTIFCDATA, 1, IIpcResponseCB::AsIncomingMessage(), factory);
        for (std::uint16_t type = 1; type <= 24; ++type) rc |= message.addStringValue(type, value);
        CIpcMessage* frame = nullptr;
        rc |= message.getIpcMessage(frame);
        benchmark::DoNotOptimize(rc);
        if (frame != nullptr) frame->destroyIpcMessage();
    }
}

// A null factory frames without protection, giving the reference for the protected run below.
void BM_FrameUnprotected(benchmark::State& state) { frameMessage(state, nullptr); }
BENCHMARK(BM_FrameUnprotected);

// The same message framed through the test crypt factory, so the difference from the run above is
// the cost of protection.
void BM_FrameProtectedTestCrypt(benchmark::State& state) { frameMessage(state, &vxtest::CTestDataCrypt::Create); }
BENCHMARK(BM_FrameProtectedTestCrypt);

}  // namespace
