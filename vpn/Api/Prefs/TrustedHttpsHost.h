// TrustedHttpsHost: one trusted HTTPS server of trusted network detection, as a profile writes
// it. Part of the client API in vpn/Api/Prefs; held by SecureTNDServerList.
#pragma once

#include <string>

// The three texts as written in the profile; guarded by the list's owner.
struct TrustedHttpsHost
{
    static constexpr const char* ENTRY_ELEMENT = "TrustedHttpsServer";
    static constexpr const char* ADDRESS_ELEMENT = "Address";
    static constexpr const char* PORT_ELEMENT = "Port";
    static constexpr const char* HASH_ELEMENT = "CertificateHash";

    std::string Address;
    std::string Port;
    std::string CertificateHash;
};
