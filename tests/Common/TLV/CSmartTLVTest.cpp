// Tests of CSmartTLV and the typed accessors of COpaqueDataAccessorBase.
// Mirrors vpn/Common/TLV/CSmartTLV.cpp and vpn/Common/Utility/COpaqueDataAccessorBase.h.
// ctest label: ipc
#include "TLV/CSmartTLV.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

// Strings are stored without a terminator. "abc" reports a length of 3 when probed with a null
// buffer and zero length, and an embedded NUL survives the round trip. An empty attribute
// overwrites the old text with an empty one.
TEST(CSmartTLV, TextsCarryNoTerminator)
{
    CSmartTLV record;
    ASSERT_EQ(record.SetData(1, std::string("abc")), 0);
    ASSERT_EQ(record.SetData(2, std::string()), 0);
    ASSERT_EQ(record.SetData(3, std::string("a\0b", 3)), 0);
    std::uint32_t length = 0;
    ASSERT_EQ(record.GetInfoByType(1, static_cast<unsigned char*>(nullptr), length, 0), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3u);
    std::string text = "old";
    ASSERT_EQ(record.getVariableData(2, text, 0), 0);
    EXPECT_EQ(text, "");
    ASSERT_EQ(record.getVariableData(3, text, 0), 0);
    EXPECT_EQ(text, std::string("a\0b", 3));
    text = "keep";
    vxtest::ScopedLogCapture capture;
    // A missing type leaves the caller's string untouched and logs the failure under the
    // serializer's getVariableData name.
    EXPECT_EQ(record.getVariableData(9, text, 0), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(capture.Contains("CAbstractDataSerializer::getVariableData"));
}

// getFixedData compares the stored size with the size of the output. Stored 2 bytes into a 4-byte
// output gives GLOBAL_ERROR_UNEXPECTED and logs "Invalid size". Stored 8 bytes into 4 gives
// GLOBAL_ERROR_INSUFFICIENT_BUFFER. Only equal sizes succeed.
TEST(CSmartTLV, FixedNumbersCheckTheirSize)
{
    CSmartTLV record;
    const std::uint16_t two = 7;
    const std::uint64_t eight = 0x1122334455667788ULL;
    ASSERT_EQ(record.setDataHelper(1, reinterpret_cast<const unsigned char*>(&two), 2), 0);
    ASSERT_EQ(record.SetData(2, eight), 0);
    ASSERT_EQ(record.SetData(3, std::uint32_t{0xCAFEBABE}), 0);
    vxtest::ScopedLogCapture capture;
    std::uint32_t value = 0;
    EXPECT_EQ(record.getFixedData(1, value, 0), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("Invalid size"));
    EXPECT_EQ(record.getFixedData(2, value, 0), GLOBAL_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(record.getFixedData(3, value, 0), 0);
    EXPECT_EQ(value, 0xCAFEBABE);
    std::uint64_t wide = 0;
    ASSERT_EQ(record.getFixedData(2, wide, 0), 0);
    EXPECT_EQ(wide, eight);
}

// A boolean reads true for any non-zero first byte (7 counts) and false for an empty attribute.
TEST(CSmartTLV, BooleansReadAsAnyNonZeroByte)
{
    CSmartTLV record;
    ASSERT_EQ(record.SetData(1, true), 0);
    ASSERT_EQ(record.setDataHelper(2, nullptr, 0), 0);
    const unsigned char seven = 7;
    ASSERT_EQ(record.setDataHelper(3, &seven, 1), 0);
    bool flag = false;
    ASSERT_EQ(record.GetData(1, flag, 0), 0);
    EXPECT_TRUE(flag);
    ASSERT_EQ(record.GetData(2, flag, 0), 0);
    EXPECT_FALSE(flag) << "an empty attribute reads false";
    ASSERT_EQ(record.GetData(3, flag, 0), 0);
    EXPECT_TRUE(flag);
    flag = true;
    vxtest::ScopedLogCapture capture;
    // Unlike text reads, a missing boolean attribute also resets the output to false.
    EXPECT_EQ(record.GetData(4, flag, 0), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(flag);
}

TEST(CSmartTLV, HelpersRefuseBadArguments)
{
    CSmartTLV record;
    vxtest::ScopedLogCapture capture;
    // A null pointer with a non-zero length is refused and logged.
    EXPECT_EQ(record.setDataHelper(1, nullptr, 3), TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Buffer is NULL"));
    const std::vector<unsigned char> big(65536, 1);
    // 65536 bytes exceed the 16-bit TLV length, so the value is refused and nothing is stored,
    // which leaves the attribute count at 0. The next line's 65535 bytes are the largest accepted.
    EXPECT_EQ(record.SetData(1, big), TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Data is too large for TLV"));
    EXPECT_EQ(record.GetAttributeCount(), 0u);
    const std::vector<unsigned char> most(65535, 1);
    EXPECT_EQ(record.SetData(1, most), 0);
    std::uint64_t size = 10;
    // Probing with a null buffer reports the insufficient-buffer error and writes the full stored
    // size, 65535, into size.
    EXPECT_EQ(record.getDataHelper(1, nullptr, size, 0, 0), GLOBAL_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 65535u);
}
