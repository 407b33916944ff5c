// CIPAddrUtil: static helpers beside CIPAddr for masks and random addresses.
// Part of vpn/Common/Utility.
#include "Utility/CIPAddrUtil.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/sysutils.h"

long CIPAddrUtil::randInit()
{
    std::srand(GetCurrentTimeMillis() ^ 0xBB40E64Eu);
    return 0;
}

long CIPAddrUtil::randGenerate(unsigned short low, unsigned short high, unsigned short& out)
{
    out = 0;
    if (high <= low) return IPADDR_ERROR_BAD_PARAMETER;
    out = static_cast<unsigned short>(low + (static_cast<unsigned int>(std::rand()) & 0xFFFF) % (high - low));
    return 0;
}

long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& net, unsigned int prefixLength, CIPAddr& out)
{
    out.clearIPAddress();
    (void)randInit();
    const unsigned char* bytes = net.getAddressBytes();
    std::string text;
    char piece[8];
    if (net.isIPv6()) {
        if (prefixLength % 16 != 0) return IPADDR_ERROR_BAD_PARAMETER;
        for (unsigned int group = 0; group < 8; ++group) {
            unsigned int value;
            if (group < prefixLength / 16) {
                value = static_cast<unsigned int>(bytes[2 * group]) << 8 | bytes[2 * group + 1];
            } else {
                unsigned int r = static_cast<unsigned int>(std::rand()) & 0xFFFF;
                if (r >= 0xC001) r -= 0xC001;
                value = r + 0x1FFF;
            }
            std::snprintf(piece, sizeof(piece), "%04X", value);
            text += (group == 0 ? "" : ":") + std::string(piece);
        }
        // A prefix past the address's width leaves the text short of groups and fails below.
        if (prefixLength > 128) text += ":0";
    } else {
        if (prefixLength % 8 != 0) return IPADDR_ERROR_BAD_PARAMETER;
        for (unsigned int index = 0; index < 4; ++index) {
            const unsigned int value = index < prefixLength / 8
                                           ? bytes[index]
                                           : 31 + (static_cast<unsigned int>(std::rand()) & 0xFFFF) % 193;
            std::snprintf(piece, sizeof(piece), "%u", value);
            text += (index == 0 ? "" : ".") + std::string(piece);
        }
        if (prefixLength > 32) text += ".0";
    }
    const long rc = out.setIPAddress(text.c_str());
    if (rc != 0) VX_LOG_RC('W', "CIPAddr::setIPAddress", rc);
    return rc;
}

long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int n, CIPAddr& out)
{
    if (family == ADDR_FAMILY_IPV6) {
        const in6_addr mask = CIPAddr::ConvertPrefixLengthToIPv6Mask(n);
        (void)out.setIPAddress(&mask, 16);
    } else {
        const std::uint32_t mask = CIPAddr::ConvertPrefixLengthToIPv4Mask(n);
        (void)out.setIPAddress(&mask, 4);
    }
    return 0;
}
