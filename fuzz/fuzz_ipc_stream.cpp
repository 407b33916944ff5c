// Fuzz target of the IPC transport's reader: the input is the byte stream an agent sends on the
// link, delivered over a loopback connection and read frame by frame through the event loop.
// ctest label: ipc
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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
        (void)CExecutionContext::CreateMultitonInstance(context, CExecutionContext::AGENT_IPC_CONTEXT);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        (void)::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        (void)::listen(listener, 4);
        (void)::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    CExecutionContext* context = nullptr;
    int listener = -1;
    unsigned short port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (fixture.context == nullptr || fixture.port == 0) return 0;
    Receiver receiver;
    long rc = 0;
    CIpcTransport transport(rc, &receiver, nullptr);
    if (rc != 0 || transport.connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, fixture.port) != 0)
        return 0;
    const int peer = ::accept4(fixture.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
        (void)transport.terminateIpcConnection(false, 0);
        return 0;
    }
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
    (void)transport.terminateIpcConnection(false, 0);
    ::close(peer);
    return 0;
}
