// CIPAddr: one IPv4 or IPv6 address with its IPv6 prefix length and cached text form.
// Part of vpn/Common/Utility.
#include "Utility/CIPAddr.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CAddressText.h"

// Returned by getIPAddrStr when the text form cannot be built; the pointer stays valid for the
// whole program.
const char* const CIPAddr::sm_pNullAddrStr = "0.0.0.0";
// isZero and isOnes compare against these over 4 or 16 bytes, depending on the family.
const unsigned char CIPAddr::sm_zeroAddr[16] = {};
const unsigned char CIPAddr::sm_onesAddr[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

// IsLoopbackAddress accepts this and the fe80::1 form below, and only with prefix length 128.
const unsigned char IPV6_LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char IPV6_LINK_LOCAL_LOOPBACK[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Counts set bits from the most significant one down to the first clear bit: 0xF0 gives 4 and 0x7F
// gives 0.
unsigned int leadingOnes(unsigned char byte)
{
    unsigned int count = 0;
    for (unsigned char bit = 0x80; bit != 0 && (byte & bit) != 0; bit >>= 1) ++count;
    return count;
}

// The leading one bits of a mask in network order, up to its first gap: bits after a gap
// belong to no prefix (ffff:0:ffff:: is a /16 mask for either family's reading).
unsigned int maskPrefixLength(const unsigned char* bytes, int count)
{
    unsigned int length = 0;
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0xFF) return length + leadingOnes(bytes[i]);
        length += 8;
    }
    return length;
}

// Mixes one value into a running seed. GetHashCode chains it over the address words, so every
// byte, and for IPv6 the prefix length, affects the result.
std::uint64_t hashStep(std::uint64_t seed, std::uint64_t value)
{
    std::uint64_t x = seed + 0x9E3779B9ULL + value;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615DULL;
    x ^= x >> 28;
    return x;
}

// Reads the four bytes in a fixed order, so hash codes do not depend on the host's byte order.
std::uint32_t littleEndianWord(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

CIPAddr::CIPAddr() = default;

// setIPAddress(text) logs its own parse failures, so this constructor adds no warning.
CIPAddr::CIPAddr(long& rc, const char* text)
{
    rc = text == nullptr ? IPADDR_ERROR_BAD_PARAMETER : setIPAddress(text);
}

// Unlike setIPAddress(bytes, length), a null or empty input returns before anything is touched,
// leaving the default state.
CIPAddr::CIPAddr(long& rc, const void* bytes, unsigned int length)
{
    if (bytes == nullptr || length == 0) {
        rc = IPADDR_ERROR_BAD_PARAMETER;
        return;
    }
    rc = setIPAddress(bytes, length);
    if (rc != 0) VX_LOG_RC('W', "CIPAddr::setIPAddress", rc);
}

CIPAddr::CIPAddr(long& rc, const sockaddr& sa)
{
    rc = setIPAddress(sa);
    if (rc != 0) VX_LOG_RC('W', "CIPAddr::setIPAddress", rc);
}

// The members start at their defaults and are then overwritten by the assignment.
CIPAddr::CIPAddr(const CIPAddr& other)
{
    *this = other;
}

CIPAddr& CIPAddr::operator=(const CIPAddr& other)
{
    if (this == &other) return *this;
    m_text = other.m_text;
    m_hasText = other.m_hasText;
    m_isIPv6 = other.m_isIPv6;
    std::memcpy(m_bytes, other.m_bytes, sizeof(m_bytes));
    m_prefixLength = other.m_prefixLength;
    return *this;
}

// Leaves m_text as it is. clearIPAddress pairs this with freeAddressString so that the cache
// cannot describe the reset bytes.
void CIPAddr::setDefaultValues()
{
    m_isIPv6 = false;
    m_prefixLength = 128;
    m_hasText = false;
    std::memset(m_bytes, 0, sizeof(m_bytes));
}

void CIPAddr::clearIPAddress()
{
    freeAddressString();
    setDefaultValues();
}

void CIPAddr::freeAddressString()
{
    m_text.clear();
    m_hasText = false;
}

long CIPAddr::setIPAddress(const char* text)
{
    // Resetting first means every failure below returns with the default state. It also means an
    // IPv6 text without "/" gets the default prefix length 128.
    clearIPAddress();
    if (text == nullptr || *text == '\0') return IPADDR_ERROR_BAD_PARAMETER;
    const bool isIPv6 = IsIPv6Address(text);
    if (!isIPv6 && !IsIPv4Address(text)) return IPADDR_ERROR_INVALID_IP_ADDRESS;

    // The text form is always printed from the parsed bytes, never kept as the caller wrote
    // it: "010.1.1.1" is ten here but eight to getaddrinfo, so it must come back "10.1.1.1".
    if (!isIPv6) {
        in_addr address{};
        if (std::strchr(text, ':') != nullptr || CAddressText::ToIPv4(text, address) != 0) {
            // A host-and-port text passes the syntax check, but only plain dotted decimal text
            // is an address.
            VX_LOG_RC_MSG('E', "CAddressText::ToIPv4", IPADDR_ERROR_INVALID_IP_ADDRESS, "Text: %s",
                          LogSafeText::Escape(text).c_str());
            return IPADDR_ERROR_INVALID_IP_ADDRESS;
        }
        // m_text stays empty and the prefix length stays 128. getIPAddrStr prints the dotted form
        // from these bytes on first use.
        std::memcpy(m_bytes, &address, 4);
        return 0;
    }
    std::string addressText(text);
    unsigned int prefixLength = m_prefixLength;
    const std::size_t slash = addressText.find('/');
    if (slash != std::string::npos) {
        // The text after the slash is converted with 128 passed as the limit, before the address
        // part is looked at.
        if (!CAddressText::ToPrefixLength(std::string_view(addressText).substr(slash + 1), 128, prefixLength))
            return IPADDR_ERROR_INVALID_IP_ADDRESS;
        // Only the address part, without "/prefix", goes to ToIPv6.
        addressText.erase(slash);
    }
    in6_addr address{};
    const long rc = CAddressText::ToIPv6(addressText.c_str(), address);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CAddressText::ToIPv6", rc, "Text: %s", LogSafeText::Escape(text).c_str());
        return rc;
    }
    std::memcpy(m_bytes, &address, 16);
    m_prefixLength = prefixLength;
    m_isIPv6 = true;
    m_text = CAddressText::FromIPv6(address);
    // The prefix is printed only when the caller wrote one, so "fe80::1" and "fe80::1/128" hold
    // the same bytes and prefix length but keep different text.
    if (slash != std::string::npos) m_text += "/" + std::to_string(prefixLength);
    m_hasText = true;
    return 0;
}

long CIPAddr::setIPAddress(const void* bytes, unsigned int length)
{
    // The prefix length is left as it was. For IPv4 the bytes past the fourth also keep their old
    // values; no comparison or hash here reads them for IPv4.
    freeAddressString();
    if (bytes == nullptr || length == 0) {
        setDefaultValues();
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // Any length other than 4 or 16 resets the object to the default state.
    if (length == 16) {
        m_isIPv6 = true;
        std::memcpy(m_bytes, bytes, 16);
    } else if (length == 4) {
        m_isIPv6 = false;
        std::memcpy(m_bytes, bytes, 4);
    } else {
        setDefaultValues();
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }
    return 0;
}

long CIPAddr::setIPAddress(const sockaddr& sa)
{
    // Copying into the family's own struct reads the address field without going through the
    // sockaddr type. The prefix length is kept.
    if (sa.sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &sa, sizeof(in6));
        freeAddressString();
        m_isIPv6 = true;
        std::memcpy(m_bytes, &in6.sin6_addr, 16);
        return 0;
    }
    if (sa.sa_family == AF_INET) {
        sockaddr_in in4;
        std::memcpy(&in4, &sa, sizeof(in4));
        freeAddressString();
        m_isIPv6 = false;
        std::memcpy(m_bytes, &in4.sin_addr, 4);
        return 0;
    }
    // For any other family the object, including its cached text, is unchanged.
    return IPADDR_ERROR_BAD_PARAMETER;
}

const char* CIPAddr::getIPAddrStr()
{
    // The text is built lazily: it is made on the first call after any change has cleared the
    // cache.
    if (!m_hasText) {
        const long rc = updateAddressString();
        if (rc != 0) {
            VX_LOG_RC('W', "CIPAddr::updateAddressString", rc);
            return sm_pNullAddrStr;
        }
    }
    return m_text.c_str();
}

long CIPAddr::updateAddressString()
{
    freeAddressString();
    char buffer[64];
    // IPv6 comes out here as eight uppercase groups with no "::" and no prefix; fe80::1 gives
    // "FE80:0:0:0:0:0:0:1", unlike the form setIPAddress(text) stores. The longest result, 39
    // characters, fits the buffer.
    if (m_isIPv6) {
        unsigned int groups[8];
        for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned int>(m_bytes[2 * i]) << 8 | m_bytes[2 * i + 1];
        std::snprintf(buffer, sizeof(buffer), "%X:%X:%X:%X:%X:%X:%X:%X", groups[0], groups[1], groups[2],
                      groups[3], groups[4], groups[5], groups[6], groups[7]);
    } else {
        std::snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d", m_bytes[0], m_bytes[1], m_bytes[2], m_bytes[3]);
    }
    m_text = buffer;
    m_hasText = true;
    return 0;
}

bool CIPAddr::IsIPv6Address(const char* text)
{
    if (text == nullptr || *text == '\0') return false;
    // Only a hex digit or a colon can start an IPv6 text, so anything else is rejected without
    // scanning.
    if (text[0] != ':' && !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
    // At most 39 characters of address (eight full groups) and 43 in all; no need to look
    // further into a longer text.
    const std::size_t length = strnlen(text, 44);
    const char* slash = static_cast<const char*>(std::memchr(text, '/', length));
    const std::size_t addressLength = slash == nullptr ? length : static_cast<std::size_t>(slash - text);
    if (addressLength > 39 || length > 43) return false;
    if (slash != nullptr) {
        // A prefix length is one or more decimal digits: "fe80::1/" and "fe80::1/6a" are not
        // addresses with some prefix.
        const std::size_t prefixLength = length - addressLength - 1;
        if (prefixLength == 0) return false;
        for (std::size_t i = addressLength + 1; i < length; ++i)
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    unsigned int digitRun = 0, colonRun = 0, colons = 0, doubleColons = 0;
    for (std::size_t i = 0; i < addressLength; ++i) {
        const char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            if (++digitRun > 4) return false;
            colonRun = 0;
        } else if (c == ':') {
            ++colons;
            if (++colonRun > 2) return false;
            if (colonRun == 2) ++doubleColons;
            digitRun = 0;
        } else {
            return false;
        }
    }
    // Every form needs at least two colons, and a single trailing colon ends the text inside a
    // group. A second "::" is refused, and without "::" all eight groups need exactly seven
    // colons.
    if (colons < 2) return false;
    if (colonRun == 1) return false;
    if (doubleColons > 1) return false;
    return doubleColons == 0 ? colons == 7 : colons <= 7;
}

bool CIPAddr::IsIPv4Address(const char* text)
{
    if (text == nullptr || *text == '\0') return false;
    const char* colon = std::strchr(text, ':');
    const std::size_t hostLength = colon == nullptr ? std::strlen(text) : static_cast<std::size_t>(colon - text);
    if (hostLength < 1 || hostLength > 15 || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // Each number is read as decimal, so "010" is ten. operator>> skips white space before each
    // part.
    std::istringstream in{std::string(text)};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            char separator = 0;
            if (!(in >> separator) || separator != '.') return false;
        }
        unsigned long value = 0;
        if (!(in >> value) || value > 255) return false;
    }
    // With a port present, anything after the fourth number is accepted.
    if (colon != nullptr) return true;
    char rest = 0;
    return !(in >> rest);  // only white space may follow
}

bool CIPAddr::operator==(const CIPAddr& other) const
{
    // IPv4 equality ignores the prefix length while IPv6 equality includes it. GetHashCode follows
    // the same split, so equal addresses hash equal.
    if (m_isIPv6 != other.m_isIPv6) return false;
    if (!m_isIPv6) return std::memcmp(m_bytes, other.m_bytes, 4) == 0;
    return std::memcmp(m_bytes, other.m_bytes, 16) == 0 && m_prefixLength == other.m_prefixLength;
}

bool CIPAddr::operator==(unsigned int value) const
{
    // Zero matches the all-zero address of either family.
    if (value == 0 && isZero()) return true;
    // The integer's bytes are compared with the stored network-order bytes, so it must be laid out
    // like in_addr's s_addr, not as a host-order number.
    return !m_isIPv6 && std::memcmp(m_bytes, &value, 4) == 0;
}

bool CIPAddr::operator<(const CIPAddr& other) const
{
    // Every IPv4 address sorts before every IPv6 one. Within a family, comparing the network-order
    // bytes gives numeric order, and the prefix length is not compared.
    if (m_isIPv6 != other.m_isIPv6) return !m_isIPv6;
    return std::memcmp(m_bytes, other.m_bytes, m_isIPv6 ? 16 : 4) < 0;
}

bool CIPAddr::operator>(const CIPAddr& other) const
{
    return other < *this;
}

CIPAddr& CIPAddr::operator&(const CIPAddr& other)
{
    if (this == &other || m_isIPv6 != other.m_isIPv6) return *this;
    for (int i = 0; i < (m_isIPv6 ? 16 : 4); ++i) m_bytes[i] &= other.m_bytes[i];
    // The cached text no longer matches the bytes.
    freeAddressString();
    return *this;
}

CIPAddr& CIPAddr::operator&=(const CIPAddr& other)
{
    return *this & other;
}

bool CIPAddr::isZero() const
{
    return std::memcmp(m_bytes, sm_zeroAddr, m_isIPv6 ? 16 : 4) == 0;
}

bool CIPAddr::isOnes() const
{
    return std::memcmp(m_bytes, sm_onesAddr, m_isIPv6 ? 16 : 4) == 0;
}

std::uint64_t CIPAddr::GetHashCode() const
{
    std::uint64_t seed = 0;
    // IPv4 hashes only the first four bytes, as operator== compares only those.
    if (!m_isIPv6) return hashStep(seed, littleEndianWord(m_bytes));
    for (int i = 0; i < 4; ++i) seed = hashStep(seed, littleEndianWord(m_bytes + 4 * i));
    // The prefix length enters the hash because operator== compares it for IPv6.
    return hashStep(seed, m_prefixLength);
}

std::uint32_t CIPAddr::ConvertPrefixLengthToIPv4Mask(unsigned int n)
{
    // Shifting a 32-bit value by 32 is undefined, so zero needs its own case.
    if (n == 0) return 0;
    if (n >= 32) return 0xFFFFFFFFu;
    // Example: n = 24 shifts to 0xFFFFFF00, and htonl stores it as the bytes FF FF FF 00, the
    // order ConvertIPv4MaskToPrefixLength reads back.
    return htonl(0xFFFFFFFFu << (32 - n));
}

in6_addr CIPAddr::ConvertPrefixLengthToIPv6Mask(unsigned int n)
{
    in6_addr mask{};
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&mask);
    for (unsigned int i = 0; i < 16; ++i) {
        // Example n = 20: bytes 0 and 1 are full, byte 2 gets 0xFF << 4 truncated to 0xF0, and the
        // rest stay zero. Any n of 128 or more fills all 16 bytes.
        if (n >= 8 * (i + 1)) {
            bytes[i] = 0xFF;
        } else if (n > 8 * i) {
            bytes[i] = static_cast<unsigned char>(0xFF << (8 - (n - 8 * i)));
        }
    }
    return mask;
}

unsigned int CIPAddr::ConvertIPv4MaskToPrefixLength(std::uint32_t mask)
{
    return maskPrefixLength(reinterpret_cast<const unsigned char*>(&mask), 4);
}

unsigned int CIPAddr::ConvertIPv6MaskToPrefixLength(const in6_addr& mask)
{
    return maskPrefixLength(reinterpret_cast<const unsigned char*>(&mask), 16);
}

// Reads this address's own bytes as a mask; m_prefixLength plays no part here.
unsigned int CIPAddr::getPrefixLength() const
{
    if (m_isIPv6) {
        in6_addr mask;
        std::memcpy(&mask, m_bytes, 16);
        return ConvertIPv6MaskToPrefixLength(mask);
    }
    std::uint32_t mask;
    std::memcpy(&mask, m_bytes, 4);
    return ConvertIPv4MaskToPrefixLength(mask);
}

in6_addr CIPAddr::getIPv6PrefixMask() const
{
    return ConvertPrefixLengthToIPv6Mask(m_prefixLength);
}

long CIPAddr::getIPv6PrefixMask(CIPAddr& out) const
{
    const in6_addr mask = getIPv6PrefixMask();
    // out keeps its prefix length; only its family, bytes and cache change. The result is always
    // 0.
    out.freeAddressString();
    out.m_isIPv6 = true;
    std::memcpy(out.m_bytes, &mask, 16);
    return 0;
}

long CIPAddr::SanitizeInterfaceAddress(const CIPAddr& mask)
{
    if (m_isIPv6 != mask.m_isIPv6) return IPADDR_ERROR_BAD_PARAMETER;
    const unsigned int width = m_isIPv6 ? 128 : 32;
    // The mask counts only up to its first zero bit.
    const unsigned int n = mask.getPrefixLength();
    // A full-width mask leaves no host bits to check.
    if (n >= width) return 0;
    unsigned char bytes[16];
    std::memcpy(bytes, m_bytes, sizeof(bytes));
    bool allZero = true, allOne = true;
    // Finds whether every host bit, from bit n to the last one, is clear, or whether every one is
    // set.
    for (unsigned int bit = n; bit < width; ++bit) {
        const bool set = (bytes[bit / 8] & (0x80 >> (bit % 8))) != 0;
        allZero = allZero && !set;
        allOne = allOne && set;
    }
    // A host part that is neither all zeros nor all ones is kept unchanged.
    if (!allZero && !allOne) return 0;
    for (unsigned int bit = n; bit < width; ++bit) bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
    bytes[width / 8 - 1] |= 0x01;
    // width / 8 is 4 or 16, so the family stays the same and the prefix length is kept.
    const long rc = setIPAddress(bytes, width / 8);
    if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    return rc;
}

bool CIPAddr::IsMulticastAddress() const
{
    return m_isIPv6 ? m_bytes[0] == 0xFF : (m_bytes[0] & 0xF0) == 0xE0;
}

bool CIPAddr::IsLinkLocalAddress() const
{
    return m_isIPv6 ? (m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0x80)
                    : (m_bytes[0] == 169 && m_bytes[1] == 254);
}

bool CIPAddr::IsIPv6SiteLocalAddress() const
{
    // fec0::/10.
    return m_isIPv6 && m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0xC0;
}

bool CIPAddr::IsIPv6UniqueLocalAddress() const
{
    // fc00::/7, that is, a first byte of 0xFC or 0xFD.
    return m_isIPv6 && (m_bytes[0] & 0xFE) == 0xFC;
}

bool CIPAddr::IsIPv6GlobalAddress() const
{
    // Any IPv6 address whose first hex digit is 1 through E.
    const unsigned int top = m_bytes[0] >> 4;
    return m_isIPv6 && top != 0x0 && top != 0xF;
}

bool CIPAddr::IsLoopbackAddress() const
{
    if (!m_isIPv6) return m_bytes[0] == 127;
    // For IPv4, any 127.x.x.x. For IPv6, only ::1 or fe80::1, and only with prefix length 128.
    return m_prefixLength == 128 && (std::memcmp(m_bytes, IPV6_LOOPBACK, 16) == 0 ||
                                     std::memcmp(m_bytes, IPV6_LINK_LOCAL_LOOPBACK, 16) == 0);
}

bool CIPAddr::Is6in4IsatapAddress(CIPAddr& ipv4) const
{
    // ipv4 is reset first, so it holds the default address whenever false is returned.
    ipv4.clearIPAddress();
    if (!m_isIPv6) return false;
    // Bytes 8 to 11 must be 00-00-5E-FE or 02-00-5E-FE; the last four bytes are then the IPv4
    // address.
    const bool isatap = (m_bytes[8] == 0x00 || m_bytes[8] == 0x02) && m_bytes[9] == 0x00 &&
                        m_bytes[10] == 0x5E && m_bytes[11] == 0xFE;
    if (isatap) (void)ipv4.setIPAddress(m_bytes + 12, 4);
    return isatap;
}

bool CIPAddr::Is6in4TunnelingAddress() const
{
    if (!m_isIPv6) return false;
    CIPAddr ignored;
    if (Is6in4IsatapAddress(ignored)) return true;
    // An address starting 2001:0000.
    if (m_bytes[0] == 0x20 && m_bytes[1] == 0x01 && m_bytes[2] == 0 && m_bytes[3] == 0) return true;
    // An address starting 2002 whose next four bytes repeat the last four.
    return m_bytes[0] == 0x20 && m_bytes[1] == 0x02 && std::memcmp(m_bytes + 2, m_bytes + 12, 4) == 0;
}

bool CIPAddr::HasSameScope(const CIPAddr& other) const
{
    // For IPv4 the IPv6-only checks are all false, so only link-local, multicast and loopback
    // decide.
    return m_isIPv6 == other.m_isIPv6 && IsIPv6UniqueLocalAddress() == other.IsIPv6UniqueLocalAddress() &&
           IsIPv6SiteLocalAddress() == other.IsIPv6SiteLocalAddress() &&
           IsIPv6GlobalAddress() == other.IsIPv6GlobalAddress() &&
           IsLinkLocalAddress() == other.IsLinkLocalAddress() &&
           IsMulticastAddress() == other.IsMulticastAddress() && IsLoopbackAddress() == other.IsLoopbackAddress();
}

bool CIPAddr::IsKameMangledAddress() const
{
    // Matches a link-local or ff-prefixed address with a nonzero value in bytes 2 and 3.
    return m_isIPv6 && (IsLinkLocalAddress() || m_bytes[0] == 0xFF) && (m_bytes[2] != 0 || m_bytes[3] != 0);
}

long CIPAddr::FixKameMangledAddress()
{
    // Any other address is left alone and counts as success.
    if (!m_isIPv6 || !(IsLinkLocalAddress() || IsMulticastAddress())) return 0;
    in6_addr address;
    std::memcpy(&address, m_bytes, 16);
    reinterpret_cast<unsigned char*>(&address)[2] = 0;
    reinterpret_cast<unsigned char*>(&address)[3] = 0;
    // Going through updateIPv6Address rebuilds the text form and restores the prefix length as
    // well as the bytes.
    const long rc = updateIPv6Address(address);
    if (rc != 0) VX_LOG_RC('W', "CIPAddr::updateIPv6Address", rc);
    return rc;
}

long CIPAddr::MakeKameMangledAddress(unsigned char scope)
{
    if (!m_isIPv6 || !(IsLinkLocalAddress() || IsMulticastAddress())) return 0;
    in6_addr address;
    std::memcpy(&address, m_bytes, 16);
    reinterpret_cast<unsigned char*>(&address)[2] = 0;
    // The scope has to fit in one byte; it goes in byte 3, with byte 2 cleared.
    reinterpret_cast<unsigned char*>(&address)[3] = scope;
    const long rc = updateIPv6Address(address);
    if (rc != 0) VX_LOG_RC('W', "CIPAddr::updateIPv6Address", rc);
    return rc;
}

long CIPAddr::updateIPv6Address(const in6_addr& address)
{
    if (!m_isIPv6) return IPADDR_ERROR_UNEXPECTED;
    long rc = 0;
    // The temporary's text is the uncompressed form from updateAddressString, which
    // setIPAddress(text) below parses back.
    CIPAddr temporary(rc, &address, 16);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    std::string text = temporary.getIPAddrStr();
    // Read before setIPAddress clears the cache. A prefix is written back when one was shown
    // before or the length is below 128, so the reparse restores m_prefixLength; otherwise it
    // comes back as the default 128.
    const bool hadSlash = m_hasText && m_text.find('/') != std::string::npos;
    if (hadSlash || m_prefixLength < 128) text += "/" + std::to_string(m_prefixLength);
    // A failure here leaves the default state, because setIPAddress(text) resets first.
    rc = setIPAddress(text.c_str());
    if (rc != 0) VX_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    return rc;
}

long CIPAddr::ExtractMacAddress(std::string& mac) const
{
    mac.clear();
    // Bytes 11 and 12 being FF FE mark an interface identifier built from a MAC address.
    if (!m_isIPv6 || m_bytes[11] != 0xFF || m_bytes[12] != 0xFE) return IPADDR_ERROR_UNEXPECTED;
    char buffer[18];
    // Flipping bit 0x02 of byte 8 undoes the modified EUI-64 step, so fe80::211:22ff:fe33:4455
    // gives "00:11:22:33:44:55". The 18-byte buffer fits 17 characters and the terminator.
    std::snprintf(buffer, sizeof(buffer), "%02X:%02X:%02X:%02X:%02X:%02X", m_bytes[8] ^ 0x02, m_bytes[9],
                  m_bytes[10], m_bytes[13], m_bytes[14], m_bytes[15]);
    mac = buffer;
    return 0;
}

unsigned int CIPAddr::getSocketStorageAddr(sockaddr_storage& ss) const
{
    // Zeroing first leaves every byte past the family's struct at zero.
    std::memset(&ss, 0, sizeof(ss));
    if (m_isIPv6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(443);
        std::memcpy(&in6.sin6_addr, m_bytes, 16);
        std::memcpy(&ss, &in6, sizeof(in6));
        return sizeof(in6);
    }
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(443);
    std::memcpy(&in4.sin_addr, m_bytes, 4);
    std::memcpy(&ss, &in4, sizeof(in4));
    return sizeof(in4);
}
