// SOCKTYPE: the socket kinds of the socket transports.
// Part of vpn/Common/IPC.
#pragma once

// The value selects the system socket type and protocol (CSocketTransport maps them).
enum SOCKTYPE : int
{
    SOCKTYPE_TCP = 1,          // stream, TCP
    SOCKTYPE_UDP = 2,          // datagram, UDP
    SOCKTYPE_STREAM = 99,      // stream, the family's default protocol
    SOCKTYPE_SEQPACKET = 100,  // sequenced packets, the family's default protocol
};
