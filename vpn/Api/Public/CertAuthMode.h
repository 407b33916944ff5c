// CertAuthMode: how a configured gateway picks the client certificate, as the public host
// records and the host entries of VPN profiles carry it. Part of the client API in vpn/Api/Public.
#pragma once

#include <cstdint>

// The profile texts are "Auto", "None" and "Manual" (HostProfile).
enum CertAuthMode : std::uint32_t
{
    CertAuthMode_Auto = 0,
    CertAuthMode_None = 1,
    CertAuthMode_Manual = 2,
};
