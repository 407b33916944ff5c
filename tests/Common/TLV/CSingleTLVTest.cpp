// Tests of CSingleTLV: parsing one element, its byte form and its typed reads.
// Mirrors vpn/Common/TLV/CSingleTLV.cpp.
// ctest label: ipc
#include "TLV/CSingleTLV.h"

#include <gtest/gtest.h>

#include <vector>

#include "ResultCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

}  // namespace

// Each case gives SetBuffer some bytes and checks three things: the return code, how many bytes
// were consumed (written back into the length argument) and the basic flag, type and size of the
// parsed element.
TEST(CSingleTLV, ParsesOneElementFromTheFront)
{
    struct Case
    {
        Bytes input;
        long rc;
        std::uint32_t consumed;
        bool basic;
        std::uint16_t type;
        std::uint16_t valueOrLength;
    };
    // The expected columns show the wire header: a 16-bit big-endian type whose top bit marks a
    // basic element, then a 16-bit value or length. For example, 0x80 0x05 0x00 0x2A parses as
    // basic type 5 with value 42. Row two consumes 6 of 7 bytes, leaving the trailing 0xEE. Row
    // four announces 3 value bytes but carries only 2. Input shorter than the 4-byte header fails.
    const Case cases[] = {
        {{0x80, 0x05, 0x00, 0x2A}, 0, 4, true, 5, 42},
        {{0x00, 0x05, 0x00, 0x02, 'A', 0x00, 0xEE}, 0, 6, false, 5, 2},
        {{0x7F, 0xFF, 0x00, 0x00}, 0, 4, false, 0x7FFF, 0},
        {{0x00, 0x05, 0x00, 0x03, 'A', 0x00}, TLV_ERROR_INVALID_BUFFER, 0, false, 0, 0},
        {{0x00, 0x05, 0x00}, TLV_ERROR_INVALID_BUFFER, 0, false, 0, 0},
        {{0x00}, TLV_ERROR_INVALID_BUFFER, 0, false, 0, 0},
        {{}, TLV_ERROR_INVALID_BUFFER, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        CSingleTLV element;
        // The element already holds a value before parsing. The failure branch therefore proves
        // that a failed parse clears it to an empty 4-byte header rather than keeping the old
        // attribute.
        ASSERT_EQ(element.SetAttribute(9, 9), 0);
        // The length is in/out: it carries the bytes available and comes back as the bytes
        // consumed.
        std::uint32_t length = static_cast<std::uint32_t>(c.input.size());
        // An empty vector's data() pointer is unspecified, so the empty case passes nullptr
        // explicitly.
        EXPECT_EQ(element.SetBuffer(c.input.empty() ? nullptr : c.input.data(), length), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(element.GetSize(), 4u) << "a failed parse leaves the element cleared";
            EXPECT_FALSE(element.IsBasicValue());
            continue;
        }
        EXPECT_EQ(length, c.consumed);
        EXPECT_EQ(element.IsBasicValue(), c.basic);
        std::uint16_t type = 0;
        ASSERT_EQ(element.GetType(type), 0);
        EXPECT_EQ(type, c.type);
        // After a good parse, GetSize equals the bytes consumed, that is 4 header bytes plus any
        // value bytes.
        EXPECT_EQ(element.GetSize(), c.consumed);
    }
}

// Reads are typed by kind. A basic element refuses both byte-buffer reads with
// TLV_ERROR_NOT_TLV_FIELD, and a data element refuses the 16-bit value read with
// TLV_ERROR_NOT_TV_FIELD.
TEST(CSingleTLV, ReadsMatchTheKindOfElement)
{
    CSingleTLV basic;
    ASSERT_EQ(basic.SetAttribute(3, 0xBEEF), 0);
    std::uint16_t type = 0, value = 0, length = 8;
    unsigned char buffer[8];
    const unsigned char* lent = nullptr;
    EXPECT_EQ(basic.GetAttribute(type, length, buffer), TLV_ERROR_NOT_TLV_FIELD);
    EXPECT_EQ(basic.GetAttribute(type, length, &lent), TLV_ERROR_NOT_TLV_FIELD);
    ASSERT_EQ(basic.GetAttribute(type, value), 0);
    EXPECT_EQ(value, 0xBEEF);

    const unsigned char bytes[] = {1, 2, 3};
    CSingleTLV data;
    ASSERT_EQ(data.SetAttribute(4, 3, bytes), 0);
    EXPECT_EQ(data.GetAttribute(type, value), TLV_ERROR_NOT_TV_FIELD);
    length = 2;
    // With room for only 2 of the 3 value bytes, the read fails and rewrites length to the 3 bytes
    // needed, so a caller can retry with enough room.
    EXPECT_EQ(data.GetAttribute(type, length, buffer), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3);
    length = 8;
    ASSERT_EQ(data.GetAttribute(type, length, buffer), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes({1, 2, 3}));
    // A null buffer never counts as room.
    length = 8;
    EXPECT_EQ(data.GetAttribute(type, length, static_cast<unsigned char*>(nullptr)), TLV_ERROR_INSUFFICIENT_BUFFER);
}

TEST(CSingleTLV, RefusesWhatTheWireCannotCarry)
{
    CSingleTLV element;
    // A null pointer is refused only when a non-zero length is claimed; the zero-length null on
    // the last line is accepted.
    EXPECT_EQ(element.SetAttribute(1, 4, nullptr), TLV_ERROR_INVALID_BUFFER);
    // Type 0x8001 has the top bit set, which the wire uses to mark basic elements, so it is
    // refused as a type.
    EXPECT_EQ(element.SetAttribute(0x8001, 1), TLV_ERROR_INVALID_TYPE);
    EXPECT_EQ(element.SetAttribute(1, 0, nullptr), 0);
}

// The header is big-endian: type 0x0102 becomes 01 02 and length 2 becomes 00 02. With room 5
// against 4 + 2 = 6 bytes needed, GetBuffer fails, sets room to 6, and the same call then
// succeeds.
TEST(CSingleTLV, WritesBigEndianHeaderAndReportsNeededRoom)
{
    const unsigned char bytes[] = {'h', 'i'};
    CSingleTLV element;
    ASSERT_EQ(element.SetAttribute(0x0102, 2, bytes), 0);
    unsigned char out[6];
    std::uint32_t room = 5;
    EXPECT_EQ(element.GetBuffer(out, room), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(room, 6u);
    ASSERT_EQ(element.GetBuffer(out, room), 0);
    EXPECT_EQ(Bytes(out, out + 6), Bytes({0x01, 0x02, 0x00, 0x02, 'h', 'i'}));
}
