// lBase64: streaming base64 (RFC 4648 alphabet, "=" padding) over the bit streams.
// Part of the runtime foundation in vpn/Common/Conversion.
#pragma once

#include <istream>
#include <ostream>

// The tables are constant data, complete before any code runs; the codecs are reentrant.
class lBase64
{
public:
    static const char BCTable[65];
    // A character's value; 0 for every character outside the alphabet, "=" included.
    static const unsigned char CBTable[256];
    // Padding by the number of output characters modulo 4.
    static const char* const Pad[4];

    // Encodes the whole input. When lineLength is positive a line feed follows every lineLength
    // full characters (so the text may end with one); the last partial character and the
    // padding do not count.
    static void Encode(std::istream& in, std::ostream& out, int lineLength);
    // Decodes the whole input. Line feeds and "=" are skipped; every other character outside the
    // alphabet (carriage return and blank included) counts as six zero bits. Input that ends
    // inside a group without padding gives one more byte holding its leftover bits.
    static void Decode(std::istream& in, std::ostream& out);
};
