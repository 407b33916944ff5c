// lIBitStream: reads bits, most significant first, from a byte input stream.
// Part of the runtime foundation in vpn/Common/Conversion.
#pragma once

#include <istream>

#include "Conversion/lBitStream.h"

// Belongs to one thread at a time; reads the stream's buffer directly, and sets the stream's
// end-of-file state when it reaches the end.
class lIBitStream : public lBitStream
{
public:
    explicit lIBitStream(std::istream& in);
    virtual ~lIBitStream() = default;

    // True when the input has no further byte and no buffered bit remains.
    virtual bool EndOfStream() const;
    // Delivers the next count bits (1 to 8), right-aligned in bits. Returns count, or the number
    // of bits that were left at the end of the input (0 when none).
    virtual int GetBits(int count, char& bits);

private:
    std::istream& m_in;
    unsigned int m_window = 0;  // the unread bits are the low m_available bits
    int m_available = 0;
};
