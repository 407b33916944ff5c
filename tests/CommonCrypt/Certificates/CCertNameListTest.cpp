// Tests of CCertNameList: names from an OpenSSL stack, and the lookup by DER equality.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CCertNameList.h"

#include <gtest/gtest.h>

#include "Certificates/CCertDistName.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"

namespace {

// Each name holds one common-name entry whose string type is chosen, so the same text can give two
// different DER encodings; length -1 takes the text up to its terminator.
vxossl::X509NamePtr MakeName(const char* commonName, int stringType = V_ASN1_PRINTABLESTRING)
{
    vxossl::X509NamePtr name(X509_NAME_new());
    X509_NAME_add_entry_by_NID(name.get(), NID_commonName, stringType, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    return name;
}

}  // namespace

TEST(CCertNameList, FindsNamesByTheirEncoding)
{
    long rc = 0;
    CCertNameList list(rc);
    ASSERT_EQ(rc, 0);
    CCertDistName searched(rc, MakeName("Stand-in Intermediate CA").get());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(list.FindName(&searched), CERTSTORE_ERROR_CERT_NOT_FOUND);

    STACK_OF(X509_NAME)* stack = sk_X509_NAME_new_null();
    for (const char* name : {"Stand-in Root CA", "Stand-in Intermediate CA", "Stand-in Intermediate CA"})
        sk_X509_NAME_push(stack, MakeName(name).release());
    sk_X509_NAME_push(stack, nullptr);  // a missing element is skipped
    EXPECT_EQ(list.AddStack(stack), 0);
    sk_X509_NAME_pop_free(stack, X509_NAME_free);
    // Four pushes give 3: the null element is skipped and the duplicate intermediate is kept.
    EXPECT_EQ(list.Count(), 3u);
    // The stack's names are already freed here, so this lookup expects the list to hold names of
    // its own.
    EXPECT_EQ(list.FindName(&searched), 0);

    // Same text as UTF8String encodes differently, so the encoding-based lookup finds nothing.
    CCertDistName otherType(rc, MakeName("Stand-in Intermediate CA", V_ASN1_UTF8STRING).get());
    EXPECT_EQ(list.FindName(&otherType), CERTSTORE_ERROR_CERT_NOT_FOUND);
    CCertDistName empty(rc, static_cast<const X509_NAME*>(nullptr));
    EXPECT_EQ(list.FindName(&empty), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_EQ(list.AddStack(nullptr), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.AddName(nullptr), CERTSTORE_ERROR_NULL_POINTER);
}
