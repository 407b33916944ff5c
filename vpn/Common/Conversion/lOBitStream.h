// lOBitStream: writes bits, most significant first, to a byte output stream.
// Part of the runtime foundation in vpn/Common/Conversion.
#pragma once

#include <ostream>

#include "Conversion/lBitStream.h"

// Belongs to one thread at a time. Pending bits reach the output only when a following bit no
// longer fits the pending byte, or at Flush.
class lOBitStream : public lBitStream
{
public:
    explicit lOBitStream(std::ostream& out);
    virtual ~lOBitStream() = default;

    // Writes the pending byte, its remaining low bits zero, when any bit is pending.
    virtual void Flush();
    // Appends the low count bits (1 to 8) of bits.
    virtual void PutBits(char bits, int count);

private:
    void writeByte(unsigned char byte);

    std::ostream& m_out;
    unsigned int m_pending = 0;  // the low m_bitCount bits are pending
    int m_bitCount = 0;
};
