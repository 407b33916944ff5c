// lBase64: the base64 tables, the encoder over lIBitStream and the decoder over lOBitStream.
// Part of the runtime foundation in vpn/Common/Conversion.
#include "Conversion/lBase64.h"

#include <array>
#include <streambuf>
#include <string>

#include "Conversion/lIBitStream.h"
#include "Conversion/lOBitStream.h"

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> reverseTable()
{
    std::array<unsigned char, 256> table{};
    for (unsigned char value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(ALPHABET[value])] = value;
    table['='] = 0;
    return table;
}

constexpr std::array<unsigned char, 256> REVERSE = reverseTable();

constexpr int EOF_CHAR = std::char_traits<char>::eof();

}  // namespace

const char lBase64::BCTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Filled from the same compile-time table, so no decoder can run before it is complete.
#define VX_ROW16(n)                                                                             \
    REVERSE[n], REVERSE[n + 1], REVERSE[n + 2], REVERSE[n + 3], REVERSE[n + 4], REVERSE[n + 5], \
        REVERSE[n + 6], REVERSE[n + 7], REVERSE[n + 8], REVERSE[n + 9], REVERSE[n + 10],        \
        REVERSE[n + 11], REVERSE[n + 12], REVERSE[n + 13], REVERSE[n + 14], REVERSE[n + 15]
const unsigned char lBase64::CBTable[256] = {
    VX_ROW16(0),   VX_ROW16(16),  VX_ROW16(32),  VX_ROW16(48),  VX_ROW16(64),  VX_ROW16(80),
    VX_ROW16(96),  VX_ROW16(112), VX_ROW16(128), VX_ROW16(144), VX_ROW16(160), VX_ROW16(176),
    VX_ROW16(192), VX_ROW16(208), VX_ROW16(224), VX_ROW16(240),
};
#undef VX_ROW16

const char* const lBase64::Pad[4] = {"", "", "==", "="};

void lBase64::Encode(std::istream& in, std::ostream& out, int lineLength)
{
    lIBitStream bits(in);
    unsigned long count = 0;
    for (;;) {
        char value = 0;
        const int got = bits.GetBits(6, value);
        if (got == 6) {
            out.put(BCTable[static_cast<unsigned char>(value) & 0x3F]);
            ++count;
            if (lineLength > 0 && count % static_cast<unsigned long>(lineLength) == 0) {
                out.put(out.widen('\n'));
                out.flush();
            }
            continue;
        }
        if (got == 0) {
            out << Pad[count % 4];
        } else {
            const unsigned char last = static_cast<unsigned char>(value << (6 - got)) & 0x3F;
            out.put(BCTable[last]);
            out << Pad[(count + 1) % 4];
        }
        return;
    }
}

void lBase64::Decode(std::istream& in, std::ostream& out)
{
    lOBitStream bits(out);
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return;
    unsigned long decoded = 0;  // characters decoded in full
    for (int c = buffer->sbumpc(); c != EOF_CHAR; c = buffer->sbumpc()) {
        if (c == '\n' || c == '=') continue;
        const unsigned char value = CBTable[static_cast<unsigned char>(c)];
        if (buffer->sgetc() == '=') {
            // The last character of a padded group completes the pending byte with its high bits.
            const int pending = static_cast<int>((6 * decoded) % 8);
            if (pending == 0) {
                bits.PutBits(0, 8);
            } else {
                const int needed = 8 - pending;
                bits.PutBits(static_cast<char>(value >> (6 - needed)), needed);
            }
            continue;
        }
        bits.PutBits(static_cast<char>(value), 6);
        ++decoded;
    }
    in.setstate(std::ios_base::eofbit);
    bits.Flush();
}
