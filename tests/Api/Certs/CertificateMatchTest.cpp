// Tests of CertificateMatch: the criteria read from a profile's CertificateMatch section and the
// four rule strings, with the usage tables checked against OpenSSL's own names and bits.
// Mirrors vpn/Api/Certs/CertificateMatch.cpp.
// ctest label: prefs
#include "Certs/CertificateMatch.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "ProfileFixture.h"

namespace {

// The criteria of a profile whose CertificateMatch section holds body.
struct ReadMatch
{
    // The reader is kept as a member because match() returns a reference into it.
    explicit ReadMatch(const std::string& body)
        : reader(vxtest::ReadProfileText(vxtest::ProfileText("", "<CertificateMatch>" + body + "</CertificateMatch>")))
    {
    }
    // Dereferences without a null check; callers assert reader is non-null first.
    const CertificateMatch& match() const { return *reader->getHostInitSettings().getCertificateMatch(); }
    std::unique_ptr<XmlProfMgr> reader;
};

// OBJ_txt2obj with 0 accepts short or long names, OBJ_obj2txt with 1 writes the dotted numeric
// form; an unknown name gives "", which the caller asserts against.
std::string dottedOid(const char* shortName)
{
    ASN1_OBJECT* object = OBJ_txt2obj(shortName, 0);
    if (object == nullptr) return "";
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, 1);
    ASN1_OBJECT_free(object);
    return text;
}

}  // namespace

// Each extended usage name means the object identifier OpenSSL knows for that purpose.
TEST(CertificateMatch, ExtendedUsageTableAgreesWithOpenSSL)
{
    // Each pair is the profile's name and the OpenSSL short name of the same purpose.
    const std::pair<const char*, const char*> names[] = {
        {"ServerAuth", "serverAuth"},   {"ClientAuth", "clientAuth"},         {"CodeSign", "codeSigning"},
        {"EmailProtect", "emailProtection"}, {"IPSecEndSystem", "ipsecEndSystem"}, {"IPSecTunnel", "ipsecTunnel"},
        {"IPSecUser", "ipsecUser"},     {"TimeStamp", "timeStamping"},        {"OCSPSign", "OCSPSigning"},
        {"DVCS", "DVCS"},
    };
    CertificateMatch match;
    for (const auto& [ours, openssl] : names) {
        SCOPED_TRACE(ours);
        const std::string expected = dottedOid(openssl);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(match.getExtendedMatchKeyValue(ours), expected);
    }
    // Has no OpenSSL name here, so its identifier is written out.
    EXPECT_EQ(match.getExtendedMatchKeyValue("IKEIntermediate"), "1.3.6.1.5.5.8.2.2");
    // Lookup is case-sensitive: a lower-case name finds nothing.
    EXPECT_EQ(match.getExtendedMatchKeyValue("serverauth"), "");
}

// Key usage n (1 to 8) is OpenSSL's key-usage flag 1 << (n - 1); decipherOnly is 0.
TEST(CertificateMatch, KeyUsageTableAgreesWithOpenSSLFlags)
{
    const std::pair<const char*, unsigned int> names[] = {
        {"Digital_Signature", KU_DIGITAL_SIGNATURE}, {"Non_Repudiation", KU_NON_REPUDIATION},
        {"Key_Encipherment", KU_KEY_ENCIPHERMENT},   {"Data_Encipherment", KU_DATA_ENCIPHERMENT},
        {"Key_Agreement", KU_KEY_AGREEMENT},         {"Key_Cert_Sign", KU_KEY_CERT_SIGN},
        {"CRL_Sign", KU_CRL_SIGN},                   {"Encipher_Only", KU_ENCIPHER_ONLY},
    };
    CertificateMatch match;
    for (const auto& [name, flag] : names) {
        SCOPED_TRACE(name);
        const std::string value = match.getMatchKeyValue(name);
        ASSERT_FALSE(value.empty());
        // Worked example: Digital_Signature must read "8", since KU_DIGITAL_SIGNATURE is 0x80,
        // which is 1 << 7.
        EXPECT_EQ(1u << (std::stoi(value) - 1), flag);
    }
    // KU_DECIPHER_ONLY lies outside the 1 to 8 scheme, so it maps to "0".
    EXPECT_EQ(match.getMatchKeyValue("Decipher_Only"), "0");
}

TEST(CertificateMatch, RuleStringsFollowProfileOrder)
{
    vxtest::ScopedLogCapture log;
    const ReadMatch read(
        "<MatchKey>Digital_Signature</MatchKey><MatchKey>Digital_signature</MatchKey>"
        "<MatchKey>Key_Encipherment</MatchKey>"
        "<ExtendedMatchKey>ClientAuth</ExtendedMatchKey><ExtendedMatchKey>WebAuth</ExtendedMatchKey>"
        "<CustomExtendedMatchKey>1.3.6.1.4.1.99.1</CustomExtendedMatchKey>"
        "<MatchOnlyCertsWithEKU>true</MatchOnlyCertsWithEKU><MatchOnlyCertsWithKU>True</MatchOnlyCertsWithKU>"
        "<DistinguishedName>"
        "<DistinguishedNameDefinition><Name>CN</Name><Pattern>John</Pattern></DistinguishedNameDefinition>"
        "<DistinguishedNameDefinition Operator=\"NotEqual\" Wildcard=\"Enabled\" MatchCase=\"Disabled\">"
        "<Name>CN</Name><Pattern>Jo*</Pattern></DistinguishedNameDefinition>"
        "<DistinguishedNameDefinition Operator=\"Equal\" Wildcard=\"Enabled\" MatchCase=\"enabled\">"
        "<Name>ISSUER-O</Name><Pattern>Example</Pattern></DistinguishedNameDefinition>"
        "<DistinguishedNameDefinition Operator=\"NOTEQUAL\"><Name>XY</Name><Pattern>p</Pattern>"
        "</DistinguishedNameDefinition>"
        "<DistinguishedNameDefinition><Name>OU</Name></DistinguishedNameDefinition>"
        "</DistinguishedName>"
        "<TemplateIdentifier>"
        "<TemplateIdentifierDefinition>1.2.3</TemplateIdentifierDefinition>"
        "<TemplateIdentifierDefinition Operator=\"Include\">4.5.6</TemplateIdentifierDefinition>"
        "<TemplateIdentifierDefinition Operator=\"NotEqual\">7.8</TemplateIdentifierDefinition>"
        "<TemplateIdentifierDefinition Operator=\"NotEqual\"></TemplateIdentifierDefinition>"
        "</TemplateIdentifier>");
    ASSERT_NE(read.reader, nullptr);
    const CertificateMatch& match = read.match();
    // Digital_Signature gives 8 and Key_Encipherment 6; "Digital_signature" differs only in case
    // and is ignored.
    EXPECT_EQ(match.getFormattedMatchKey(), "8,6");
    // Named keys come first, then custom identifiers; the unknown WebAuth is dropped.
    EXPECT_EQ(match.getFormattedExtendedMatchKey(), "1.3.6.1.5.5.7.3.2,1.3.6.1.4.1.99.1");
    // Unknown attribute names are kept with a warning; the rule without a pattern is left out.
    EXPECT_EQ(match.getFormattedDistinguishedName(), "CN=John,CN!*^Jo*,ISSUER-O*^Example,XY!p");
    // No operator gives "=", Include ">", NotEqual "!"; the empty definition is left out of the
    // string.
    EXPECT_EQ(match.getFormattedTemplateIdentifierMatching(), "1.2.3=,4.5.6>,7.8!");
    EXPECT_TRUE(match.isMatchOnlyCertsWithEKU());
    // Only lower-case "true" counts; "True" leaves the flag off.
    EXPECT_FALSE(match.isMatchOnlyCertsWithKU());
    EXPECT_TRUE(log.Contains("Unrecognized certificate match key <Digital_signature> found.  Ignoring."));
    EXPECT_TRUE(log.Contains("Unrecognized certificate extended match key <WebAuth> found.  Dropping."));
    EXPECT_TRUE(log.Contains("Unrecognized distinguished name <XY> found.  Using anyway."));
    // The empty definition is still stored in the list, so the list holds 4 entries while the
    // string shows 3.
    EXPECT_EQ(match.getTemplateIdentifierList().size(), 4u);
}

TEST(CertificateMatch, NoCriteriaGiveEmptyStringsAndBareHeadings)
{
    const ReadMatch read("");
    ASSERT_NE(read.reader, nullptr);
    const CertificateMatch& match = read.match();
    EXPECT_EQ(match.getFormattedMatchKey(), "");
    EXPECT_EQ(match.getFormattedExtendedMatchKey(), "");
    EXPECT_EQ(match.getFormattedDistinguishedName(), "");
    EXPECT_EQ(match.getFormattedTemplateIdentifierMatching(), "");
    // With no criteria, dump still prints every heading.
    EXPECT_EQ(match.dump(), "\nMatch Key:\nExtended Match Key:\nCustom Match Key:\nDistinguished Name Matching:"
                            "\nTemplate Identifier Matching:");

    const ReadMatch custom("<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey>"
                           "<CustomExtendedMatchKey>5.6</CustomExtendedMatchKey>");
    // Custom identifiers alone fill the extended string, in profile order.
    EXPECT_EQ(custom.match().getFormattedExtendedMatchKey(), "1.2.3.4,5.6");
}

TEST(CertificateMatch, DumpDescribesEveryCriterion)
{
    const ReadMatch read("<MatchKey>CRL_Sign</MatchKey><ExtendedMatchKey>DVCS</ExtendedMatchKey>"
                         "<CustomExtendedMatchKey>9.9</CustomExtendedMatchKey><DistinguishedName>"
                         "<DistinguishedNameDefinition Wildcard=\"Enabled\"><Name>CN</Name><Pattern>J*</Pattern>"
                         "</DistinguishedNameDefinition><DistinguishedNameDefinition><Name>O</Name>"
                         "</DistinguishedNameDefinition></DistinguishedName><TemplateIdentifier>"
                         "<TemplateIdentifierDefinition>1.2</TemplateIdentifierDefinition></TemplateIdentifier>");
    ASSERT_NE(read.reader, nullptr);
    // Matched character for character. CRL_Sign shows code 2 (KU_CRL_SIGN is 0x02, which is 1 <<
    // 1), and DVCS shows its object identifier.
    EXPECT_EQ(read.match().dump(),
              "\nMatch Key:\n\tCRL_Sign\t(2)"
              "\nExtended Match Key:\n\tDVCS\t(1.3.6.1.5.5.7.3.10)"
              "\nCustom Match Key:\n\t9.9"
              "\nDistinguished Name Matching:\n\tWildcard : Enabled\tOperator : EqualMatchCase : Enabled\n\t"
              "Name : CN\tPattern : J*\n\n\t"
              "\nTemplate Identifier Matching:\n\tTemplate Value : 1.2\tOperator : Equal\n");
}

// Attributes count only on a definition; a stray one is logged and dropped.
TEST(CertificateMatch, AttributesOutsideADefinitionAreRejected)
{
    vxtest::ScopedLogCapture log;
    // Operator on MatchKey, an unknown Color and an empty Operator test the three kinds of stray
    // attribute.
    const ReadMatch read("<MatchKey Operator=\"NotEqual\">CRL_Sign</MatchKey><DistinguishedName>"
                         "<DistinguishedNameDefinition Color=\"red\" Operator=\"\"><Name>CN</Name>"
                         "<Pattern>x</Pattern></DistinguishedNameDefinition></DistinguishedName>");
    ASSERT_NE(read.reader, nullptr);
    EXPECT_TRUE(log.Contains("Unexpected attribute (name: Operator) (value: NotEqual) received."));
    EXPECT_TRUE(log.Contains("Unrecognized attribute name (Color)."));
    // With its empty operator ignored, the rule falls back to the default written as "=".
    EXPECT_EQ(read.match().getFormattedDistinguishedName(), "CN=x");  // the empty operator is ignored
}
