// Tests of lOBitStream: packing across bytes and the zero-filled flush.
// Mirrors vpn/Common/Conversion/lOBitStream.cpp.
// ctest label: runtime
#include "Conversion/lOBitStream.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(lOBitStream, PacksBitsAndWritesAFullByteOnlyWhenMoreBitsCome)
{
    std::ostringstream out;
    lOBitStream bits(out);
    bits.PutBits(static_cast<char>(0b101), 3);
    bits.PutBits(static_cast<char>(0xFF), 5);  // completes 1011 1111
    EXPECT_EQ(out.str(), "");                   // full, but still pending
    bits.PutBits(static_cast<char>(0b11), 2);
    EXPECT_EQ(out.str(), "\xBF");
    bits.Flush();
    EXPECT_EQ(out.str(), "\xBF\xC0");           // remaining low bits are zero
    bits.Flush();                               // nothing pending: nothing written
    EXPECT_EQ(out.str().size(), 2u);
}

TEST(lOBitStream, SixBitGroupsFormBytes)
{
    std::ostringstream out;
    lOBitStream bits(out);
    for (char group : {19, 22, 5, 46}) bits.PutBits(group, 6);  // "TWFu"
    bits.Flush();
    EXPECT_EQ(out.str(), "Man");
}
