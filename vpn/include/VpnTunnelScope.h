// VPN_TUNNEL_SCOPE: which tunnel a path, a message or a state belongs to.
// Shared by the runtime, the IPC messages and the API (vpn/include).
#pragma once

enum VPN_TUNNEL_SCOPE
{
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MANAGEMENT = 1,
};
