// CBitmapData: one unsigned value used as a bit set, with an iterator over its set bits.
// Part of vpn/CommonCrypt/Certificates; used to walk confirm-reason masks.
#pragma once

#include <cstddef>
#include <iterator>

// A plain value; used by one thread at a time.
template <typename T>
class CBitmapData
{
public:
    static constexpr unsigned int BIT_COUNT = sizeof(T) * 8;

    // An input iterator over the set bits, lowest first, yielding each bit's value (1 shifted
    // left by its position); the end has position BIT_COUNT and yields 0.
    class CBitmapDataSetBitIterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = T;

        CBitmapDataSetBitIterator(T bits, unsigned int position) : m_bits(bits), m_position(position)
        {
            skipClear();
        }
        T operator*() const { return m_position < BIT_COUNT ? static_cast<T>(T(1) << m_position) : T(0); }
        CBitmapDataSetBitIterator& operator++()
        {
            if (m_position < BIT_COUNT) {
                ++m_position;
                skipClear();
            }
            return *this;
        }
        CBitmapDataSetBitIterator operator++(int)
        {
            CBitmapDataSetBitIterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const CBitmapDataSetBitIterator& other) const
        {
            return m_position == other.m_position && m_bits == other.m_bits;
        }
        bool operator!=(const CBitmapDataSetBitIterator& other) const { return !(*this == other); }

    private:
        void skipClear()
        {
            while (m_position < BIT_COUNT && ((m_bits >> m_position) & T(1)) == 0) ++m_position;
        }

        T m_bits;
        unsigned int m_position;
    };

    explicit CBitmapData(T bits = 0) : m_bits(bits) {}
    virtual ~CBitmapData() = default;

    T bits() const { return m_bits; }
    CBitmapDataSetBitIterator begin() const { return CBitmapDataSetBitIterator(m_bits, 0); }
    CBitmapDataSetBitIterator end() const { return CBitmapDataSetBitIterator(m_bits, BIT_COUNT); }

private:
    T m_bits;
};
