// Tests of CBitmapData's set-bit iterator.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CBitmapData.h"

#include <gtest/gtest.h>

#include <vector>


namespace {

std::vector<unsigned int> SetBits(unsigned int value)
{
    const CBitmapData<unsigned int> bits(value);
    return std::vector<unsigned int>(bits.begin(), bits.end());
}

}  // namespace

TEST(CBitmapData, IteratesTheSetBitsLowestFirst)
{
    EXPECT_TRUE(SetBits(0).empty());
    EXPECT_EQ(SetBits(0x1), (std::vector<unsigned int>{0x1}));
    EXPECT_EQ(SetBits(0x80000001u), (std::vector<unsigned int>{0x1, 0x80000000u}));
    EXPECT_EQ(SetBits(0x20110), (std::vector<unsigned int>{0x10, 0x100, 0x20000}));
    EXPECT_EQ(SetBits(0xFFFFFFFFu).size(), 32u);
    const CBitmapData<unsigned int> bits(0x6);
    auto it = bits.begin();
    EXPECT_EQ(*it++, 0x2u);
    EXPECT_EQ(*it, 0x4u);
    ++it;
    EXPECT_TRUE(it == bits.end());
    EXPECT_EQ(*it, 0u);
    ++it;  // past the end it stays at the end
    EXPECT_TRUE(it == bits.end());
}
