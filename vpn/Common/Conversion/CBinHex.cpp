// CBinHex: conversion between bytes and upper-case hexadecimal text.
// Part of the runtime foundation in vpn/Common/Conversion.
#include "Conversion/CBinHex.h"

#include <climits>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// A non-null bin with a null hex is a size query: hexLength receives 2*length+1, one byte more for
// the terminator, so 3 bytes need 7.
long CBinHex::bin2hex(const unsigned char* bin, unsigned int length, char* hex, unsigned int& hexLength)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const unsigned long long needed = 2ULL * length + 1;
    // A size that does not fit the 32-bit length cannot be reported or provided.
    if (needed > UINT_MAX) return GLOBAL_ERROR_BAD_PARAMETER;
    if (bin != nullptr && hex == nullptr) {
        hexLength = static_cast<unsigned int>(needed);
        return 0;
    }
    if (bin == nullptr || hex == nullptr || hexLength < needed) return GLOBAL_ERROR_BAD_PARAMETER;
    if (length == 0) return 0;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble chooses the first digit and the low nibble the second, so 0x3C becomes
        // '3' then 'C'.
        hex[2 * i] = DIGITS[bin[i] >> 4];
        hex[2 * i + 1] = DIGITS[bin[i] & 0x0F];
    }
    hex[2 * static_cast<unsigned long long>(length)] = '\0';
    return 0;
}

long CBinHex::hex2bin(const char* hex, unsigned int length, unsigned char* bin, unsigned int& binLength)
{
    // Two digits make one byte, so 6 digits give 3 bytes, and binLength must already hold at least
    // that many, including on a size query.
    if (length % 2 != 0 || binLength < length / 2) return GLOBAL_ERROR_BAD_PARAMETER;
    if (hex != nullptr && bin == nullptr) {
        binLength = length / 2;
        return 0;
    }
    if (hex == nullptr || bin == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    for (unsigned int i = 0; i < length / 2; ++i) {
        unsigned char high = 0;
        unsigned char low = 0;
        // The second digit is read only when the first is valid. The first bad digit stops the
        // loop, and the bytes converted before it stay written in bin.
        long rc = hexCharToInt(hex[2 * i], high);
        if (rc == 0) rc = hexCharToInt(hex[2 * i + 1], low);
        if (rc != 0) {
            VX_LOG_RC('E', "CBinHex::hexCharToInt", rc);
            return rc;
        }
        bin[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return 0;
}

// Both letter cases are accepted, so 'b' and 'B' both give 11, even though bin2hex writes upper
// case only.
long CBinHex::hexCharToInt(char c, unsigned char& value)
{
    if (c >= '0' && c <= '9') {
        value = static_cast<unsigned char>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<unsigned char>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<unsigned char>(c - 'A' + 10);
    } else {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    return 0;
}
