// CCertificate: forwarding to the inner OpenSSL certificate, fingerprints, hash-then-sign,
// detail lines and the agent's certificate record. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertificate.h"

#include <initializer_list>
#include <new>

#include "COpenSSLHash.h"
#include "Certificates/CCertDistName.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Conversion/CBinHex.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"

namespace {

// A forwarded result: failures are logged naming the inner operation, except the outcomes the
// callers expect and turn into decisions of their own.
long forwarded(const char* function, unsigned int line, const char* inner, long rc,
               std::initializer_list<long> expected = {})
{
    // Success passes straight through; a code in expected is handed back without a log line, so a
    // size probe that gets CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, or a rule that simply does not
    // match, writes no error.
    if (rc == 0) return 0;
    for (long quiet : expected)
        if (rc == quiet) return rc;
    // Every other failure is logged under the caller's function name and line, naming the inner
    // call. The code is cast to unsigned only for the logger, and the same rc is still returned.
    CAppLog::LogReturnCode(function, __FILE__, line, 'E', inner, static_cast<unsigned int>(rc), nullptr, nullptr);
    return rc;
}

// Without an inner certificate: CERTIFICATE_ERROR_NULL_POINTER and nothing else happens.
#define VX_FORWARD(inner, call, ...)                                                               \
    (m_pOSSLCert ? forwarded(__func__, __LINE__, inner, m_pOSSLCert->call __VA_OPT__(, ) __VA_ARGS__) \
                 : CERTIFICATE_ERROR_NULL_POINTER)

// One row of the table that StoreTypeText scans to turn a store-kind value into its display text.
struct StoreText
{
    unsigned int kind;
    const char* text;
};

// Rows are matched by exact equality. A value with two kinds set, or a kind with no row, finds
// nothing and falls through to "Unknown".
const StoreText STORE_TEXTS[] = {
    {CERT_STORE_MSCAPI_USER, "Microsoft User"},
    {CERT_STORE_MSCAPI_MACHINE, "Microsoft Machine"},
    {CERT_STORE_MAC, "Mac Keychain User"},
    {CERT_STORE_NSS, "Firefox"},
    {CERT_STORE_OSSL, "OpenSSL"},
    {CERT_STORE_OSSL_PKCS12, "OpenSSL P12"},
    {CERT_STORE_MSCAPI_SCARD_USER, "Microsoft Smartcard User"},
    {CERT_STORE_MSCAPI_SCARD_MACHINE, "Microsoft Smartcard Machine"},
    {CERT_STORE_MAC_SCARD, "Mac Keychain Smartcard"},
    {CERT_STORE_APPLE_SSLVPN, "Mac Keychain Non-Standard"},
    {CERT_STORE_FILE_USER, "PEM File User"},
    {CERT_STORE_FILE_MACHINE, "PEM File Machine"},
    {CERT_STORE_VRIM, "3rd Party"},
    {CERT_STORE_MAC_SYSTEM, "Mac Keychain System"},
    {CERT_STORE_WINAPP, "Windows Phone"},
};

// Empty values add no line, so a certificate without a field shows no bare label; otherwise the
// label and value are joined, e.g. "Serial: " and "01" give "Serial: 01".
void addLine(std::list<std::string>& lines, const char* label, const std::string& value)
{
    if (!value.empty()) lines.push_back(label + value);
}

// Adds one line per element in list order, and skips each empty element on its own.
void addLines(std::list<std::string>& lines, const char* label, const std::list<std::string>& values)
{
    for (const std::string& value : values) addLine(lines, label, value);
}

}  // namespace

// Defined here rather than in the header because only this file sees the complete
// COpenSSLCertificate, which unique_ptr needs in order to destroy it.
CCertificate::~CCertificate() = default;

long CCertificate::OpenOpenSSLCert(unsigned int length, const unsigned char* der)
{
    // The old inner certificate is dropped first, so any failure below leaves m_pOSSLCert null
    // rather than still holding the previous certificate.
    m_pOSSLCert.reset();
    long rc = 0;
    // The constructor reports through rc, and nothrow new yields null instead of throwing; both
    // failures end in the one logged return below.
    std::unique_ptr<COpenSSLCertificate> inner(new (std::nothrow) COpenSSLCertificate(rc));
    if (!inner) rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    rc = inner->Open(length, der);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::Open", rc);
        return rc;
    }
    // Installed only after Open succeeds; on the early returns, inner deletes the half-made
    // object.
    m_pOSSLCert = std::move(inner);
    return 0;
}

long CCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    // A null or short buffer is the normal way to ask for the size, so that code stays unlogged
    // and length comes back holding the size needed.
    return VX_FORWARD("COpenSSLCertificate::GetCertDER", GetCertDER(length, buffer),
                      {CERTIFICATE_ERROR_INSUFFICIENT_BUFFER});
}

long CCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& der) const
{
    // There is no size probe here, so every failure is logged.
    return VX_FORWARD("COpenSSLCertificate::GetCertDERAlloc", GetCertDERAlloc(length, der));
}

long CCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    return VX_FORWARD("COpenSSLCertificate::GetSubjDistNameDER", GetSubjDistNameDER(length, buffer),
                      {CERTIFICATE_ERROR_INSUFFICIENT_BUFFER});
}

long CCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return VX_FORWARD("COpenSSLCertificate::GetSubjDistNameDERAlloc", GetSubjDistNameDERAlloc(length, der));
}

long CCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    return VX_FORWARD("COpenSSLCertificate::GetIssuerDistNameDER", GetIssuerDistNameDER(length, buffer),
                      {CERTIFICATE_ERROR_INSUFFICIENT_BUFFER});
}

long CCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return VX_FORWARD("COpenSSLCertificate::GetIssuerDistNameDERAlloc", GetIssuerDistNameDERAlloc(length, der));
}

long CCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    return VX_FORWARD("COpenSSLCertificate::GetProperties", GetProperties(properties));
}

long CCertificate::FreeProperties(CERT_PROPERTIES*& properties) const
{
    return VX_FORWARD("COpenSSLCertificate::FreeProperties", FreeProperties(properties));
}

long CCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    const long rc = VX_FORWARD("COpenSSLCertificate::GetEntry", GetEntry(entry));
    // The entry's storeKind is overwritten with this object's GetStoreType, so it reports the
    // store that holds the certificate rather than whatever the inner certificate put there.
    if (rc == 0 && entry != nullptr) entry->storeKind = GetStoreType();
    return rc;
}

long CCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    return VX_FORWARD("COpenSSLCertificate::GetFingerprint", GetFingerprint(hash, algorithm));
}

long CCertificate::GetCertType(eCertType& type) const
{
    return VX_FORWARD("COpenSSLCertificate::GetCertType", GetCertType(type));
}

long CCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                                   unsigned int signatureLength) const
{
    // The arguments are checked before the inner pointer, so null data gives BAD_PARAMETER even
    // without an inner certificate; results are returned unlogged, so a failed verification stays
    // quiet.
    if (data == nullptr || signature == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return m_pOSSLCert->VerifySignature(data, dataLength, signature, signatureLength);
}

long CCertificate::VerifyKeyUsage(const char* rule) const
{
    // A null rule gives NULL_POINTER before the inner certificate is checked. A rule that does not
    // match is an expected answer and is not logged.
    if (rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    return VX_FORWARD("COpenSSLCertificate::VerifyKeyUsage", VerifyKeyUsage(rule),
                      {CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED});
}

long CCertificate::VerifyExtKeyUsage(const char* rule) const
{
    if (rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    return VX_FORWARD("COpenSSLCertificate::VerifyExtKeyUsage", VerifyExtKeyUsage(rule),
                      {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED});
}

long CCertificate::VerifyDistName(const char* rule) const
{
    if (rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    return VX_FORWARD("COpenSSLCertificate::VerifyDistName", VerifyDistName(rule),
                      {CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED});
}

long CCertificate::VerifyTemplateIdentifier(const char* rule) const
{
    if (rule == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    return VX_FORWARD("COpenSSLCertificate::VerifyTemplateIdentifier", VerifyTemplateIdentifier(rule),
                      {CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED});
}

long CCertificate::VerifySignDate(unsigned long long time) const
{
    return VX_FORWARD("COpenSSLCertificate::VerifySignDate", VerifySignDate(time));
}

long CCertificate::IsFIPSCompliant(unsigned int& confirmReasons) const
{
    // Not routed through forwarded, so nothing is logged here; filterFIPS in the collective store
    // acts on the code and the reasons bits.
    if (!m_pOSSLCert) return CERTIFICATE_ERROR_NULL_POINTER;
    return m_pOSSLCert->IsFIPSCompliant(confirmReasons);
}

long CCertificate::GetEKUFromCert(std::list<std::string>& usages) const
{
    // Cleared even when there is no inner certificate, so the caller never sees usages left over
    // from an earlier call.
    usages.clear();
    return VX_FORWARD("COpenSSLCertificate::GetEKUFromCert", GetEKUFromCert(usages));
}

long CCertificate::GetKUFromCert(unsigned long& usage) const
{
    return VX_FORWARD("COpenSSLCertificate::GetKUFromCert", GetKUFromCert(usage));
}

long CCertificate::GetClientSignCapabilities(std::string& signatureAlgorithms, bool& known)
{
    // Both outputs are reset first, so a caller whose call fails still reads an empty list and
    // known as false.
    signatureAlgorithms.clear();
    known = false;
    if (!m_pOSSLCert) {
        VX_LOG_ERROR("Unexpected NULL m_pOSSLCert");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return forwarded(__func__, __LINE__, "COpenSSLCertificate::GetClientSignCapabilities",
                     m_pOSSLCert->GetClientSignCapabilities(signatureAlgorithms, known));
}

long CCertificate::HashAndSignData(const unsigned char* data, unsigned int dataLength, unsigned char* signature,
                                   unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding)
{
    const char* digestName = nullptr;
    // Maps the algorithm to an OpenSSL digest name. A value outside these cases leaves digestName
    // null and is caught by the check after the switch.
    switch (algorithm) {
    case HASH_ALG_MD5:
        digestName = "md5";
        break;
    case HASH_ALG_SHA1:
        digestName = "sha1";
        break;
    case HASH_ALG_SHA256:
        digestName = "sha256";
        break;
    case HASH_ALG_SHA384:
        digestName = "sha384";
        break;
    case HASH_ALG_SHA512:
        digestName = "sha512";
        break;
    case HASH_ALG_NONE:
    // Both are refused before anything is hashed.
    case HASH_ALG_MD5_SHA1:
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (digestName == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    long rc = 0;
    COpenSSLHash hash(rc, digestName);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLHash", rc);
        return rc;
    }
    rc = hash.Update(data, dataLength);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLHash::Update", rc);
        return rc;
    }
    // Sized for the largest digest CHash handles. digestLength goes in as that capacity and comes
    // back as the real size, e.g. 32 for sha256.
    unsigned char digest[CHash::MAX_HASH_LENGTH];
    unsigned int digestLength = sizeof(digest);
    rc = hash.GetHash(digest, digestLength);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLHash::GetHash", rc);
        return rc;
    }
    // Signing is done by the derived class's SignHash, which gets the algorithm and padding as
    // given. A short signature buffer is the caller's size probe and is not logged.
    rc = SignHash(digest, digestLength, signature, signatureLength, algorithm, padding);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) VX_LOG_RC('E', "CCertificate::SignHash", rc);
    return rc;
}

// In the base these do nothing: no probe is made, and FromSmartcard reports false with success, so
// GetCertificateInfo records "not a smart card" unless a derived class overrides them.
long CCertificate::DetermineFromSmartcard() { return 0; }

long CCertificate::FromSmartcard(bool& fromSmartcard)
{
    fromSmartcard = false;
    return 0;
}

std::string CCertificate::StoreTypeText(unsigned int storeKind)
{
    // A linear scan by exact value; e.g. CERT_STORE_NSS gives "Firefox".
    for (const StoreText& row : STORE_TEXTS)
        if (row.kind == storeKind) return row.text;
    return "Unknown";
}

std::string CCertificate::GetStoreTypeText() const { return StoreTypeText(GetStoreType()); }

long CCertificate::GetCertificateInfo(CCertificateInfoTlv& info)
{
    std::string thumbprint;
    // A SHA-1 thumbprint in hexadecimal. Each step returns on the first failure, and fields set
    // before that failure stay set in info.
    long rc = GetFingerprint(thumbprint, HASH_ALG_SHA1);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetFingerprint", rc);
        return rc;
    }
    rc = info.SetThumbprint(thumbprint);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetThumbprint", rc);
        return rc;
    }
    // GetStoreType returns a bitmask, not a result code, so there is nothing to check before
    // storing it.
    const std::uint32_t storeKind = GetStoreType();
    rc = info.SetCertStore(storeKind);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertStore", rc);
        return rc;
    }
    bool fromSmartcard = false;
    rc = FromSmartcard(fromSmartcard);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::FromSmartcard", rc);
        return rc;
    }
    rc = info.SetFromSmartcard(fromSmartcard);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::SetFromSmartcard", rc);
    return rc;
}

std::list<std::string> CCertificate::GetDetailStrings(unsigned int detailMask)
{
    std::list<std::string> lines;
    // The store line needs no properties, so it is added first and still appears when
    // GetProperties fails.
    if ((detailMask & DETAIL_STORE) != 0) lines.push_back("Store: " + GetStoreTypeText());
    CERT_PROPERTIES* properties = nullptr;
    const long rc = GetProperties(properties);
    // On failure, any record handed back is still released through FreeProperties, and the caller
    // gets only the lines gathered so far.
    if (rc != 0 || properties == nullptr) {
        if (properties != nullptr) (void)FreeProperties(properties);
        return lines;
    }
    // Lines come out in the fixed order below, whatever the bit values; e.g.
    // DETAIL_SUBJECT|DETAIL_ISSUER gives Subject before Issuer, and the store line (0x800) still
    // comes first.
    const CERT_PROPERTIES& p = *properties;
    if ((detailMask & DETAIL_SUBJECT) != 0) addLine(lines, "Subject: ", p.subject);
    if ((detailMask & DETAIL_NAME_FIELDS) != 0) {
        addLine(lines, "Common Name: ", p.commonName);
        addLine(lines, "Email: ", p.email);
        addLine(lines, "Domain: ", p.domain);
        addLine(lines, "Dept: ", p.department);
        addLine(lines, "Company: ", p.company);
        addLine(lines, "State/Province: ", p.state);
        addLine(lines, "Country: ", p.country);
        addLine(lines, "IPAddr: ", p.ipAddress);
    }
    if ((detailMask & DETAIL_ISSUER) != 0) addLine(lines, "Issuer: ", p.issuer);
    if ((detailMask & DETAIL_VALIDITY) != 0) {
        addLine(lines, "Not Valid Before: ", p.notBeforeText);
        addLine(lines, "Not Valid After: ", p.notAfterText);
    }
    if ((detailMask & DETAIL_SERIAL) != 0) addLine(lines, "Serial: ", p.serial);
    if ((detailMask & DETAIL_SHA1) != 0) addLine(lines, "SHA1 Fingerprint: ", p.sha1Fingerprint);
    if ((detailMask & DETAIL_MD5) != 0) addLine(lines, "MD5 Fingerprint: ", p.md5Fingerprint);
    if ((detailMask & DETAIL_DNS_NAMES) != 0) addLines(lines, "DNS Name: ", p.dnsNames);
    if ((detailMask & DETAIL_IP_ADDRESSES) != 0) addLines(lines, "IP Address: ", p.ipAddresses);
    if ((detailMask & DETAIL_EMAILS) != 0) addLines(lines, "Email: ", p.emailAddresses);
    if ((detailMask & DETAIL_CRL_POINTS) != 0) addLines(lines, "CDP: ", p.crlDistributionPoints);
    (void)FreeProperties(properties);
    return lines;
}

std::string CCertificate::ToString(unsigned int detailMask)
{
    std::string text;
    for (const std::string& line : GetDetailStrings(detailMask)) {
        // Adds a separator only between lines: "Store: OpenSSL" and "Serial: 01" give "Store:
        // OpenSSL, Serial: 01", and no lines give an empty string.
        if (!text.empty()) text += ", ";
        text += line;
    }
    return text;
}

long CCertificate::GetIssuerDistName(CCertDistName*& name) const
{
    name = nullptr;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long rc = GetIssuerDistNameDERAlloc(length, der);
    // Ownership of the DER array is taken at once, so it is released with array delete on every
    // return path below.
    std::unique_ptr<unsigned char[]> owned(der);
    if (rc != 0) return rc;
    std::unique_ptr<CCertDistName> made(new (std::nothrow) CCertDistName(rc, der, length));
    // A failed allocation and an error code from the constructor share one logged exit, with name
    // left null.
    if (!made) rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        VX_LOG_RC('E', "CCertDistName::CCertDistName", rc);
        return rc;
    }
    name = made.release();
    return 0;
}

long CCertificate::GetFingerprint(std::string& text, eHashAlg algorithm) const
{
    text.clear();
    CERT_HASH hash{};
    long rc = GetFingerprint(hash, algorithm);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetFingerprint", rc);
        return rc;
    }
    // Two hex characters per hash byte plus a terminator; hexLength passes this capacity to
    // bin2hex.
    char hex[2 * sizeof(hash.hash) + 1];
    unsigned int hexLength = sizeof(hex);
    rc = CBinHex::bin2hex(hash.hash, hash.length, hex, hexLength);
    if (rc != 0) {
        VX_LOG_RC('E', "CBinHex::bin2hex", rc);
        return rc;
    }
    // Only 2*length characters are kept, so a 20-byte SHA-1 hash gives 40 characters even though
    // the array is sized for the largest hash.
    text.assign(hex, 2 * static_cast<std::size_t>(hash.length));
    return 0;
}

void CCertificate::SetCertificatePinList(const std::list<std::string>& pins)
{
    // Replaces the pins rather than merging them: the old ones are dropped and the new ones copied
    // in order, duplicates included.
    m_certificatePinList.clear();
    for (const std::string& pin : pins) m_certificatePinList.push_back(pin);
}

void CCertificate::AddSigalgToList(const char* name, std::string& list)
{
    // The colon goes in only when the list already has text; e.g. "RSA+SHA256" plus "ECDSA+SHA256"
    // gives "RSA+SHA256:ECDSA+SHA256".
    if (!list.empty()) list += ":";
    if (name != nullptr) list += name;
}

bool CCertificate::IsX509Same(const CCertificate* other) const
{
    // A missing inner certificate on either side gives false, so two unopened certificates never
    // count as the same; otherwise CompareX509 returning 0 means equal.
    if (other == nullptr || !m_pOSSLCert || !other->m_pOSSLCert) {
        VX_LOG_ERROR("Invalid parameter");
        return false;
    }
    return COpenSSLCertUtils::CompareX509(m_pOSSLCert.get(), other->m_pOSSLCert.get()) == 0;
}
