// Tests of CStatisticsTlv: the golden STATISTICS frame both ways and the record-count limits.
// Mirrors vpn/Common/TLV/CStatisticsTlv.cpp.
// ctest label: ipc
#include "TLV/CStatisticsTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

using vxtest::Bytes;

namespace {

// n records with keys 0x01070000 + i and values 1000 + i, written by the independent encoder.
Bytes records(unsigned int n, unsigned int firstType = 0)
{
    Bytes out;
    for (unsigned int i = 0; i < n; ++i) {
        // firstType shifts only the key, so records(65, 100) starts at key 0x01070000 + 100 while
        // its values still begin at 1000; the keys then never meet those of records(64).
        const Bytes key = vxtest::LittleEndian(0x01070000u + firstType + i, 4);
        const Bytes value = vxtest::LittleEndian(1000 + i, 8);
        out.insert(out.end(), key.begin(), key.end());
        // Four zero bytes follow each 4-byte key and come before the 8-byte value, so every record
        // is 16 bytes and records(2) is 32 bytes.
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

CIpcMessagePtr statisticsFrame(const Bytes& attribute)
{
    // Wraps the attribute as data attribute 1 in a frame with header pair {4, 8}, the same framing
    // the golden frame uses.
    return vxtest::FrameFromBytes(vxtest::WireFrame({4, 8}, vxtest::WirePayload().data(1, attribute).bytes()));
}

}  // namespace

TEST(CStatisticsTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    // The expected frame below encodes these two stats as records(2), so SetStatisticsInfo must
    // write exactly those 32 bytes.
    stats.SetUserVisibleStat(7, 0, 1000);
    stats.SetUserVisibleStat(7, 1, 1001);
    CStatisticsTlv message(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetStatisticsInfo(stats), 0);
    const Bytes frame = vxtest::WireFrame({4, 8}, vxtest::WirePayload().data(1, records(2)).bytes());
    EXPECT_EQ(vxtest::FrameBytes(message), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CStatisticsTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    CExtensibleStats readStats(rc);
    ASSERT_EQ(read.GetStatisticsInfo(readStats), 0);
    EXPECT_TRUE(readStats == stats);
}

TEST(CStatisticsTlv, ReadsSixtyFourRecordsAndRefusesSixtyFive)
{
    long rc = -1;
    auto full = statisticsFrame(records(64));
    CStatisticsTlv fullMessage(rc, *full);
    ASSERT_EQ(rc, 0);
    CExtensibleStats stats(rc);
    ASSERT_EQ(fullMessage.GetStatisticsInfo(stats), 0);
    EXPECT_EQ(stats.GetCount(), 64u);
    // Record 63 has key 0x01070000 + 63 and value 1000 + 63, and the test expects it back through
    // getStat(1, 7, 63).
    EXPECT_EQ(stats.getStat(1, 7, 63), 1063u);

    vxtest::ScopedLogCapture log;
    auto tooLong = statisticsFrame(records(65, 100));
    CStatisticsTlv tooLongMessage(rc, *tooLong);
    ASSERT_EQ(rc, 0);
    // stats still holds the 64 records read above, so this shows that a refused 65-record
    // attribute merges nothing: the count stays 64, the key at offset 100 is absent and no log
    // line is written.
    EXPECT_EQ(tooLongMessage.GetStatisticsInfo(stats), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(stats.GetCount(), 64u);
    EXPECT_FALSE(stats.ContainsStat(1, 7, 100));
    EXPECT_TRUE(log.logger().Texts().empty());
}

TEST(CStatisticsTlv, BadOrMissingAttributeLeavesStatisticsAlone)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    stats.AddStat(1, 1, 5);
    {
        vxtest::ScopedLogCapture log;
        // 20 bytes do not split into the 16-byte records that records() writes, so deserialising
        // fails with exactly one log line.
        auto odd = statisticsFrame(Bytes(20, 1));
        CStatisticsTlv message(rc, *odd);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(message.GetStatisticsInfo(stats), GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(log.logger().Texts().size(), 1u);
        EXPECT_TRUE(log.Contains("CExtensibleStatistics::DeSerialize"));
    }
    auto none = vxtest::FrameFromBytes(vxtest::WireFrame({4, 8}, {}));
    CStatisticsTlv empty(rc, *none);
    ASSERT_EQ(rc, 0);
    // An empty payload has no attribute 1; the stat added at the start remains the only one.
    EXPECT_EQ(empty.GetStatisticsInfo(stats), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(stats.GetCount(), 1u);
    EXPECT_EQ(stats.getStat(0, 1, 1), 5u);

    // Header {4, 6} is refused already in the constructor, unlike the {4, 8} frames above.
    auto wrong = vxtest::FrameFromBytes(vxtest::WireFrame({4, 6}, {}));
    CStatisticsTlv refused(rc, *wrong);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(CStatisticsTlv, RefusesToSendMoreThanSixtyFourRecords)
{
    vxtest::ScopedLogCapture log;
    long rc = -1;
    CExtensibleStats stats(rc);
    // Types 0 to 64 make 65 stats, one more than reading accepts; serialising is refused, logged,
    // and leaves the payload empty.
    for (StatType type = 0; type < 65; ++type) stats.AddStat(0, type, 1);
    CStatisticsTlv message(rc);
    EXPECT_EQ(message.SetStatisticsInfo(stats), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(log.Contains("CExtensibleStats::Serialize"));
    EXPECT_TRUE(vxtest::PayloadBytes(message).empty());
}
