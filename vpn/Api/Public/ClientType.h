// ClientType: the kind of application that attaches to the API, which decides its operating
// modes and what the agent service grants it. Part of the client API in vpn/Api/Public.
#pragma once

#include <cstdint>

enum ClientType : std::uint32_t
{
    ClientType_GUI = 0,
    ClientType_GUI_SBL = 1,  // the user interface shown before logon
    ClientType_CLI = 2,
    ClientType_MGMT = 3,     // the management-tunnel client
};
