// Fuzz target of the IPC transport's reader: the input is the byte stream an agent sends on the
// link, delivered over a loopback connection and read frame by frame through the event loop.
// ctest label: ipc
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSetup.h"
#include "IPC/CIpcTransport.h"
#include "PlatformSettings.h"

namespace {

class Receiver : public IIpcTransportCB
{
public:
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (message == nullptr) {
            stopped = true;
            (void)result;
            return;
        }
        CIpcMessage* copy = nullptr;
        if (message->copyIpcMessage(copy) == 0 && copy != nullptr) copy->destroyIpcMessage();
    }
    void OnNegotiateMessageTypesComplete(long, unsigned int, std::string&, unsigned int, unsigned int, void*) override
    {
        stopped = true;
    }
    void OnOtherApplicationNegotiation(unsigned int, std::string&, void*) override {}
    bool stopped = false;
};

struct Fixture
{
    Fixture()
    {
        vxplatform::SetSetting(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid()));
        vxfuzz::RequireSetupOk(CExecutionContext::CreateMultitonInstance(context, CExecutionContext::AGENT_IPC_CONTEXT),
                               "CExecutionContext::CreateMultitonInstance");
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        vxfuzz::RequireSetup(listener >= 0 &&
                                 ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                                 ::listen(listener, 4) == 0 &&
                                 ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                             "the loopback listener");
        port = ntohs(address.sin_port);
    }

    // The next connection waiting at the listener, or -1 when none came within limitMs.
    int acceptPeer(int limitMs) const
    {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, limitMs) != 1) return -1;
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }

    // Closes what a failed connection attempt left waiting, so that the next accepted connection
    // is the next transport's.
    void dropWaiting() const
    {
        for (int stale = acceptPeer(0); stale >= 0; stale = acceptPeer(0)) ::close(stale);
    }

    // The handshake may still be on its way to the listener when the transport is connected.
    static constexpr int ACCEPT_LIMIT_MS = 5000;
    // A connection to the process's own listener fails only for reasons of the machine; it has
    // been seen to, once in tens of thousands of runs. It is tried again, and said so, before the
    // run fails.
    static constexpr int CONNECT_ATTEMPTS = 3;
    CExecutionContext* context = nullptr;
    int listener = -1;
    unsigned short port = 0;
};

// A transport connected to the fixture's listener, reporting to receiver.
std::unique_ptr<CIpcTransport> Connect(const Fixture& fixture, Receiver& receiver)
{
    for (int attempt = 1;; ++attempt) {
        fixture.dropWaiting();
        receiver.stopped = false;
        long rc = 0;
        auto transport = std::make_unique<CIpcTransport>(rc, &receiver, nullptr);
        vxfuzz::RequireSetupOk(rc, "CIpcTransport");
        rc = transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, fixture.port);
        if (rc == 0) return transport;
        if (attempt == Fixture::CONNECT_ATTEMPTS) vxfuzz::RequireSetupOk(rc, "CIpcTransport::connectIpc");
        std::fprintf(stderr, "CIpcTransport::connectIpc failed (0x%lx), trying again\n",
                     static_cast<unsigned long>(rc));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    Receiver receiver;
    const std::unique_ptr<CIpcTransport> transport = Connect(fixture, receiver);
    const int peer = fixture.acceptPeer(Fixture::ACCEPT_LIMIT_MS);
    vxfuzz::RequireSetup(peer >= 0, "the transport's connection at the listener");
    // Feed the stream while the loop reads it, then end it so that the reader always stops.
    std::size_t sent = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!receiver.stopped && std::chrono::steady_clock::now() < deadline) {
        while (sent < size) {
            const ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (sent == size && !ended) {
            ::shutdown(peer, SHUT_WR);
            ended = true;
        }
        (void)fixture.context->WaitOnTimersAndEvents(10UL);
    }
    (void)transport->terminateIpcConnection(false, 0);
    ::close(peer);
    return 0;
}
