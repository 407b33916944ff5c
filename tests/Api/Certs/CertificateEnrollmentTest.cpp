// Tests of CertificateEnrollment: the SCEP settings read from a profile's CertificateEnrollment
// section, number checks, where each element counts, and stray attributes.
// Mirrors vpn/Api/Certs/CertificateEnrollment.cpp.
// ctest label: prefs
#include "Certs/CertificateEnrollment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ProfileFixture.h"

namespace {

// Wraps body in a CertificateEnrollment element and reads a profile with no host entries; the
// result may be null, so callers assert it first.
std::unique_ptr<XmlProfMgr> readEnrollment(const std::string& body)
{
    return vxtest::ReadProfileText(
        vxtest::ProfileText("", "<CertificateEnrollment>" + body + "</CertificateEnrollment>"));
}

}  // namespace

// Shows where each element counts: CADomain only inside CertificateSCEP, the expiration threshold
// only outside it; "2048 bits" is read as 2048.
TEST(CertificateEnrollment, ReadsEverySettingInItsPlace)
{
    const auto reader = readEnrollment(
        "<CertificateExpirationThreshold>30</CertificateExpirationThreshold>"
        "<AutomaticSCEPHost>gw.test/enroll</AutomaticSCEPHost>"
        "<CAURL PromptForChallengePW=\"true\" Thumbprint=\"AA:BB\">http://ca.gw.test/cgi-bin/pkiclient.exe</CAURL>"
        "<CADomain>outside.gw.test</CADomain>"  // outside CertificateSCEP: dropped
        "<CertificateSCEP><CADomain>ca.gw.test</CADomain><Name_CN>John</Name_CN><Email_EA>j@gw.test</Email_EA>"
        "<Qualifier_GEN>Jr</Qualifier_GEN><Name_CN>Second</Name_CN><KeySize>2048 bits</KeySize>"
        "<DisplayGetCertButton>true</DisplayGetCertButton><CertificateAccessControl>true</CertificateAccessControl>"
        "<CertificateExpirationThreshold>99</CertificateExpirationThreshold>"  // inside: dropped
        "</CertificateSCEP>");
    ASSERT_NE(reader, nullptr);
    // The enrollment settings are reached through the profile's host-initialisation settings.
    const CertificateEnrollment* enrollment = reader->getHostInitSettings().getCertificateEnrollment();
    ASSERT_NE(enrollment, nullptr);
    EXPECT_EQ(enrollment->GetExpirationThreshold(), 30);
    EXPECT_EQ(enrollment->GetAutomaticSCEPHost(), "gw.test/enroll");
    EXPECT_EQ(enrollment->GetCAURL(), "http://ca.gw.test/cgi-bin/pkiclient.exe");
    EXPECT_TRUE(enrollment->GetPromptForChallengePW());
    EXPECT_EQ(enrollment->GetCAThumbprint(), "AA:BB");
    EXPECT_EQ(enrollment->GetCADomain(), "ca.gw.test");
    // Name elements become attribute strings in profile order: Name_CN gives CN=, Email_EA gives
    // EA=, Qualifier_GEN gives GENQ=, and a repeated CN is kept.
    EXPECT_EQ(enrollment->GetDNAttrList(),
              (std::list<std::string>{"CN=John", "EA=j@gw.test", "GENQ=Jr", "CN=Second"}));
    EXPECT_EQ(enrollment->GetKeySize(), 2048u);
    EXPECT_TRUE(enrollment->GetDisplayGetCertButton());
    EXPECT_TRUE(enrollment->GetCertAccessControl());
    EXPECT_TRUE(enrollment->HasSCEPData());
}

TEST(CertificateEnrollment, WithoutTheSCEPSectionThereIsNoSCEPData)
{
    const auto reader = readEnrollment("<CAURL>http://ca.gw.test</CAURL><AutomaticSCEPHost>gw.test</AutomaticSCEPHost>");
    ASSERT_NE(reader, nullptr);
    const CertificateEnrollment* enrollment = reader->getHostInitSettings().getCertificateEnrollment();
    ASSERT_NE(enrollment, nullptr);
    EXPECT_FALSE(enrollment->HasSCEPData());
    // Defaults when nothing is read: key size 1024 and threshold 0, even though CAURL and
    // AutomaticSCEPHost were given.
    EXPECT_EQ(enrollment->GetKeySize(), 1024u);
    EXPECT_EQ(enrollment->GetExpirationThreshold(), 0);
}

// Out-of-range numbers keep the previous value with a warning; the edges are accepted silently.
TEST(CertificateEnrollment, NumbersOutsideTheirRangeKeepThePreviousValue)
{
    struct Case
    {
        const char* element;
        const char* value;
        long long expected;
        bool warned;
    };
    // Threshold accepts 0 to 180, even with a leading space and trailing text; 181, -1, words and
    // overflow keep the seeded 7; KeySize rejects 3072 and "x2048", keeping the default 1024.
    const Case cases[] = {
        {"CertificateExpirationThreshold", "0", 0, false},    {"CertificateExpirationThreshold", "180", 180, false},
        {"CertificateExpirationThreshold", " 12 days", 12, false},
        {"CertificateExpirationThreshold", "181", 7, true},   {"CertificateExpirationThreshold", "-1", 7, true},
        {"CertificateExpirationThreshold", "soon", 7, true},
        {"CertificateExpirationThreshold", "99999999999999999999", 7, true},
        {"KeySize", "4096", 4096, false},                     {"KeySize", "3072", 1024, true},
        {"KeySize", "x2048", 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.value);
        CertificateEnrollment enrollment;
        // KeySize only counts inside CertificateSCEP, so that element is made active first.
        const bool scep = std::string(c.element) == "KeySize";
        if (scep) enrollment.setActiveElement("CertificateSCEP");
        if (!scep) {
            enrollment.setActiveElement(c.element);
            // Seeding 7 makes a kept old value distinguishable from the default 0.
            enrollment.setActiveElementValue("7");
        }
        // Capture starts after the seed, so only the tested value can produce the warning.
        vxtest::ScopedLogCapture log;
        enrollment.setActiveElement(c.element);
        enrollment.setActiveElementValue(c.value);
        const long long stored = scep ? enrollment.GetKeySize() : enrollment.GetExpirationThreshold();
        EXPECT_EQ(stored, c.expected);
        EXPECT_EQ(log.Contains("specified in profile. Value"), c.warned);
    }
}

// Only CAURL takes attributes: Thumbprint on CADomain is logged as unexpected and an unknown name
// on CAURL as unrecognized, leaving the CA thumbprint empty.
TEST(CertificateEnrollment, AttributesCountOnlyOnTheCAURL)
{
    vxtest::ScopedLogCapture log;
    const auto reader = readEnrollment("<CertificateSCEP><CADomain Thumbprint=\"x\">ca.gw.test</CADomain></CertificateSCEP>"
                                       "<CAURL Colour=\"blue\">http://ca.gw.test</CAURL>");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(log.Contains("Unexpected attribute (name: Thumbprint) (value: x) received."));
    EXPECT_TRUE(log.Contains("Unrecognized attribute name (Colour)."));
    EXPECT_EQ(reader->getHostInitSettings().getCertificateEnrollment()->GetCAThumbprint(), "");
}
