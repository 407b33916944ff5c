// Tests of lIBitStream: bit order, reads across byte boundaries and the end of the input.
// Mirrors vpn/Common/Conversion/lIBitStream.cpp.
// ctest label: runtime
#include "Conversion/lIBitStream.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(lIBitStream, DeliversBitsMostSignificantFirstAcrossBytes)
{
    std::istringstream in(std::string("\xA5\x3C", 2));  // 1010 0101 0011 1100
    lIBitStream bits(in);
    struct Step
    {
        int count;
        int delivered;
        int value;
    };
    // Bits come most significant first and are returned right-aligned. The first read gives 101,
    // the next takes 00101 plus the top bit of 0x3C to give 001010, and then 01111 follows. A
    // 4-bit read with only 2 bits left delivers 2, and the next read delivers 0.
    const Step steps[] = {
        {3, 3, 0b101}, {6, 6, 0b001010}, {5, 5, 0b01111}, {4, 2, 0b00}, {4, 0, 0},
    };
    for (const Step& s : steps) {
        char value = 0;
        EXPECT_EQ(bits.GetBits(s.count, value), s.delivered);
        // value is checked only when bits were delivered.
        if (s.delivered > 0) EXPECT_EQ(static_cast<unsigned char>(value), s.value);
    }
    EXPECT_TRUE(bits.EndOfStream());
}

TEST(lIBitStream, EndOfStreamWaitsForTheBufferedBits)
{
    std::istringstream empty("");
    EXPECT_TRUE(lIBitStream(empty).EndOfStream());

    std::istringstream in("A");
    lIBitStream bits(in);
    EXPECT_FALSE(bits.EndOfStream());
    char value = 0;
    EXPECT_EQ(bits.GetBits(7, value), 7);
    // EndOfStream stays false while any buffered bit is unread: after 7 of the 8 bits of 'A', one
    // bit remains.
    EXPECT_FALSE(bits.EndOfStream());
    EXPECT_EQ(bits.GetBits(8, value), 1);
    EXPECT_EQ(value, 1);  // 'A' = 0100 0001
    EXPECT_TRUE(bits.EndOfStream());
}
