// Benchmark of request/response round trips over loopback with 0 B, 1 KB and 64 KB payloads:
// the IPC transport driven by its event loop against a scripted echo agent, beside a raw
// blocking-socket echo of frames of the same size. Reports messages per second and the p50
// and p99 latency of one round trip.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "AgentBenchLinks.h"
#include "AgentPeer.h"
#include "IPC/CIpcTransport.h"
#include "PlatformSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};

// Payload sizes: none, 1 KB and the largest a frame carries (64 KB less the header).
constexpr std::int64_t PAYLOAD_SIZES[] = {0, 1024, 65535 - 26};

// Sorts the samples in place and picks percentiles by index: with 1,000 samples p50 is element 500
// and p99 element 990; with 50, p99 is element 49, the largest; the min keeps a single sample at
// index 0. Items processed equal iterations, so the items-per-second figure is round trips per
// second.
void ReportLatency(benchmark::State& state, std::vector<double>& microseconds)
{
    // A run skipped before its first round trip has no samples and reports no counters at all.
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["p50_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// One attribute filling the payload (or nothing for 0 bytes), framed as a request.
CIpcMessagePtr MakeRequest(std::uint32_t payloadLength)
{
    CIpcMessage* raw = nullptr;
    // The response info and the two numeric arguments are fixed for every request; a non-zero
    // result gives nullptr, which the caller reports as no connection.
    if (CIpcMessage::buildIpcMessage(raw, payloadLength, 4, 1, CIpcResponseInfo(ALL_ONES, 0, 0), false) != 0)
        return nullptr;
    // Payloads under 4 bytes, here only 0, get no attribute bytes. Otherwise the bytes 0 and 1
    // come first, then the value length high byte first, then the value filled with 0x5A: 1024
    // gives a value of 1020 bytes, written as 0x03 0xFC; 65509 gives 65505, written as 0xFF 0xE1,
    // which still fits in two bytes.
    if (payloadLength >= 4) {
        unsigned char* payload = raw->GetBytes() + CIpcMessage::HEADER_LENGTH;
        const std::uint32_t valueLength = payloadLength - 4;
        payload[0] = 0;
        payload[1] = 1;
        payload[2] = static_cast<unsigned char>(valueLength >> 8);
        payload[3] = static_cast<unsigned char>(valueLength);
        std::memset(payload + 4, 0x5A, valueLength);
    }
    return CIpcMessagePtr(raw);
}

void BM_IpcTransportRoundTrip(benchmark::State& state)
{
    const auto payloadLength = static_cast<std::uint32_t>(state.range(0));
    // Set to this process's uid for the run and emptied again at the end of the benchmark.
    vxplatform::SetSetting(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid()));
    CExecutionContext* context = nullptr;
    if (CExecutionContext::CreateMultitonInstance(context, CExecutionContext::AGENT_IPC_CONTEXT) != 0) {
        state.SkipWithError("no execution context");
        return;
    }
    // The echo agent does what the baseline's echo does (one blocking read of the whole frame, one
    // send), marking the frame as the answer, so the ratio measures the transport alone.
    const std::size_t frameLength = CIpcMessage::HEADER_LENGTH + payloadLength;
    vxstandin::AgentPeer peer;
    // Runs for the accepted link and returns when recv reports end or error or a send comes up
    // short, so it ends once the transport's connection closes.
    peer.Start([frameLength](vxstandin::PeerLink& link, vxstandin::AgentPeer&) {
        constexpr std::size_t TYPE_OFFSET = 24;
        constexpr unsigned char RESPONSE_FLAG = 0x80;
        std::vector<unsigned char> frame(frameLength);
        for (;;) {
            std::size_t got = 0;
            // TCP may deliver the frame in pieces, so reads repeat until all frameLength bytes are
            // in.
            while (got < frameLength) {
                const ssize_t n = ::recv(link.fd(), frame.data() + got, frameLength - got, 0);
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
            }
            // Only the high bit of byte 24 changes; every other byte goes back exactly as it was
            // received.
            frame[TYPE_OFFSET] |= RESPONSE_FLAG;
            if (::send(link.fd(), frame.data(), frameLength, MSG_NOSIGNAL) != static_cast<ssize_t>(frameLength)) return;
        }
    });
    vxbench::CountingReceiver receiver;
    long rc = 0;
    {
        // The transport lives in this inner scope so it is gone before peer.Join waits for the
        // echo agent; rc receives the constructor's result and is checked below.
        CIpcTransport transport(rc, &receiver, nullptr);
        CIpcMessagePtr request = MakeRequest(payloadLength);
        if (rc != 0 || !request ||
            transport.connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, peer.port()) != 0) {
            state.SkipWithError("no connection to the echo agent");
        } else {
            std::vector<double> latencies;
            for (auto _ : state) {
                const auto start = Clock::now();
                // The receiver's response count must rise by one for this round trip; the wait
                // loop keeps running the context's event loop until it does or a failure is
                // recorded.
                const std::uint64_t expected = receiver.responses + 1;
                if (transport.writeIpc(*request, nullptr) != 0) {
                    state.SkipWithError("write failed");
                    break;
                }
                while (receiver.responses < expected && !receiver.failed)
                    (void)context->WaitOnTimersAndEvents(1000UL);
                if (receiver.failed) {
                    state.SkipWithError("read failed");
                    break;
                }
                latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            ReportLatency(state, latencies);
            (void)transport.terminateIpcConnection(true, 1000);
        }
    }
    peer.Join(2000);
    context->releaseInstance();
    vxplatform::SetSetting(vxplatform::SETTING_IPC_AGENT_UID, "");
}

// The baseline: the same frame written and read back whole with blocking calls.
void BM_RawBlockingEchoRoundTrip(benchmark::State& state)
{
    const std::size_t frameLength = 26 + static_cast<std::size_t>(state.range(0));
    // The address is zeroed, so port 0 lets the kernel pick a free loopback port; getsockname
    // writes the chosen port back into address, which connect then uses.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        state.SkipWithError("no listener");
        return;
    }
    // Serves the single accepted connection, echoing each whole frame back unchanged.
    std::thread echo([listener, frameLength] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<unsigned char> frame(frameLength);
        for (;;) {
            std::size_t got = 0;
            while (got < frameLength) {
                const ssize_t n = ::recv(fd, frame.data() + got, frameLength - got, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            if (::send(fd, frame.data(), frameLength, MSG_NOSIGNAL) != static_cast<ssize_t>(frameLength)) break;
        }
        ::close(fd);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) state.SkipWithError("connect");
    std::vector<unsigned char> out(frameLength, 0x5A), in(frameLength);
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t sent = 0;
        // Partial sends and receives are looped as in the echo thread; a failed call ends its loop
        // and the sample is still recorded.
        while (sent < frameLength) {
            const ssize_t n = ::send(client, out.data() + sent, frameLength - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::size_t got = 0;
        while (got < frameLength) {
            const ssize_t n = ::recv(client, in.data() + got, frameLength - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ReportLatency(state, latencies);
    ::close(client);
    // This join returns only because close(client) came first: the echo thread's recv then returns
    // 0, and it closes its socket and exits.
    echo.join();
    ::close(listener);
}

// Registers one run per payload size, 0, 1024 and 65509 bytes; the raw baseline adds 26 to each
// for its frame length.
void PayloadArguments(benchmark::internal::Benchmark* benchmark)
{
    for (std::int64_t size : PAYLOAD_SIZES) benchmark->Arg(size);
}

// Real time is measured because each round trip mostly waits on sockets and another thread, which
// the main thread's CPU time would not count.
BENCHMARK(BM_IpcTransportRoundTrip)->Apply(PayloadArguments)->UseRealTime();
BENCHMARK(BM_RawBlockingEchoRoundTrip)->Apply(PayloadArguments)->UseRealTime();

}  // namespace
