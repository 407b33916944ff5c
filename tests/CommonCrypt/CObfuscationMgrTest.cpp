// Tests of CObfuscationMgr: the key exchange between both ends and the protected record.
// Part of tests/CommonCrypt.
// ctest label: crypto
#include "CObfuscationMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The agent end (its own key pair) and the API end (the agent's public key and a new session
// key), as they stand after a key exchange.
class ObfuscationMgrExchange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        long rc = -1;
        agent = std::make_unique<CObfuscationMgr>(rc, nullptr, 0);
        ASSERT_EQ(rc, 0);
        Bytes publicKey;
        ASSERT_EQ(agent->GetPublicKey(publicKey), 0);
        api = std::make_unique<CObfuscationMgr>(rc, publicKey.data(), static_cast<unsigned int>(publicKey.size()));
        ASSERT_EQ(rc, 0);
        std::uint32_t apiRef = 0;
        ASSERT_EQ(api->GenerateSymmetricKey(apiRef), 0);
        Bytes wrapped;
        ASSERT_EQ(api->GetEncrKeyData(wrapped, CObfuscationMgr::NEWEST_KEY), 0);
        EXPECT_EQ(wrapped.size(), 256u);
        std::uint32_t agentRef = 0;
        ASSERT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), agentRef), 0);
        EXPECT_EQ(agentRef, apiRef);
    }

    std::unique_ptr<CObfuscationMgr> agent;
    std::unique_ptr<CObfuscationMgr> api;
};

}  // namespace

TEST_F(ObfuscationMgrExchange, EitherEndReadsWhatTheOtherProtected)
{
    for (const std::string& text : {std::string("p"), std::string("correct horse battery staple"), std::string(70000, 'x')}) {
        Bytes record;
        ASSERT_EQ(api->SymmetricEncrypt(reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<unsigned int>(text.size()), record), 0);
        EXPECT_EQ(record.size(), text.size() + CObfuscationMgr::RECORD_OVERHEAD);
        EXPECT_EQ(std::string(record.begin(), record.end()).find(text), std::string::npos);
        Bytes plain;
        ASSERT_EQ(agent->SymmetricDecrypt(record.data(), static_cast<unsigned int>(record.size()), plain), 0);
        EXPECT_EQ(plain, BytesOf(text));
        ASSERT_EQ(agent->SymmetricEncrypt(plain.data(), static_cast<unsigned int>(plain.size()), record), 0);
        ASSERT_EQ(api->SymmetricDecrypt(record.data(), static_cast<unsigned int>(record.size()), plain), 0);
        EXPECT_EQ(plain, BytesOf(text));
    }
}

TEST_F(ObfuscationMgrExchange, SameValueProtectsDifferentlyEachTime)
{
    const Bytes value = BytesOf("0123456789abcdef0123456789abcdef");
    Bytes first;
    Bytes second;
    ASSERT_EQ(api->SymmetricEncrypt(value.data(), 32, first), 0);
    ASSERT_EQ(api->SymmetricEncrypt(value.data(), 32, second), 0);
    EXPECT_NE(first, second);
}

TEST_F(ObfuscationMgrExchange, RefusesChangedRecordsAndUnknownKeys)
{
    const Bytes value = BytesOf("secret value");
    Bytes record;
    ASSERT_EQ(api->SymmetricEncrypt(value.data(), static_cast<unsigned int>(value.size()), record), 0);
    struct Case
    {
        const char* what;
        std::size_t offset;
        long expected;
    };
    const Case cases[] = {
        {"key reference", 0, OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND},
        {"buffer size", 4, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"data length", 8, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"nonce", 12, OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
        {"cipher text", 28, OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
        {"tag", record.size() - 1, OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        Bytes changed = record;
        changed[c.offset] ^= 0x01;
        Bytes plain = BytesOf("left over");
        EXPECT_EQ(agent->SymmetricDecrypt(changed.data(), static_cast<unsigned int>(changed.size()), plain), c.expected)
            << c.what;
        EXPECT_TRUE(plain.empty()) << c.what;
    }
    Bytes plain;
    EXPECT_EQ(agent->SymmetricDecrypt(record.data(), 43, plain), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(agent->SymmetricDecrypt(record.data(), static_cast<unsigned int>(record.size() - 1), plain),
              OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(agent->SymmetricDecrypt(nullptr, 100, plain), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
}

TEST_F(ObfuscationMgrExchange, OnlyTheKeyPairUnwrapsAndEachKeyOnce)
{
    Bytes wrapped;
    ASSERT_EQ(api->GetEncrKeyData(wrapped, CObfuscationMgr::NEWEST_KEY), 0);
    std::uint32_t ref = 0;
    EXPECT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref),
              OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY);
    EXPECT_EQ(api->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref),
              OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY);
    EXPECT_EQ(ref, CObfuscationMgr::NEWEST_KEY);
    vxtest::ScopedLogCapture capture;
    wrapped[10] ^= 0x40;
    EXPECT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref),
              OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    EXPECT_TRUE(capture.Contains("EVP_PKEY_decrypt"));
}

TEST(CObfuscationMgr, WithoutSessionKeyNothingIsProtected)
{
    long rc = -1;
    CObfuscationMgr agent(rc, nullptr, 0);
    ASSERT_EQ(rc, 0);
    Bytes record;
    const unsigned char byte = 1;
    EXPECT_EQ(agent.SymmetricEncrypt(&byte, 1, record), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);
    EXPECT_EQ(agent.SymmetricEncrypt(&byte, 0, record), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    Bytes wrapped;
    EXPECT_EQ(agent.GetEncrKeyData(wrapped, CObfuscationMgr::NEWEST_KEY), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);
}

TEST(CObfuscationMgr, RefusesAPublicKeyThatDoesNotParse)
{
    vxtest::ScopedLogCapture capture;
    const Bytes garbage = BytesOf("not a key");
    long rc = 0;
    CObfuscationMgr api(rc, garbage.data(), static_cast<unsigned int>(garbage.size()));
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    Bytes der;
    EXPECT_EQ(api.GetPublicKey(der), OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(capture.Contains("d2i_PublicKey"));
}

// The public key goes to the peer as PKCS#1 RSAPublicKey DER; openssl must read it as such.
TEST(CObfuscationMgr, PublicKeyIsPkcs1DerAsOpensslReadsIt)
{
    long rc = -1;
    CObfuscationMgr agent(rc, nullptr, 0);
    ASSERT_EQ(rc, 0);
    Bytes der;
    ASSERT_EQ(agent.GetPublicKey(der), 0);
    vxtest::TempDir dir;
    {
        std::ofstream out(dir.file("key.der"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    const std::string command = "openssl rsa -RSAPublicKey_in -inform DER -in " + dir.file("key.der") +
                                " -noout -text > " + dir.file("out.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir.file("out.txt"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("Exponent: 65537"), std::string::npos) << text;
}
