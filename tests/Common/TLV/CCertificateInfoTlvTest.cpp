// Tests of CCertificateInfoTlv: unterminated texts, the byte form and the typed reads.
// Mirrors vpn/Common/TLV/CCertificateInfoTlv.cpp.
// ctest label: ipc
#include "TLV/CCertificateInfoTlv.h"

#include <gtest/gtest.h>

#include "GoldenFrame.h"
#include "ResultCodes.h"
#include "TestSupport.h"

using vxtest::Bytes;

TEST(CCertificateInfoTlv, SerialisesToTheBareAttributeList)
{
    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetThumbprint("A1B2"), 0);
    ASSERT_EQ(record.SetCertStore(0x4u), 0);
    ASSERT_EQ(record.SetFromSmartcard(true), 0);
    ASSERT_EQ(record.SetProviderType(std::uint64_t{9}), 0);
    ASSERT_EQ(record.SetCertPKCS7(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}), 0);
    Bytes bytes;
    ASSERT_EQ(record.Serialize(bytes), 0);
    // Attributes are written in the order they were set, not in numeric order: 1, 2, 7, 6, 3. The
    // thumbprint goes out as raw text without a terminator.
    const Bytes expected = vxtest::WirePayload()
                               .rawText(1, "A1B2")
                               .u32(2, 4)
                               .u8(7, 1)
                               .u64(6, 9)
                               .data(3, {0x30, 0x03, 0x02, 0x01, 0x00})
                               .bytes();
    EXPECT_EQ(bytes, expected);

    CCertificateInfoTlv copy;
    ASSERT_EQ(copy.Deserialize(bytes), 0);
    Bytes again;
    // A deserialize followed by a serialize reproduces the exact bytes.
    ASSERT_EQ(copy.Serialize(again), 0);
    EXPECT_EQ(again, bytes);
    std::string thumbprint;
    ASSERT_EQ(copy.GetThumbprint(thumbprint), 0);
    EXPECT_EQ(thumbprint, "A1B2");
    Bytes pkcs7;
    ASSERT_EQ(copy.GetCertPKCS7(pkcs7), 0);
    EXPECT_EQ(pkcs7.size(), 5u);
    std::uint64_t providerType = 0;
    ASSERT_EQ(copy.GetProviderType(providerType), 0);
    EXPECT_EQ(providerType, 9u);
}

TEST(CCertificateInfoTlv, EmptyRecordsAndEmptyInput)
{
    vxtest::ScopedLogCapture capture;
    CCertificateInfoTlv empty;
    Bytes bytes = {1};
    // An empty record fails with CERTIFICATEINFO_ERROR_NO_DATA, clears the output vector that held
    // one byte, and logs the reason.
    EXPECT_EQ(empty.Serialize(bytes), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(capture.Contains("Data to serialize is empty"));

    long rc = -1;
    // Copying an empty record reports the same error, and the copy holds no attributes.
    CCertificateInfoTlv copy(rc, empty);
    EXPECT_EQ(rc, CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_EQ(copy.GetAttributeCount(), 0u);

    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetCertFormat("pkcs7"), 0);
    // Empty input leaves the existing attributes in place; non-empty input replaces them all.
    ASSERT_EQ(record.Deserialize({}), 0);
    EXPECT_TRUE(record.HasCertFormat()) << "empty input keeps the record";
    ASSERT_EQ(record.Deserialize(vxtest::WirePayload().rawText(9, "reader").bytes()), 0);
    EXPECT_FALSE(record.HasCertFormat()) << "non-empty input replaces it";
    // A malformed buffer returns TLV_ERROR_INVALID_BUFFER and still leaves the record with no
    // attributes, so the earlier contents are lost.
    EXPECT_EQ(record.Deserialize({0x00, 0x01, 0x00, 0x09}), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(record.GetAttributeCount(), 0u);
}

TEST(CCertificateInfoTlv, TextsKeepZeroBytesAndEmptyTextsArePresent)
{
    CCertificateInfoTlv record;
    // The five-byte thumbprint keeps its embedded zero byte through set and get.
    ASSERT_EQ(record.SetThumbprint(std::string("AB\0CD", 5)), 0);
    ASSERT_EQ(record.SetReaderName(""), 0);
    ASSERT_EQ(record.SetCertFormat("pkcs7"), 0);
    // A second SetCertFormat adds another attribute instead of replacing the first.
    ASSERT_EQ(record.SetCertFormat("der"), 0);
    std::string text;
    ASSERT_EQ(record.GetThumbprint(text), 0);
    EXPECT_EQ(text, std::string("AB\0CD", 5));
    // An empty reader name still counts as present.
    EXPECT_TRUE(record.HasReaderName());
    ASSERT_EQ(record.GetReaderName(text), 0);
    EXPECT_EQ(text, "");
    ASSERT_EQ(record.GetCertFormat(text), 0);
    EXPECT_EQ(text, "pkcs7") << "readers see the first of repeated attributes";
}

TEST(CCertificateInfoTlv, NumbersCheckTheirStoredSize)
{
    vxtest::ScopedLogCapture capture;
    CCertificateInfoTlv record;
    std::uint32_t store = 77;
    // A missing 32-bit store leaves the output at 77, while a missing smartcard flag resets its
    // output to false.
    EXPECT_EQ(record.GetCertStore(store), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(store, 77u);
    bool smartcard = true;
    EXPECT_EQ(record.GetFromSmartcard(smartcard), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(smartcard);

    CCertificateInfoTlv wide;
    ASSERT_EQ(wide.Deserialize(vxtest::WirePayload().u64(2, 4).bytes()), 0);
    // The stored size must equal the 4-byte target: 8 bytes gives
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER, 2 bytes gives GLOBAL_ERROR_UNEXPECTED and logs "Invalid
    // size".
    EXPECT_EQ(wide.GetCertStore(store), GLOBAL_ERROR_INSUFFICIENT_BUFFER);
    CCertificateInfoTlv narrow;
    ASSERT_EQ(narrow.Deserialize(vxtest::WirePayload().u16(2, 4).bytes()), 0);
    EXPECT_EQ(narrow.GetCertStore(store), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("Invalid size"));
}

TEST(CCertificateInfoTlv, SmartcardInfoNeedsAllFourAttributes)
{
    CCertificateInfoTlv record;
    ASSERT_EQ(record.SetFromSmartcard(true), 0);
    ASSERT_EQ(record.SetContainerName("c"), 0);
    ASSERT_EQ(record.SetProviderName("p"), 0);
    ASSERT_EQ(record.SetProviderType(std::uint64_t{1}), 0);
    // With the container, provider name and provider type set but no reader name, the check is
    // false; adding the reader name makes it true.
    EXPECT_FALSE(record.IsSmartcardInfoPopulated());
    ASSERT_EQ(record.SetReaderName("r"), 0);
    EXPECT_TRUE(record.IsSmartcardInfoPopulated());
}
