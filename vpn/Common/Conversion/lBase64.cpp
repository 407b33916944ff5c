// lBase64: the base64 tables, the encoder over lIBitStream and the decoder over lOBitStream.
// Part of the runtime foundation in vpn/Common/Conversion.
#include "Conversion/lBase64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <streambuf>
#include <string>

#include "Conversion/lBitStream.h"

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

// The decoder's table: a character's value, or SKIPPED for the two characters it skips.
constexpr unsigned char SKIPPED = 0xFF;
constexpr std::array<unsigned char, 256> decodeTable()
{
    std::array<unsigned char, 256> table = reverseTable();
    table['\n'] = SKIPPED;
    table['='] = SKIPPED;
    return table;
}

constexpr std::array<unsigned char, 256> DECODE = decodeTable();

// The whole-group tables: a character's value already moved to its place in the group's 24
// bits (table k for the group's k-th character), and SKIPPED_BIT for the two skipped characters,
// so that a group is four lookups joined by OR.
constexpr std::uint32_t SKIPPED_BIT = 0x80000000U;
constexpr std::array<std::uint32_t, 256> placedTable(int shift)
{
    std::array<std::uint32_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = DECODE[c] == SKIPPED ? SKIPPED_BIT : static_cast<std::uint32_t>(DECODE[c]) << shift;
    return table;
}
constexpr std::array<std::uint32_t, 256> PLACED0 = placedTable(18);
constexpr std::array<std::uint32_t, 256> PLACED1 = placedTable(12);
constexpr std::array<std::uint32_t, 256> PLACED2 = placedTable(6);
constexpr std::array<std::uint32_t, 256> PLACED3 = placedTable(0);

std::uint32_t placedGroup(const unsigned char* group)
{
    return PLACED0[group[0]] | PLACED1[group[1]] | PLACED2[group[2]] | PLACED3[group[3]];
}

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

namespace {

// Output gathered in blocks and handed to the stream's buffer in one call; a short write marks
// the stream bad, as a failed put would.
class BlockWriter
{
public:
    explicit BlockWriter(std::ostream& out) : m_out(out), m_buffer(out.rdbuf()) {}
    ~BlockWriter() { drain(); }

    void put(char c)
    {
        if (m_used == sizeof m_block) drain();
        m_block[m_used++] = c;
    }
    void put4(char a, char b, char c, char d)
    {
        if (m_used + 4 > sizeof m_block) drain();
        m_block[m_used] = a;
        m_block[m_used + 1] = b;
        m_block[m_used + 2] = c;
        m_block[m_used + 3] = d;
        m_used += 4;
    }
    void put3(unsigned int group)
    {
        if (m_used + 3 > sizeof m_block) drain();
        m_block[m_used] = static_cast<char>(group >> 16);
        m_block[m_used + 1] = static_cast<char>(group >> 8);
        m_block[m_used + 2] = static_cast<char>(group);
        m_used += 3;
    }
    // Two groups of 24 bits, as six bytes. Each is stored as a big-endian word whose fourth
    // byte the next store overwrites or that lies past the end of what is used.
    static std::uint32_t bigEndian(std::uint32_t word)
    {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
        return word;
    }
    void put6(std::uint32_t first, std::uint32_t second)
    {
        if (m_used + 8 > sizeof m_block) drain();
        const std::uint32_t words[2] = {bigEndian(first << 8), bigEndian(second << 8)};
        std::memcpy(m_block + m_used, &words[0], 4);
        std::memcpy(m_block + m_used + 3, &words[1], 4);
        m_used += 6;
    }
    void write(const char* text)
    {
        while (*text != '\0') put(*text++);
    }
    void drain()
    {
        if (m_used == 0) return;
        if (m_buffer == nullptr || m_buffer->sputn(m_block, static_cast<std::streamsize>(m_used)) !=
                                       static_cast<std::streamsize>(m_used))
            m_out.setstate(std::ios_base::badbit);
        m_used = 0;
    }
    void flush()
    {
        drain();
        m_out.flush();
    }

private:
    std::ostream& m_out;
    std::streambuf* m_buffer;
    char m_block[4096];
    std::size_t m_used = 0;
};

// Bits appended most significant first; whole bytes go out as soon as they are complete, which
// gives the same bytes as a writer that holds a full byte back until the next bit.
class BitWriter
{
public:
    explicit BitWriter(BlockWriter& out) : m_out(out) {}
    void put(unsigned int bits, int count)
    {
        m_pending = (m_pending << count | (bits & lBitStream::m_BitMask[count])) & 0xFFFF;
        m_count += count;
        if (m_count >= 8) {
            m_count -= 8;
            m_out.put(static_cast<char>(m_pending >> m_count));
        }
    }
    // No bits are held: whole bytes may go straight to the writer.
    bool aligned() const { return m_count == 0; }
    void flush()
    {
        if (m_count > 0) m_out.put(static_cast<char>(m_pending << (8 - m_count)));
        m_pending = 0;
        m_count = 0;
    }

private:
    BlockWriter& m_out;
    unsigned int m_pending = 0;
    int m_count = 0;
};

}  // namespace

void lBase64::Encode(std::istream& in, std::ostream& out, int lineLength)
{
    std::streambuf* source = in.rdbuf();
    BlockWriter writer(out);
    unsigned long count = 0;  // full characters written
    // Characters until the next line feed; with no line length it is never reached.
    const unsigned long perLine = lineLength > 0 ? static_cast<unsigned long>(lineLength) : ~0UL;
    unsigned long untilBreak = perLine;
    auto emit = [&](unsigned int value) {
        writer.put(BCTable[value & 0x3F]);
        ++count;
        if (--untilBreak == 0) {
            writer.put(out.widen('\n'));
            writer.flush();
            untilBreak = perLine;
        }
    };
    char block[3 * 1024];
    for (;;) {
        std::streamsize got = 0;
        while (source != nullptr && got < static_cast<std::streamsize>(sizeof block)) {
            const std::streamsize n = source->sgetn(block + got, static_cast<std::streamsize>(sizeof block) - got);
            if (n <= 0) break;
            got += n;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        std::streamsize i = 0;
        for (; i + 3 <= got; i += 3) {
            const unsigned int group = static_cast<unsigned int>(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2];
            if (untilBreak > 4) {
                writer.put4(BCTable[group >> 18], BCTable[(group >> 12) & 0x3F], BCTable[(group >> 6) & 0x3F],
                            BCTable[group & 0x3F]);
                count += 4;
                untilBreak -= 4;
                continue;
            }
            emit(group >> 18);
            emit(group >> 12);
            emit(group >> 6);
            emit(group);
        }
        if (got == static_cast<std::streamsize>(sizeof block)) continue;
        // The end of the input: 0, 1 or 2 bytes are left. Their full 6-bit groups count like any
        // other; the last bits are shifted up into one more character before the padding.
        in.setstate(std::ios_base::eofbit);
        const std::streamsize left = got - i;
        if (left == 0) {
            writer.write(Pad[count % 4]);
        } else if (left == 1) {
            emit(bytes[i] >> 2);
            writer.put(BCTable[(bytes[i] & 0x03) << 4]);
            writer.write(Pad[(count + 1) % 4]);
        } else {
            const unsigned int pair = static_cast<unsigned int>(bytes[i]) << 8 | bytes[i + 1];
            emit(pair >> 10);
            emit(pair >> 4);
            writer.put(BCTable[(pair & 0x0F) << 2]);
            writer.write(Pad[(count + 1) % 4]);
        }
        return;
    }
}

void lBase64::Decode(std::istream& in, std::ostream& out)
{
    std::streambuf* source = in.rdbuf();
    if (source == nullptr) return;
    BlockWriter writer(out);
    BitWriter bits(writer);
    unsigned long decoded = 0;  // characters decoded in full
    // Input is read in blocks; the last character of a block waits for the next one, because
    // what it means depends on the character after it.
    char block[4096];
    std::size_t held = 0;
    bool atEnd = false;
    while (!atEnd || held > 0) {
        if (!atEnd) {
            const std::streamsize n =
                source->sgetn(block + held, static_cast<std::streamsize>(sizeof block - held));
            if (n <= 0) atEnd = true;
            else held += static_cast<std::size_t>(n);
        }
        const std::size_t ready = atEnd ? held : held - 1;
        for (std::size_t j = 0; j < ready; ++j) {
            // With no bits held, four characters that are neither skipped nor followed by "="
            // are three whole bytes, exactly what the character-wise path below would write.
            // Two groups at a time while they last (one test for a skipped character, one look
            // at the character behind them), then one.
            while (bits.aligned() && j + 8 <= ready) {
                const auto* group = reinterpret_cast<const unsigned char*>(block + j);
                const std::uint32_t first = placedGroup(group);
                const std::uint32_t second = placedGroup(group + 4);
                if (((first | second) & SKIPPED_BIT) != 0 || (j + 8 < held && block[j + 8] == '='))
                    break;
                writer.put6(first, second);
                decoded += 8;
                j += 8;
            }
            while (bits.aligned() && j + 4 <= ready) {
                const std::uint32_t group = placedGroup(reinterpret_cast<const unsigned char*>(block + j));
                if ((group & SKIPPED_BIT) != 0 || (j + 4 < held && block[j + 4] == '=')) break;
                writer.put3(group);
                decoded += 4;
                j += 4;
            }
            if (j >= ready) break;
            const char c = block[j];
            if (c == '\n' || c == '=') continue;
            const unsigned char value = CBTable[static_cast<unsigned char>(c)];
            if (j + 1 < held && block[j + 1] == '=') {
                // The last character of a padded group completes the pending byte with its high bits.
                const int pending = static_cast<int>((6 * decoded) % 8);
                if (pending == 0) {
                    bits.put(0, 8);
                } else {
                    const int needed = 8 - pending;
                    bits.put(value >> (6 - needed), needed);
                }
                continue;
            }
            bits.put(value, 6);
            ++decoded;
        }
        if (ready < held) block[0] = block[ready];
        held -= ready;
    }
    in.setstate(std::ios_base::eofbit);
    bits.flush();
}
