// Raw network values shared by the platform's network stand-ins.
// Part of vpn/Platform.
#include "NetTypes.h"

#include <arpa/inet.h>

#include <cstring>

namespace vxplatform {

// Only the first Length() bytes are compared. Two IPv4 addresses that differ only in bytes 4 to 15
// are therefore equal, and two unset addresses are equal.
bool NetAddress::operator==(const NetAddress& other) const
{
    return family == other.family && std::memcmp(bytes.data(), other.bytes.data(), Length()) == 0;
}

bool ParseNetAddress(const std::string& text, NetAddress& out)
{
    // The text is parsed into a local copy so that out stays untouched when neither family
    // matches.
    NetAddress parsed;
    if (inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = NetFamily::IPv4;
    } else if (inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = NetFamily::IPv6;
    } else {
        return false;
    }
    out = parsed;
    return true;
}

std::string FormatNetAddress(const NetAddress& address)
{
    // INET6_ADDRSTRLEN is large enough for the text of either family.
    char text[INET6_ADDRSTRLEN] = {};
    if (!address.IsSet()) return std::string();
    const int family = address.family == NetFamily::IPv6 ? AF_INET6 : AF_INET;
    if (inet_ntop(family, address.bytes.data(), text, sizeof(text)) == nullptr) return std::string();
    return text;
}

}  // namespace vxplatform
