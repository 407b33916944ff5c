// Tests of Version: parsing with atoi's rules, comparison, common prefixes and printing.
// Mirrors vpn/Common/Utility/Version.cpp.
// ctest label: runtime
#include "Utility/Version.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Version, ParsesPiecesLikeAtoi)
{
    struct Case
    {
        const char* text;
        const char* separators;
        std::vector<std::int32_t> components;
    };
    const Case cases[] = {
        {"10.15.7", ".", {10, 15, 7}},
        {"1..2", ".", {1, 0, 2}},
        {"a.3b", ".", {0, 3}},
        {"", ".", {0}},
        {"1.2", "", {1}},
        {" 7,-3.+4", ".,", {7, -3, 4}},
        {"4.", ".", {4, 0}},
        {"99999999999.-99999999999", ".", {2147483647, -2147483648}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Version(c.text, c.separators).Components(), c.components) << c.text;
}

TEST(Version, ComparesComponentByComponent)
{
    struct Case
    {
        const char* first;
        const char* second;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0}, {"1.10", "1.9", 1}, {"1.-1", "1.0", -1},
        {"2", "1.99.99", 1}, {"1.2.0.1", "1.2", 1}, {"", "0.0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Version(c.first, ".").compare(Version(c.second, ".")), c.expected) << c.first;
        EXPECT_EQ(Version(c.second, ".").compare(Version(c.first, ".")), -c.expected) << c.second;
    }
}

TEST(Version, CommonPrefix)
{
    EXPECT_TRUE(Version("14.5", ".").HaveCommonPrefix(Version("14.5.1", ".")));
    EXPECT_FALSE(Version("14.5", ".").HaveCommonPrefix(Version("14.6.0", ".")));
    EXPECT_TRUE(Version().HaveCommonPrefix(Version("3", ".")));
}

TEST(Version, ToStringFromIndex)
{
    const Version v("14.5.1", ".");
    EXPECT_EQ(v.ToString(1, "-"), "5-1");
    EXPECT_EQ(v.ToString(0, "."), "14.5.1");
    EXPECT_EQ(v.ToString(3, "-"), "");
    EXPECT_EQ(Version("1.-2", ".").ToString(0, "."), "1.-2");
}
