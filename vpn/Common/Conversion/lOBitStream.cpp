// lOBitStream: one pending byte filled from the high bit down and written when full.
// Part of the runtime foundation in vpn/Common/Conversion.
#include "Conversion/lOBitStream.h"

#include <streambuf>

lOBitStream::lOBitStream(std::ostream& out) : m_out(out) {}

void lOBitStream::writeByte(unsigned char byte)
{
    std::streambuf* buffer = m_out.rdbuf();
    if (buffer == nullptr || buffer->sputc(static_cast<char>(byte)) == std::char_traits<char>::eof())
        m_out.setstate(std::ios_base::badbit);
}

void lOBitStream::Flush()
{
    if (m_bitCount == 0) return;
    writeByte(static_cast<unsigned char>(m_pending << (CharSize - m_bitCount)));
    m_pending = 0;
    m_bitCount = 0;
}

void lOBitStream::PutBits(char bits, int count)
{
    if (count <= 0) return;
    if (count > CharSize) count = CharSize;
    const unsigned int value = static_cast<unsigned char>(bits) & m_BitMask[count];
    const int room = CharSize - m_bitCount;
    if (count <= room) {
        m_pending = m_pending << count | value;
        m_bitCount += count;
        return;
    }
    // The pending byte is completed with the high bits; the rest start the next byte.
    const int rest = count - room;
    writeByte(static_cast<unsigned char>(m_pending << room | value >> rest));
    m_pending = value & m_BitMask[rest];
    m_bitCount = rest;
}
