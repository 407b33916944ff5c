// Tests of CCertDistName: equality on DER bytes, empty names, and the three ways of making one.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CCertDistName.h"

#include <gtest/gtest.h>

#include <vector>

#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// "CN=gw.test, O=Acme" with the given string type for both values.
vxossl::X509NamePtr MakeName(int stringType)
{
    // Each entry is added with length -1 (taken from strlen) and location -1 (appended), so CN
    // precedes O in the encoding. The owner frees the name.
    vxossl::X509NamePtr name(X509_NAME_new());
    X509_NAME_add_entry_by_NID(name.get(), NID_commonName, stringType,
                               reinterpret_cast<const unsigned char*>("gw.test"), -1, -1, 0);
    X509_NAME_add_entry_by_NID(name.get(), NID_organizationName, stringType,
                               reinterpret_cast<const unsigned char*>("Acme"), -1, -1, 0);
    return name;
}

std::vector<unsigned char> DerOf(const X509_NAME* name)
{
    // The first i2d call, with no output pointer, only returns the encoded length. The second
    // writes into the vector and moves the cursor past the written bytes.
    std::vector<unsigned char> der(static_cast<std::size_t>(i2d_X509_NAME(name, nullptr)));
    unsigned char* cursor = der.data();
    i2d_X509_NAME(name, &cursor);
    return der;
}

}  // namespace

// Test: names made from an X509_NAME, from DER bytes and from a DER vector compare equal when
// their bytes match. GetName decodes the name back, and GetDER returns the bytes.
TEST(CCertDistName, EqualExactlyWhenTheEncodingsAre)
{
    const vxossl::X509NamePtr printable = MakeName(V_ASN1_PRINTABLESTRING);
    const vxossl::X509NamePtr utf8 = MakeName(V_ASN1_UTF8STRING);
    long rc = 0;
    CCertDistName fromName(rc, printable.get());
    ASSERT_EQ(rc, 0);
    const std::vector<unsigned char> der = DerOf(printable.get());
    CCertDistName fromBytes(rc, der.data(), static_cast<unsigned int>(der.size()));
    ASSERT_EQ(rc, 0);
    CCertDistName fromVector(rc, der);
    ASSERT_EQ(rc, 0);
    // The same texts as UTF8String encode to different bytes, which is what the inequality below
    // relies on.
    CCertDistName otherType(rc, utf8.get());
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(fromName == fromBytes);
    EXPECT_TRUE(fromVector == fromName);
    EXPECT_FALSE(fromName == otherType);  // the same texts in another string type

    // GetName hands out a new X509_NAME that the caller frees.
    X509_NAME* decoded = nullptr;
    ASSERT_EQ(fromBytes.GetName(decoded), 0);
    EXPECT_EQ(X509_NAME_cmp(decoded, printable.get()), 0);
    X509_NAME_free(decoded);
    std::vector<unsigned char> copy;
    EXPECT_EQ(fromVector.GetDER(copy), 0);
    EXPECT_EQ(copy, der);
}

// Test: zero-length bytes or a null name give CERTSTORE_ERROR_BAD_PARAMETER, and only the
// zero-length case logs under setName. An empty name equals nothing, not even itself, and its
// getters fail without touching their outputs.
TEST(CCertDistName, EmptyNamesEqualNothing)
{
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    const unsigned char byte = 0x30;
    CCertDistName empty(rc, &byte, 0);
    EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("CCertDistName::setName"));
    capture.logger().Clear();
    CCertDistName none(rc, static_cast<const X509_NAME*>(nullptr));
    EXPECT_EQ(rc, CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.logger().Texts().empty());  // not logged
    EXPECT_FALSE(empty == empty);
    EXPECT_FALSE(empty == none);

    std::vector<unsigned char> kept{1, 2, 3};
    // On failure the caller's vector keeps its old contents.
    EXPECT_EQ(empty.GetDER(kept), CERTSTORE_ERROR_NULL_POINTER);
    EXPECT_EQ(kept, (std::vector<unsigned char>{1, 2, 3}));
    X509_NAME* name = nullptr;
    EXPECT_EQ(empty.GetName(name), CERTSTORE_ERROR_NULL_POINTER);

    // Bytes are taken as they are; they only fail when decoded.
    EXPECT_EQ(empty.setName(kept.data(), static_cast<unsigned int>(kept.size())), 0);
    // The bytes {1, 2, 3} do not decode as a name, so GetName fails with
    // CERTSTORE_ERROR_MEMALLOC_FAILED and leaves the pointer null.
    EXPECT_EQ(empty.GetName(name), CERTSTORE_ERROR_MEMALLOC_FAILED);
    EXPECT_EQ(name, nullptr);
    // The null pointer is refused, but the previously stored bytes stay, as the successful GetDER
    // below shows.
    EXPECT_EQ(empty.setName(nullptr, 3), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(empty.GetDER(kept), 0);
}
