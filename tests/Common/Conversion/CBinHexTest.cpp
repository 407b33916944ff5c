// Tests of CBinHex: hexadecimal text of bytes, size queries and the order of its checks.
// Mirrors vpn/Common/Conversion/CBinHex.cpp.
// ctest label: runtime
#include "Conversion/CBinHex.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ResultCodes.h"
#include "TestSupport.h"

TEST(CBinHex, Bin2HexWritesUpperCaseAndATerminator)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    unsigned int size = 0;
    // A null output is a size query: 2 bytes need 2*2+1 = 5 characters with the terminator.
    EXPECT_EQ(CBinHex::bin2hex(bytes, 2, nullptr, size), 0);
    EXPECT_EQ(size, 5u);
    char hex[5];
    EXPECT_EQ(CBinHex::bin2hex(bytes, 2, hex, size), 0);
    // Digits are upper case.
    EXPECT_STREQ(hex, "0AFF");
    EXPECT_EQ(size, 5u);
}

TEST(CBinHex, Bin2HexRefusals)
{
    const unsigned char bytes[] = {1, 2, 3};
    char hex[8];
    // Filled with '#' so any write into the buffer would show.
    std::memset(hex, '#', sizeof hex);
    struct Case
    {
        const unsigned char* bin;
        unsigned int length;
        char* out;
        unsigned int size;
        long result;
    };
    // Three bytes need 3*2+1 = 7; a length of 0xFFFFFFFF is refused since twice it plus one does
    // not fit in an unsigned int.
    const Case cases[] = {
        {nullptr, 3, hex, 8, GLOBAL_ERROR_BAD_PARAMETER},
        {nullptr, 3, nullptr, 8, GLOBAL_ERROR_BAD_PARAMETER},
        {bytes, 3, hex, 6, GLOBAL_ERROR_BAD_PARAMETER},  // needs 7
        {bytes, 0, hex, 1, 0},                           // nothing to write
        {bytes, 0xFFFFFFFFu, hex, 8, GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        unsigned int size = c.size;
        EXPECT_EQ(CBinHex::bin2hex(c.bin, c.length, c.out, size), c.result) << c.length << " " << c.size;
        // The size stays as given on each refusal and on the empty success alike.
        EXPECT_EQ(size, c.size);
    }
    // Even the length-0 success wrote no terminator.
    EXPECT_EQ(hex[0], '#');
}

TEST(CBinHex, Hex2Bin)
{
    struct Case
    {
        const char* hex;
        unsigned int length;
        unsigned int binLength;
        long result;
        const char* bytes;  // expected first bytes written
        unsigned int written;
    };
    // Lower-case digits are accepted; "ABxx" keeps 0xAB written before the bad digit, and an odd
    // length is refused before any character is checked.
    const Case cases[] = {
        {"0aFF", 4, 2, 0, "\x0A\xFF", 2},
        {"00", 2, 8, 0, "\x00", 1},
        {"0G", 2, 1, GLOBAL_ERROR_BAD_PARAMETER, "", 0},
        {"ABxx", 4, 2, GLOBAL_ERROR_BAD_PARAMETER, "\xAB", 1},  // bytes before the bad one stay
        {"0G0", 3, 8, GLOBAL_ERROR_BAD_PARAMETER, "", 0},       // odd: refused before the characters
        {"0a0b", 4, 1, GLOBAL_ERROR_BAD_PARAMETER, "", 0},      // output too small
        {"", 0, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        unsigned char bin[8];
        // 0xEE marks untouched bytes, so the check below shows nothing is written past the
        // expected bytes.
        std::memset(bin, 0xEE, sizeof bin);
        unsigned int binLength = c.binLength;
        EXPECT_EQ(CBinHex::hex2bin(c.hex, c.length, bin, binLength), c.result) << c.hex;
        EXPECT_EQ(std::memcmp(bin, c.bytes, c.written), 0) << c.hex;
        EXPECT_EQ(bin[c.written], 0xEE) << c.hex;
        // The size is never updated to the bytes written: "00" into room for 8 still leaves it at
        // 8.
        EXPECT_EQ(binLength, c.binLength) << c.hex;
    }
}

TEST(CBinHex, Hex2BinSizeQueryAndNullInput)
{
    unsigned int size = 8;
    // A null output answers the size query: six digits give 3 bytes.
    EXPECT_EQ(CBinHex::hex2bin("0a0b0c", 6, nullptr, size), 0);
    EXPECT_EQ(size, 3u);
    size = 1;  // answered only when the given size already suffices
    // Too small a size fails even for a query.
    EXPECT_EQ(CBinHex::hex2bin("0a0b0c", 6, nullptr, size), GLOBAL_ERROR_BAD_PARAMETER);
    unsigned char bin[4];
    size = 4;
    // A null input is refused although the output has room.
    EXPECT_EQ(CBinHex::hex2bin(nullptr, 2, bin, size), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(CBinHex, BadDigitIsLoggedAsAFailedCall)
{
    vxtest::ScopedLogCapture capture;
    unsigned char bin[1];
    unsigned int size = 1;
    EXPECT_EQ(CBinHex::hex2bin("0G", 2, bin, size), GLOBAL_ERROR_BAD_PARAMETER);
    // The failing helper's name and its return code are both logged.
    EXPECT_TRUE(capture.Contains("Invoked Function: CBinHex::hexCharToInt\nReturn Code: -33554430 (0xFE000002)"));
}

TEST(CBinHex, HexCharToInt)
{
    const char* digits = "0123456789abcdefABCDEF";
    // Upper and lower letters map to the same values 10 to 15.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; digits[i] != '\0'; ++i) {
        unsigned char value = 0xEE;
        EXPECT_EQ(CBinHex::hexCharToInt(digits[i], value), 0);
        EXPECT_EQ(value, values[i]);
    }
    // Besides 'g' and 'G', these are the characters just outside the digit and letter ranges, plus
    // space, NUL and a high byte.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'}) {
        unsigned char value = 0xEE;
        EXPECT_EQ(CBinHex::hexCharToInt(c, value), GLOBAL_ERROR_BAD_PARAMETER) << static_cast<int>(c);
        // The output is left unchanged on refusal.
        EXPECT_EQ(value, 0xEE);
    }
}
