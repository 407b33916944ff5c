// Tests of CDataCrypt and the process-wide key manager it borrows: the factory, protected
// values and strings, and its buffers. Part of tests/CommonCrypt.
// ctest label: crypto
#include "CDataCrypt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TestSupport.h"
#include "WipeRecorder.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char* Raw(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The process-wide manager with one session key, and one data-protection object over it.
class DataCryptFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(protection.ok());
        keyRef = protection.keyRef();
        ASSERT_EQ(CDataCrypt::CreateDataCrypt(crypt), 0);
        ASSERT_NE(crypt, nullptr);
    }
    void TearDown() override
    {
        if (crypt != nullptr) crypt->DestroyDataCrypt();
    }

    vxtest::ScopedDataProtection protection;
    IDataCrypt* crypt = nullptr;
    unsigned int keyRef = 0;
};

}  // namespace

TEST(CDataCrypt, FactoryFailsWithoutKeyManager)
{
    vxtest::ScopedLogCapture capture;
    IDataCrypt* crypt = reinterpret_cast<IDataCrypt*>(1);
    EXPECT_EQ(CDataCrypt::CreateDataCrypt(crypt), OBFUSCATIONMGR_ERROR_NULL_POINTER);
    EXPECT_EQ(crypt, nullptr);
    EXPECT_TRUE(capture.Contains("CSingletonObfuscationMgr::acquireInstance returned NULL"));
    IDataCrypt::PFDataCryptCreate factory = &CDataCrypt::CreateDataCrypt;
    EXPECT_EQ(factory(crypt), OBFUSCATIONMGR_ERROR_NULL_POINTER);
}

TEST(CSingletonObfuscationMgr, OneInstanceLivesUntilItsLastRelease)
{
    CSingletonObfuscationMgr* first = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(first, nullptr, 0), 0);
    CSingletonObfuscationMgr* second = reinterpret_cast<CSingletonObfuscationMgr*>(1);
    EXPECT_EQ(CSingletonObfuscationMgr::createSingletonInstance(second, nullptr, 0),
              OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(CSingletonObfuscationMgr::acquireInstance(), first);
    EXPECT_EQ(CSingletonObfuscationMgr::acquireInstance(), first);
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 3u);
    first->releaseInstance();
    first->releaseInstance();
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 1u);
    first->releaseInstance();
    EXPECT_EQ(CSingletonObfuscationMgr::acquireInstance(), nullptr);

    // A construction that fails hands out the unregistered object for the caller to dispose of.
    vxtest::ScopedLogCapture capture;
    const unsigned char garbage[] = {1, 2, 3};
    CSingletonObfuscationMgr* failed = nullptr;
    EXPECT_EQ(CSingletonObfuscationMgr::createSingletonInstance(failed, garbage, 3), OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(CSingletonObfuscationMgr::acquireInstance(), nullptr);
    failed->releaseInstance();
    EXPECT_TRUE(capture.Contains("CSingletonObfuscationMgr::CSingletonObfuscationMgr"));
}

TEST_F(DataCryptFixture, ProtectsWithTheNewestKeyAndHoldsOneAcquisition)
{
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 2u);
    const std::string value = "s3cret";
    unsigned char* record = nullptr;
    unsigned int recordLength = 0;
    ASSERT_EQ(crypt->EncryptDataAlloc(Raw(value), 6, record, recordLength), 0);
    EXPECT_EQ(recordLength, 6u + CSingletonObfuscationMgr::RECORD_OVERHEAD);
    std::uint32_t recordRef = 0;
    std::memcpy(&recordRef, record, 4);
    EXPECT_EQ(recordRef, keyRef);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), recordLength).find(value), std::string::npos);
    unsigned char* plain = nullptr;
    unsigned int plainLength = 0;
    ASSERT_EQ(crypt->DecryptDataAlloc(record, recordLength, plain, plainLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), value);
    EXPECT_EQ(crypt->CryptMemFree(plain, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(record, false), 0);
    EXPECT_EQ(crypt->CryptMemFree(nullptr, true), 0);

    EXPECT_EQ(crypt->EncryptDataAlloc(nullptr, 3, record, recordLength), DATACRYPT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(recordLength, 0u);
    crypt->DestroyDataCrypt();
    crypt = nullptr;
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 1u);
}

TEST_F(DataCryptFixture, CallerBuffersAreSizedByQuery)
{
    const std::string value = "twelve bytes";
    unsigned int length = 1234;
    EXPECT_EQ(crypt->EncryptData(Raw(value), 12, nullptr, length), DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 56u);
    Bytes record(length);
    length = 55;
    EXPECT_EQ(crypt->EncryptData(Raw(value), 12, record.data(), length), DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 56u);
    ASSERT_EQ(crypt->EncryptData(Raw(value), 12, record.data(), length), 0);
    EXPECT_EQ(length, 56u);
    EXPECT_EQ(crypt->EncryptData(nullptr, 12, record.data(), length), DATACRYPT_ERROR_BAD_PARAMETER);

    // The needed size holds a spare block, so the plaintext's own length is too small.
    Bytes plain(32);
    unsigned int plainLength = 12;
    EXPECT_EQ(crypt->DecryptData(record.data(), 56, plain.data(), plainLength), DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(plainLength, 32u);
    ASSERT_EQ(crypt->DecryptData(record.data(), 56, plain.data(), plainLength), 0);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + plainLength), value);
}

TEST_F(DataCryptFixture, StringsTravelWithTheirTerminator)
{
    unsigned int length = 0;
    EXPECT_EQ(crypt->EncryptString("", nullptr, length), DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 1u + CSingletonObfuscationMgr::RECORD_OVERHEAD);
    EXPECT_EQ(crypt->EncryptString(L"", nullptr, length), DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 4u + CSingletonObfuscationMgr::RECORD_OVERHEAD);
    EXPECT_EQ(crypt->EncryptString(static_cast<const char*>(nullptr), nullptr, length), DATACRYPT_ERROR_BAD_PARAMETER);

    unsigned char* record = nullptr;
    unsigned int recordLength = 0;
    ASSERT_EQ(crypt->EncryptStringAlloc("password", record, recordLength), 0);
    char* text = nullptr;
    unsigned int textLength = 0;
    ASSERT_EQ(crypt->DecryptStringAlloc(record, recordLength, text, textLength), 0);
    EXPECT_EQ(textLength, 9u);
    EXPECT_STREQ(text, "password");
    EXPECT_EQ(crypt->CryptMemFree(text, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(record, false), 0);

    ASSERT_EQ(crypt->EncryptStringAlloc(L"mot de passe \u00e9", record, recordLength), 0);
    wchar_t* wide = nullptr;
    ASSERT_EQ(crypt->DecryptStringAlloc(record, recordLength, wide, textLength), 0);
    EXPECT_EQ(textLength, 15u * sizeof(wchar_t));
    EXPECT_STREQ(wide, L"mot de passe \u00e9");
    Bytes buffer(recordLength);
    unsigned int bufferLength = recordLength;
    wchar_t* into = reinterpret_cast<wchar_t*>(buffer.data());
    ASSERT_EQ(crypt->DecryptString(record, recordLength, into, bufferLength), 0);
    EXPECT_STREQ(into, L"mot de passe \u00e9");
    EXPECT_EQ(crypt->CryptMemFree(wide, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(record, false), 0);
}

// A record from the agent need not hold a terminator; the string forms still end the text.
TEST_F(DataCryptFixture, DecryptedStringsAreTerminatedEvenWhenTheRecordIsNot)
{
    unsigned char* record = nullptr;
    unsigned int recordLength = 0;
    ASSERT_EQ(crypt->EncryptDataAlloc(Raw("abcdefgh"), 8, record, recordLength), 0);
    char* text = nullptr;
    unsigned int textLength = 0;
    ASSERT_EQ(crypt->DecryptStringAlloc(record, recordLength, text, textLength), 0);
    EXPECT_EQ(textLength, 8u);
    EXPECT_STREQ(text, "abcdefgh");
    Bytes buffer(32, 0xFF);
    unsigned int bufferLength = 32;
    ASSERT_EQ(crypt->DecryptString(record, recordLength, reinterpret_cast<char*>(buffer.data()), bufferLength), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "abcdefgh");
    wchar_t* wide = nullptr;
    ASSERT_EQ(crypt->DecryptStringAlloc(record, recordLength, wide, textLength), 0);
    EXPECT_EQ(textLength, 8u);
    EXPECT_EQ(std::wcslen(wide), 2u);
    EXPECT_EQ(crypt->CryptMemFree(wide, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(text, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(record, false), 0);
}

TEST_F(DataCryptFixture, RefusesWhatIsNoRecordAndLeavesTheOutputs)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        long expected;
    };
    Bytes announcesMore(28, 0);
    announcesMore[4] = 40;
    Bytes underUnknownKey(60, 0);
    std::uint32_t unknown = keyRef ^ 0x5A5A5A5AU;
    std::memcpy(underUnknownKey.data(), &unknown, 4);
    underUnknownKey[4] = 32;
    underUnknownKey[8] = 16;
    const Case cases[] = {
        {"three bytes", Bytes{1, 2, 3}, OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"header announcing more", announcesMore, OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"unknown key", underUnknownKey, OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND},
    };
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture capture;
        unsigned char sentinel = 0;
        unsigned char* plain = &sentinel;
        unsigned int plainLength = 77;
        EXPECT_EQ(crypt->DecryptDataAlloc(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), plain, plainLength),
                  c.expected)
            << c.what;
        EXPECT_EQ(plain, &sentinel) << c.what;
        EXPECT_EQ(plainLength, 77u) << c.what;
        EXPECT_TRUE(capture.Contains("CSingletonObfuscationMgr::SymmetricDecrypt")) << c.what;
        EXPECT_TRUE(capture.Contains("CDataCrypt::DecryptData")) << c.what;
    }
    unsigned char* plain = nullptr;
    unsigned int plainLength = 0;
    EXPECT_EQ(crypt->DecryptDataAlloc(nullptr, 5, plain, plainLength), DATACRYPT_ERROR_BAD_PARAMETER);
}

#ifdef VX_TEST_SEAMS
TEST_F(DataCryptFixture, CryptMemFreeWipesExactlyThePlaintext)
{
    unsigned char* record = nullptr;
    unsigned int recordLength = 0;
    ASSERT_EQ(crypt->EncryptStringAlloc("hunter2", record, recordLength), 0);
    char* text = nullptr;
    unsigned int textLength = 0;
    ASSERT_EQ(crypt->DecryptStringAlloc(record, recordLength, text, textLength), 0);
    vxtest::WipeRecorder wipes;
    EXPECT_EQ(crypt->CryptMemFree(text, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(record, false), 0);
    EXPECT_EQ(wipes.sizes, std::vector<std::size_t>{8});
    EXPECT_TRUE(wipes.allZero);
}
#endif
