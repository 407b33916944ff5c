// CAddressText: the one conversion of address text to address bytes.
// Part of vpn/Common/Utility.
#include "Utility/CAddressText.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ResultCodes.h"

long CAddressText::ToIPv4(const char* text, in_addr& out)
{
    if (text == nullptr) return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    unsigned char bytes[4];
    const char* p = text;
    // Each of the four parts needs at least one digit, and a dot is required only before parts two
    // to four. So "1.2.3" fails where the fourth dot should be, and "1..2.3" fails at the empty
    // part.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
            ++p;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p))) return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
        unsigned int value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + static_cast<unsigned int>(*p - '0');
            // The check runs after every digit, so a long run of digits is refused before value
            // can grow far. "256" fails on its last digit, while "0000255" still reads as 255.
            if (value > 255) return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
            ++p;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Trailing white space is allowed. Anything else after the fourth part is refused, such as a
    // fifth ".4".
    if (*p != '\0') return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    // The bytes are stored in text order, which is network order for in_addr.
    std::memcpy(&out, bytes, sizeof(bytes));
    return 0;
}

long CAddressText::ToIPv6(const char* text, in6_addr& out)
{
    if (text == nullptr) return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text, &parsed) != 1) return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    out = parsed;
    return 0;
}

std::string CAddressText::FromIPv6(const in6_addr& address)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
    unsigned int groups[8];
    // Each group is two bytes read big-endian: bytes 0x20 and 0x01 give group 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned int>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    int bestStart = -1, bestLength = 1;  // a single zero group is never shortened
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0) ++end;
        // The strict ">" keeps the first of equal runs. For 1:0:0:2:0:0:0:3, the run at 1 (length
        // 2) is replaced by the run at 4 (length 3), giving "1:0:0:2::3".
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    std::string text;
    char group[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // This skips the rest of the run. An all-zero address gives bestStart 0 and length 8,
            // so the text is just "::".
            i += bestLength - 1;
            continue;
        }
        // No separator is added right after "::" or before the first group.
        if (!text.empty() && text.back() != ':') text += ':';
        // A group is at most 0xFFFF, so "FFFF" and its terminator fit in the 8-byte buffer.
        std::snprintf(group, sizeof(group), "%X", groups[i]);
        text += group;
    }
    return text;
}

bool CAddressText::ToPrefixLength(std::string_view text, unsigned int maxLength, unsigned int& out)
{
    if (text.empty()) return false;
    unsigned int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned int>(c - '0');
        // Leading zeros pass: "024" with maxLength 32 gives 24, while "0033" is refused on its
        // last digit.
        if (value > maxLength) return false;
    }
    out = value;
    return true;
}
