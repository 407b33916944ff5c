// VPN_TUNNEL_SCOPE: whether a message concerns the user tunnel or the management tunnel.
// Part of vpn/Common/IPC; carried by key-exchange, pre-tunnel and connect-interface messages.
#pragma once

#include <cstdint>

enum VPN_TUNNEL_SCOPE : std::uint32_t {
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MANAGEMENT = 1,
    // Not a scope of its own: what a reader reports before a scope was read.
    VPN_TUNNEL_SCOPE_UNDEFINED = 2,
};
