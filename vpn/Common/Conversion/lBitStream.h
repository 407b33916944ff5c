// lBitStream: what the bit readers and writers share (the character size and the bit masks).
// Part of the runtime foundation in vpn/Common/Conversion.
#pragma once

// Constant data; safe from any thread.
class lBitStream
{
public:
    static constexpr int CharSize = 8;
    // Entry n holds the n lowest bits set, n = 0 to 8.
    static constexpr unsigned char m_BitMask[CharSize + 1] = {0x00, 0x01, 0x03, 0x07, 0x0F,
                                                              0x1F, 0x3F, 0x7F, 0xFF};
};
