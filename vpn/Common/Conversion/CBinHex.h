// CBinHex: the upper-case hexadecimal text form of bytes (thumbprints, digests, keys) and back.
// Part of the runtime foundation in vpn/Common/Conversion.
#pragma once

// Stateless and reentrant.
class CBinHex
{
public:
    // Writes 2 x length upper-case digits and a terminating zero into hex. With bin given and hex
    // null it only sets hexLength to the size needed (2 x length + 1). GLOBAL_ERROR_BAD_PARAMETER
    // for a null bin or hex, or a hexLength below the size needed. hexLength is not changed
    // otherwise; a length of 0 writes nothing.
    [[nodiscard]] static long bin2hex(const unsigned char* bin, unsigned int length, char* hex,
                                      unsigned int& hexLength);
    // Converts length hexadecimal digits (either case) into length / 2 bytes. An odd length, or
    // binLength below length / 2, is GLOBAL_ERROR_BAD_PARAMETER before anything else; with bin null
    // the call only sets binLength to length / 2. A character that is not a digit stops the
    // conversion with GLOBAL_ERROR_BAD_PARAMETER; the bytes converted before it stay written.
    [[nodiscard]] static long hex2bin(const char* hex, unsigned int length, unsigned char* bin,
                                      unsigned int& binLength);
    // The value of one hexadecimal digit; GLOBAL_ERROR_BAD_PARAMETER and value unchanged otherwise.
    [[nodiscard]] static long hexCharToInt(char c, unsigned char& value);
};
