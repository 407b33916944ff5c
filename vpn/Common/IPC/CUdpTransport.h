// CUdpTransport: the datagram kind of socket transport (UDP).
// Part of vpn/Common/IPC.
#pragma once

#include <sys/socket.h>

#include "IPC/CSocketTransport.h"

// Same threading as CSocketTransport. A queued write's context is taken as its packet metadata
// (CPacketMetaData) for DSCP marking when preservation is allowed.
class CUdpTransport : public CSocketTransport
{
public:
    CUdpTransport(long& result, CExecutionContext::INSTANCE_ID contextId, ISocketTransportCB* callback);
    ~CUdpTransport() override;

    [[nodiscard]] long writeSocketBlocking(unsigned char* buffer, unsigned int length) override;
    // The source of the last datagram received.
    const sockaddr_storage& GetLastSourceAddress() const { return m_sourceAddress; }

protected:
    [[nodiscard]] long internalReadSocket(CSockDataCtx* request) override;
    [[nodiscard]] long internalWriteSocket(CSockDataCtx* request) override;

private:
    sockaddr_storage m_sourceAddress{};
};
