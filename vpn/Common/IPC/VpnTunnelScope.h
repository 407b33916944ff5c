// VPN_TUNNEL_SCOPE for the IPC messages: the one definition shared with the API and the
// runtime lives in vpn/include. Part of vpn/Common/IPC.
#pragma once

// A path, because this folder's own name of the header would otherwise find itself.
#include "../../include/VpnTunnelScope.h"
