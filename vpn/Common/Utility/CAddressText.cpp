// CAddressText: the one conversion of address text to address bytes.
// Part of vpn/Common/Utility.
#include "Utility/CAddressText.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "ResultCodes.h"

long CAddressText::ToIPv4(const char* text, in_addr& out)
{
    if (text == nullptr) return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    unsigned char bytes[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
            ++p;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p))) return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
        unsigned int value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + static_cast<unsigned int>(*p - '0');
            if (value > 255) return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
            ++p;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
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
