// AHSProxyInfo: what a headend-selection run reads of the connection's proxy description.
// Part of headend selection in vpn/Api/AHS; filled by the core before the run starts.
#pragma once

#include <cstdint>
#include <string>

#include "Utility/SecureString.h"

// A plain value, given to the run before it starts and only read afterwards. The password is
// wiped when the record goes.
struct AHSProxyInfo
{
    static constexpr std::uint32_t PROXY_TYPE_DIRECT = 3;

    std::string user;  // decrypted; empty: no credentials
    SecureString<std::string> password;
    std::string host;  // the proxy host the connection goes through; empty: none
    std::uint32_t type = PROXY_TYPE_DIRECT;
};
