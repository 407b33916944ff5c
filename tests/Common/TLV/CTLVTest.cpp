// Tests of CTLV: all-or-nothing parsing, the byte form, lookups by type and occurrence, walks
// and deep copies. Mirrors vpn/Common/TLV/CTLV.cpp.
// ctest label: ipc
#include "TLV/CTLV.h"

#include <gtest/gtest.h>

#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const CTLV& list)
{
    std::uint32_t length = 0;
    // Size query: a null buffer with length 0 must answer TLV_ERROR_INSUFFICIENT_BUFFER with the
    // needed length. Any other result yields an empty vector, which is what the empty-list cases
    // compare against.
    if (list.GetTLV(nullptr, length) != TLV_ERROR_INSUFFICIENT_BUFFER) return {};
    Bytes out(length);
    EXPECT_EQ(list.GetTLV(out.data(), length), 0);
    return out;
}

}  // namespace

TEST(CTLV, ParsesAllOrNothing)
{
    struct Case
    {
        Bytes input;
        long rc;
        std::uint32_t count;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{0x80, 0x05, 0x00, 0x2A}, 0, 1},
        {{0x80, 0x05, 0x00, 0x2A, 0x00, 0x05, 0x00, 0x02, 'A', 0x00}, 0, 2},
        // A truncated element after valid ones empties the list.
        {{0x80, 0x05, 0x00, 0x2A, 0x00, 0x05, 0x00, 0x03, 'A', 0x00}, TLV_ERROR_INVALID_BUFFER, 0},
        {{0x80, 0x05, 0x00}, TLV_ERROR_INVALID_BUFFER, 0},
        {{0x80}, TLV_ERROR_INVALID_BUFFER, 0},
        {{0x00, 0x01, 0xFF, 0xFF}, TLV_ERROR_INVALID_BUFFER, 0},
    };
    for (const Case& c : cases) {
        CTLV list;
        // Seeding one attribute shows that SetTLV replaces the list and that a failed parse leaves
        // a count of 0, not the seeded element.
        ASSERT_EQ(list.AddAttribute(77, 1), 0);
        const unsigned char none = 0;
        // Empty input is passed as a pointer to a zero byte with length 0, because an empty
        // vector's data() may be null and a null buffer is refused.
        EXPECT_EQ(list.SetTLV(c.input.empty() ? &none : c.input.data(), static_cast<std::uint32_t>(c.input.size())), c.rc);
        EXPECT_EQ(list.GetAttributeCount(), c.count);
        if (c.rc == 0) {
            // Each accepted input must serialise back to the identical bytes.
            EXPECT_EQ(bytesOf(list), c.input);
        }
    }
}

TEST(CTLV, NullBytesLeaveTheListAsItWas)
{
    CTLV list;
    ASSERT_EQ(list.AddAttribute(1, 1), 0);
    // A null buffer is refused before anything changes, so the earlier attribute survives. A
    // truncated buffer empties the list instead.
    EXPECT_EQ(list.SetTLV(nullptr, 4), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(list.GetAttributeCount(), 1u);
}

TEST(CTLV, GetTLVAsksForSizeAndRefusesNullWithRoom)
{
    CTLV list;
    std::uint32_t length = 99;
    unsigned char buffer[16];
    // An empty list with room reports length 0 and succeeds.
    ASSERT_EQ(list.GetTLV(buffer, length), 0);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(list.AddAttribute(2, 7), 0);
    length = 0;
    EXPECT_EQ(list.GetTLV(nullptr, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    // One basic attribute needs 4 bytes.
    EXPECT_EQ(length, 4u);
    vxtest::ScopedLogCapture capture;
    length = 4;
    // A null buffer that claims room is a caller error, not a size query, and is logged.
    EXPECT_EQ(list.GetTLV(nullptr, length), TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("NULL buffer passed with non-zero buffer length"));
}

TEST(CTLV, LooksUpByTypeAndOccurrence)
{
    CTLV list;
    const unsigned char a[] = {'A'};
    const unsigned char b[] = {'B', 'B'};
    ASSERT_EQ(list.AddAttribute(7, 1, a), 0);
    // The list mixes kinds: type 7 twice as data, type 0 as a basic value and type 8 as empty
    // data, so lookups can be checked against each kind.
    ASSERT_EQ(list.AddAttribute(0, 9), 0);  // type 0 is an ordinary type
    ASSERT_EQ(list.AddAttribute(7, 2, b), 0);
    ASSERT_EQ(list.AddAttribute(8, 0, nullptr), 0);

    unsigned char buffer[4] = {};
    std::uint32_t length = sizeof(buffer);
    // The last argument counts occurrences of the type from 0, and length goes in as room and
    // comes out as the value length.
    ASSERT_EQ(list.GetInfoByType(7, buffer, length, 0), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 'A');
    length = sizeof(buffer);
    ASSERT_EQ(list.GetInfoByType(7, buffer, length, 1), 0);
    EXPECT_EQ(length, 2u);
    length = sizeof(buffer);
    // Type 7 occurs only twice, so occurrence 2 is missing.
    EXPECT_EQ(list.GetInfoByType(7, buffer, length, 2), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(length, sizeof(buffer)) << "length keeps the room when nothing is found";

    // Room 0 asks for the length without copying; empty data reads as length 0.
    length = 0;
    // With room 0 nothing is copied; the call reports the 2 bytes needed.
    EXPECT_EQ(list.GetInfoByType(7, static_cast<unsigned char*>(nullptr), length, 1), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 2u);
    length = 0;
    // Empty data needs no room, so room 0 succeeds with length 0.
    EXPECT_EQ(list.GetInfoByType(8, static_cast<unsigned char*>(nullptr), length, 0), 0);
    EXPECT_EQ(length, 0u);

    std::uint16_t value = 5;
    // The uint16_t overload reads basic values only: data type 7 gives TLV_ERROR_NOT_TV_FIELD, and
    // the buffer overload on basic type 0 gives TLV_ERROR_NOT_TLV_FIELD.
    ASSERT_EQ(list.GetInfoByType(0, value, 0), 0);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(list.GetInfoByType(7, value, 0), TLV_ERROR_NOT_TV_FIELD);
    length = sizeof(buffer);
    EXPECT_EQ(list.GetInfoByType(0, buffer, length, 0), TLV_ERROR_NOT_TLV_FIELD);
    value = 5;
    EXPECT_EQ(list.GetInfoByType(3, value, 0), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(value, 5);

    const unsigned char* lent = nullptr;
    length = 0;
    // This overload sets a pointer to the value's bytes instead of filling a caller buffer.
    ASSERT_EQ(list.GetInfoByType(7, lent, length, 1), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(lent[1], 'B');

    EXPECT_TRUE(list.HasAttribute(7));
    EXPECT_TRUE(list.HasAttribute(8));
    EXPECT_FALSE(list.HasAttribute(0)) << "a basic value is not a data attribute";
    EXPECT_FALSE(list.HasAttribute(3));

    const Bytes wire = bytesOf(list);
    // Elements are written in the order they were added. The data element of type 7 is 0x00 0x07
    // 0x00 0x01 'A', and the basic value 9 of type 0 is 0x80 0x00 0x00 0x09.
    EXPECT_EQ(wire, Bytes({0x00, 0x07, 0x00, 0x01, 'A', 0x80, 0x00, 0x00, 0x09, 0x00, 0x07, 0x00, 0x02, 'B', 'B',
                           0x00, 0x08, 0x00, 0x00}));
}

TEST(CTLV, WalksEndWithNoMoreData)
{
    CTLV list;
    std::uint16_t type = 0;
    EXPECT_EQ(list.GetType(0, type), TLV_ERROR_NO_MORE_DATA);
    const unsigned char x[] = {'x'};
    ASSERT_EQ(list.AddAttribute(1, 11), 0);
    ASSERT_EQ(list.AddAttribute(2, 1, x), 0);

    std::uint32_t handle = 0;
    std::uint16_t value = 0;
    // The handle starts at 0 and advances by one element per call.
    ASSERT_EQ(list.GetNextAttribute(handle, type, value), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(handle, 1u);
    bool basic = true;
    const unsigned char* data = nullptr;
    // Walks must use what the final call fills in, because the last element comes back with
    // TLV_ERROR_NO_MORE_DATA rather than 0.
    EXPECT_EQ(list.GetNextAttribute(handle, type, basic, value, &data), TLV_ERROR_NO_MORE_DATA)
        << "the last element is delivered with the end marker";
    EXPECT_FALSE(basic);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(data[0], 'x');

    handle = 0;
    EXPECT_EQ(list.NextTLV(handle, type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(list.NextTLV(handle), TLV_ERROR_NO_MORE_DATA);
    CSingleTLV* element = nullptr;
    // GetSingleTLV takes an index, and index 2 is past the two elements. GetSingleTLVByType finds
    // type 2 by type.
    EXPECT_EQ(list.GetSingleTLV(2, &element), TLV_ERROR_NO_MORE_DATA);
    ASSERT_EQ(list.GetSingleTLVByType(2, &element), 0);
    // 5 bytes: the 4-byte type and length header plus the one data byte.
    EXPECT_EQ(element->GetSize(), 5u);
    EXPECT_TRUE(list.IsBasicValue(0));
    // Index 0 is the basic value; index 5 lies past the end and reads as false.
    EXPECT_FALSE(list.IsBasicValue(5));
}

TEST(CTLV, DeepCopyKeepsOrderAndKinds)
{
    CTLV source;
    const unsigned char bytes[] = {9, 8, 7};
    ASSERT_EQ(source.AddAttribute(4, 3, bytes), 0);
    ASSERT_EQ(source.AddAttribute(4, 2), 0);
    ASSERT_EQ(source.AddAttribute(6, 0, nullptr), 0);
    CTLV copy;
    ASSERT_EQ(copy.AddAttribute(99, 1), 0);
    // Copying replaces the preset attribute 99 and keeps each element's order and kind.
    ASSERT_EQ(copy.SetTLV(source), 0);
    EXPECT_EQ(bytesOf(copy), bytesOf(source));
    CTLV empty;
    EXPECT_EQ(copy.SetTLV(empty), 0);
    EXPECT_EQ(copy.GetAttributeCount(), 0u);
    // Copying a list onto itself keeps all 3 elements.
    EXPECT_EQ(source.SetTLV(source), 0);
    EXPECT_EQ(source.GetAttributeCount(), 3u);
}

// One list parses lists of growing and shrinking length in turn, and its parsed elements
// can be removed, replaced and added to like added ones.
TEST(CTLV, ReparsingAndEditingParsedElementsKeepTheListRight)
{
    auto listOf = [](int count, unsigned char seed) {
        Bytes out;
        for (int i = 0; i < count; ++i) {
            // Every third element is a 4-byte entry starting 0x80. The others are a 4-byte header
            // whose last byte is the length, from 0 to 4, followed by that many seed-based bytes.
            if (i % 3 == 2) {
                out.insert(out.end(), {0x80, static_cast<unsigned char>(i % 7), 0x12, seed});
                continue;
            }
            const unsigned char length = static_cast<unsigned char>(i % 5);
            out.insert(out.end(), {0x00, static_cast<unsigned char>(i % 7), 0x00, length});
            for (unsigned char j = 0; j < length; ++j) out.push_back(static_cast<unsigned char>(seed + j));
        }
        return out;
    };
    CTLV list;
    // The counts alternate between growing and shrinking, so each parse must drop every element of
    // the previous one.
    for (const int count : {3, 40, 1, 200, 0, 17}) {
        const Bytes input = listOf(count, static_cast<unsigned char>(count));
        const unsigned char none = 0;
        ASSERT_EQ(list.SetTLV(input.empty() ? &none : input.data(), static_cast<std::uint32_t>(input.size())), 0);
        EXPECT_EQ(list.GetAttributeCount(), static_cast<std::uint32_t>(count));
        EXPECT_EQ(bytesOf(list), input) << count << " elements";
    }
    // A truncated list after a good one leaves nothing behind.
    const Bytes truncated = {0x00, 0x01, 0x00, 0x01, 'a', 0x00, 0x02, 0x00, 0x09, 'b'};
    // The second element claims 9 bytes but only 1 follows, so the whole list is dropped,
    // including the 17 elements parsed before.
    EXPECT_EQ(list.SetTLV(truncated.data(), static_cast<std::uint32_t>(truncated.size())), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(list.GetAttributeCount(), 0u);

    const Bytes input = {0x00, 0x01, 0x00, 0x02, 'a', 'b', 0x00, 0x02, 0x00, 0x01, 'c', 0x00, 0x01, 0x00, 0x00};
    ASSERT_EQ(list.SetTLV(input.data(), static_cast<std::uint32_t>(input.size())), 0);
    CSingleTLV* element = nullptr;
    ASSERT_EQ(list.GetSingleTLVByType(2, &element), 0);
    const unsigned char longer[] = {'x', 'y', 'z'};
    // Replaces the parsed 1-byte value of type 2 with 3 bytes.
    ASSERT_EQ(element->SetAttribute(2, sizeof(longer), longer), 0);
    // Both type-1 elements are removed, the 2-byte one and the empty one, and the count of removed
    // elements is returned.
    EXPECT_EQ(list.RemoveAttributes(1), 2u);
    ASSERT_EQ(list.AddAttribute(3, 7), 0);
    // What remains is the edited type-2 element followed by the appended basic value 7 of type 3.
    EXPECT_EQ(bytesOf(list), Bytes({0x00, 0x02, 0x00, 0x03, 'x', 'y', 'z', 0x80, 0x03, 0x00, 0x07}));
    // Parsing the same bytes again restores the original list exactly.
    ASSERT_EQ(list.SetTLV(input.data(), static_cast<std::uint32_t>(input.size())), 0);
    EXPECT_EQ(bytesOf(list), input);
}

#ifdef VX_TEST_SEAMS
#include "Utility/SecureWipe.h"

namespace {

// Shared by both wipe tests; each test resets them before it installs the observer.
std::size_t g_wipedBytes = 0;
bool g_allZero = true;

void recordWipe(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Checks that every byte of each reported block is zero, so the observer sees blocks only
    // after they were cleared.
    for (std::size_t i = 0; i < size; ++i) g_allZero = g_allZero && bytes[i] == 0;
    g_wipedBytes += size;
}

}  // namespace

TEST(CTLV, DestroyingWipesEveryValueBeforeItIsFreed)
{
    g_wipedBytes = 0;
    g_allZero = true;
    VxSetWipeObserver(recordWipe);
    {
        CTLV list;
        const unsigned char secret[] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
        ASSERT_EQ(list.AddAttribute(1, sizeof(secret), secret), 0);
        ASSERT_EQ(list.AddAttribute(2, 3, secret), 0);
        ASSERT_EQ(list.AddAttribute(3, 5), 0);
    }
    // The observer is removed before the checks, so later tests run without it.
    VxSetWipeObserver(nullptr);
    // 11 is 8 + 3 data bytes; the basic value 5 adds nothing.
    EXPECT_EQ(g_wipedBytes, 11u);
    EXPECT_TRUE(g_allZero);
}

TEST(CTLV, ParsedValuesAreWipedWhenReplacedRemovedOrDestroyed)
{
    const Bytes input = {0x00, 0x01, 0x00, 0x03, 'k', 'e', 'y', 0x80, 0x02, 0x00, 0x05, 0x00, 0x03, 0x00, 0x02, 'p', 'w'};
    g_allZero = true;
    VxSetWipeObserver(recordWipe);
    {
        CTLV list;
        ASSERT_EQ(list.SetTLV(input.data(), static_cast<std::uint32_t>(input.size())), 0);
        // Reset after the parse, so that only the edits below are counted.
        g_wipedBytes = 0;
        EXPECT_EQ(list.RemoveAttributes(3), 1u);
        EXPECT_EQ(g_wipedBytes, 2u) << "a removed value is wiped in place";
        CSingleTLV* element = nullptr;
        ASSERT_EQ(list.GetSingleTLV(0, &element), 0);
        const unsigned char other[] = {'n', 'e', 'w', '!'};
        g_wipedBytes = 0;
        ASSERT_EQ(element->SetAttribute(1, sizeof(other), other), 0);
        // The replaced value is the 3 bytes "key".
        EXPECT_EQ(g_wipedBytes, 3u) << "a replaced value is wiped in place";
        g_wipedBytes = 0;
        ASSERT_EQ(list.SetTLV(input.data(), static_cast<std::uint32_t>(input.size())), 0);
        // 4 for the "new!" value set above, plus the 17 bytes of the previous parse.
        EXPECT_EQ(g_wipedBytes, 4u + input.size()) << "a new parse wipes the replaced value and the old bytes";
        g_wipedBytes = 0;
    }
    VxSetWipeObserver(nullptr);
    // Destruction wipes the 17 bytes of the last parse.
    EXPECT_EQ(g_wipedBytes, input.size());
    EXPECT_TRUE(g_allZero);
}
#endif
