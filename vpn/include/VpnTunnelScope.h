// VPN_TUNNEL_SCOPE: which tunnel a path, a message or a state belongs to.
// Shared by the runtime, the IPC messages and the API (vpn/include).
#pragma once

#include <cstdint>

// Fixed to the 32 bits the agent link carries, so any number read from a message is a valid
// value of the type.
enum VPN_TUNNEL_SCOPE : std::uint32_t
{
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MANAGEMENT = 1,
    // Not a scope of its own: what a reader reports before a scope was read.
    VPN_TUNNEL_SCOPE_UNDEFINED = 2,
};
