// Tests of CDataCrypt: the factory, protected values and its buffers.
// Part of tests/CommonCrypt.
// ctest label: crypto
#include "CDataCrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ResultCodes.h"
#include "TestSupport.h"

TEST(CDataCrypt, FactoryFailsWithoutKeyManager)
{
    vxtest::ScopedLogCapture capture;
    IDataCrypt* crypt = reinterpret_cast<IDataCrypt*>(1);
    EXPECT_EQ(CDataCrypt::CreateDataCrypt(crypt), OBFUSCATIONMGR_ERROR_NULL_POINTER);
    EXPECT_EQ(crypt, nullptr);
    EXPECT_TRUE(capture.Contains("CSingletonObfuscationMgr::acquireInstance returned NULL"));
}

TEST(CDataCrypt, ProtectsWithTheNewestSessionKeyAndReleasesItsAcquisition)
{
    CSingletonObfuscationMgr* raw = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(raw, nullptr, 0), 0);
    CInstanceSmartPtr<CSingletonObfuscationMgr> manager(raw);
    std::uint32_t ref = 0;
    ASSERT_EQ(manager->GenerateSymmetricKey(ref), 0);

    IDataCrypt* crypt = nullptr;
    ASSERT_EQ(CDataCrypt::CreateDataCrypt(crypt), 0);
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 2u);
    const std::string value = "s3cret";
    unsigned char* record = nullptr;
    unsigned int recordLength = 0;
    ASSERT_EQ(crypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(value.data()), 6, record, recordLength), 0);
    EXPECT_EQ(recordLength, 6u + CSingletonObfuscationMgr::RECORD_OVERHEAD);
    std::uint32_t recordRef = 0;
    std::memcpy(&recordRef, record, 4);
    EXPECT_EQ(recordRef, ref);
    unsigned char* plain = nullptr;
    unsigned int plainLength = 0;
    ASSERT_EQ(crypt->DecryptDataAlloc(record, recordLength, plain, plainLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), value);
    EXPECT_EQ(crypt->CryptMemFree(plain, true), 0);
    EXPECT_EQ(crypt->CryptMemFree(record, false), 0);
    EXPECT_EQ(crypt->CryptMemFree(nullptr, true), 0);

    EXPECT_EQ(crypt->EncryptDataAlloc(nullptr, 3, record, recordLength), DATACRYPT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(record, nullptr);
    crypt->DestroyDataCrypt();
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 1u);
}
