// Tests of ByteBuffer: ownership through copies and moves, bounded writes, slices and texts.
// Mirrors vpn/Common/Utility/ByteBuffer.cpp.
// ctest label: runtime
#include "Utility/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Nine distinct bytes, so any copy can be checked with memcmp against the source at an offset.
const unsigned char BYTES[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

}  // namespace

TEST(ByteBuffer, OwnedBlockIsZeroFilled)
{
    ByteBuffer buffer(8);
    EXPECT_TRUE(buffer.isOwned());
    EXPECT_EQ(buffer.capacity(), 8u);
    EXPECT_EQ(buffer.length(), 0u);
    for (unsigned int i = 0; i < 8; ++i) EXPECT_EQ(buffer.data()[i], 0);

    // Sized to the text: length and capacity are both 3.
    ByteBuffer text = ByteBuffer::alloc(std::string("abc"));
    EXPECT_TRUE(text.isOwned());
    EXPECT_EQ(text.length(), 3u);
    EXPECT_EQ(text.capacity(), 3u);
    EXPECT_EQ(std::memcmp(text.data(), "abc", 3), 0);
}

TEST(ByteBuffer, SetDataIsBoundedByTheCapacity)
{
    // A setData call of count bytes at offset, with the expected result, resulting length and
    // logged text.
    struct Case
    {
        unsigned int count;
        unsigned int offset;
        long result;
        unsigned int length;
        const char* logged;
    };
    // 5 at 3 ends at 8, the capacity, so it fits and length becomes 8; 5 at 4 needs 9; 0 at 8
    // fits; 1 at 0xFFFFFFFF logs 4294967296, so the end is summed without wrapping to 0.
    const Case cases[] = {
        {5, 3, 0, 8, nullptr},
        {5, 4, BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER, 0, "insufficient buffer: 9 > 8"},
        {0, 8, 0, 8, nullptr},
        {1, 0xFFFFFFFFu, BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER, 0, "insufficient buffer: 4294967296 > 8"},
    };
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture capture;
        ByteBuffer buffer(8);
        EXPECT_EQ(buffer.setData(BYTES, c.count, c.offset), c.result) << c.count << "@" << c.offset;
        EXPECT_EQ(buffer.length(), c.length);
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.Contains(c.logged));
            // A refused write leaves the block as it was.
            EXPECT_EQ(buffer.data()[0], 0);  // nothing written
        } else if (c.count > 0) {
            EXPECT_EQ(std::memcmp(buffer.data() + c.offset, BYTES, c.count), 0);
        }
    }
    ByteBuffer small(2);
    // The string overload has the same bound: 3 bytes exceed capacity 2, while 2 fit.
    EXPECT_EQ(small.setData(std::string("abc")), BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.setData(std::string("ab")), 0);
    EXPECT_EQ(small.length(), 2u);
}

TEST(ByteBuffer, CopyOfAnOwnedBufferOwnsItsOwnBlock)
{
    ByteBuffer original(4);
    ASSERT_EQ(original.setData(BYTES, 3, 0), 0);
    // putBytes moves the write position, which is kept apart from the length set by setData.
    original.putBytes(BYTES, 1);
    // Copying an owned buffer allocates a new block with the same contents, capacity and write
    // position.
    ByteBuffer copy(original);
    EXPECT_TRUE(copy.isOwned());
    EXPECT_NE(copy.data(), original.data());
    EXPECT_TRUE(copy.hasSameDataAs(original));
    EXPECT_EQ(copy.capacity(), 4u);
    EXPECT_EQ(copy.writePosition(), 1u);

    ByteBuffer borrowedSource(const_cast<unsigned char*>(BYTES), 3);
    ByteBuffer assigned(16);
    // Assigning a borrowed buffer drops the 16-byte block and shares the borrowed pointer.
    assigned = borrowedSource;
    EXPECT_FALSE(assigned.isOwned());
    EXPECT_EQ(assigned.data(), BYTES);

    assigned = original;
    EXPECT_TRUE(assigned.isOwned());
    const ByteBuffer& self = assigned;
    assigned = self;  // self-assignment keeps the block
    EXPECT_TRUE(assigned.hasSameDataAs(original));
}

TEST(ByteBuffer, MovesTransferOwnership)
{
    ByteBuffer source(4);
    source.putBytes(BYTES, 2);
    unsigned char* block = source.data();
    // The block moves with its pointer, but the write position starts at 0 although the source had
    // written 2; the source is left null, empty and not owned.
    ByteBuffer moved(std::move(source));
    EXPECT_EQ(moved.data(), block);
    EXPECT_TRUE(moved.isOwned());
    EXPECT_EQ(moved.writePosition(), 0u);
    EXPECT_EQ(source.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_FALSE(source.isOwned());

    ByteBuffer other(2);
    unsigned char* otherBlock = other.data();
    // Move assignment swaps the blocks, so moved now holds the 2-byte block.
    other = std::move(moved);  // swaps; each keeps its write position
    EXPECT_EQ(other.data(), block);
    EXPECT_EQ(moved.data(), otherBlock);
    EXPECT_EQ(moved.capacity(), 2u);
}

TEST(ByteBuffer, SlicesAndClones)
{
    ByteBuffer owned(8);
    ASSERT_EQ(owned.setData(BYTES, 6, 0), 0);
    struct Case
    {
        unsigned int offset;
        bool shallow;
        bool ownedSlice;
        unsigned int length;
        unsigned int capacity;
    };
    // Shallow at 2 points into the source with length 6-2=4 and capacity 8-2=6; deep at 2 owns a
    // copy of those sizes; deep at 7 owns capacity 1 with nothing past the 6 data bytes; at 8 or 9
    // the slice is empty and not owned.
    const Case cases[] = {
        {2, true, false, 4, 6}, {2, false, true, 4, 6}, {7, false, true, 0, 1},
        {8, true, false, 0, 0}, {9, true, false, 0, 0}, {9, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        ByteBuffer slice = owned.getSlice(c.offset, c.shallow);
        EXPECT_EQ(slice.isOwned(), c.ownedSlice) << c.offset;
        EXPECT_EQ(slice.length(), c.length) << c.offset;
        EXPECT_EQ(slice.capacity(), c.capacity) << c.offset;
        if (c.length > 0) EXPECT_EQ(std::memcmp(slice.data(), BYTES + c.offset, c.length), 0);
        // A shallow slice within the capacity points into the source block itself.
        if (c.shallow && c.offset <= 8) EXPECT_EQ(slice.data(), owned.data() + c.offset);
    }
    std::unique_ptr<ByteBuffer> clone(owned.allocDeepClone());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->hasSameDataAs(owned));
    EXPECT_EQ(clone->capacity(), 8u);
    EXPECT_NE(clone->data(), owned.data());

    vxtest::ScopedLogCapture capture;
    // Length 5 over capacity 3: the clone is refused, comes back empty, and the sizes are logged.
    ByteBuffer inconsistent(const_cast<unsigned char*>(BYTES), 5, 3);
    std::unique_ptr<ByteBuffer> refused(inconsistent.allocDeepClone());
    EXPECT_EQ(refused->length(), 0u);
    EXPECT_TRUE(capture.Contains("insufficient buffer: 5 > 3"));
}

TEST(ByteBuffer, PutBytesPastTheCapacityIsIgnored)
{
    ByteBuffer buffer(4);
    buffer.putBytes(BYTES, 3);
    // Exceeding the capacity drops the whole write without moving the position; the next single
    // byte still fits at position 3.
    buffer.putBytes(BYTES, 2);  // 3 + 2 > 4
    EXPECT_EQ(buffer.writePosition(), 3u);
    buffer.putBytes(BYTES + 8, 1);
    EXPECT_EQ(buffer.writePosition(), 4u);
    // Length stays 0 because putBytes never sets it.
    EXPECT_EQ(buffer.length(), 0u);
    const unsigned char expected[] = {1, 2, 3, 9};
    EXPECT_EQ(std::memcmp(buffer.data(), expected, 4), 0);
    buffer.setZero();
    EXPECT_EQ(buffer.data()[3], 0);
}

TEST(ByteBuffer, WrapCopyCompareAndTexts)
{
    const std::vector<std::uint8_t> vector = {0x01, 0xAB};
    ByteBuffer wrapped = ByteBuffer::wrap(vector);
    EXPECT_FALSE(wrapped.isOwned());
    EXPECT_EQ(wrapped.data(), vector.data());
    std::vector<std::uint8_t> copy = {9, 9, 9};
    // copyDataTo replaces the destination's contents; an empty buffer leaves it empty.
    wrapped.copyDataTo(copy);
    EXPECT_EQ(copy, vector);
    ByteBuffer().copyDataTo(copy);
    EXPECT_TRUE(copy.empty());

    const std::string text = "\x01\xAB";
    // hasSameDataAs compares contents regardless of ownership; two buffers without data match even
    // with different capacities.
    EXPECT_TRUE(ByteBuffer::wrap(text).hasSameDataAs(wrapped));
    EXPECT_FALSE(ByteBuffer::wrap(std::string("\x01")).hasSameDataAs(wrapped));
    EXPECT_TRUE(ByteBuffer().hasSameDataAs(ByteBuffer(4)));

    // Two lowercase hex digits per byte; zero count or a null pointer gives "".
    EXPECT_EQ(ByteBuffer::toHexString(vector.data(), 2), "01ab");
    EXPECT_EQ(ByteBuffer::toHexString(vector.data(), 0), "");
    EXPECT_EQ(ByteBuffer::toHexString(nullptr, 3), "");
    EXPECT_EQ(ByteBuffer().toString(), "ByteBuffer 0 dlen=0 maxlen=0 alloc=0");
    ByteBuffer owned(8);
    const std::string described = owned.toString();
    // toString reports data length, capacity and whether the block is owned.
    EXPECT_NE(described.find(" dlen=0 maxlen=8 alloc=1"), std::string::npos) << described;
}
