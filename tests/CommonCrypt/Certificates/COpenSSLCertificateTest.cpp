// Tests of COpenSSLCertificate over the test PKI: one table of every certificate's properties,
// rule matches and usage, date, pin and FIPS verdicts, with names, serials, dates, fingerprints
// and pins compared with the openssl command; then opening, the sized DER queries and the
// FIPS-dependent fields.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/COpenSSLCertificate.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CFipsVerifier.h"
#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;
using Strings = std::list<std::string>;

// Opens one certificate of the test PKI by name: it reads "<name>.pem", converts it to DER and
// passes the bytes to Open. Failures are EXPECTs, not ASSERTs, so the object is returned even when
// the file is empty or Open fails, and the calling test goes on to report its own mismatches.
std::unique_ptr<COpenSSLCertificate> OpenCertificateFile(const std::string& name)
{
    const Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem"));
    long rc = 0;
    // The constructor reports its status through rc; a nonzero value means the object was not set
    // up.
    auto certificate = std::make_unique<COpenSSLCertificate>(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(der.empty()) << name;
    // Open takes the length as unsigned int, so the DER size is narrowed from size_t here.
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0) << name;
    return certificate;
}

// The seconds since 1970 of an ASN.1 time, as OpenSSL itself reads it.
std::int64_t ReferenceSeconds(const ASN1_TIME* time)
{
    // Zero-initialised so that timegm reads no uninitialised fields.
    std::tm fields{};
    // A time that OpenSSL cannot parse yields -1.
    if (ASN1_TIME_to_tm(time, &fields) != 1) return -1;
    // timegm reads the fields as UTC, so the result does not depend on the test machine's time
    // zone, as it would with mktime.
    return static_cast<std::int64_t>(timegm(&fields));
}

// What openssl prints for a certificate: the one-line names with the flags the class uses,
// serial, dates, fingerprints and the SHA-512 pin of the public key.
struct OpensslView
{
    // The names, serial and dates are the text after '=' in openssl's output; the three
    // fingerprints and the pin are normalised by HexDigits so they compare with the class's hex
    // strings.
    std::string subject, issuer, serial, notBefore, notAfter, sha1, md5, sha256, pin;
};

// Runs openssl four times on the PEM file. The first run gives the names, serial, dates and SHA-1
// fingerprint; two more give the MD5 and SHA-256 fingerprints; the last is a pipeline that exports
// the public key as DER and takes its SHA-512 digest. A failed run is only an EXPECT, and it
// leaves empty fields that then fail the comparisons in the test.
OpensslView ViewWithOpenssl(const std::string& name)
{
    const std::string file = vxstandin::CertFile(name + ".pem");
    OpensslView view;
    std::string output;
    // The -nameopt flags fix how openssl escapes and separates the distinguished names, so the
    // one-line subject and issuer can be compared byte for byte with the class's strings.
    EXPECT_TRUE(vxtest::RunOpenssl("x509 -in " + file +
                                       " -noout -nameopt esc_2253,esc_ctrl,esc_msb,use_quote,utf8,dump_nostr,"
                                       "dump_der,sep_comma_plus_space,sname -subject -issuer -serial -startdate "
                                       "-enddate -fingerprint -sha1",
                                   output))
        << output;
    // Splits the output into lines by hand. A last line without a trailing newline is handled by
    // the npos branches, which take the rest of the string and end the loop.
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        const std::string value = vxtest::ValueAfterEquals(line);
        // rfind(prefix, 0) == 0 is a starts-with test. The fingerprint line is matched by
        // substring because openssl prints the digest name before "Fingerprint=".
        if (line.rfind("subject=", 0) == 0) view.subject = value;
        else if (line.rfind("issuer=", 0) == 0) view.issuer = value;
        else if (line.rfind("serial=", 0) == 0) view.serial = value;
        else if (line.rfind("notBefore=", 0) == 0) view.notBefore = value;
        else if (line.rfind("notAfter=", 0) == 0) view.notAfter = value;
        else if (line.find("Fingerprint=") != std::string::npos) view.sha1 = vxtest::HexDigits(value);
    }
    // The single-digest runs print one line, so the value after '=' in the whole output is the
    // fingerprint.
    EXPECT_TRUE(vxtest::RunOpenssl("x509 -in " + file + " -noout -fingerprint -md5", output)) << output;
    view.md5 = vxtest::HexDigits(vxtest::ValueAfterEquals(output));
    EXPECT_TRUE(vxtest::RunOpenssl("x509 -in " + file + " -noout -fingerprint -sha256", output)) << output;
    view.sha256 = vxtest::HexDigits(vxtest::ValueAfterEquals(output));
    // "dgst -r" prints the hex digest followed by a space and the input name.
    EXPECT_TRUE(vxtest::RunOpenssl("x509 -in " + file +
                                       " -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha512 -r",
                                   output))
        << output;
    // The pin is the text before the first space; if there is no space, find gives npos and substr
    // takes the whole output.
    view.pin = vxtest::HexDigits(output.substr(0, output.find(' ')));
    return view;
}

// A short alias that keeps the table rows narrow.
constexpr long POLICY_FAILED = CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;

// One certificate of the test PKI and what the class must say about it.
struct PkiCase
{
    const char* name;
    eCertType type;
    eCertKeyType keyType;
    unsigned int keyBits;
    // The mask expected in CERT_PROPERTIES::keyUsage; the test also derives the expected
    // VerifyKeyUsage result from it.
    std::uint32_t keyUsage;
    // OIDs in the order GetEKUFromCert must return them; an empty list means that query must fail
    // with NO_SUCH_ENTRY.
    Strings extKeyUsage;
    Strings dns;
    // IPv6 addresses are expected written out in all eight groups, for example 0:0:0:0:0:0:0:1 for
    // the loopback address.
    Strings ips;
    Strings emails;
    const char* commonName;
    // The expected ipAddress property; only cm-noext, whose common name is itself an address,
    // expects it to be non-empty.
    const char* ipAddressField;
    long policyTls;    // VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER)
    long policyIpsec;  // VerifyUsagePolicy(CERT_CONTEXT_IPSEC_SERVER)
    // Checked against the clock at run time, so the rows with 0 rely on those certificates being
    // inside their validity window.
    long date;         // COpenSSLCertUtils::VerifyCertDate, now
    // The bits IsFIPSCompliant must add to the caller's reasons; zero means it adds none.
    unsigned int fipsReasons;
};

// GetEKUFromCert lists these dotted OIDs, while VerifyExtKeyUsage is asked for the same usage by
// the name "serverAuth".
const char* const SERVER_AUTH = "1.3.6.1.5.5.7.3.1";
const char* const CLIENT_AUTH = "1.3.6.1.5.5.7.3.2";
const char* const IKE_INTERMEDIATE = "1.3.6.1.5.5.8.2.2";

// One row per certificate file. The two policy columns vary on their own: cm-ike fails TLS yet
// passes IPsec, and selfsigned and cm-noext, with neither key usage nor extended key usage, pass
// both.
const PkiCase PKI[] = {
    {"root", CERT_TYPE_ROOT, CERT_KEY_TYPE_RSA, 2048, 0x06, {}, {}, {}, {}, "Stand-in Root CA", "", POLICY_FAILED,
     POLICY_FAILED, 0, 0},
    {"inter", CERT_TYPE_CA, CERT_KEY_TYPE_RSA, 2048, 0x06, {}, {}, {}, {}, "Stand-in Intermediate CA", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
    {"leaf", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0xA0, {SERVER_AUTH}, {"gw.test"},
     {"127.0.0.1", "0:0:0:0:0:0:0:1"}, {}, "gw.test", "", 0, 0, 0, 0},
    {"expired", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0xA0, {SERVER_AUTH}, {"gw.test"},
     {"127.0.0.1", "0:0:0:0:0:0:0:1"}, {}, "gw.test", "", 0, 0, CERTIFICATE_ERROR_EXPIRED, 0},
    {"future", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0xA0, {SERVER_AUTH}, {"gw.test"},
     {"127.0.0.1", "0:0:0:0:0:0:0:1"}, {}, "gw.test", "", 0, 0, CERTIFICATE_ERROR_NOT_VALID_YET, 0},
    // No key usage and no extended key usage: the policy lets it pass, with two log lines.
    {"selfsigned", CERT_TYPE_ROOT, CERT_KEY_TYPE_RSA, 2048, 0, {}, {"gw.test"}, {"127.0.0.1", "0:0:0:0:0:0:0:1"}, {},
     "gw.test", "", 0, 0, 0, 0},
    {"cm-server", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0xA0, {SERVER_AUTH, CLIENT_AUTH},
     {"gw.test", "*.vpn.gw.test"}, {"127.0.0.1", "0:0:0:0:0:0:0:1"}, {"admin@gw.test"}, "gw.test", "", 0, 0, 0, 0},
    {"cm-client", CERT_TYPE_CLIENT, CERT_KEY_TYPE_EC, 256, 0x80, {CLIENT_AUTH}, {}, {}, {"alice@gw.test"}, "alice", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
    {"cm-noext", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0, {}, {}, {}, {}, "10.1.2.3", "10.1.2.3", 0, 0, 0, 0},
    {"cm-ipsan", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0xA0, {SERVER_AUTH}, {}, {"10.1.2.3", "FE80:0:0:0:0:0:0:1"},
     {}, "gw.test", "", 0, 0, 0, 0},
    {"cm-emailsan", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0, {SERVER_AUTH}, {}, {}, {"ops@gw.test"},
     "mail.gw.test", "", 0, 0, 0, 0},
    {"cm-signonly", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0x80, {SERVER_AUTH}, {}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
    {"cm-ike", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0, {IKE_INTERMEDIATE}, {}, {}, {}, "gw.test", "",
     POLICY_FAILED, 0, 0, 0},
    {"cm-decipher", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0x80A0, {SERVER_AUTH}, {}, {}, {}, "gw.test", "", 0, 0,
     0, 0},
    {"cm-keyagree", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0x8008, {}, {}, {}, {}, "gw.test", "", POLICY_FAILED,
     POLICY_FAILED, 0, 0},
    {"cm-rsa1024", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 1024, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0x2100},
    {"cm-rsa2047", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2047, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
    {"cm-md5", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0x1100},
    {"cm-sha1", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
    // SHA-224 is a FIPS digest, but the signature-digest reader knows only SHA-1 and SHA-2/256+.
    {"cm-sha224", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 2048, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0x1100},
    {"cm-sha384", CERT_TYPE_CLIENT, CERT_KEY_TYPE_RSA, 3072, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
    {"cm-ec256", CERT_TYPE_CLIENT, CERT_KEY_TYPE_EC, 256, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "", 0, 0,
     0, 0},
    {"cm-ec384", CERT_TYPE_CLIENT, CERT_KEY_TYPE_EC, 384, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "", 0, 0,
     0, 0},
    {"cm-ec521", CERT_TYPE_CLIENT, CERT_KEY_TYPE_EC, 521, 0x80, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "", 0, 0,
     0, 0},
    {"cm-ecka", CERT_TYPE_CLIENT, CERT_KEY_TYPE_EC, 256, 0x08, {SERVER_AUTH}, {"gw.test"}, {}, {}, "gw.test", "",
     POLICY_FAILED, POLICY_FAILED, 0, 0},
};

// Holds no state; each case opens its own certificate from its row.
class PkiCertificate : public ::testing::TestWithParam<PkiCase>
{
};

}  // namespace

// Each certificate of the PKI is one case, so the openssl runs of the cases go in parallel.
INSTANTIATE_TEST_SUITE_P(COpenSSLCertificate, PkiCertificate, ::testing::ValuesIn(PKI),
                         [](const ::testing::TestParamInfo<PkiCase>& info) {
                             // gtest allows only alphanumerics and underscores in parameter names,
                             // so other characters are dropped: "cm-rsa1024" becomes "cmrsa1024".
                             // Names must stay unique after this, which holds for every row of the
                             // table.
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_P(PkiCertificate, IsDescribedAsOpensslDescribesIt)
{
    const PkiCase& c = GetParam();
    auto certificate = OpenCertificateFile(c.name);
    const OpensslView reference = ViewWithOpenssl(c.name);

    // GetProperties allocates the structure and requires the pointer to be null on entry.
    CERT_PROPERTIES* properties = nullptr;
    ASSERT_EQ(certificate->GetProperties(properties), 0);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->subject, reference.subject);
    EXPECT_EQ(properties->issuer, reference.issuer);
    EXPECT_EQ(properties->serial, reference.serial);
    EXPECT_EQ(properties->notBeforeText, reference.notBefore);
    EXPECT_EQ(properties->notAfterText, reference.notAfter);
    // The seconds are compared with OpenSSL's own reading of the certificate's times rather than
    // the printed text, so a time-zone or format slip in the class shows up here.
    EXPECT_EQ(properties->notBefore, ReferenceSeconds(X509_get0_notBefore(certificate->GetX509Cert())));
    EXPECT_EQ(properties->notAfter, ReferenceSeconds(X509_get0_notAfter(certificate->GetX509Cert())));
    EXPECT_EQ(properties->sha1Fingerprint, reference.sha1);
    EXPECT_EQ(properties->md5Fingerprint, reference.md5);
    EXPECT_EQ(properties->commonName, c.commonName);
    EXPECT_EQ(properties->ipAddress, c.ipAddressField);
    EXPECT_EQ(properties->certType, c.type);
    EXPECT_EQ(properties->keyType, c.keyType);
    EXPECT_EQ(properties->keyLength, c.keyBits);
    EXPECT_EQ(properties->keyUsage, c.keyUsage);
    EXPECT_EQ(properties->dnsNames, c.dns);
    EXPECT_EQ(properties->ipAddresses, c.ips);
    EXPECT_EQ(properties->emailAddresses, c.emails);
    EXPECT_FALSE(properties->signature.empty());
    // FreeProperties must also reset the caller's pointer to null, as the next check expects.
    EXPECT_EQ(certificate->FreeProperties(properties), 0);
    EXPECT_EQ(properties, nullptr);

    // Fingerprints by every digest the RSA column offers, whatever the key.
    std::string text;
    EXPECT_EQ(certificate->GetFingerprint(text, HASH_ALG_SHA256), 0);
    EXPECT_EQ(text, reference.sha256);
    CERT_HASH hash{};
    // MD5_SHA1 is an MD5 digest followed by a SHA-1 digest, 16 + 20 = 36 bytes.
    EXPECT_EQ(certificate->GetFingerprint(hash, HASH_ALG_MD5_SHA1), 0);
    EXPECT_EQ(hash.length, 36u);

    Strings usages;
    // A certificate without the extension must fail with NO_SUCH_ENTRY and leave the list empty.
    EXPECT_EQ(certificate->GetEKUFromCert(usages), c.extKeyUsage.empty() ? CERTIFICATE_ERROR_NO_SUCH_ENTRY : 0);
    EXPECT_EQ(usages, c.extKeyUsage);

    // Rule matches, as a client-certificate filter would ask for them.
    const long keyUsageRule = c.keyUsage == 0                   ? CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND
                              : (c.keyUsage & 0xA0) == 0xA0     ? 0
                                                                : CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    // "8,6" is expected to pass only when the key usage has all of the 0xA0 bits: cm-decipher's
    // 0x80A0 & 0xA0 = 0xA0 passes, cm-signonly's 0x80 fails, and a key usage of 0 gives NOT_FOUND.
    EXPECT_EQ(certificate->VerifyKeyUsage("8,6"), keyUsageRule);
    const bool serverAuth = std::find(c.extKeyUsage.begin(), c.extKeyUsage.end(), SERVER_AUTH) != c.extKeyUsage.end();
    // cm-ike, whose only OID is IKE_INTERMEDIATE, expects FAILED; cm-keyagree, with no extended
    // key usage, expects NOT_FOUND.
    EXPECT_EQ(certificate->VerifyExtKeyUsage("serverAuth"),
              c.extKeyUsage.empty() ? CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND
              : serverAuth          ? 0
                                    : CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
    // A rule that names the certificate's own common name must match every case.
    EXPECT_EQ(certificate->VerifyDistName((std::string("CN=") + c.commonName).c_str()), 0);
    // Both terms use '!' with names that none of the test certificates carry, and the rule is
    // expected to pass for every case.
    EXPECT_EQ(certificate->VerifyDistName("ISSUER-CN!Unknown Root CA,CN!nobody"), 0);
    // Only cm-server is expected to satisfy this template rule.
    EXPECT_EQ(certificate->VerifyTemplateIdentifier("VexalinkGateway="),
              std::string(c.name) == "cm-server" ? 0 : CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED);

    EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER), c.policyTls);
    EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_IPSEC_SERVER), c.policyIpsec);
    // Code signing and the any-context are expected to pass for every certificate, whatever its
    // usages.
    EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_CODE_SIGNING), 0);
    EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_ANY), 0);
    // A static helper that takes the raw X509, so it is checked apart from the object; expired and
    // future expect their date errors.
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(certificate->GetX509Cert()), c.date);

    unsigned int reasons = 0x4;  // bits already set stay set
    // The call returns 0 even for a key that does not comply; the verdict is only in the added
    // bits. For cm-rsa1024 the expected result is 0x2100 | 0x4 = 0x2104.
    EXPECT_EQ(certificate->IsFIPSCompliant(reasons), 0);
    EXPECT_EQ(reasons, c.fipsReasons | 0x4);

    std::string pinHash;
    std::string names;
    // The non-matching "00" comes first, so the match must be found past the first entry. pinHash
    // receives the certificate's own pin, and names must start with the common name.
    EXPECT_EQ(certificate->VerifyCertificatePinPolicy({"00", reference.pin}, pinHash, names), 0);
    EXPECT_EQ(pinHash, reference.pin);
    EXPECT_EQ(names.rfind(c.commonName, 0), 0u) << names;
    // The same pin in lower case is expected to fail, so pins are matched case-sensitively, and
    // pinHash is still filled with the certificate's pin.
    std::string lowerPin = reference.pin;
    for (char& ch : lowerPin) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(certificate->VerifyCertificatePinPolicy({lowerPin}, pinHash, names),
              CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    EXPECT_EQ(pinHash, reference.pin);

    std::string algorithms;
    bool known = false;
    // The list depends only on the key type, not its size: cm-ec521 gets the same three ECDSA
    // entries as cm-ec256, and every RSA key lists the RSA-PSS entries before the plain RSA ones.
    EXPECT_EQ(certificate->GetClientSignCapabilities(algorithms, known), 0);
    EXPECT_TRUE(known);
    EXPECT_EQ(algorithms, c.keyType == CERT_KEY_TYPE_EC
                              ? "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512"
                              : "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512");
}

TEST(COpenSSLCertificate, ServerPropertiesCarryTheSubjectFieldsAndDistributionPoints)
{
    auto certificate = OpenCertificateFile("cm-server");
    CERT_PROPERTIES* properties = nullptr;
    ASSERT_EQ(certificate->GetProperties(properties), 0);
    EXPECT_EQ(properties->email, "admin@gw.test");
    EXPECT_EQ(properties->domain, "test");  // the first domainComponent
    EXPECT_EQ(properties->department, "sales");
    EXPECT_EQ(properties->company, "Acme");
    EXPECT_EQ(properties->state, "Somestate");
    EXPECT_EQ(properties->country, "US");
    // HTTP in any letter case and LDAP with a host are listed as found; "ldap:///" and ftp are not.
    EXPECT_EQ(properties->crlDistributionPoints,
              (Strings{"http://crl.gw.test/inter.crl", "LDAP://ldap.gw.test/cn=inter", "HTTPS://CRL2.gw.test/Inter.crl"}));
    EXPECT_EQ(certificate->FreeProperties(properties), 0);

    // The entry: serial hash over the magnitude bytes (no sign byte), texts copied.
    CERT_ENTRY* entry = nullptr;
    // GetEntry allocates an entry that the caller owns; the unique_ptr releases it with delete
    // when the test ends.
    ASSERT_EQ(certificate->GetEntry(entry), 0);
    std::unique_ptr<CERT_ENTRY> owned(entry);
    EXPECT_EQ(entry->storeKind, CERT_STORE_OSSL);
    EXPECT_EQ(entry->serialHash.algorithm, HASH_ALG_SHA1);
    EXPECT_EQ(entry->serialHash.length, 20u);
    std::string serialHash;
    // Formats each digest byte as two hex digits so it can be compared with openssl's digest after
    // HexDigits.
    for (unsigned int i = 0; i < entry->serialHash.length; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02X", entry->serialHash.hash[i]);
        serialHash += digits;
    }
    // The serial 0x80000000000000F1 is encoded with a leading zero byte, which is not hashed.
    std::string reference;
    // The printf writes, in octal escapes, only the eight magnitude bytes of the serial named
    // above, without the leading zero byte.
    ASSERT_TRUE(vxtest::RunCommand("printf '\\200\\000\\000\\000\\000\\000\\000\\361' | openssl dgst -sha1 -r",
                                   reference))
        << reference;
    // The first 40 characters of the "dgst -r" output are the hex SHA-1 digest.
    EXPECT_EQ(serialHash, vxtest::HexDigits(reference.substr(0, 40)));
    EXPECT_STREQ(entry->commonName, "gw.test");
    // The subject string must begin with the domainComponents followed by the country, separated
    // by comma and space.
    EXPECT_EQ(std::string(entry->subject).rfind("DC=test, DC=gw, C=US", 0), 0u);
}

TEST(COpenSSLCertificate, TypesComeFromTheIssuedByCheckNotFromTheStore)
{
    EXPECT_EQ(OpenCertificateFile("root")->GetStoreType(), CERT_STORE_OSSL);
    // Preset to a value other than UNKNOWN, so the check below shows that the failing call still
    // overwrites it.
    eCertType type = CERT_TYPE_SERVER;
    long rc = 0;
    COpenSSLCertificate empty(rc);
    // An object that was never opened has no certificate to check, so GetCertType reports
    // NULL_POINTER.
    EXPECT_EQ(empty.GetCertType(type), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(type, CERT_TYPE_UNKNOWN);
}

TEST(COpenSSLCertificate, OpeningBadBytesEmptiesTheObject)
{
    auto certificate = OpenCertificateFile("leaf");
    // Captures the log so that the OpenSSL parse error can be found below.
    vxtest::ScopedLogCapture capture;
    // A zero length with null data is refused before the certificate already held is touched.
    EXPECT_EQ(certificate->Open(0, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    ASSERT_NE(certificate->GetX509Cert(), nullptr);  // a null argument changes nothing
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Bytes that do not parse as a certificate give PROVIDER_ERROR and, unlike the null argument,
    // drop the certificate opened before.
    EXPECT_EQ(certificate->Open(sizeof(garbage), garbage), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(capture.Contains("d2i_X509 error:"));
    EXPECT_EQ(certificate->GetX509Cert(), nullptr);
    CERT_PROPERTIES* properties = nullptr;
    // With no certificate held, GetProperties fails with NULL_POINTER.
    EXPECT_EQ(certificate->GetProperties(properties), CERTIFICATE_ERROR_NULL_POINTER);
    // Every prefix of a certificate is refused the same way.
    const Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile("leaf.pem"));
    // Truncations from one byte up to one byte short of the whole encoding are each expected to
    // fail with PROVIDER_ERROR.
    for (std::size_t length : {std::size_t{1}, std::size_t{4}, der.size() / 2, der.size() - 1})
        EXPECT_EQ(certificate->Open(static_cast<unsigned int>(length), der.data()), CERTIFICATE_ERROR_PROVIDER_ERROR)
            << length;
}

TEST(COpenSSLCertificate, SizedQueriesReportTheSizeThenCopy)
{
    auto certificate = OpenCertificateFile("cm-server");
    const Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile("cm-server.pem"));
    unsigned int length = 0;
    // With a null buffer the call fails with INSUFFICIENT_BUFFER but writes the required size into
    // length.
    EXPECT_EQ(certificate->GetCertDER(length, nullptr), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(length, der.size());
    Bytes copy(length - 1);
    length = static_cast<unsigned int>(copy.size());
    // A buffer one byte short also fails and again rewrites length with the full size, so the
    // caller can resize and retry.
    EXPECT_EQ(certificate->GetCertDER(length, copy.data()), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, der.size());
    copy.resize(length);
    EXPECT_EQ(certificate->GetCertDER(length, copy.data()), 0);
    EXPECT_EQ(copy, der);

    // The name queries give the encodings OpenSSL gives.
    for (bool issuer : {false, true}) {
        const X509_NAME* name = issuer ? X509_get_issuer_name(certificate->GetX509Cert())
                                       : X509_get_subject_name(certificate->GetX509Cert());
        // The usual two-call OpenSSL pattern: a null output gives the length, then the second call
        // writes the bytes and advances the cursor.
        Bytes expected(static_cast<std::size_t>(i2d_X509_NAME(name, nullptr)));
        unsigned char* cursor = expected.data();
        i2d_X509_NAME(name, &cursor);
        unsigned int size = 0;
        // The size query works the same way as GetCertDER, so size is the exact buffer to
        // allocate.
        const long rc = issuer ? certificate->GetIssuerDistNameDER(size, nullptr)
                               : certificate->GetSubjDistNameDER(size, nullptr);
        EXPECT_EQ(rc, CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        Bytes got(size);
        EXPECT_EQ(issuer ? certificate->GetIssuerDistNameDER(size, got.data())
                         : certificate->GetSubjDistNameDER(size, got.data()),
                  0);
        EXPECT_EQ(got, expected);
    }
}

TEST(COpenSSLCertificate, PropertiesPointerMustBeNullAndIsLeftAlone)
{
    auto certificate = OpenCertificateFile("leaf");
    CERT_PROPERTIES existing;
    CERT_PROPERTIES* properties = &existing;
    // A pointer that is not null is refused with BAD_PARAMETER, and the caller's pointer is left
    // unchanged.
    EXPECT_EQ(certificate->GetProperties(properties), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(properties, &existing);
    CERT_PROPERTIES* none = nullptr;
    // Freeing a null pointer is refused rather than ignored.
    EXPECT_EQ(certificate->FreeProperties(none), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(COpenSSLCertificate, OpensADuplicateOfAnOpensslObject)
{
    auto original = OpenCertificateFile("inter");
    long rc = 0;
    // Constructing from an X509 keeps a duplicate: the pointer differs, but X509_cmp finds the
    // certificates equal.
    COpenSSLCertificate copy(original->GetX509Cert(), rc);
    ASSERT_EQ(rc, 0);
    EXPECT_NE(copy.GetX509Cert(), original->GetX509Cert());
    EXPECT_EQ(X509_cmp(copy.GetX509Cert(), original->GetX509Cert()), 0);
    // The cast selects the X509 overload of Open rather than the DER bytes one.
    EXPECT_EQ(copy.Open(static_cast<const X509*>(nullptr)), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(COpenSSLCertificate, UnsupportedOperationsSayNotImplemented)
{
    auto certificate = OpenCertificateFile("leaf");
    unsigned int reasons = 0;
    unsigned int length = 0;
    // These operations return NOT_IMPLEMENTED whatever their arguments, so null and zero values
    // are passed.
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_TLS_SERVER, false, "gw.test", reasons), CERTIFICATE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(certificate->AddVerificationCert(0, nullptr), CERTIFICATE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(certificate->DeleteFromStore(), CERTIFICATE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(certificate->SignHash(nullptr, 0, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_NOT_IMPLEMENTED);
    // SetPassword is accepted with 0, unlike the operations above.
    EXPECT_EQ(certificate->SetPassword("secret"), 0);
}

#ifdef VX_TEST_SEAMS
// In FIPS mode, and under the strict FIPS switch, no MD5 fingerprint is made; SHA-1 still is.
TEST(COpenSSLCertificate, FipsModeLeavesTheMd5FingerprintEmpty)
{
    auto certificate = OpenCertificateFile("cm-ec256");
    // Returns the MD5 and SHA-1 fingerprints of a fresh GetProperties, in that order, freeing the
    // properties each time.
    const auto md5Of = [&certificate] {
        CERT_PROPERTIES* properties = nullptr;
        EXPECT_EQ(certificate->GetProperties(properties), 0);
        std::pair<std::string, std::string> fingerprints{properties->md5Fingerprint, properties->sha1Fingerprint};
        EXPECT_EQ(certificate->FreeProperties(properties), 0);
        return fingerprints;
    };
    // Outside FIPS mode the MD5 fingerprint is 32 hex digits.
    EXPECT_EQ(md5Of().first.size(), 32u);
    // The seam makes FIPS mode reported; it is switched back right after the query and before the
    // checks.
    CFipsVerifier::SetFipsModeReportedForTest(true);
    EXPECT_TRUE(COpenSSLCertificate::InFipsMode());
    auto fips = md5Of();
    CFipsVerifier::SetFipsModeReportedForTest(false);
    EXPECT_EQ(fips.first, "");
    EXPECT_EQ(fips.second.size(), 40u);

    // The strict switch alone, with FIPS mode not reported, also leaves the MD5 fingerprint empty.
    CFipsVerifier::SetStrict(true);
    auto strict = md5Of();
    CFipsVerifier::SetStrict(false);
    EXPECT_EQ(strict.first, "");
    EXPECT_EQ(strict.second.size(), 40u);
}
#endif
