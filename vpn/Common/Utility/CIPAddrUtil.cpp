// CIPAddrUtil: masks, random addresses and the conversions between an address and a NETWORK.
// Part of vpn/Common/Utility.
#include "Utility/CIPAddrUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CAddressText.h"
#include "Utility/CNetworkList.h"
#include "Utility/sysutils.h"

// Seeds the C library generator from the millisecond clock mixed with a fixed constant and always
// returns 0; each call reseeds, so calls made within the same millisecond restart the same
// sequence.
long CIPAddrUtil::randInit()
{
    std::srand(GetCurrentTimeMillis() ^ 0xBB40E64Eu);
    return 0;
}

long CIPAddrUtil::randGenerate(unsigned short low, unsigned short high, unsigned short& out)
{
    // out is zeroed before the check, so a rejected range leaves 0; the check also keeps the
    // modulus below from being zero.
    out = 0;
    if (high <= low) return IPADDR_ERROR_BAD_PARAMETER;
    // Only the low 16 bits of rand() are used: for low 10, high 20 and low bits 12345, 12345 % 10
    // is 5, giving 15, so out stays in [low, high).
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
            // Whole 16-bit groups inside the prefix are copied, high byte first: prefixLength 64
            // copies groups 0 to 3 and fills groups 4 to 7 at random.
            if (group < prefixLength / 16) {
                value = static_cast<unsigned int>(bytes[2 * group]) << 8 | bytes[2 * group + 1];
            } else {
                unsigned int r = static_cast<unsigned int>(std::rand()) & 0xFFFF;
                // Folding the top of the 16-bit range down keeps r in 0 to 0xC000, so value lands
                // in 0x1FFF to 0xDFFF.
                if (r >= 0xC001) r -= 0xC001;
                value = r + 0x1FFF;
            }
            std::snprintf(piece, sizeof(piece), "%04X", value);
            text += (group == 0 ? "" : ":") + std::string(piece);
        }
        // A prefix past the address's width leaves the text short of groups and fails below.
        if (prefixLength > 128) text += ":0";
    } else {
        // The prefix covers whole bytes: prefixLength 24 copies the first three bytes of net and
        // draws the fourth from 31 to 223, that is 31 plus a remainder of 0 to 192.
        if (prefixLength % 8 != 0) return IPADDR_ERROR_BAD_PARAMETER;
        for (unsigned int index = 0; index < 4; ++index) {
            const unsigned int value = index < prefixLength / 8
                                           ? bytes[index]
                                           : 31 + (static_cast<unsigned int>(std::rand()) & 0xFFFF) % 193;
            std::snprintf(piece, sizeof(piece), "%u", value);
            text += (index == 0 ? "" : ".") + std::string(piece);
        }
        // As with IPv6, a prefix past 32 copies all four bytes and then adds a fifth part, as in
        // a.b.c.d.0.
        if (prefixLength > 32) text += ".0";
    }
    // The address is built as text and handed to the parser, whose code is the result; a failure
    // is logged as a warning.
    const long rc = out.setIPAddress(text.c_str());
    if (rc != 0) VX_LOG_RC('W', "CIPAddr::setIPAddress", rc);
    return rc;
}

// Any family other than IPv6, ADDR_FAMILY_ANY included, gives an IPv4 mask; the setter's result is
// discarded and 0 is always returned.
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

long CIPAddrUtil::ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network)
{
    if (!address.isIPv6()) {
        // An IPv4 address becomes a single-host network: the address itself with mask
        // 255.255.255.255.
        static const unsigned char ONES[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        network.address = address;
        return network.mask.setIPAddress(ONES, 4);
    }
    // Only the 16 raw bytes go into network.address, while the mask comes from the prefix length
    // held by the source address.
    const long rc = network.address.setIPAddress(address.getAddressBytes(), 16);
    if (rc != 0) return rc;
    return address.getIPv6PrefixMask(network.mask);
}

long CIPAddrUtil::ConvertAddressToNetwork(const char* text, NETWORK& network)
{
    if (text == nullptr) return IPADDR_ERROR_BAD_PARAMETER;
    std::vector<std::string> pieces;
    const std::string whole = text;
    std::size_t start = 0;
    for (;;) {
        const auto slash = whole.find('/', start);
        pieces.push_back(whole.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    CIPAddr address;
    long rc = address.setIPAddress(pieces[0].c_str());
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CIPAddr", rc, "%s", LogSafeText::Escape(whole).c_str());
        return rc;
    }
    const bool ipv6 = address.isIPv6();
    const unsigned int full = ipv6 ? 128 : 32;
    // With no '/' the prefix is the family's full width, 32 or 128, so a bare address becomes a
    // host network.
    unsigned int prefix = full;
    if (pieces.size() > 2 || (pieces.size() == 2 && !CAddressText::ToPrefixLength(pieces[1], full, prefix))) {
        VX_LOG_RC_MSG('E', "CAddressText::ToPrefixLength", IPADDR_ERROR_BAD_PARAMETER, "%s",
                      LogSafeText::Escape(whole).c_str());
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    CIPAddr mask;
    rc = ConvertPrefixLengthToMask(ipv6 ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4, prefix, mask);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddrUtil::ConvertPrefixLengthToMask", rc);
        return rc;
    }
    // network is written only after every check has passed; on any failure it keeps its earlier
    // contents.
    network.address = address;
    network.mask = mask;
    return 0;
}

long CIPAddrUtil::ConvertNetworkToAddress(const NETWORK& network, CIPAddr& out)
{
    out.clearIPAddress();
    if (network.address.isIPv6() != network.mask.isIPv6()) return IPADDR_ERROR_BAD_PARAMETER;
    if (!network.address.isIPv6()) {
        out = network.address;
        out &= network.mask;
        return 0;
    }
    // The address's text may already carry a prefix of its own; only the mask's counts here.
    std::string text = const_cast<CIPAddr&>(network.address).getIPAddrStr();
    // find gives npos when there is no '/', so substr keeps the whole text; with a mask of prefix
    // 64, "2001:db8::5" becomes "2001:db8::5/64".
    text = text.substr(0, text.find('/')) + "/" + std::to_string(network.mask.getPrefixLength());
    const long rc = out.setIPAddress(text.c_str());
    if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    return rc;
}
