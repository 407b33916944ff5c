// CIpcDepot: the listening side of the agent IPC protocol; here only the port of each depot.
// Part of vpn/Common/IPC.
#pragma once

enum IPCDEPOT_ID : unsigned int
{
    IPCDEPOT_AGENT = 1,  // the VPN agent service
};

// Stateless so far; any thread.
class CIpcDepot
{
public:
    // The loopback port of a depot: 29754 for the agent (1); IPCDEPOT_ERROR_BAD_PARAMETER for
    // any other id, port unchanged. Builds with test seams take the setting ipc_port when set.
    [[nodiscard]] static long GetDepotPort(IPCDEPOT_ID depot, unsigned short& port);
};
