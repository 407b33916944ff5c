// Tests of the signature record: its byte form, the marker check, the canonical form the
// verifier insists on, reading attributes and the file-name table.
// Part of tests/CommonCrypt/CodeSign.
// ctest label: crypto
#include "CodeSign/CCodeSignTlv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CodeSignFixture.h"
#include "ResultCodes.h"

namespace {

using vxtest::AppendAttribute;
using vxtest::Bytes;
using vxtest::TextBytes;

// Two-step query: with a null buffer, GetCodeSignTlv reports an insufficient buffer and stores the
// needed size; the second call then fills a buffer of exactly that size and must return 0.
Bytes Serialize(const CCodeSignTlv& tlv)
{
    std::uint32_t size = 0;
    EXPECT_EQ(tlv.GetCodeSignTlv(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    Bytes bytes(size);
    EXPECT_EQ(tlv.GetCodeSignTlv(bytes.data(), size), 0);
    return bytes;
}

// The exact marker text the record expects, 43 characters long.
const std::string MARKER = "Vexalink signed-file record: marker v1.0 ok";

TEST(CCodeSignTlv, NewAndClearedRecordsHoldOnlyTheMarker)
{
    // A record holding only the marker: a two-byte type 1, a two-byte length 0x2B = 43, then the
    // 43 marker bytes, so 4 + 43 = 47.
    Bytes expected = {0x00, 0x01, 0x00, 0x2B};
    expected.insert(expected.end(), MARKER.begin(), MARKER.end());
    ASSERT_EQ(expected.size(), 47u);
    CCodeSignTlv tlv;
    EXPECT_EQ(Serialize(tlv), expected);
    // IsValid returns 0 because the marker is present and exact.
    EXPECT_EQ(tlv.IsValid(), 0);
    const Bytes certificate = {0x30, 0x03, 0x02, 0x01, 0x01};
    ASSERT_EQ(tlv.SetCert(certificate.data(), static_cast<std::uint32_t>(certificate.size())), 0);
    ASSERT_EQ(tlv.AddImCert(certificate.data(), static_cast<std::uint32_t>(certificate.size())), 0);
    // Clear drops the certificate and intermediate added above but puts the marker back, so the
    // bytes match a new record again.
    tlv.Clear();
    EXPECT_EQ(Serialize(tlv), expected);
}

TEST(CCodeSignTlv, MarkerAndCanonicalFormAreJudgedExactly)
{
    const Bytes cert = {0x30, 0x01, 0x00};
    const Bytes signature = {0xAA, 0xBB};
    // IsValid judges only the marker: a missing one gives NO_ATTRIBUTE, and any other text (even
    // of the same length, a prefix, or one extra character) gives UNEXPECTED. IsCanonical also
    // needs a certificate, at most one intermediate, exactly one signature, and no second marker
    // or named signature (0x64), in any order.
    struct Case
    {
        const char* name;
        std::vector<std::pair<unsigned int, Bytes>> attributes;
        long valid;
        bool canonical;
    } cases[] = {
        {"complete", {{1, TextBytes(MARKER)}, {2, cert}, {3, cert}, {6, signature}}, 0, true},
        {"no intermediate", {{1, TextBytes(MARKER)}, {2, cert}, {6, signature}}, 0, true},
        {"another order", {{6, signature}, {2, cert}, {1, TextBytes(MARKER)}}, 0, true},
        {"no marker", {{2, cert}, {6, signature}}, TLV_ERROR_NO_ATTRIBUTE, false},
        {"other marker", {{1, TextBytes(std::string(43, 'x'))}, {2, cert}, {6, signature}}, TLV_ERROR_UNEXPECTED, false},
        {"marker prefix", {{1, TextBytes(MARKER.substr(0, 10))}, {2, cert}, {6, signature}}, TLV_ERROR_UNEXPECTED, false},
        {"marker plus", {{1, TextBytes(MARKER + "!")}, {2, cert}, {6, signature}}, TLV_ERROR_UNEXPECTED, false},
        {"second signature", {{1, TextBytes(MARKER)}, {2, cert}, {6, signature}, {6, signature}}, 0, false},
        {"second marker", {{1, TextBytes(MARKER)}, {2, cert}, {6, signature}, {1, TextBytes(MARKER)}}, 0, false},
        {"second intermediate", {{1, TextBytes(MARKER)}, {2, cert}, {3, cert}, {3, cert}, {6, signature}}, 0, false},
        {"named signature", {{1, TextBytes(MARKER)}, {2, cert}, {6, signature}, {0x64, signature}}, 0, false},
        {"no signature", {{1, TextBytes(MARKER)}, {2, cert}}, 0, false},
        {"no certificate", {{1, TextBytes(MARKER)}, {6, signature}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        for (const auto& [type, data] : c.attributes) AppendAttribute(bytes, type, data);
        CCodeSignTlv tlv;
        // SetCodeSignTlv accepts duplicate and missing attributes alike; judging them is left to
        // IsValid and IsCanonical.
        ASSERT_EQ(tlv.SetCodeSignTlv(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
        EXPECT_EQ(tlv.IsValid(), c.valid);
        EXPECT_EQ(tlv.IsCanonical(), c.canonical);
        // Parsing and then serializing gives the input back unchanged, duplicates and order
        // included.
        EXPECT_EQ(Serialize(tlv), bytes);
    }
    // A basic value (type word with bit 15) is no attribute a signing tool writes.
    Bytes withValue;
    AppendAttribute(withValue, 1, TextBytes(MARKER));
    AppendAttribute(withValue, 2, cert);
    AppendAttribute(withValue, 6, signature);
    withValue.insert(withValue.end(), {0x80, 0x07, 0x00, 0x01});
    CCodeSignTlv tlv;
    ASSERT_EQ(tlv.SetCodeSignTlv(withValue.data(), static_cast<std::uint32_t>(withValue.size())), 0);
    EXPECT_FALSE(tlv.IsCanonical());
}

// A failed parse leaves no attributes, not even the marker a new record starts with, so IsValid
// finds none.
TEST(CCodeSignTlv, BrokenBytesLeaveTheRecordEmpty)
{
    Bytes truncated;
    AppendAttribute(truncated, 1, TextBytes(MARKER));
    truncated.resize(truncated.size() - 1);
    CCodeSignTlv tlv;
    EXPECT_EQ(tlv.SetCodeSignTlv(truncated.data(), static_cast<std::uint32_t>(truncated.size())), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(tlv.IsValid(), TLV_ERROR_NO_ATTRIBUTE);
    CCodeSignTlv other;
    // A null buffer with a nonzero length is refused the same way as truncated bytes.
    EXPECT_EQ(other.SetCodeSignTlv(nullptr, 10), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(other.IsValid(), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CCodeSignTlv, AttributesAreReadInTwoStepsFirstOccurrenceFirst)
{
    Bytes bytes;
    AppendAttribute(bytes, 1, TextBytes(MARKER));
    AppendAttribute(bytes, 2, {});
    AppendAttribute(bytes, 6, {1, 2, 3});
    AppendAttribute(bytes, 6, {9});
    CCodeSignTlv tlv;
    ASSERT_EQ(tlv.SetCodeSignTlv(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);

    std::uint32_t length = 0;
    // Asking with a null buffer returns the size of the first type-6 attribute, 3, not that of the
    // later one of size 1.
    EXPECT_EQ(tlv.GetSignature("any/name", nullptr, length, CCodeSignTlv::TLV_TYPE_SIGNATURE), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3u);
    unsigned char buffer[3] = {};
    // With an explicit type no name is needed; buffer[2] == 3 confirms that the first attribute's
    // bytes were copied.
    EXPECT_EQ(tlv.GetSignature(nullptr, buffer, length, CCodeSignTlv::TLV_TYPE_SIGNATURE), 0);
    EXPECT_EQ(buffer[2], 3);
    // An empty attribute answers the size question with success and 0.
    length = 0;
    EXPECT_EQ(tlv.GetCert(nullptr, length), 0);
    EXPECT_EQ(length, 0u);
    length = 0;
    // A missing attribute is an error, unlike the empty one above.
    EXPECT_EQ(tlv.GetImCert(nullptr, length), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(tlv.GetDate(buffer, length), TLV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(tlv.SetDate(buffer, length), TLV_ERROR_NOT_IMPLEMENTED);
}

TEST(CCodeSignTlv, SignaturesTypedByFileName)
{
    struct Case
    {
        const char* name;
        long result;
        unsigned int type;  // 0: nothing appended
    } cases[] = {
        {"/opt/tovik/solvane/bin/VXDownloader", 0, 0x65},
        {"libvxposture.so", 0, 0x66},
        {"vxposture", 0, 0x66},
        {"dir/VxUpdate.SH", 0, 0x68},
        {"/bin/unknown", 0, 0},
        {"vxdownloader/", 0, 0},
    };
    const Bytes signature = {7, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCodeSignTlv tlv;
        const Bytes before = Serialize(tlv);
        // Type 0 means the type is picked from the file name; names that match no row still return
        // 0 but append nothing, as for /bin/unknown and a path ending in a slash.
        EXPECT_EQ(tlv.SetSignature(c.name, signature.data(), 2, static_cast<CCodeSignTlv::TLV_TYPE>(0)), c.result);
        Bytes expected = before;
        if (c.type != 0) AppendAttribute(expected, c.type, signature);
        EXPECT_EQ(Serialize(tlv), expected);
    }
    CCodeSignTlv tlv;
    // Without a type, the name is required, so a null name fails here while the same call with a
    // type succeeds below.
    EXPECT_EQ(tlv.SetSignature(nullptr, signature.data(), 2, static_cast<CCodeSignTlv::TLV_TYPE>(0)), TLV_ERROR_BAD_PARAMETER);
    // A type given wins over any name.
    EXPECT_EQ(tlv.SetSignature(nullptr, signature.data(), 2, CCodeSignTlv::TLV_TYPE_SIGNATURE), 0);
    // Every row's type lies in the named range, 0x69 unused.
    for (const auto& row : CCodeSignTlv::ms_FileSignTuple) {
        EXPECT_GE(row.type, 0x64);
        EXPECT_LE(row.type, 0x70);
        EXPECT_NE(row.type, 0x69);
    }
}

TEST(CCodeSignTlv, AttributeLongerThanTheLengthFieldIsRefused)
{
    CCodeSignTlv tlv;
    // 0x10000 bytes is one more than a two-byte length field can hold, so SetCert refuses it.
    const Bytes big(0x10000, 0x41);
    EXPECT_EQ(tlv.SetCert(big.data(), static_cast<std::uint32_t>(big.size())), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(tlv.SetCert(nullptr, 4), TLV_ERROR_INVALID_BUFFER);
}

}  // namespace
