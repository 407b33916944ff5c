// lIBitStream: a two-byte window over a byte input stream, handed out a few bits at a time.
// Part of the runtime foundation in vpn/Common/Conversion.
#include "Conversion/lIBitStream.h"

#include <streambuf>
#include <string>

lIBitStream::lIBitStream(std::istream& in) : m_in(in) {}

bool lIBitStream::EndOfStream() const
{
    if (m_available > 0) return false;
    std::streambuf* buffer = m_in.rdbuf();
    return buffer == nullptr || buffer->sgetc() == std::char_traits<char>::eof();
}

int lIBitStream::GetBits(int count, char& bits)
{
    if (count <= 0) return 0;
    if (count > CharSize) count = CharSize;
    std::streambuf* buffer = m_in.rdbuf();
    while (m_available < count && buffer != nullptr) {
        const int byte = buffer->sbumpc();
        if (byte == std::char_traits<char>::eof()) {
            m_in.setstate(std::ios_base::eofbit);
            break;
        }
        m_window = (m_window << CharSize | static_cast<unsigned char>(byte)) & 0xFFFF;
        m_available += CharSize;
    }
    const int delivered = count < m_available ? count : m_available;
    if (delivered == 0) return 0;
    m_available -= delivered;
    bits = static_cast<char>((m_window >> m_available) & m_BitMask[delivered]);
    return delivered;
}
