// Tests of the distinguished-name rule against the test PKI's names: operators, values, case,
// issuer attributes, repeated attributes and every malformed rule.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CVerifyDistName.h"

#include <gtest/gtest.h>

#include <string>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

vxossl::X509Ptr LoadDnX509(const std::string& name)
{
    return vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem"));
}

}  // namespace

TEST(CVerifyDistName, RulesAgainstSubjectAndIssuer)
{
    constexpr long FAILED = CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    struct Case
    {
        const char* rule;
        long expected;
    };
    // cm-client: O=Acme, OU=sales, OU=eng, CN=alice, CN=bob, emailAddress=alice@gw.test,
    // issued by CN=Stand-in Intermediate CA.
    const Case cases[] = {
        {"CN=alice", 0},
        {"CN=bob", 0},               // any entry of the attribute
        {"CN=carol,bob", 0},         // a further value of the same filter
        {"CN=carol", FAILED},
        {"CN=alice,O=Acme", 0},      // every filter must pass
        {"CN=alice,O=Other", FAILED},
        {"cn=alice", 0},             // attribute names ignore case
        {"CN=Alice", FAILED},        // values do not
        {"CN=^ALICE", 0},            // unless they begin with "^"
        {"CN*lic", 0},
        {"CN*^LIC", 0},
        {"CN*xyz", FAILED},
        {"CN=^", FAILED},
        {"CN*^", 0},                 // an empty pattern is contained in anything
        {"OU=eng", 0},
        {"OU!sales", FAILED},        // either entry being sales fails "not equal"
        {"OU!marketing", 0},
        {"OU!*ale", FAILED},
        {"OU!*^", FAILED},
        {"SN!bob", 0},               // an absent attribute passes the negations
        {"SN=bob", FAILED},
        {"SN*b", FAILED},
        {"EA=alice@gw.test", 0},
        {"ISSUER-CN=Stand-in Intermediate CA", 0},
        {"issuer-cn*Intermediate", 0},
        {"ISSUER-O=Acme", FAILED},
        {"CN=a!b", FAILED},          // split at "!": the name "CN=a" is unknown
        {"CN!*alice", FAILED},       // "!*" wins over "!"
        {"bob,CN=alice", 0},         // a value before any filter is dropped
        {"bob", CERTIFICATE_ERROR_NULL_POINTER},
        {"XX=1", FAILED},
        {"CN=", CERTIFICATE_ERROR_BAD_PARAMETER},
        {"", FAILED},
        {"CN=alice,", FAILED},
        {"CN=alice,,O=Acme", FAILED},
        {"CN=alice, O=Acme", FAILED},  // tokens are not trimmed: " O" is no attribute
    };
    const vxossl::X509Ptr client = LoadDnX509("cm-client");
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) EXPECT_EQ(CVerifyDistName::Verify(c.rule, client.get()), c.expected) << c.rule;
    EXPECT_EQ(CVerifyDistName::Verify(nullptr, client.get()), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyDistName::Verify("CN=alice", nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(CVerifyDistName, EveryAttributeOfTheTable)
{
    const vxossl::X509Ptr server = LoadDnX509("cm-server");
    for (const char* rule : {"DC=gw", "C=US", "SP=Somestate", "ST=Somestate", "L=Town", "O=Acme", "OU=sales",
                             "CN=gw.test", "EA=admin@gw.test", "ISSUER-CN=Stand-in Intermediate CA", "GN!x",
                             "SN!x", "N!x", "I!x", "GENQ!x", "DNQ!x", "T!x"})
        EXPECT_EQ(CVerifyDistName::Verify(rule, server.get()), 0) << rule;
}

// An entry hiding a NUL byte decides nothing in the holder's favour, whatever the operator.
TEST(CVerifyDistName, NameWithANulByteNeverPasses)
{
    const vxtest::Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile("cm-nul.pem"));
    const vxossl::X509Ptr patched =
        vxtest::X509FromDer(vxtest::ReplaceBytes(der, "nul~.gw", std::string("nul\0.gw", 7)));
    vxtest::ScopedLogCapture capture;
    for (const char* rule : {"CN=nul", "CN*gw.test", "CN!other", "CN!*other"})
        EXPECT_EQ(CVerifyDistName::Verify(rule, patched.get()), CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) << rule;
    EXPECT_EQ(CVerifyDistName::Verify("O=Acme", patched.get()), 0);
}
