// CTcpListenTransport: a listening TCP socket that accepts connections on its execution
// context's thread and hands each to its listener. Part of vpn/Common/IPC; under the IPC depot.
#pragma once

#include <memory>

#include "IPC/CCEvent.h"
#include "IPC/CTcpTransport.h"
#include "IPC/IListenSocketTransportCB.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CIPAddr.h"
#include "Utility/CInstanceSmartPtr.h"

// Owned and used on the thread that services its execution context; the accept handler runs
// there. The listening socket is non-blocking, so a connection the peer abandoned between the
// wake-up and the accept never stalls that thread.
class CTcpListenTransport : private CTcpTransport
{
public:
    static constexpr unsigned int BIND_ATTEMPTS = 10;

    // A failure of the TCP transport below is logged and left in result.
    CTcpListenTransport(long& result, CExecutionContext::INSTANCE_ID contextId, IListenSocketTransportCB* listener);
    ~CTcpListenTransport() override;

    // Binds (up to BIND_ATTEMPTS tries a second apart) and listens on address:port; port 0
    // takes any free port. SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE while listening; on any
    // other failure nothing is left open.
    [[nodiscard]] long initiateListening(const CIPAddr& address, unsigned short port, int backlog);
    // Closes the socket and drops the accept event.
    [[nodiscard]] long terminateListening();

    bool IsListening() const { return GetDescriptor() != -1; }
    // The bound address (port in network order), zeroed while not listening.
    const sockaddr_storage& GetBoundAddress() const { return GetLocalAddress(); }

    // The accept event's callback; transport is the CTcpListenTransport.
    static void acceptCallbackHandler(void* transport, int parameter);

#ifdef VX_TEST_SEAMS
    // The pause between bind attempts (default 1000 ms).
    void SetBindRetryDelayForTest(unsigned int milliseconds) { m_bindRetryDelayMs = milliseconds; }
    // The next accept of any listening transport fails with this system error (0: none).
    static void FailNextAcceptForTest(int error);
#endif

private:
    void acceptConnection();
    [[nodiscard]] long bindWithRetries(const CIPAddr& address, unsigned short port);
    [[nodiscard]] long listenOn(const CIPAddr& address, unsigned short port, int backlog);

    CExecutionContext::INSTANCE_ID m_contextId;
    // Declared before the event: the event leaves the context's list before the context goes.
    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CCEvent> m_acceptEvent;
    IListenSocketTransportCB* m_listener;
    unsigned int m_bindRetryDelayMs = 1000;
};
