// Tests of the server-name check: every case of the PKI is compared with OpenSSL's own
// X509_check_host (partial wildcards off) and X509_check_ip; the rows where this system's rule
// differs on purpose say why. Then the wildcard rule and the choice of candidates on records.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CVerifyServerName.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>

#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

constexpr long FAILED = CERTIFICATE_ERROR_VERIFY_NAME_FAILED;

vxossl::X509Ptr LoadServerX509(const std::string& name)
{
    return vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem"));
}

bool IsAddress(const std::string& text)
{
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// OpenSSL's verdict: the address check for an address, else the host check without partial
// wildcards (a wildcard is a whole label).
bool OpensslMatches(X509* certificate, const std::string& serverName)
{
    if (IsAddress(serverName)) return X509_check_ip_asc(certificate, serverName.c_str(), 0) == 1;
    return X509_check_host(certificate, serverName.c_str(), serverName.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                           nullptr) == 1;
}

struct NameCase
{
    const char* certificate;
    const char* serverName;
    long expected;
    const char* differsFromOpenssl;  // null when OpenSSL gives the same verdict
};

const NameCase NAME_CASES[] = {
    // cm-server: DNS gw.test and *.vpn.gw.test, IP 127.0.0.1 and ::1, CN gw.test.
    {"cm-server", "gw.test", 0, nullptr},
    {"cm-server", "GW.Test", 0, nullptr},
    {"cm-server", "a.vpn.gw.test", 0, nullptr},
    {"cm-server", "x.a.vpn.gw.test", FAILED, nullptr},
    {"cm-server", "vpn.gw.test", FAILED, nullptr},
    {"cm-server", "other.test", FAILED, nullptr},
    {"cm-server", "127.0.0.1", 0, nullptr},
    {"cm-server", "127.0.0.2", FAILED, nullptr},
    {"cm-server", "::1", 0, nullptr},
    {"cm-server", "0:0:0:0:0:0:0:1", 0, nullptr},
    {"cm-server", "0::0:1", 0, nullptr},
    {"cm-server", "gw.test.", FAILED, nullptr},  // names are compared in full
    // cm-wild: *.vpn.test, vpn*.part.test, *.test, a.*.star.test, *.*.two.test, Exact.Gw.Test.
    {"cm-wild", "a.vpn.test", 0, nullptr},
    {"cm-wild", "A.VPN.TEST", 0, nullptr},
    {"cm-wild", "vpn2.part.test", FAILED, nullptr},
    {"cm-wild", "vpn.part.test", FAILED, nullptr},
    {"cm-wild", "x.test", FAILED, nullptr},
    {"cm-wild", "a.b.star.test", FAILED, nullptr},
    {"cm-wild", "a.b.two.test", FAILED, nullptr},
    {"cm-wild", "exact.gw.test", 0, nullptr},
    {"cm-wild", "wild.test", FAILED, nullptr},  // DNS names present: the common name is not read
    // cm-ipsan: IP 10.1.2.3 and fe80::1, CN gw.test.
    {"cm-ipsan", "10.1.2.3", 0, nullptr},
    {"cm-ipsan", "fe80::1", 0, nullptr},
    {"cm-ipsan", "FE80:0:0:0:0:0:0:1", 0, nullptr},
    {"cm-ipsan", "fe80::2", FAILED, nullptr},
    {"cm-ipsan", "gw.test", FAILED, "the common names count only when the certificate has neither DNS names nor addresses"},
    // cm-noext: CN 10.1.2.3 and no alternative names.
    {"cm-noext", "10.1.2.3", 0, "an address is compared with the common names when there are no alternative names"},
    {"cm-noext", "10.1.2.4", FAILED, nullptr},
    // cm-emailsan: e-mail only, CN mail.gw.test.
    {"cm-emailsan", "mail.gw.test", 0, nullptr},
    // cm-dnsip: DNS 10.20.30.40.
    {"cm-dnsip", "10.20.30.40", 0, "an address is compared with the DNS names too, as a parsed address"},
    {"leaf", "::1", 0, nullptr},
    {"wrongname", "gw.test", FAILED, nullptr},
};

}  // namespace

TEST(CVerifyServerName, AgreesWithOpensslExceptWhereTheRuleDiffersOnPurpose)
{
    vxtest::ScopedLogCapture capture;
    for (const NameCase& c : NAME_CASES) {
        SCOPED_TRACE(std::string(c.certificate) + " " + c.serverName);
        const vxossl::X509Ptr certificate = LoadServerX509(c.certificate);
        ASSERT_TRUE(certificate);
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(certificate.get(), c.serverName), c.expected);
        const bool openssl = OpensslMatches(certificate.get(), c.serverName);
        if (c.differsFromOpenssl == nullptr)
            EXPECT_EQ(openssl, c.expected == 0);
        else
            EXPECT_NE(openssl, c.expected == 0) << c.differsFromOpenssl;
    }
}

TEST(CVerifyServerName, WildcardIsOneWholeLeftMostLabel)
{
    struct Case
    {
        const char* serverName;
        const char* pattern;
        long expected;
    };
    const Case cases[] = {
        {"a.b.c", "*.b.c", 0},
        {"A.B.C", "*.B.c", 0},
        {"x.a.b.c", "*.b.c", FAILED},  // one label only
        {".b.c", "*.b.c", FAILED},     // a label is never empty
        {"b.c", "*.b.c", FAILED},
        {"vpn.b.c", "vpn*.b.c", FAILED},  // never part of a label
        {"vpn2.b.c", "vpn*.b.c", FAILED},
        {"van.b.c", "v*n.b.c", FAILED},
        {"avpn.b.c", "*vpn.b.c", FAILED},
        {"a.c", "*.c", FAILED},  // fewer than two dots
        {"a.b.c", "a.*.c", FAILED},
        {"a.b.c", "*.*.c", FAILED},
        {"10.1.2.3", "*.1.2.3", FAILED},  // never for an address
        {"a.b.c", "", CERTIFICATE_ERROR_BAD_PARAMETER},
        {"a.b.c", "a.b.c", CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVerifyServerName::compareWildcardCertName(c.serverName, c.pattern), c.expected)
            << c.serverName << " " << c.pattern;
}

TEST(CVerifyServerName, CandidatesComeFromTheApplicableNames)
{
    CSubjectAltName names;
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.test", names, {}), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("", names, {"gw.test"}), CERTIFICATE_ERROR_BAD_PARAMETER);
    // Addresses alone do not apply to a host name, so the common names given are used.
    names.m_ipAddresses = {"10.1.2.3"};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.test", names, {"gw.test"}), 0);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.test", names, {}), FAILED);
    // With DNS names the common names are not consulted, even when one equals the server name.
    names.m_dnsNames = {"other.test"};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.test", names, {"gw.test"}), FAILED);

    // The failure lists the server name and the candidates, escaped.
    vxtest::ScopedLogCapture capture;
    names.m_dnsNames = {"evil\ntest"};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.test", names, {}), FAILED);
    EXPECT_TRUE(capture.Contains("Server Name:\ngw.test\nSubject Alternate Name(s):\nevil\\x0Atest"));
}
