// Tests of CProtocolTranslator: protocol, version, cipher and compression names and their ends.
// Mirrors vpn/Common/Utility/CProtocolTranslator.cpp.
// ctest label: runtime
#include "Utility/CProtocolTranslator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Each case keeps the string the translator returned while the table was built, next to the text
// it must equal. The casts 0, 3, 10, -1 and 67 fall outside the named values, on both sides, and
// each reads as "Unknown".
TEST(CProtocolTranslator, Names)
{
    struct Case
    {
        // A std::string, so the compared text is a copy of whatever the call returned, taken
        // before any expectation runs.
        std::string actual;
        const char* expected;
    };
    // Compression is the one group whose unnamed value falls back differently: 3 reads as "None",
    // the same text as COMPR_NONE, not "Unknown".
    const Case cases[] = {
        {CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_SSL), "SSL"},
        {CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_IPSEC), "IPsec"},
        {CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(0)), "Unknown"},
        {CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(3)), "Unknown"},
        {CProtocolTranslator::ProtocolVersionToString(PROTOCOL_VERSION_TLS_1_0), "TLSv1.0"},
        {CProtocolTranslator::ProtocolVersionToString(PROTOCOL_VERSION_IKEV2_IPSEC_NAT_T), "IKEv2/IPsec NAT-T"},
        {CProtocolTranslator::ProtocolVersionToString(PROTOCOL_VERSION_TLS_1_3), "TLSv1.3"},
        {CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(0)), "Unknown"},
        {CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(10)), "Unknown"},
        {CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(-1)), "Unknown"},
        {CProtocolTranslator::ProtocolCipherToString(PROTOCOL_CIPHER_RSA_RC4_128_MD5), "RSA_RC4_128_MD5"},
        {CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(9)), "RC4_128"},
        {CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(44)), "AEAD_AES_256_GCM"},
        {CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(49)), "ECDHE_ECDSA_AES256_GCM_SHA384"},
        {CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(65)), "CHACHA20_POLY1305_SHA256"},
        {CProtocolTranslator::ProtocolCipherToString(PROTOCOL_CIPHER_AES_128_CCM_SHA256), "AES_128_CCM_SHA256"},
        {CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(0)), "Unknown"},
        {CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(67)), "Unknown"},
        {CProtocolTranslator::CompressionToString(COMPR_DEFLATE), "Deflate"},
        {CProtocolTranslator::CompressionToString(COMPR_LZS), "LZS"},
        {CProtocolTranslator::CompressionToString(COMPR_NONE), "None"},
        {CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(3)), "None"},
    };
    // EXPECT_EQ compares a std::string with a C string by content; a failure prints both texts but
    // not which case failed.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The loop runs from 1 to 66, the whole span between the out-of-range values 0 and 67 tested
// above. Each value in it must have a real name, and no two values may share a name.
TEST(CProtocolTranslator, EveryCipherHasADistinctName)
{
    std::set<std::string> names;
    for (int value = 1; value <= 66; ++value) {
        const std::string name = CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(value));
        EXPECT_NE(name, "Unknown") << value;
        // insert's second member is false when the name is already in the set, so a repeated name
        // fails and is printed.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}
