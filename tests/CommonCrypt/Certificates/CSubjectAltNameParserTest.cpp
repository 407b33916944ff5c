// Tests of the subject-alternative-name parser on the test PKI: the three kinds of name in
// order, address text forms, unusable address lengths, and names hiding a NUL byte.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CSubjectAltNameParser.h"

#include <gtest/gtest.h>

#include <string>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using Strings = std::list<std::string>;

vxossl::X509Ptr LoadSanX509(const std::string& name)
{
    return vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem"));
}

}  // namespace

TEST(CSubjectAltNameParser, ReadsTheThreeKindsInExtensionOrder)
{
    CSubjectAltName names;
    names.m_thirdList = {"stale"};
    EXPECT_EQ(CSubjectAltNameParser<x509_st>::ParseContext(names, LoadSanX509("cm-server").get()), 0);
    EXPECT_EQ(names.m_dnsNames, (Strings{"gw.test", "*.vpn.gw.test"}));
    EXPECT_EQ(names.m_ipAddresses, (Strings{"127.0.0.1", "0:0:0:0:0:0:0:1"}));
    EXPECT_EQ(names.m_emailNames, (Strings{"admin@gw.test"}));
    EXPECT_TRUE(names.m_thirdList.empty());

    EXPECT_EQ(CSubjectAltNameParser<x509_st>::ParseContext(names, LoadSanX509("cm-ipsan").get()), 0);
    EXPECT_EQ(names.m_ipAddresses, (Strings{"10.1.2.3", "FE80:0:0:0:0:0:0:1"}));

    // No extension: an empty record.
    EXPECT_EQ(CSubjectAltNameParser<x509_st>::ParseContext(names, LoadSanX509("cm-noext").get()), 0);
    EXPECT_TRUE(names.m_dnsNames.empty() && names.m_ipAddresses.empty() && names.m_emailNames.empty());
    EXPECT_EQ(CSubjectAltNameParser<x509_st>::ParseContext(names, nullptr), SUBJECTALTNAME_ERROR_BAD_PARAMETER);
}

TEST(CSubjectAltNameParser, SkipsAnAddressOfFiveOctets)
{
    vxtest::ScopedLogCapture capture;
    CSubjectAltName names;
    EXPECT_EQ(CSubjectAltNameParser<x509_st>::ParseContext(names, LoadSanX509("cm-ip5").get()), 0);
    EXPECT_EQ(names.m_dnsNames, (Strings{"gw.test"}));
    EXPECT_EQ(names.m_ipAddresses, (Strings{"10.1.2.3"}));
    EXPECT_TRUE(capture.Contains("Unexpected size for IP address"));
}

// A name with a NUL byte is left out and the whole record is reported malformed, so that no
// caller matches against what remains; the escaped name reaches the log.
TEST(CSubjectAltNameParser, ReportsNamesHidingANulByte)
{
    const vxtest::Bytes original = vxtest::PemCertificateToDer(vxstandin::CertFile("cm-nul.pem"));
    const vxtest::Bytes patched =
        vxtest::ReplaceBytes(original, "gw.test~.attacker", std::string("gw.test\0.attacker", 17));
    vxtest::ScopedLogCapture capture;
    CSubjectAltName names;
    EXPECT_EQ(CSubjectAltNameParser<x509_st>::ParseContext(names, vxtest::X509FromDer(patched).get()),
              CERTIFICATE_ERROR_VERIFY_MALFORMED);
    EXPECT_EQ(names.m_dnsNames, (Strings{"trail.gw.test~"}));
    EXPECT_EQ(names.m_emailNames, (Strings{"ops@gw.test"}));
    EXPECT_TRUE(capture.Contains("gw.test\\x00.attacker.test"));
}
