// ByteBlock: sixteen bytes of text tested at once, for scans on hot paths.
// Part of the runtime foundation in vpn/Common/Utility; used by the XML writer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Stateless, header only. A block holds sixteen signed bytes; comparing it with a value gives
// each lane 0 or -1 (the compilers' vector extensions, so no one instruction set is assumed).
// Signed lanes make every byte from 0x80 up compare below any ASCII value.
class ByteBlock
{
public:
    using Lanes = signed char __attribute__((vector_size(16)));
    static constexpr std::size_t SIZE = sizeof(Lanes);

    static Lanes Load(const char* at)
    {
        Lanes lanes;
        std::memcpy(&lanes, at, SIZE);
        return lanes;
    }

    // Whether any lane of a comparison result is set.
    static bool Any(Lanes marks)
    {
        std::uint64_t halves[2];
        std::memcpy(halves, &marks, SIZE);
        return (halves[0] | halves[1]) != 0;
    }

    // Bit i set when lane i of a comparison result is set.
    static std::uint32_t Bits(Lanes marks)
    {
        std::uint64_t halves[2];
        std::memcpy(halves, &marks, SIZE);
        if constexpr (std::endian::native == std::endian::big) {
            halves[0] = __builtin_bswap64(halves[0]);
            halves[1] = __builtin_bswap64(halves[1]);
        }
        // Each lane is 0x00 or 0xFF; the multiplication gathers their top bits into the top
        // byte, the first lane's lowest.
        constexpr std::uint64_t TOPS = 0x8080808080808080ULL;
        constexpr std::uint64_t GATHER = 0x0002040810204081ULL;
        return static_cast<std::uint32_t>(((halves[0] & TOPS) * GATHER) >> 56) |
               static_cast<std::uint32_t>(((halves[1] & TOPS) * GATHER) >> 56) << 8;
    }

    // The first offset from pos (at most size) whose byte is marked, or size. mark(block)
    // marks the lanes of a block, markOne(c) one byte: it serves texts shorter than a block.
    template <class Mark, class MarkOne>
    static std::size_t Find(const char* text, std::size_t pos, std::size_t size, Mark mark, MarkOne markOne)
    {
        if (size < SIZE) {
            while (pos < size && !markOne(text[pos])) ++pos;
            return pos;
        }
        for (; size - pos >= SIZE; pos += SIZE) {
            const Lanes marks = mark(Load(text + pos));
            if (Any(marks)) return pos + static_cast<std::size_t>(std::countr_zero(Bits(marks)));
        }
        if (pos == size) return size;
        // The last block overlaps bytes before pos, already passed: they are shifted out.
        const std::size_t last = size - SIZE;
        const std::uint32_t marked = Bits(mark(Load(text + last))) >> (pos - last);
        return marked == 0 ? size : pos + static_cast<std::size_t>(std::countr_zero(marked));
    }

    // Whether mark marks any byte of a text of at least one block, tested without a branch per
    // block.
    template <class Mark>
    static bool AnyIn(const char* text, std::size_t size, Mark mark)
    {
        Lanes marked{};
        for (std::size_t pos = 0; size - pos > SIZE; pos += SIZE) marked |= mark(Load(text + pos));
        marked |= mark(Load(text + size - SIZE));
        return Any(marked);
    }
};
