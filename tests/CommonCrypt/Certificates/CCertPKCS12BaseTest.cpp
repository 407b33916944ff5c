// Tests of CCertPKCS12Base: the password held with and without data protection, and wiped on
// every replacement. Its container operations are tested through CCertPKCS12OpenSSL.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CCertPKCS12Base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CDataCrypt.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TestDataCrypt.h"
#include "TestSupport.h"
#include "WipeRecorder.h"

namespace {

// The base alone: only its password handling is used.
class PasswordHolder final : public CCertPKCS12Base
{
public:
    PasswordHolder(long& result, IDataCrypt::PFDataCryptCreate factory) : CCertPKCS12Base(result, factory) {}
    void Release() override { delete this; }
    long GetPKCS12Der(Bytes&) override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    long GetPKCS12Cracked(Bytes&, Bytes&, std::list<Bytes>&, std::list<Bytes>&) override
    {
        return CERTPKCS12_ERROR_NOT_IMPLEMENTED;
    }
    long OpenPKCS12(const std::string&, const Bytes&, const Bytes&, const std::list<Bytes>&,
                    const std::list<Bytes>&) override
    {
        return CERTPKCS12_ERROR_NOT_IMPLEMENTED;
    }
    long OpenPKCS12(const std::string&, const Bytes&) override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    long CreateCertificate(CCertificate*&) const override { return CERTPKCS12_ERROR_NOT_IMPLEMENTED; }
    void ReleaseCertificate(CCertificate*&) const override {}
};

// The process-wide key manager with a session key, so that CDataCrypt can protect values.
class WithDataProtection : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(protection.ok()); }

    vxtest::ScopedDataProtection protection;
};

}  // namespace

// Both forms give back what was set; an empty or cleared password reads as empty.
TEST_F(WithDataProtection, HoldsThePasswordWithAndWithoutProtection)
{
    for (IDataCrypt::PFDataCryptCreate factory : {IDataCrypt::PFDataCryptCreate{nullptr}, &CDataCrypt::CreateDataCrypt}) {
        SCOPED_TRACE(factory == nullptr ? "plain copy" : "protected");
        long rc = -1;
        PasswordHolder holder(rc, factory);
        ASSERT_EQ(rc, 0);
        std::string password = "left over";
        EXPECT_EQ(holder.GetPassword(password), 0);
        EXPECT_EQ(password, "");
        for (const std::string& value : {std::string("p4ss w0rd"), std::string(), std::string("x"), std::string(300, 'k')}) {
            ASSERT_EQ(holder.SetPassword(value), 0);
            EXPECT_EQ(holder.GetPassword(password), 0);
            EXPECT_EQ(password, value);
        }
        holder.ClearPassword();
        EXPECT_EQ(holder.GetPassword(password), 0);
        EXPECT_EQ(password, "");
    }
}

// A factory that fails leaves its code in the result, logged.
TEST(CCertPKCS12Base, ReportsAFailingFactory)
{
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    PasswordHolder holder(rc, &vxtest::CTestDataCrypt::CreateFailing);
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_NULL_POINTER);
    EXPECT_TRUE(capture.Contains("IDataCrypt::PFDataCryptCreate"));
    // The real factory fails the same way while the process has no key manager.
    PasswordHolder real(rc, &CDataCrypt::CreateDataCrypt);
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_NULL_POINTER);
}

#ifdef VX_TEST_SEAMS
// Every plain copy is wiped before it goes: a replaced password, the string GetPassword is
// handed, the held copy when the object ends.
TEST_F(WithDataProtection, WipesEveryPlainCopy)
{
    for (IDataCrypt::PFDataCryptCreate factory : {IDataCrypt::PFDataCryptCreate{nullptr}, &CDataCrypt::CreateDataCrypt}) {
        SCOPED_TRACE(factory == nullptr ? "plain copy" : "protected");
        long rc = -1;
        auto* holder = new PasswordHolder(rc, factory);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(holder->SetPassword("first password"), 0);
        vxtest::WipeRecorder recorder;
        ASSERT_EQ(holder->SetPassword("second"), 0);
        EXPECT_FALSE(recorder.sizes.empty());
        std::string handedIn = "the caller's old secret";
        ASSERT_EQ(holder->GetPassword(handedIn), 0);
        EXPECT_EQ(handedIn, "second");
        EXPECT_NE(std::find(recorder.sizes.begin(), recorder.sizes.end(), std::string("the caller's old secret").size()),
                  recorder.sizes.end());
        recorder.sizes.clear();
        holder->Release();
        EXPECT_FALSE(recorder.sizes.empty());
        EXPECT_TRUE(recorder.allZero);
    }
}
#endif
