// Tests of lBase64: known vectors, line breaks, the decoder's tolerance and a differential
// check against OpenSSL. Mirrors vpn/Common/Conversion/lBase64.cpp.
// ctest label: runtime
#include "Conversion/lBase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Conversion/lIBitStream.h"
#include "Conversion/lOBitStream.h"

namespace {

// Wraps lBase64::Encode over string streams so a test can compare whole texts; a lineLength of 0
// or less gives one unbroken line, as the line-break test checks.
std::string encode(const std::string& bytes, int lineLength)
{
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

// Runs lBase64::Decode over string streams; only the bytes it writes are compared, and any return
// value is ignored.
std::string decode(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Decode(in, out);
    return out.str();
}

std::string opensslEncode(const std::string& bytes)
{
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a terminating
    // NUL, hence the extra byte: 5 bytes need 4 * 2 + 1 = 9. The count it returns excludes the
    // NUL.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

// The codec written step by step over the bit streams, as the reference for the block-wise one.
std::string referenceEncode(const std::string& bytes, int lineLength)
{
    std::istringstream in(bytes);
    std::ostringstream out;
    lIBitStream bits(in);
    unsigned long count = 0;
    for (;;) {
        char value = 0;
        // GetBits returns how many bits it delivered, right-aligned in value; fewer than 6 come
        // only at the end of the input.
        const int got = bits.GetBits(6, value);
        if (got == 6) {
            out.put(lBase64::BCTable[static_cast<unsigned char>(value)]);
            ++count;
            // A break follows every lineLength-th full character, also when it is the last one, so
            // "abc" at 4 ends in "\n"; the partial character and the padding are added after the
            // loop and never count.
            if (lineLength > 0 && count % static_cast<unsigned long>(lineLength) == 0) out.put('\n');
            continue;
        }
        // The input ended on a 6-bit boundary: "Man" gives count 4 and "" gives count 0, and both
        // must get nothing from Pad[0], since they encode to "TWFu" and "".
        if (got == 0) {
            out << lBase64::Pad[count % 4];
        } else {
            // The leftover bits move to the top of the digit with zeros below, and the partial
            // digit counts toward the padding index. For "M", 'T' takes 6 bits, the last 2 bits,
            // 01, become 010000 = 'Q', and Pad[2] completes "TQ==".
            out.put(lBase64::BCTable[static_cast<unsigned char>(value << (6 - got)) & 0x3F]);
            out << lBase64::Pad[(count + 1) % 4];
        }
        return out.str();
    }
}

std::string referenceDecode(const std::string& text)
{
    // Writes 6 bits per digit and skips line feeds and '='; every other character, in the alphabet
    // or not, goes through CBTable.
    std::ostringstream out;
    lOBitStream bits(out);
    unsigned long decoded = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '=') continue;
        const unsigned char value = lBase64::CBTable[static_cast<unsigned char>(c)];
        // A digit followed by '=' ends a padded group: only the bits that complete the current
        // byte are written, so the padding's zero bits never become an extra byte. For "TQ==", 'T'
        // leaves 6 bits pending and 'Q' (010000) adds its top 2 bits, 01, giving 0x4D, 'M'.
        if (i + 1 < text.size() && text[i + 1] == '=') {
            const int pending = static_cast<int>((6 * decoded) % 8);
            // With no bits pending, the padded digit starts a new group and a whole zero byte is
            // written, so "TWFuA=" yields "Man\0".
            if (pending == 0) bits.PutBits(0, 8);
            else bits.PutBits(static_cast<char>(value >> (6 - (8 - pending))), 8 - pending);
            continue;
        }
        bits.PutBits(static_cast<char>(value), 6);
        ++decoded;
    }
    // Flush writes a partly filled byte with zero low bits, which is why an unpadded "TWE" yields
    // a trailing '\0'.
    bits.Flush();
    return out.str();
}

}  // namespace

TEST(lBase64, EncodesAndDecodesTheStandardVectors)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"foobar", "Zm9vYmFy"},
        {"fooba", "Zm9vYmE="},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.bytes, 0), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }
}

TEST(lBase64, LineFeedAfterEveryLineLengthFullCharacters)
{
    // 30 bytes encode to 40 characters; at 8 per line that makes 5 lines, each ending in '\n', for
    // 45 characters in all, with the breaks at 8, 17, ..., 44.
    const std::string bytes(30, 'x');  // 40 characters
    const std::string text = encode(bytes, 8);
    ASSERT_EQ(text.size(), 45u);
    for (std::size_t line = 0; line < 5; ++line) EXPECT_EQ(text[line * 9 + 8], '\n') << line;
    EXPECT_EQ(decode(text), bytes);

    // The last partial character and the padding do not count toward a line break.
    EXPECT_EQ(encode("abcd", 4), "YWJj\nZA==");
    EXPECT_EQ(encode("abc", 4), "YWJj\n");
    EXPECT_EQ(encode("abc", 0), "YWJj");
    EXPECT_EQ(encode("abc", -1), "YWJj");
}

TEST(lBase64, DecoderToleratesLineFeedsAndTakesOtherCharactersAsZeroBits)
{
    struct Case
    {
        std::string text;
        std::string bytes;
    };
    // Worked case "TWFu T": the blank gives 000000 and 'T' gives 010011, which pack to 00000001
    // and, once flushed, 0011 0000, so the output is 0x01 and then 0x30.
    const Case cases[] = {
        {"TW\nFu", "Man"},
        {"TWFu\n", "Man"},
        {"\r", std::string(1, '\0')},                  // six zero bits, flushed as a byte
        {"TWFu\r", std::string("Man\0", 4)},
        {"TWE", std::string("Ma\0", 3)},               // unpadded end: leftover bits flushed
        {"TWFuTQ==", "ManM"},
        {"TWFu T", "Man\x01\x30"},                 // the blank is a zero digit
        {"", ""},
        {"==", ""},
        {"TWFuA=", std::string("Man\0", 4)},           // a padded character starting a group
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

TEST(lBase64, MatchesOpenSslForEveryLengthAndRandomBytes)
{
    // The fixed seed makes every run check the same bytes, and lengths 0 to 299 cover each
    // remainder mod 3 many times. EVP_EncodeBlock adds no line breaks, so only the unwrapped text
    // is compared with it; the wrapped text is only round-tripped.
    std::mt19937 random(12345);
    for (std::size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        const std::string text = encode(bytes, 0);
        ASSERT_EQ(text, opensslEncode(bytes)) << length;
        ASSERT_EQ(decode(text), bytes) << length;
        std::string wrapped = encode(bytes, 76);
        ASSERT_EQ(decode(wrapped), bytes) << length;
    }
}

TEST(lBase64, TablesAreInverse)
{
    for (int value = 0; value < 64; ++value)
        EXPECT_EQ(lBase64::CBTable[static_cast<unsigned char>(lBase64::BCTable[value])], value);
    EXPECT_EQ(lBase64::CBTable[static_cast<unsigned char>('=')], 0);
    // Bytes outside the alphabet, 0x80 here, decode as zero bits, just as '=' does.
    EXPECT_EQ(lBase64::CBTable[0x80], 0);
}

TEST(lBase64, MatchesTheBitStreamReferenceAcrossBlockBoundaries)
{
    std::mt19937 random(777);
    // The lengths sit one below, at and one above 48, 3072 and 6144. Some of the line lengths
    // divide the character counts and some do not.
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 47, 48, 49, 3071, 3072, 3073, 3074, 6143, 6144, 6145, 10000};
    const int lineLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 64, 76, 91};
    for (std::size_t length : lengths) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        for (int lineLength : lineLengths)
            ASSERT_EQ(encode(bytes, lineLength), referenceEncode(bytes, lineLength)) << length << "/" << lineLength;
    }
    // Texts of every kind of character, with "=" also where a block of input ends.
    const std::string alphabet = std::string(lBase64::BCTable) + "====\n\r \x80";
    const std::size_t textLengths[] = {0, 1, 2, 5, 100, 4095, 4096, 4097, 8191, 8192, 8193, 9000};
    for (std::size_t length : textLengths) {
        for (int round = 0; round < 4; ++round) {
            std::string text(length, 'A');
            for (char& c : text) c = alphabet[random() % alphabet.size()];
            // Round 1 puts '=' at index 4096, and round 2 puts "\n=" across 4095 and 4096, so a
            // digit and its '=' can fall on either side of 4096; rounds 0 and 3 are purely random.
            if (round == 1 && length > 4096) text[4096] = '=';
            if (round == 2 && length > 4097) text[4095] = '\n', text[4096] = '=';
            ASSERT_EQ(decode(text), referenceDecode(text)) << length << "/" << round;
        }
    }
}
