// Tests of SecureString: wiping on reset, the regrowth rule and the NUL handling of copies.
// Mirrors vpn/Common/Utility/SecureString.cpp.
// ctest label: xml
#include "Utility/SecureString.h"
#include "Utility/SecureWipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using SecStr = SecureString<std::string>;
using SecWStr = SecureString<std::wstring>;

TEST(SecureString, ResetZeroesFormerCharactersAndEmpties)
{
    std::string text = "abc";
    text.reserve(64);  // keep the storage so its former contents can be inspected
    const char* storage = text.data();
    SecStr::Reset(text);
    EXPECT_EQ(text.length(), 0u);
    EXPECT_EQ(text.data(), storage);
    EXPECT_EQ(std::memcmp(storage, "\0\0\0", 3), 0);
}

TEST(SecureString, WideResetZeroesEveryByteOfEachCharacter)
{
    std::wstring text = L"\x12345678xy";
    text.reserve(64);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    SecWStr::Reset(text);
    for (std::size_t i = 0; i < 3 * sizeof(wchar_t); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(SecureString, GetAndClearCopiesAndWipesTheSource)
{
    char buffer[4] = {'p', 'w', 'd', '\0'};
    SecStr copy = SecStr::GetAndClear(buffer);
    EXPECT_EQ(std::string(copy), "pwd");
    EXPECT_EQ(std::memcmp(buffer, "\0\0\0\0", 4), 0);
    EXPECT_EQ(SecStr::GetAndClear(nullptr).length(), 0u);
}

TEST(SecureString, CopiesStopAtTheFirstNulButCountedConstructionKeepsAll)
{
    const std::string withNul("ab\0cd", 5);
    EXPECT_EQ(std::string(SecStr(withNul)), "ab");
    EXPECT_EQ(SecStr("ab\0cd", 5).length(), 5u);
    SecStr counted("ab\0cd", 5);
    SecStr copied(counted);
    EXPECT_EQ(std::string(copied), "ab");
    SecStr assigned("zzzz");
    assigned = counted;
    EXPECT_EQ(std::string(assigned), "ab");
}

TEST(SecureString, AppendInPlaceWhenItFitsAndRegrowsAtCapacity)
{
    SecStr text;
    static_cast<std::string&>(text).reserve(100);
    const std::size_t capacity = static_cast<std::string&>(text).capacity();
    text += std::string(capacity - 2, 'a');
    EXPECT_EQ(static_cast<std::string&>(text).capacity(), capacity);  // ends one short
    text += "b";
    EXPECT_EQ(static_cast<std::string&>(text).capacity(), capacity + 0) << "L + A < C appends in place";
    text += "c";  // L + A == C regrows
    EXPECT_GE(static_cast<std::string&>(text).capacity(), capacity + 256);
    EXPECT_EQ(std::string(text), std::string(capacity - 2, 'a') + "bc");
}

TEST(SecureString, AppendTakesOnlyTheTextBeforeANul)
{
    SecStr text("x");
    text += std::string("yz\0w", 4);
    EXPECT_EQ(std::string(text), "xyz");
    SecStr held("ab\0cd", 5);
    held += std::string(600, 'q');  // regrows: the held text is cut at its NUL, then appended
    EXPECT_EQ(std::string(held), "ab" + std::string(600, 'q'));
}

// Every piece length around the word-at-a-time search (short, one word, several words, past
// its range) with the NUL at each place, in text of bytes that are close to zero in value
// (0x01, 0x80, 0xFF), where a word test that borrows wrongly would answer wrongly.
TEST(SecureString, AppendFindsTheNulAtEveryPlaceOfEveryPieceLength)
{
    for (const char filler : {'\x01', '\x80', '\xFF', 'a'}) {
        for (std::size_t length = 0; length <= 72; ++length) {
            for (std::size_t nul = 0; nul <= length; ++nul) {  // nul == length: no NUL
                std::string piece(length, filler);
                if (nul < length) piece[nul] = '\0';
                SecStr text("<");
                text += piece;
                ASSERT_EQ(std::string(text), "<" + std::string(nul, filler))
                    << "length " << length << ", NUL at " << nul << ", filler " << int(filler);
            }
        }
    }
}

// The counted append keeps every character, NULs too, and the held text whole; it regrows by
// the same rule as +=.
TEST(SecureString, CountedAppendKeepsNulsAndRegrowsLikePlusEquals)
{
    SecStr held("ab\0cd", 5);
    held.append("x\0y", 3);
    EXPECT_EQ(static_cast<std::string&>(held), std::string("ab\0cdx\0y", 8));

    SecStr counted;
    SecStr added;
    const std::string piece = "0123456789abcdefghij";
    for (int i = 0; i < 3000; ++i) {
        counted.append(piece.data(), piece.size());
        added += piece;
        ASSERT_EQ(static_cast<std::string&>(counted).capacity(), static_cast<std::string&>(added).capacity()) << i;
    }
    EXPECT_EQ(std::string(counted), std::string(added));
}

TEST(SecureString, ManySmallAppendsRegrowGeometrically)
{
    SecStr text;
    int regrowths = 0;
    std::size_t capacity = static_cast<std::string&>(text).capacity();
    const std::string piece(20, 'x');
    for (int i = 0; i < 5000; ++i) {
        text += piece;
        const std::size_t now = static_cast<std::string&>(text).capacity();
        if (now != capacity) ++regrowths;
        capacity = now;
    }
    EXPECT_EQ(text.length(), 100000u);
    EXPECT_LE(regrowths, 12);  // doubling from 256 reaches 100 KB in about nine steps
}

#ifdef VX_TEST_SEAMS
namespace {

std::size_t g_wipedBytes = 0;
bool g_allZero = true;

void observeWipe(const void* block, std::size_t size)
{
    g_wipedBytes += size;
    for (std::size_t i = 0; i < size; ++i) g_allZero = g_allZero && static_cast<const unsigned char*>(block)[i] == 0;
}

}  // namespace

TEST(SecureString, RegrowthAndDestructionWipeTheBuffersTheyGiveUp)
{
    g_wipedBytes = 0;
    g_allZero = true;
    VxSetWipeObserver(observeWipe);
    {
        SecStr text(std::string(40, 's'));
        text += std::string(1000, 't');  // regrows: the 40 old characters are wiped first
        EXPECT_GE(g_wipedBytes, 40u);
        const std::size_t before = g_wipedBytes;
        const std::string more(static_cast<std::string&>(text).capacity(), 'u');
        text.append(more.data(), more.size());  // the counted append regrows the same way
        EXPECT_GE(g_wipedBytes, before + 1040u);
    }
    VxSetWipeObserver(nullptr);
    // The destructor wiped the final text too: more than twice the 1040 characters.
    EXPECT_GE(g_wipedBytes, 40u + 1040u + 2u * 1040u);
    EXPECT_TRUE(g_allZero);
}
#endif
