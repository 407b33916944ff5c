// Tests of CCertStore's shared behaviour through a store over the test PKI: client-certificate
// selection by filter and issuer list, opening by thumbprint and filter, entry comparison, and
// the confirm-reason texts and codes. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CCertStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/CCertDistName.h"
#include "Certificates/CCertNameList.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Reads the named PEM file from the test PKI, converts it to DER and opens it as an OpenSSL
// certificate. A failed open is only a non-fatal expectation tagged with the name, so the object
// is returned either way. The constructor's rc is not checked.
std::unique_ptr<COpenSSLCertificate> OpenCertificate(const std::string& name)
{
    const vxtest::Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem"));
    long rc = 0;
    auto certificate = std::make_unique<COpenSSLCertificate>(rc);
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0) << name;
    return certificate;
}

// Returns the first entry of GetCNList, or an empty string when the certificate yields no common
// name.
std::string CommonName(CCertificate* certificate)
{
    std::list<std::string> names;
    EXPECT_EQ(certificate->GetCNList(names), 0);
    return names.empty() ? std::string() : names.front();
}

// SHA-1 fingerprint text. The tests compare certificates by this value because each enumeration
// opens fresh objects, so pointers never match.
std::string Thumbprint(CCertificate* certificate)
{
    std::string text;
    EXPECT_EQ(certificate->GetFingerprint(text, HASH_ALG_SHA1), 0);
    return text;
}

// A store whose client certificates are PKI files; chains are built from the PKI's two CAs.
class PkiStore : public CCertStore
{
public:
    // The store kind passed to the base is CERT_STORE_FILE_USER. The conversion test expects the
    // converted certificate to report that same kind.
    explicit PkiStore(std::vector<std::string> names) : CCertStore(CERT_STORE_FILE_USER), m_names(std::move(names)) {}
    using CCertStore::OpenCertificate;

    // Ignores the requested type and opens a new object for each name, in list order, on every
    // call. The list takes the raw pointers, so callers must hand it to FreeCertList. The counter
    // lets a test prove that enumeration never happened.
    long Enumerate(eCertType, std::list<CCertificate*>& certificates) override
    {
        ++enumerations;
        for (const std::string& name : m_names) certificates.push_back(::OpenCertificate(name).release());
        return 0;
    }
    // On a failed Open the unique_ptr deletes the half-made object and the out pointer is set to
    // null. The provider's rc is returned unchanged.
    long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate) override
    {
        long rc = 0;
        auto made = std::make_unique<COpenSSLCertificate>(rc);
        rc = made->Open(length, der);
        certificate = rc == 0 ? made.release() : nullptr;
        return rc;
    }
    // Only COpenSSLCertificate leaves can be chained. The pool of the intermediate and the root is
    // rebuilt from their files on every call, and the wrappers in authorities live until the call
    // returns.
    long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override
    {
        auto* leaf = dynamic_cast<COpenSSLCertificate*>(certificate);
        if (leaf == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
        vxossl::X509StackPtr pool(sk_X509_new_null());
        std::list<std::unique_ptr<COpenSSLCertificate>> authorities;
        for (const char* name : {"inter", "root"}) {
            authorities.push_back(::OpenCertificate(name));
            // The pooled X509 gets a reference of its own, apart from the one its wrapper in
            // authorities holds.
            X509_up_ref(authorities.back()->GetX509Cert());
            sk_X509_push(pool.get(), authorities.back()->GetX509Cert());
        }
        // A raw stack that the chain utility fills. It is released with FreeX509Stack only after
        // the chain entries have been built from its members.
        STACK_OF(X509)* members = sk_X509_new_null();
        const long rc = COpenSSLCertUtils::GetCertChain(leaf->GetX509Cert(), pool.get(), members);
        // Chain entries are created only when chain building returned 0. Otherwise the chain is
        // left as it was and rc is passed through.
        for (int i = 0; rc == 0 && i < sk_X509_num(members); ++i) {
            long made = 0;
            chain.push_back(new COpenSSLCertificate(sk_X509_value(members, i), made));
        }
        COpenSSLCertUtils::FreeX509Stack(members);
        return rc;
    }
    // Verification and import are not exercised by these tests and report NOT_IMPLEMENTED.
    // ClearVerificationCertificates succeeds, FindCertInStore finds nothing, and external
    // verification is always requested.
    long AddVerificationCertificate(unsigned int, const unsigned char*) override { return CERTSTORE_ERROR_NOT_IMPLEMENTED; }
    long VerifyServerCertificate(unsigned int, const unsigned char*, eCertContextID, const char*, unsigned int&,
                                 eCertVerifyRevocationType, bool) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long ClearVerificationCertificates() override { return 0; }
    long ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&, CCertificate*&) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    long ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType, CCertificate**) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    bool FindCertInStore(const std::vector<unsigned char>&, eCertType) override { return false; }
    bool ExternalVerificationNeeded() override { return true; }

    // Incremented by each Enumerate call.
    int enumerations = 0;

private:
    std::vector<std::string> m_names;
};

CERT_ENTRY EmptyFilter()
{
    // memset clears every rule string, flag and hash in the filter, so each test sets only the
    // criteria it checks.
    CERT_ENTRY filter;
    std::memset(&filter, 0, sizeof(filter));
    return filter;
}

// Collects the SHA-1 thumbprints of the list in its order, so an expected list checks both
// membership and order.
std::vector<std::string> Names(std::list<CCertificate*>& certificates)
{
    std::vector<std::string> names;
    for (CCertificate* certificate : certificates) names.push_back(Thumbprint(certificate));
    return names;
}

std::vector<std::string> Thumbprints(std::initializer_list<const char*> names)
{
    std::vector<std::string> prints;
    // Each certificate is opened just for its thumbprint and freed at the end of the statement.
    for (const char* name : names) prints.push_back(Thumbprint(OpenCertificate(name).get()));
    return prints;
}

// A certificate class of a store kind of its own, for ConvertToCertSubClass.
class KindCertificate : public COpenSSLCertificate
{
public:
    // The store type is fixed at construction and returned as is, so the test can see which kind
    // the conversion supplied.
    KindCertificate(long& rc, unsigned int kind) : COpenSSLCertificate(rc), m_kind(kind) {}
    unsigned int GetStoreType() const override { return m_kind; }

private:
    unsigned int m_kind;
};

}  // namespace

TEST(CCertStore, SelectsClientCertificatesByUsageRules)
{
    PkiStore store({"cm-noext", "cm-signonly", "cm-server", "leaf"});
    std::list<CCertificate*> found;
    // A null filter together with a null issuer list is rejected before the store is enumerated,
    // so the enumeration counter is still zero afterwards.
    EXPECT_EQ(store.GetCertificates(nullptr, nullptr, found), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store.enumerations, 0);

    CERT_ENTRY filter = EmptyFilter();
    // With this key-usage rule and the requirement unset, cm-signonly is dropped and the other
    // three are kept.
    std::strcpy(filter.keyUsageRule, "8,6");
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    // Fully matching certificates first; one kept only for its missing (not required) key usage last.
    EXPECT_EQ(Names(found), Thumbprints({"leaf", "cm-server", "cm-noext"}));
    EXPECT_TRUE(capture.Contains("Ignoring client certificate because it does not contain the required KU extension."));
    // FreeCertList returns the number of entries it released.
    EXPECT_EQ(store.FreeCertList(found), 3u);

    // Requiring key usage now also drops the certificate that lacks the extension, leaving two.
    filter.requireKeyUsage = true;
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    EXPECT_EQ(Names(found), Thumbprints({"leaf", "cm-server"}));
    EXPECT_TRUE(capture.Contains("Ignoring client certificate because it does not have KU extension."));
    store.FreeCertList(found);

    filter = EmptyFilter();
    // Only cm-server passes a required clientAuth extended key usage.
    std::strcpy(filter.extKeyUsageRule, "clientAuth");
    filter.requireExtKeyUsage = true;
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    EXPECT_EQ(Names(found), Thumbprints({"cm-server"}));
    store.FreeCertList(found);
}

TEST(CCertStore, SelectsByNameRulesIdentityAndIssuers)
{
    PkiStore store({"cm-client", "cm-server", "selfsigned", "leaf"});
    std::list<CCertificate*> found;
    vxtest::ScopedLogCapture capture;
    CERT_ENTRY filter = EmptyFilter();
    // Both outcomes are logged: a match with the rule and the certificate details, a miss with the
    // rule alone.
    std::strcpy(filter.distNameRule, "O=Acme");
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    EXPECT_EQ(Names(found), Thumbprints({"cm-server", "cm-client"}));
    EXPECT_TRUE(capture.Contains("Certificate matches criteria: O=Acme\n\nCertificate details:\n"));
    EXPECT_TRUE(capture.Contains("Certificate does not match criteria: O=Acme"));
    store.FreeCertList(found);

    // The filter is not reset, so the template rule narrows the O=Acme match from two certificates
    // to cm-server.
    std::strcpy(filter.templateIdentifierRule, "VexalinkGateway=");
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    EXPECT_EQ(Names(found), Thumbprints({"cm-server"}));
    store.FreeCertList(found);

    filter = EmptyFilter();
    // Three PKI certificates carry this common name, and they come back in the order expected here
    // rather than in enumeration order.
    std::strcpy(filter.commonName, "gw.test");
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    EXPECT_EQ(Names(found), Thumbprints({"leaf", "selfsigned", "cm-server"}));
    store.FreeCertList(found);
    // The common-name comparison is case-sensitive, so changing one letter's case matches nothing.
    std::strcpy(filter.commonName, "GW.test");
    EXPECT_EQ(store.GetCertificates(&filter, nullptr, found), 0);
    EXPECT_TRUE(found.empty());

    // Issued under the intermediate: the self-signed certificate's chain holds no such issuer.
    long rc = 0;
    // The issuer list holds only the intermediate's subject name.
    CCertNameList issuers(rc);
    auto inter = OpenCertificate("inter");
    EXPECT_EQ(issuers.AddName(new CCertDistName(rc, X509_get_subject_name(inter->GetX509Cert()))), 0);
    // A null filter is accepted when an issuer list is given. Every certificate whose chain
    // contains the intermediate is returned.
    EXPECT_EQ(store.GetCertificates(nullptr, &issuers, found), 0);
    EXPECT_EQ(Names(found), Thumbprints({"leaf", "cm-server", "cm-client"}));
    store.FreeCertList(found);
    auto self = OpenCertificate("selfsigned");
    EXPECT_EQ(store.certFromIssuerList(self.get(), &issuers), CERTSTORE_ERROR_CERT_NOT_FOUND);
    // A null certificate is a bad parameter rather than a not-found.
    EXPECT_EQ(store.certFromIssuerList(nullptr, &issuers), CERTSTORE_ERROR_BAD_PARAMETER);
}

TEST(CCertStore, OpensByThumbprintAndFilter)
{
    PkiStore store({"leaf", "cm-client", "cm-server"});
    const std::string thumbprint = Thumbprint(OpenCertificate("cm-client").get());
    // A SHA-1 digest in hex is 40 characters.
    ASSERT_EQ(thumbprint.size(), 40u);
    CCertificate* opened = nullptr;
    ASSERT_EQ(store.OpenCertificate(thumbprint, opened, HASH_ALG_SHA1), 0);
    // owned takes ownership of the opened certificate and is later reused for the one opened by
    // filter.
    std::unique_ptr<CCertificate> owned(opened);
    EXPECT_EQ(Thumbprint(opened), thumbprint);

    std::string lower = thumbprint;
    // Lower-case hex finds the same certificate.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(store.OpenCertificate(lower + "F", opened, HASH_ALG_SHA1), 0);  // an odd last digit is ignored
    delete opened;
    vxtest::ScopedLogCapture capture;
    // Each of these fails: an over-long string, an empty string, non-hex characters (which give
    // the global code rather than the store code) and well-formed hex that matches no certificate.
    // Each failure leaves the out pointer null.
    EXPECT_EQ(store.OpenCertificate(std::string(130, 'A'), opened, HASH_ALG_SHA1), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store.OpenCertificate("", opened, HASH_ALG_SHA1), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store.OpenCertificate("ZZ" + thumbprint.substr(2), opened, HASH_ALG_SHA1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store.OpenCertificate(std::string(40, '0'), opened, HASH_ALG_SHA1), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_EQ(opened, nullptr);

    CERT_ENTRY filter = EmptyFilter();
    std::strcpy(filter.commonName, "alice");
    // Opening by filter returns one certificate whose common name matches. A name no certificate
    // carries gives not-found, and a null filter gives bad parameter.
    ASSERT_EQ(store.OpenCertificate(&filter, opened), 0);
    owned.reset(opened);
    EXPECT_EQ(CommonName(opened), "alice");
    std::strcpy(filter.commonName, "carol");
    EXPECT_EQ(store.OpenCertificate(&filter, opened), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_EQ(store.OpenCertificate(static_cast<const CERT_ENTRY*>(nullptr), opened), CERTSTORE_ERROR_BAD_PARAMETER);

    KindCertificate* converted = nullptr;
    // The conversion builds a separate KindCertificate for the same certificate and gives it the
    // store's kind. The caller owns the result. A null source gives bad parameter and a null
    // result.
    EXPECT_EQ(store.ConvertToCertSubClass(owned.get(), converted), 0);
    std::unique_ptr<KindCertificate> convertedOwner(converted);
    EXPECT_EQ(converted->GetStoreType(), CERT_STORE_FILE_USER);
    EXPECT_EQ(Thumbprint(converted), Thumbprint(owned.get()));
    EXPECT_EQ(store.ConvertToCertSubClass(static_cast<CCertificate*>(nullptr), converted), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(converted, nullptr);
}

TEST(CCertStore, EntryComparison)
{
    auto certificate = OpenCertificate("cm-server");
    CERT_ENTRY* made = nullptr;
    // GetEntry allocates the entry, and the unique_ptr frees it.
    ASSERT_EQ(certificate->GetEntry(made), 0);
    const std::unique_ptr<CERT_ENTRY> entry(made);

    CERT_ENTRY filter = EmptyFilter();
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, *entry));  // an all-zero filter matches all
    filter.serialHash = entry->serialHash;
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, *entry));
    // Changing a single hash byte makes an equal-length serial hash differ.
    filter.serialHash.hash[19] ^= 1;
    EXPECT_FALSE(CCertStore::compareCertEntry(filter, *entry));
    filter.serialHash.length = 16;  // lengths differ: not compared
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, *entry));
    filter = EmptyFilter();
    // The common name must match exactly, so a truncated name fails.
    std::strcpy(filter.commonName, "gw.tes");
    EXPECT_FALSE(CCertStore::compareCertEntry(filter, *entry));  // a prefix is no match
    // Subject and common name are both compared: with both copied from the entry the filter
    // matches, and altering the first subject character breaks it.
    std::strcpy(filter.subject, entry->subject);
    std::strcpy(filter.commonName, "gw.test");
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, *entry));
    filter.subject[0] = 'd';
    EXPECT_FALSE(CCertStore::compareCertEntry(filter, *entry));
}

TEST(CCertStore, StatusCodeFromReasonsAndBack)
{
    struct Case
    {
        unsigned int reasons;
        long code;
    };
    // Each mask maps to a single status code. Where bits are combined, the table fixes which code
    // the combination yields.
    const Case cases[] = {
        {0, 0},
        {0x200, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
        {0x1000000, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
        {0x2 | 0x40, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {0x20000 | 0x80, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {0x10 | 0x800, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x1, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x100 | 0x40, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {0x2000 | 0x400, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {0x1000 | 0x4000, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {0x8000 | 0x10000, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {0x10000 | 0x4, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {0x20000 | 0x2, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCertStore::GetStatusCodeFromConfirmReasons(c.reasons), c.code) << std::hex << c.reasons;

    struct Back
    {
        long code;
        unsigned int reason;
    };
    // Each status code maps back to a single reason bit. Codes that have no mapping, such as a
    // plain errno, fall back to the same bit as the ask-user code and are logged.
    const Back back[] = {
        {0, 0},
        {CERTIFICATE_ERROR_VERIFY_REVOKED, 0x40},
        {CERTIFICATE_ERROR_BUILD_CHAIN_FAILED, 0x10},
        {CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND, 0x2},
        {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, 0x20},
        {CERTIFICATE_ERROR_EXPIRED, 0x4},
        {CERTIFICATE_ERROR_NOT_VALID_YET, 0x8},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, 0x800000},
        // A name hiding a NUL byte is malformed: a hard reason, never one the user may accept.
        {CERTIFICATE_ERROR_VERIFY_MALFORMED, 0x80},
        {CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, 0x1},
        {5, 0x1},  // an errno value
    };
    vxtest::ScopedLogCapture capture;
    for (const Back& b : back) EXPECT_EQ(CCertStore::GetConfirmReasonFromStatusCode(b.code), b.reason) << std::hex << b.code;
    EXPECT_TRUE(capture.Contains("unhandled status code conversion"));
    // The malformed code survives a round trip through its reason bit.
    EXPECT_EQ(CCertStore::GetStatusCodeFromConfirmReasons(CCertStore::GetConfirmReasonFromStatusCode(CERTIFICATE_ERROR_VERIFY_MALFORMED)),
              CERTIFICATE_ERROR_VERIFY_MALFORMED);
}

TEST(CCertStore, ReasonTextsInBitOrder)
{
    vxtest::ScopedLogCapture capture;
    // The texts come out in bit order, whatever the order of the OR expression.
    EXPECT_EQ(CCertStore::GetConfirmReasonStrings(0x4 | 0x2, false),
              (std::list<std::string>{"Certificate does not match the server name.", "Certificate has expired."}));
    // A bit without a text ends the list there, with a warning.
    EXPECT_EQ(CCertStore::GetConfirmReasonStrings(0x10 | 0x1000 | 0x20000, true),
              (std::list<std::string>{"Certificate is from an untrusted source."}));
    // The stopping bit is reported through the translator's warning.
    EXPECT_TRUE(capture.Contains("CTranslateFromMap::Translate"));
    EXPECT_EQ(CCertStore::GetFIPSReasonStrings(0x3100),
              (std::list<std::string>{"Certificate is not compliant with FIPS policy."}));
    // A mask with no bit that has a FIPS text yields an empty list.
    EXPECT_TRUE(CCertStore::GetFIPSReasonStrings(0x4).empty());
    // Pins the size of the shared error-text map.
    EXPECT_EQ(CCertStore::sm_certErrorStringMap.size(), 18u);

    // The log is cleared so the following checks see only what LogConfirmReasonStrings writes.
    capture.logger().Clear();
    CCertStore::LogConfirmReasonStrings(0, true);
    EXPECT_TRUE(capture.Contains("Server certificate validation was successful"));
    // On failure the texts are joined, each preceded by a newline and a tab and the last followed
    // by a newline.
    CCertStore::LogConfirmReasonStrings(0x4 | 0x20000, true);
    EXPECT_TRUE(capture.Contains("Server certificate validation failed with the following errors: \n\tCertificate has "
                                 "expired.\n\tCertificate pin verification failed.\n"));
}

TEST(CCertStore, PinsAndLists)
{
    PkiStore store({});
    store.SetCertificatePinList({"AA", "BB"});
    // A second SetCertificatePinList replaces the earlier list rather than adding to it.
    store.SetCertificatePinList({"CC"});
    EXPECT_EQ(store.GetCertificatePinList(), (std::list<std::string>{"CC"}));
    std::list<CCertificate*> certificates{nullptr, OpenCertificate("leaf").release(), nullptr};
    // Null entries are counted too: one certificate and two nulls give 3, and the list is emptied.
    EXPECT_EQ(store.FreeCertList(certificates), 3u);
    EXPECT_TRUE(certificates.empty());
    bool revoke = true;
    // This store reports success and clears the revocation flag.
    EXPECT_EQ(store.GetSystemCertRevocationFlag(revoke), 0);
    EXPECT_FALSE(revoke);
}
