// Tests of CExtensibleStats: keys, accumulation, aggregation and the 16-byte record form.
// Mirrors vpn/Common/Utility/CExtensibleStats.cpp.
// ctest label: ipc
#include "Utility/CExtensibleStats.h"

#include <gtest/gtest.h>

#include <vector>

#include "ResultCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One record as the wire has it, written here byte by byte: key, 4 zero bytes, value.
Bytes record(std::uint32_t key, std::uint64_t value)
{
    Bytes out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(key >> (8 * i)));
    out.insert(out.end(), 4, 0);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

}  // namespace

TEST(CExtensibleStats, KeyLayoutAndRecordBytes)
{
    EXPECT_EQ(CExtensibleStats::MakeKey(1, 7, 22), 0x01070016u);
    long rc = -1;
    CExtensibleStats stats(rc);
    ASSERT_EQ(rc, 0);
    stats.SetUserVisibleStat(7, 22, 0x1122334455667788ULL);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(Bytes(data, data + length), record(0x01070016u, 0x1122334455667788ULL));
    EXPECT_EQ(data[0], 0x16);
    EXPECT_EQ(data[3], 0x01);
}

TEST(CExtensibleStats, AddAccumulatesSetReplacesAbsentIsZero)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    stats.AddStat(3, 5, 10);
    stats.AddStat(3, 5, 7);
    EXPECT_EQ(stats.getStat(0, 3, 5), 17u);
    stats.AddUserVisibleStat(3, 5, 4);
    stats.AddUserVisibleStat(3, 5, 4);
    EXPECT_EQ(stats.getStat(1, 3, 5), 8u);
    stats.SetUserVisibleStat(3, 5, 2);
    EXPECT_EQ(stats.getStat(1, 3, 5), 2u);
    EXPECT_EQ(stats.getStat(2, 3, 5), 0u);
    EXPECT_FALSE(stats.ContainsStat(2, 3, 5));
    EXPECT_TRUE(stats.ContainsStat(0, 3, 5));
    stats.RemoveStat(0, 3, 5);
    EXPECT_FALSE(stats.ContainsStat(0, 3, 5));
    stats.Clear();
    EXPECT_EQ(stats.GetCount(), 0u);
}

TEST(CExtensibleStats, AggregateSumsUserVisibleAndZeroesStaleAggregates)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    stats.SetUserVisibleStat(3, 21, 5);
    stats.SetUserVisibleStat(4, 21, 7);
    stats.SetUserVisibleStat(4, 22, 1);
    ASSERT_EQ(stats.DeSerialize(record(CExtensibleStats::MakeKey(2, 7, 9), 4).data(), 16), 0);
    ASSERT_EQ(stats.DeSerialize(record(CExtensibleStats::MakeKey(2, 3, 22), 50).data(), 16), 0);
    stats.Aggregate();
    EXPECT_EQ(stats.getStat(2, 7, 21), 12u);
    EXPECT_EQ(stats.getStat(2, 7, 9), 0u);
    EXPECT_EQ(stats.getStat(2, 7, 22), 1u);
    // A second run does not add the sums again.
    stats.Aggregate();
    EXPECT_EQ(stats.getStat(2, 7, 21), 12u);
}

TEST(CExtensibleStats, SerialisesAtMostSixtyFourRecords)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    for (StatType type = 0; type < 64; ++type) stats.AddStat(1, type, type);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    EXPECT_EQ(length, 1024u);
    stats.AddStat(1, 64, 1);
    EXPECT_EQ(stats.GetSerialized(data, length), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(CExtensibleStats, DeserialisesRecordsAndRoundTrips)
{
    long rc = -1;
    CExtensibleStats stats(rc);
    stats.AddStat(1, 2, 3);
    Bytes bytes = record(CExtensibleStats::MakeKey(0, 1, 2), 99);
    const Bytes second = record(CExtensibleStats::MakeKey(1, 0, 1), 5);
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_EQ(stats.DeSerialize(bytes.data(), 15), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(stats.getStat(0, 1, 2), 3u);
    EXPECT_EQ(stats.DeSerialize(nullptr, 0), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(stats.DeSerialize(bytes.data(), 0), 0);
    ASSERT_EQ(stats.DeSerialize(bytes.data(), 32), 0);
    EXPECT_EQ(stats.getStat(0, 1, 2), 99u);
    EXPECT_EQ(stats.getStat(1, 0, 1), 5u);

    stats.SetUserVisibleStat(7, 21, 3600);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(stats.GetSerialized(data, length), 0);
    CExtensibleStats copy(rc);
    ASSERT_EQ(copy.DeSerialize(data, length), 0);
    EXPECT_TRUE(copy == stats);
    CExtensibleStats assigned(rc);
    assigned = stats;
    const CExtensibleStats& self = assigned;
    assigned = self;
    EXPECT_TRUE(assigned == stats);
}
