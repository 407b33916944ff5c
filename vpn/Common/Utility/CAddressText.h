// CAddressText: the one conversion of address text to address bytes, shared by CIPAddr and the
// socket support. Part of vpn/Common/Utility.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

// Stateless; callable from any thread.
class CAddressText
{
public:
    // Exactly four decimal numbers from 0 to 255 separated by '.', then nothing but white
    // space. Leading zeros are decimal ("010" is ten, never octal), and the shorter and hex
    // forms of the classic dotted-quad parser are refused, so text can never turn silently
    // into another address or into 255.255.255.255. out is written only on success.
    // SOCKETSUPPORT_ERROR_BAD_PARAMETER for null, SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS otherwise.
    [[nodiscard]] static long ToIPv4(const char* text, in_addr& out);
    // IPv6 text as inet_pton reads it; out is written only on success; codes as for ToIPv4.
    [[nodiscard]] static long ToIPv6(const char* text, in6_addr& out);
    // The canonical text of an IPv6 address: groups in upper-case hex without leading zeros,
    // the longest run of two or more zero groups (the first of equal runs) written "::", and
    // never an embedded dotted IPv4 form, so the text always reads back through ToIPv6.
    static std::string FromIPv6(const in6_addr& address);
    // A prefix length: one or more decimal digits and nothing else, at most maxLength. So "",
    // "6a", "0x8", " 8" and "+8" are refused instead of read as some other number. out is
    // written only on success.
    [[nodiscard]] static bool ToPrefixLength(std::string_view text, unsigned int maxLength, unsigned int& out);
};
