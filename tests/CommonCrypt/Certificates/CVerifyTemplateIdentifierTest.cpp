// Tests of the certificate-template rule against the test PKI (cm-server carries the Template
// Name "VexalinkGateway" and the Template Information OID 1.3.6.1.4.1.311.21.8.1234.5678), the
// rule grammar, and the bounded reading of both extensions from hostile bytes.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CVerifyTemplateIdentifier.h"

#include <gtest/gtest.h>

#include <string>

#include "CertTestUtil.h"
#include "Certificates/CVerifyTIRuleContext.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "TestSupport.h"

namespace {

using Codes = CVerifyTemplateIdentifier;

// Reads the named PEM from the test certificate folder; cm-server carries both template
// extensions, and cm-noext, going by its cases, carries neither.
vxossl::X509Ptr LoadTemplateX509(const std::string& name)
{
    return vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem"));
}

// The data of an extension of that object number holding bytes.
std::u16string DataOf(int nid, const vxtest::Bytes& bytes)
{
    // The octet string stays owned by value: X509_EXTENSION_create_by_NID copies it into the new
    // extension, so the two are freed separately, the extension right after its text is read.
    vxossl::Asn1StringPtr value(ASN1_OCTET_STRING_new());
    ASN1_OCTET_STRING_set(value.get(), bytes.data(), static_cast<int>(bytes.size()));
    X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, nid, 0, value.get());
    std::u16string data = CVerifyTIRuleContext::getDataFromExtension(extension);
    X509_EXTENSION_free(extension);
    return data;
}

}  // namespace

TEST(CVerifyTemplateIdentifier, RulesAgainstTheTemplateExtensions)
{
    // Verify returns 0 on a match; every mismatch in these cases comes back as this one code,
    // while malformed rules get parser or parameter codes instead.
    constexpr long FAILED = Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH;
    struct Case
    {
        const char* certificate;
        const char* rule;
        long expected;
    };
    // The cases pin the grammar: '=' wants the name or OID to begin with the value, so the OID
    // prefix 1.3.6.1.4.1.311.21.8 passes but 'Gateway=' fails; '>' finds the value anywhere; '!'
    // inverts '='. A comma token without its own operator adds an alternative value to the filter
    // before it, while each token with an operator starts another filter that must also hold,
    // which is why 'Other=,X' passes but 'X=,Other=' fails. Text after an operator is ignored, and
    // an empty token in front or between is a parse error.
    const Case cases[] = {
        {"cm-server", "VexalinkGateway=", 0},
        {"cm-server", "Vexalink=", 0},  // the name begins with the value
        {"cm-server", "Gateway=", FAILED},
        {"cm-server", "Gateway>", 0},   // anywhere in name or OID
        {"cm-server", "1.3.6.1.4.1.311.21.8.1234.5678=", 0},
        {"cm-server", "1.3.6.1.4.1.311.21.8=", 0},
        {"cm-server", "1234.5678>", 0},
        {"cm-server", "Other=", FAILED},
        {"cm-server", "Other!", 0},     // the exact negation of "="
        {"cm-server", "VexalinkGateway!", FAILED},
        {"cm-server", "Other=,VexalinkGateway", 0},  // a further value of the filter
        {"cm-server", "VexalinkGateway=,1.3.6.1=", 0},
        {"cm-server", "VexalinkGateway=,Other=", FAILED},
        {"cm-server", "VexalinkGateway=ignored text", 0},
        {"cm-server", "  VexalinkGateway=\t", 0},  // a filter token is trimmed
        {"cm-server", "VexalinkGateway=,", 0},      // a trailing comma is accepted
        {"cm-noext", "VexalinkGateway=", FAILED},
        {"cm-noext", "VexalinkGateway>", FAILED},
        {"cm-noext", "VexalinkGateway!", 0},
        {"cm-server", ",VexalinkGateway=", Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_PARSER_FAIL},
        {"cm-server", "A=,,B=", Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_PARSER_FAIL},
        {"cm-server", "plain", Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER},
        {"cm-server", "=", Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER},
        {"cm-server", "", Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER},
    };
    // One capture spans every case, so the line checked after the loop may come from any cm-server
    // verification.
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        const vxossl::X509Ptr certificate = LoadTemplateX509(c.certificate);
        EXPECT_EQ(CVerifyTemplateIdentifier::Verify(c.rule, certificate.get()), c.expected)
            << c.certificate << " " << c.rule;
    }
    EXPECT_TRUE(capture.Contains("Template Information: 1.3.6.1.4.1.311.21.8.1234.5678"));
    // A null rule gets the same code as an empty one.
    EXPECT_EQ(CVerifyTemplateIdentifier::Verify(nullptr, LoadTemplateX509("cm-server").get()),
              Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER);
}

// Every length is checked against the extension's own bytes before anything is read.
TEST(CVerifyTemplateIdentifier, ReadsTheExtensionsWithinTheirBytes)
{
    // Both object numbers must be registered (positive) before any case is built from them.
    const int name = CVerifyTIRuleContext::NameNid();
    const int info = CVerifyTIRuleContext::InfoNid();
    ASSERT_GT(name, 0);
    ASSERT_GT(info, 0);
    struct Case
    {
        const char* description;
        int nid;
        vxtest::Bytes bytes;
        std::u16string expected;
    };
    // Name data is taken only from a BMPString of even length lying inside the extension, and it
    // comes back with a trailing zero unit (3 units for AB). Information data yields the last OID
    // of an outer sequence whose length fits the extension; indefinite lengths, non-sequences, bad
    // OIDs and elements overrunning the sequence give an empty string, as does any other extension
    // number.
    const Case cases[] = {
        {"BMPString", name, {0x1E, 0x04, 0x00, 'A', 0x00, 'B'}, std::u16string(u"AB\0", 3)},
        {"odd BMPString", name, {0x1E, 0x03, 0x00, 'A', 0x00}, u""},
        {"UTF8String", name, {0x0C, 0x02, 'A', 'B'}, u""},
        {"BMPString past the end", name, {0x1E, 0x10, 0x00, 'A'}, u""},
        {"empty", name, {}, u""},
        {"one OID", info, {0x30, 0x0B, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x02, 0x01, 0x64, 0x02, 0x01, 0x03}, u"1.2.3.4"},
        {"the last OID", info, {0x30, 0x0A, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x06, 0x03, 0x2A, 0x03, 0x05}, u"1.2.3.5"},
        {"element past the sequence", info, {0x30, 0x05, 0x06, 0x09, 0x2A, 0x03, 0x04, 0x05, 0x06}, u""},
        {"sequence past the extension", info, {0x30, 0x20, 0x06, 0x03, 0x2A, 0x03, 0x04}, u""},
        {"indefinite length", info, {0x30, 0x80, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x00, 0x00}, u""},
        {"not a sequence", info, {0x04, 0x02, 0x01, 0x02}, u""},
        {"bad OID", info, {0x30, 0x03, 0x06, 0x01, 0x80}, u""},
        {"leftover bytes", info, {0x30, 0x05, 0x06, 0x03, 0x2A, 0x03, 0x04, 0xFF, 0xFF}, u"1.2.3.4"},
        {"another extension", NID_key_usage, {0x1E, 0x04, 0x00, 'A', 0x00, 'B'}, u""},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) EXPECT_EQ(DataOf(c.nid, c.bytes), c.expected) << c.description;
    // Only the leftover-bytes case has two bytes after its sequence; they are logged, yet the OID
    // before them is still returned.
    EXPECT_TRUE(capture.Contains("Unexpected leftover data length = 2"));
    // A null extension gives an empty string plus the log line checked next.
    EXPECT_EQ(CVerifyTIRuleContext::getDataFromExtension(nullptr), u"");
    EXPECT_TRUE(capture.Contains("Extension cannot be a nullptr."));
}
