// CIPAddr: one IPv4 or IPv6 address with its IPv6 prefix length and cached text form.
// Part of vpn/Common/Utility; the address value type of the whole system.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

enum ADDR_FAMILY : unsigned int
{
    ADDR_FAMILY_ANY = 0,
    ADDR_FAMILY_IPV4 = 1,
    ADDR_FAMILY_IPV6 = 2,
    ADDR_FAMILY_NONE = 3,  // no secondary protocol
};

// A plain value. Not locked, and not even safe to read from two threads at once: getIPAddrStr
// fills the text cache. A failed parse always leaves the default state (IPv4, prefix length
// 128, all bytes zero), which prints "0.0.0.0".
class CIPAddr
{
public:
    CIPAddr();
    // IPADDR_ERROR_BAD_PARAMETER for null; otherwise the result of setIPAddress(text).
    CIPAddr(long& rc, const char* text);
    CIPAddr(long& rc, const void* bytes, unsigned int length);
    CIPAddr(long& rc, const sockaddr& sa);
    CIPAddr(const CIPAddr& other);
    CIPAddr& operator=(const CIPAddr& other);
    virtual ~CIPAddr() = default;

    void setDefaultValues();
    void clearIPAddress();
    void freeAddressString();

    // IPv6 text (with an optional "/prefix" of decimal digits) or dotted decimal IPv4 text.
    // IPADDR_ERROR_BAD_PARAMETER for null or empty, IPADDR_ERROR_INVALID_IP_ADDRESS for text of
    // neither form or whose numbers do not convert, or the socket support's code for IPv6 that
    // does not convert. The text form becomes the canonical text of the parsed address (IPv6
    // with its prefix when one was written), never the text as given.
    [[nodiscard]] long setIPAddress(const char* text);
    // 4 bytes (IPv4) or 16 (IPv6) in network order; the prefix length is kept.
    [[nodiscard]] long setIPAddress(const void* bytes, unsigned int length);
    // AF_INET or AF_INET6; IPADDR_ERROR_BAD_PARAMETER with the object unchanged for another family.
    [[nodiscard]] long setIPAddress(const sockaddr& sa);

    // The cached text form (owned by this object, valid until it next changes).
    const char* getIPAddrStr();
    [[nodiscard]] long updateAddressString();
    static bool IsIPv6Address(const char* text);
    static bool IsIPv4Address(const char* text);

    bool isIPv6() const { return m_isIPv6; }
    unsigned int getIPv6PrefixLength() const { return m_prefixLength; }
    void setIPv6PrefixLength(unsigned int length) { m_prefixLength = length; }
    // 16 bytes; only the first 4 carry meaning for IPv4.
    const unsigned char* getAddressBytes() const { return m_bytes; }

    bool operator==(const CIPAddr& other) const;
    bool operator!=(const CIPAddr& other) const { return !(*this == other); }
    bool operator==(unsigned int value) const;
    bool operator<(const CIPAddr& other) const;
    bool operator>(const CIPAddr& other) const;
    // Both AND this address with other when the families match, and return this address.
    CIPAddr& operator&(const CIPAddr& other);
    CIPAddr& operator&=(const CIPAddr& other);
    bool isZero() const;
    bool isOnes() const;
    std::uint64_t GetHashCode() const;

    static std::uint32_t ConvertPrefixLengthToIPv4Mask(unsigned int n);
    static in6_addr ConvertPrefixLengthToIPv6Mask(unsigned int n);
    static unsigned int ConvertIPv4MaskToPrefixLength(std::uint32_t mask);
    static unsigned int ConvertIPv6MaskToPrefixLength(const in6_addr& mask);
    unsigned int getPrefixLength() const;
    in6_addr getIPv6PrefixMask() const;
    [[nodiscard]] long getIPv6PrefixMask(CIPAddr& out) const;
    [[nodiscard]] long SanitizeInterfaceAddress(const CIPAddr& mask);

    bool IsMulticastAddress() const;
    bool IsLinkLocalAddress() const;
    bool IsIPv6SiteLocalAddress() const;
    bool IsIPv6UniqueLocalAddress() const;
    bool IsIPv6GlobalAddress() const;
    bool IsLoopbackAddress() const;
    bool Is6in4IsatapAddress(CIPAddr& ipv4) const;
    bool Is6in4TunnelingAddress() const;
    bool HasSameScope(const CIPAddr& other) const;

    bool IsKameMangledAddress() const;
    [[nodiscard]] long FixKameMangledAddress();
    [[nodiscard]] long MakeKameMangledAddress(unsigned char scope);
    [[nodiscard]] long updateIPv6Address(const in6_addr& address);

    [[nodiscard]] long ExtractMacAddress(std::string& mac) const;
    // Port 443, scope and flow 0; returns the socket-address length for the family.
    unsigned int getSocketStorageAddr(sockaddr_storage& ss) const;

    static const char* const sm_pNullAddrStr;
    static const unsigned char sm_zeroAddr[16];
    static const unsigned char sm_onesAddr[16];

private:
    bool m_isIPv6 = false;
    unsigned int m_prefixLength = 128;
    std::string m_text;     // the cached text form; meaningful only when m_hasText
    bool m_hasText = false; // false stands for the shared "0.0.0.0" sentinel
    unsigned char m_bytes[16] = {};
};
