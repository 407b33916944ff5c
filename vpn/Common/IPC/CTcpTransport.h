// CTcpTransport: the stream kind of socket transport (TCP), with its blocking write.
// Part of vpn/Common/IPC; the IPC transport's connection to the agent service.
#pragma once

#include "IPC/CSocketTransport.h"

// Same threading as CSocketTransport: the thread that services its execution context.
class CTcpTransport : public CSocketTransport
{
public:
    CTcpTransport(long& result, CExecutionContext::INSTANCE_ID contextId, ISocketTransportCB* callback);
    // SOCKETTRANSPORT_ERROR_BAD_PARAMETER for a record of another kind (the descriptor is then
    // adopted already and closed by the destructor).
    CTcpTransport(long& result, CAcceptedSocketInfo& info, ISocketTransportCB* callback);
    ~CTcpTransport() override;

    // Sends every byte before returning, retrying after signals and waiting for room between
    // partial sends for at most the blocking-write limit. 0, SOCKETTRANSPORT_ERROR_BAD_PARAMETER,
    // _NO_SOCKET_HANDLE, _CONNECTION_PENDING, _TRANSPORT_SHUTDOWN, _WRITE or _WRITE_WOULD_BLOCK
    // (the peer stalled past the limit).
    [[nodiscard]] long writeSocketBlocking(unsigned char* buffer, unsigned int length) override;
    [[nodiscard]] long setTCPNoDelayMode(bool on);
    // When a read waits for readability, makes the event loop retry it on its next pass.
    void triggerImmediateRead();

protected:
    [[nodiscard]] long internalReadSocket(CSockDataCtx* request) override;
    [[nodiscard]] long internalWriteSocket(CSockDataCtx* request) override;
};
