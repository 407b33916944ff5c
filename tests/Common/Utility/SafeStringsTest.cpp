// Tests of the bounded C-string functions: copying, appending, searching and formatting.
// Mirrors vpn/Common/Utility/SafeStrings.cpp.
// ctest label: runtime
#include "Utility/SafeStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SafeStrings, StrnlenIsBounded)
{
    // A null string counts as length 0, and the bound caps the count: "abc" with bound 2 gives 2.
    EXPECT_EQ(safe_strnlenA(nullptr, 5), 0u);
    EXPECT_EQ(safe_strnlenA("abc", 0), 0u);
    EXPECT_EQ(safe_strnlenA("abc", 2), 2u);
    EXPECT_EQ(safe_strnlenA("abc", 10), 3u);
}

TEST(SafeStrings, StrlcpyCopiesAtMostSizeMinusOne)
{
    struct Case
    {
        const char* src;
        std::size_t size;
        std::size_t result;
        const char* written;  // null: nothing written
    };
    // The result is the smaller of the source length and size: "abcdef" with 4 gives 4 and "abc"
    // with 1 gives 1. At most size - 1 characters are written before the terminator. Size 0 and a
    // null source write nothing.
    const Case cases[] = {
        {"abcdef", 4, 4, "abc"},  // the result is bounded by size, not the full length
        {"ab", 4, 2, "ab"},
        {"abc", 4, 3, "abc"},
        {"", 4, 0, ""},
        {"abc", 1, 1, ""},
        {"abc", 0, 0, nullptr},
        {nullptr, 4, 0, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[8];
        // Filling with '#' shows which bytes the copy touched.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(safe_strlcpyA(buffer, c.src, c.size), c.result) << (c.src ? c.src : "(null)") << " " << c.size;
        if (c.written != nullptr) {
            EXPECT_STREQ(buffer, c.written);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        // The byte at index size must keep its '#', proving nothing is written past the buffer.
        EXPECT_EQ(buffer[c.size < 8 ? c.size : 7], '#');  // nothing past size
    }
    // A null destination returns the size, 4, and writes nothing.
    EXPECT_EQ(safe_strlcpyA(nullptr, "abcdef", 4), 4u);
}

TEST(SafeStrings, StrlcatAppendsWithinSize)
{
    struct Case
    {
        const char* dest;
        const char* src;
        std::size_t size;
        std::size_t result;
        const char* after;
    };
    // The result is the existing length plus the source length: 3 + 2 = 5 and 2 + 4 = 6. Only size
    // - 1 characters of the result are stored, so "ab" with size 5 gains just "cd". A null source
    // returns the size, 8, and size 0 returns 0, both leaving the string as it was.
    const Case cases[] = {
        {"abc", "de", 4, 5, "abc"},   // d = 3 leaves room for the terminator only
        {"ab", "cdef", 5, 6, "abcd"},
        {"ab", "c", 8, 3, "abc"},
        {"", "xyz", 8, 3, "xyz"},
        {"ab", nullptr, 8, 8, "ab"},
        {"ab", "c", 0, 0, "ab"},
    };
    for (const Case& c : cases) {
        char buffer[16] = {};
        std::strcpy(buffer, c.dest);
        EXPECT_EQ(safe_strlcatA(buffer, c.src, c.size), c.result) << c.dest << "+" << (c.src ? c.src : "(null)");
        EXPECT_STREQ(buffer, c.after);
    }
    EXPECT_EQ(safe_strlcatA(nullptr, "x", 7), 7u);
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // A destination with no terminator within size returns the size and leaves every byte
    // unchanged.
    EXPECT_EQ(safe_strlcatA(unterminated, "x", sizeof unterminated), 4u);
    EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

TEST(SafeStrings, StrlcspnFindsTheFirstCharacterOfTheSet)
{
    const char* text = "key=value;x";
    // The result points at the first character from the set: '=' at index 3, before ';' at index
    // 9.
    EXPECT_EQ(safe_strlcspnA(text, "=;", 20), text + 3);
    EXPECT_EQ(safe_strlcspnA(text, ";", 20), text + 9);
    // The search stops before index max, so ';' at index 9 is not found with max 9.
    EXPECT_EQ(safe_strlcspnA(text, ";", 9), nullptr);  // beyond max
    EXPECT_EQ(safe_strlcspnA(text, "#", 20), nullptr);
    EXPECT_EQ(safe_strlcspnA(text, "", 20), nullptr);   // the terminator is never a match
    EXPECT_EQ(safe_strlcspnA(nullptr, "=", 20), nullptr);
    EXPECT_EQ(safe_strlcspnA(text, nullptr, 20), nullptr);
    EXPECT_EQ(safe_strlcspnA(text, "=", 0), nullptr);
}

TEST(SafeStrings, SnprintfTerminatesAndReportsTheFullLength)
{
    char buffer[1024];
    const std::string longText(2000, 'q');
    // The return value is the full formatted length, 2000. Only 1023 characters plus a terminator
    // are stored.
    EXPECT_EQ(safe_snprintfA(buffer, sizeof buffer, "%s", longText.c_str()), 2000);
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(safe_snprintfA(buffer, sizeof buffer, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(buffer, "7-x");

    char small[4] = {'#', '#', '#', '#'};
    // Size 0 returns 0 and writes nothing.
    EXPECT_EQ(safe_snprintfA(small, 0, "%s", "abc"), 0);
    EXPECT_EQ(small[0], '#');
    // A null buffer or a null format returns the given size and leaves the buffer untouched.
    EXPECT_EQ(safe_snprintfA(nullptr, 9, "%s", "abc"), 9);
    EXPECT_EQ(safe_snprintfA(small, sizeof small, nullptr), 4);
    EXPECT_EQ(small[0], '#');
}
