// COpenSSLCertificate: making it, its DER and name queries, the properties record, the entry,
// fingerprints, key information and classification. Its checks are in COpenSSLCertificateVerify.cpp.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/COpenSSLCertificate.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CFipsVerifier.h"
#include "CHash.h"
#include "COpensslUtility.h"
#include "DecodedCertificates.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/CSubjectAltNameParser.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"

namespace {

// Colon-separated OpenSSL signature-algorithm lists, strongest digest last within each group.
// GetClientSignCapabilities hands one of these to its caller. The RSA list offers every PSS
// pairing before the PKCS#1 v1.5 pairings.
constexpr const char* RSA_SIGNATURE_ALGORITHMS =
    "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
constexpr const char* EC_SIGNATURE_ALGORITHMS = "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512";

// The subject attributes of the properties record, in the order they are read.
struct NameField
{
    // The OpenSSL NID of the subject attribute to read.
    int nid;
    // Pointer-to-member naming the record field that receives the attribute's text. fillProperties
    // applies it as p.*field.
    std::string CERT_PROPERTIES::*field;
};

// Each subject attribute absent from the certificate leaves its field as the record was
// constructed, because fillProperties skips CERTIFICATE_ERROR_NO_SUCH_ENTRY.
const NameField NAME_FIELDS[] = {
    {NID_commonName, &CERT_PROPERTIES::commonName},
    {NID_pkcs9_emailAddress, &CERT_PROPERTIES::email},
    {NID_domainComponent, &CERT_PROPERTIES::domain},
    {NID_organizationalUnitName, &CERT_PROPERTIES::department},
    {NID_organizationName, &CERT_PROPERTIES::company},
    {NID_stateOrProvinceName, &CERT_PROPERTIES::state},
    {NID_countryName, &CERT_PROPERTIES::country},
};

// OpenSSL's certificate-time form ("Jan  1 00:00:00 2030 GMT"); empty when it cannot be printed.
std::string timeText(const ASN1_TIME* time)
{
    // A memory BIO collects the printed time. Every failure path clears the OpenSSL error queue,
    // so nothing stale is left for a later GetLastOpenSSLError.
    vxossl::BioPtr buffer(BIO_new(BIO_s_mem()));
    if (!buffer || time == nullptr || ASN1_TIME_print(buffer.get(), time) != 1) {
        ERR_clear_error();
        return {};
    }
    const char* printed = nullptr;
    // The memory BIO's data is not NUL-terminated, so the text is built from the returned length
    // rather than from the pointer alone.
    const long length = BIO_get_mem_data(buffer.get(), &printed);
    return printed != nullptr && length > 0 ? std::string(printed, static_cast<std::size_t>(length)) : std::string();
}

// The HTTP and LDAP addresses of the CRL distribution points, as found (letter case kept); an
// LDAP address without a host ("ldap:///...") is left out.
void crlDistributionPoints(const X509* certificate, std::list<std::string>& points)
{
    // The decoded extension is owned by the smart pointer. A certificate without the extension, or
    // one that fails to decode, leaves points unchanged.
    vxossl::CrlDistPointsPtr distribution(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    if (!distribution) return;
    for (int i = 0; i < sk_DIST_POINT_num(distribution.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(distribution.get(), i);
        // Type 0 is the fullname form, a list of general names. Points given as a name relative to
        // the issuer, or with no name at all, are skipped.
        if (point == nullptr || point->distpoint == nullptr || point->distpoint->type != 0) continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name == nullptr || name->type != GEN_URI || name->d.uniformResourceIdentifier == nullptr) continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            const unsigned char* data = ASN1_STRING_get0_data(uri);
            const int length = ASN1_STRING_length(uri);
            if (data == nullptr || length <= 0) continue;
            const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
            const std::string lower = CStringUtils::toLower(text);
            if (lower.size() >= 4 && lower.find("http") != std::string::npos)
                points.push_back(text);
            else if (lower.find("ldap") != std::string::npos &&
                     !(lower.size() >= 8 && lower.find("ldap:///") != std::string::npos))
                points.push_back(text);
        }
    }
}

// Copies at most size-1 bytes and always terminates. For size 8 and text "abcdefghij", the field
// gets "abcdefg" plus NUL. size must be at least 1.
void copyTruncated(char* field, std::size_t size, const std::string& text)
{
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

// Holds no certificate until Open succeeds. Every query before then returns
// CERTIFICATE_ERROR_NULL_POINTER, and GetAltNameExtensions returns
// CERTIFICATE_ERROR_NOT_INITIALIZED.
COpenSSLCertificate::COpenSSLCertificate(long& rc)
{
    COpensslUtility::InitOpenSSL(true);
    rc = 0;
}

// rc is whatever Open(const X509*) returns, so a failed duplicate leaves the object empty.
COpenSSLCertificate::COpenSSLCertificate(X509* certificate, long& rc) { rc = Open(certificate); }

COpenSSLCertificate::~COpenSSLCertificate() = default;

long COpenSSLCertificate::Open(unsigned int length, const unsigned char* der)
{
    // Returning here, before the reset, leaves a previously held certificate in place for a null
    // argument.
    if (der == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Dropping the old certificate first means a failed decode leaves the object empty, not
    // holding the previous certificate.
    m_certificate.reset();
    // Bytes that are exactly one certificate come decoded from the shared recent ones; others
    // (bytes after the certificate are ignored here) are decoded for this object alone.
    vxossl::X509Ptr parsed(vxplatform::DecodeCertificate(der, length));
    if (!parsed) {
        const unsigned char* cursor = der;
        // d2i_X509 takes a long length, so an unsigned length above 0x7FFFFFFF is clamped. The
        // cursor copy keeps der itself unmoved.
        parsed.reset(d2i_X509(nullptr, &cursor, static_cast<long>(std::min<unsigned int>(length, 0x7FFFFFFF))));
    }
    if (!parsed) {
        VX_LOG_ERROR("d2i_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_certificate = std::move(parsed);
    return 0;
}

long COpenSSLCertificate::Open(const X509* certificate)
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    m_certificate.reset();
    // X509_dup makes an independent copy, so the caller may free its own object at any time
    // afterwards.
    vxossl::X509Ptr copy(X509_dup(certificate));
    if (!copy) {
        ERR_clear_error();
        VX_LOG_RC_MSG('E', "COpenSSLCertificate::Open", CERTIFICATE_ERROR_PROVIDER_ERROR,
                      "Failed to duplicate X509 certificate.");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_certificate = std::move(copy);
    return 0;
}

// Store deletion, Verify, AddVerificationCert and SignHash report
// CERTIFICATE_ERROR_NOT_IMPLEMENTED for this class.
long COpenSSLCertificate::DeleteFromStore() { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }

// Accepts any password, null included, and reports success without storing it.
long COpenSSLCertificate::SetPassword(const char*) { return 0; }

long COpenSSLCertificate::Verify(eCertContextID, bool, const char*, unsigned int&)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::AddVerificationCert(unsigned int, const unsigned char*)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&, eHashAlg,
                                   eRSAPaddingType)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// Reports m_storeKind, which GetEntry also copies into each entry it makes.
unsigned int COpenSSLCertificate::GetStoreType() const { return m_storeKind; }

// ---------------------------------------------------------------------------------------------
// DER queries

long COpenSSLCertificate::sizedDER(eOSSLDERAllocFN which, unsigned int& length, unsigned char* buffer) const
{
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    // Indexed by which, so which must be one of the three enumerators. The text names the
    // allocating query whose failure is being logged.
    static const char* const NAMES[] = {"COpenSSLCertificate::GetCertDERAlloc",
                                        "COpenSSLCertificate::GetSubjDistNameDERAlloc",
                                        "COpenSSLCertificate::GetIssuerDistNameDERAlloc"};
    unsigned int size = 0;
    unsigned char* copy = nullptr;
    // Each allocating query fills copy with a new[] buffer. The unique_ptr below releases it on
    // every return path.
    long rc = which == DER_ALLOC_CERTIFICATE ? GetCertDERAlloc(size, copy)
              : which == DER_ALLOC_SUBJECT   ? GetSubjDistNameDERAlloc(size, copy)
                                             : GetIssuerDistNameDERAlloc(size, copy);
    std::unique_ptr<unsigned char[]> owned(copy);
    if (rc != 0) {
        VX_LOG_RC('E', NAMES[which], rc);
        return rc;
    }
    // A null or short buffer still reports the needed size. Passing buffer null and length 0
    // returns CERTIFICATE_ERROR_INSUFFICIENT_BUFFER with length set to, say, 1024 for a 1024-byte
    // DER.
    if (buffer == nullptr || length < size) {
        rc = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    } else {
        std::memcpy(buffer, copy, size);
    }
    // length is overwritten with the real size on both success and insufficient buffer.
    length = size;
    return rc;
}

long COpenSSLCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    const long rc = sizedDER(DER_ALLOC_CERTIFICATE, length, buffer);
    // An insufficient buffer is the normal size probe here, so it is not logged. The subject and
    // issuer variants below log it like any other failure.
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) VX_LOG_RC('E', "COpenSSLCertificate::GetCertDER", rc);
    return rc;
}

long COpenSSLCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    const long rc = sizedDER(DER_ALLOC_SUBJECT, length, buffer);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetSubjDistNameDER", rc);
    return rc;
}

long COpenSSLCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    const long rc = sizedDER(DER_ALLOC_ISSUER, length, buffer);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetIssuerDistNameDER", rc);
    return rc;
}

long COpenSSLCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& der) const
{
    length = 0;
    der = nullptr;
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = COpenSSLCertUtils::GetDERFromX509(m_certificate.get(), length, der);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::GetDERFromX509", rc);
    return rc;
}

long COpenSSLCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    // The buffer is allocated with new[] and must be released with delete[]; length and der are
    // zeroed on every failure.
    return nameDERAlloc(false, length, der);
}

long COpenSSLCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return nameDERAlloc(true, length, der);
}

long COpenSSLCertificate::nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& der) const
{
    length = 0;
    der = nullptr;
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    // X509_get_*_name returns the certificate's own name object, so nothing here is freed.
    const X509_NAME* name = issuer ? X509_get_issuer_name(m_certificate.get()) : X509_get_subject_name(m_certificate.get());
    if (name == nullptr) {
        VX_LOG_RC('E', issuer ? "X509_get_issuer_name" : "X509_get_subject_name", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::vector<unsigned char> encoded;
    if (!vxossl::EncodeDer(name, i2d_X509_NAME, encoded)) {
        VX_LOG_RC('E', "i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // std::nothrow turns allocation failure into CERTIFICATE_ERROR_MEMALLOC_FAILED instead of an
    // exception.
    der = new (std::nothrow) unsigned char[encoded.size()];
    if (der == nullptr) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    std::memcpy(der, encoded.data(), encoded.size());
    length = static_cast<unsigned int>(encoded.size());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Properties and entry

long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    // The pointer must arrive null, so an existing record is never overwritten or leaked.
    if (properties != nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    properties = new (std::nothrow) CERT_PROPERTIES();
    if (properties == nullptr) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    // On failure the record stays allocated and assigned to properties, partly filled. GetEntry
    // frees it through its unique_ptr, and other callers must free it through FreeProperties.
    return fillProperties(*properties);
}

long COpenSSLCertificate::fillProperties(CERT_PROPERTIES& p) const
{
    const X509* certificate = m_certificate.get();
    unsigned int bits = 0;
    // The key must be RSA or EC. Any other key type fails the whole record before any name is
    // read.
    long rc = keyInfo(p.keyType, bits);
    if (rc != 0) return rc;
    p.keyLength = bits;

    rc = COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(certificate), COpenSSLCertUtils::NAME_PRINT_FLAGS,
                                              p.subject);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    // An issuer without entries prints as an empty text; the rest of the record is still read.
    const X509_NAME* issuer = X509_get_issuer_name(certificate);
    if (issuer != nullptr && X509_NAME_entry_count(issuer) > 0) {
        rc = COpenSSLCertUtils::GetX509NameString(issuer, COpenSSLCertUtils::NAME_PRINT_FLAGS, p.issuer);
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetX509NameString", rc);
            return rc;
        }
    }

    const X509_NAME* subject = X509_get_subject_name(certificate);
    // Attributes are read in NAME_FIELDS order. Only a missing attribute is tolerated; any other
    // failure aborts the record.
    for (const NameField& field : NAME_FIELDS) {
        int position = -1;
        rc = COpenSSLCertUtils::GetDistNameStringByNID(subject, field.nid, p.*field.field, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) continue;
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
    }

    CSubjectAltName names;
    rc = GetAltNameExtensions(names);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::processAltNameExtension", rc);
        return rc;
    }
    // splice moves the list nodes without copying, leaving names empty. Entries are appended after
    // anything the record already holds.
    p.dnsNames.splice(p.dnsNames.end(), names.m_dnsNames);
    p.emailAddresses.splice(p.emailAddresses.end(), names.m_emailNames);
    p.ipAddresses.splice(p.ipAddresses.end(), names.m_ipAddresses);
    crlDistributionPoints(certificate, p.crlDistributionPoints);

    // inet_addr cannot tell 255.255.255.255 from its failure value, so that address is left out.
    if (!p.commonName.empty() && ::inet_addr(p.commonName.c_str()) != INADDR_NONE) p.ipAddress = p.commonName;

    // Two forms of each validity date are stored: the value from ASN1_UTCTIME_get, and OpenSSL's
    // printed text, which is empty when printing fails.
    p.notBefore = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(certificate));
    p.notAfter = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(certificate));
    p.notBeforeText = timeText(X509_get0_notBefore(certificate));
    p.notAfterText = timeText(X509_get0_notAfter(certificate));

    // The serial is converted through a BIGNUM so that BN_bn2hex yields upper-case hex; a serial
    // of 255 becomes "FF". TextPtr owns the OpenSSL-allocated string.
    vxossl::BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
    vxossl::TextPtr serialText(serial ? BN_bn2hex(serial.get()) : nullptr);
    if (!serialText) {
        ERR_clear_error();
        VX_LOG_RC('E', "ASN1_INTEGER_to_BN", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    p.serial = serialText.get();

    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    // Only a present, non-empty signature is copied; otherwise p.signature keeps its constructed
    // value.
    if (signature != nullptr && ASN1_STRING_get0_data(signature) != nullptr && ASN1_STRING_length(signature) > 0) {
        const unsigned char* bytes = ASN1_STRING_get0_data(signature);
        p.signature.assign(bytes, bytes + ASN1_STRING_length(signature));
    }

    unsigned long usage = 0;
    rc = COpenSSLCertUtils::GetKUFromCert(certificate, usage);
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    // A certificate without a key-usage extension records keyUsage 0 rather than failing.
    p.keyUsage = rc == 0 ? static_cast<std::uint32_t>(usage) : 0;

    rc = GetCertType(p.certType);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetCertType", rc);
        return rc;
    }
    // The MD5 fingerprint is computed only when neither FIPS mode nor the strict switch is on. The
    // SHA-1 fingerprint is always computed, and its result is the record's final result.
    if (!InFipsMode() && !InStrictMode()) {
        rc = GetFingerprint(p.md5Fingerprint, HASH_ALG_MD5);
        if (rc != 0) return rc;
    }
    return GetFingerprint(p.sha1Fingerprint, HASH_ALG_SHA1);
}

long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& properties) const
{
    if (properties == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Sets the caller's pointer to null, so a second call on the same pointer returns
    // CERTIFICATE_ERROR_BAD_PARAMETER instead of deleting twice.
    delete properties;
    properties = nullptr;
    return 0;
}

long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    entry = nullptr;
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    CERT_PROPERTIES* properties = nullptr;
    long rc = GetProperties(properties);
    // The record is owned here whether or not GetProperties succeeded, so every return path frees
    // it.
    std::unique_ptr<CERT_PROPERTIES> owned(properties);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetProperties", rc);
        return rc;
    }
    // The entry stays owned by made until every step succeeds. entry is still null from the start
    // of the call on each failure.
    std::unique_ptr<CERT_ENTRY> made(new (std::nothrow) CERT_ENTRY());
    if (!made) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    made->storeKind = m_storeKind;

    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_certificate.get());
    // The SHA-1 is taken over the serial's content bytes as OpenSSL holds them, not over its DER
    // encoding with tag and length.
    const unsigned int serialLength = serial != nullptr ? static_cast<unsigned int>(ASN1_STRING_length(serial)) : 0;
    unsigned int hashLength = sizeof(made->serialHash.hash);
    // hashLength enters as the capacity of serialHash.hash, and its value after the call is stored
    // as the entry's hash length.
    rc = CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha1", serial != nullptr ? ASN1_STRING_get0_data(serial) : nullptr,
                        serialLength, made->serialHash.hash, hashLength);
    if (rc != 0) {
        VX_LOG_RC('E', "CHash::GetHash", rc);
        return rc;
    }
    made->serialHash.algorithm = HASH_ALG_SHA1;
    made->serialHash.length = hashLength;
    // Both texts come from the properties record and are cut to fit the fixed arrays, always
    // NUL-terminated.
    copyTruncated(made->subject, sizeof(made->subject), properties->subject);
    copyTruncated(made->commonName, sizeof(made->commonName), properties->commonName);
    entry = made.release();
    return 0;
}

long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    // The hash is reset at the start and again on failure, so a caller never sees a partial digest
    // or a previous one.
    hash = CERT_HASH{};
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    // The digest is looked up with CERT_KEY_TYPE_RSA whatever the real key type. An algorithm with
    // no OpenSSL digest gives CERTIFICATE_ERROR_NULL_POINTER.
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
    if (md == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    unsigned int length = 0;
    // The size check runs first so that X509_digest never writes past hash.hash. A digest larger
    // than the array fails as a provider error.
    if (EVP_MD_get_size(md) > static_cast<int>(sizeof(hash.hash)) ||
        X509_digest(m_certificate.get(), md, hash.hash, &length) != 1) {
        ERR_clear_error();
        hash = CERT_HASH{};
        VX_LOG_RC('E', "X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    hash.length = length;
    hash.algorithm = algorithm;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Keys, classification, names and usages

long COpenSSLCertificate::GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& maxSignatureSize) const
{
    type = CERT_KEY_TYPE_UNKNOWN;
    bits = 0;
    maxSignatureSize = 0;
    if (!m_certificate) {
        VX_LOG_ERROR("X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const EVP_PKEY* key = X509_get0_pubkey(m_certificate.get());
    if (key == nullptr) {
        ERR_clear_error();
        VX_LOG_ERROR("X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // Only the base id is compared, so only RSA and EC keys pass. Every other type leaves type
    // UNKNOWN with CERTIFICATE_ERROR_BAD_KEYTYPE.
    const int id = EVP_PKEY_get_base_id(key);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) return CERTIFICATE_ERROR_BAD_KEYTYPE;
    type = id == EVP_PKEY_RSA ? CERT_KEY_TYPE_RSA : CERT_KEY_TYPE_EC;
    // Negative OpenSSL results are clamped to 0. For a 2048-bit RSA key, bits is 2048 and
    // maxSignatureSize is 256 bytes.
    bits = static_cast<unsigned int>(std::max(EVP_PKEY_get_bits(key), 0));
    maxSignatureSize = static_cast<unsigned int>(std::max(EVP_PKEY_get_size(key), 0));
    return 0;
}

long COpenSSLCertificate::keyInfo(eCertKeyType& type, unsigned int& bits) const
{
    unsigned int maxSignature = 0;
    const long rc = GetKeyInfo(type, bits, maxSignature);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetKeyInfo", rc);
    return rc;
}

long COpenSSLCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    bool selfSigned = false;
    const long rc = COpenSSLCertUtils::IsSelfSigned(m_certificate.get(), selfSigned);
    if (rc != 0) {
        VX_LOG_RC('E', "IsSelfSigned", rc);
        return rc;
    }
    // Self-signing is tested first, so a self-signed CA is classed as ROOT. Otherwise any nonzero
    // X509_check_ca result makes it CA, and everything else is CLIENT.
    if (selfSigned)
        type = CERT_TYPE_ROOT;
    else if (X509_check_ca(m_certificate.get()) != 0)
        type = CERT_TYPE_CA;
    else
        type = CERT_TYPE_CLIENT;
    return 0;
}

long COpenSSLCertificate::GetKUFromCert(unsigned long& usage) const
{
    usage = 0;
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = COpenSSLCertUtils::GetKUFromCert(m_certificate.get(), usage);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::GetKUFromCert", rc);
    return rc;
}

long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& usages) const
{
    usages.clear();
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = COpenSSLCertUtils::GetEKUFromCert(m_certificate.get(), usages);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::GetEKUFromCert", rc);
    return rc;
}

long COpenSSLCertificate::GetCNList(std::list<std::string>& commonNames)
{
    commonNames.clear();
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    const long rc = COpenSSLCertUtils::GetCNList(m_certificate.get(), commonNames);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::GetCNList", rc);
    return rc;
}

long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    names.Clear();
    if (!m_certificate) return CERTIFICATE_ERROR_NULL_POINTER;
    // Same parse as GetAltNameExtensions, but an empty object gives CERTIFICATE_ERROR_NULL_POINTER
    // and failures are logged.
    const long rc = CSubjectAltNameParser<x509_st>::ParseContext(names, m_certificate.get());
    if (rc != 0) VX_LOG_RC('E', "CSubjectAltNameParser<X509>::ParseContext", rc);
    return rc;
}

long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& names) const
{
    names.Clear();
    // Returns CERTIFICATE_ERROR_NOT_INITIALIZED rather than NULL_POINTER and does not log.
    // fillProperties logs its failures itself.
    if (!m_certificate) return CERTIFICATE_ERROR_NOT_INITIALIZED;
    return CSubjectAltNameParser<x509_st>::ParseContext(names, m_certificate.get());
}

long COpenSSLCertificate::GetClientSignCapabilities(std::string& signatureAlgorithms, bool& known)
{
    signatureAlgorithms.clear();
    known = false;
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    // A failure from keyInfo, already logged there, is reported to the caller as
    // CERTIFICATE_ERROR_UNEXPECTED.
    if (keyInfo(type, bits) != 0) return CERTIFICATE_ERROR_UNEXPECTED;
    // The list follows the key type alone; key size and curve are not consulted.
    if (type == CERT_KEY_TYPE_RSA)
        signatureAlgorithms = RSA_SIGNATURE_ALGORITHMS;
    else if (type == CERT_KEY_TYPE_EC)
        signatureAlgorithms = EC_SIGNATURE_ALGORITHMS;
    else {
        VX_LOG_WARNING("Unknown key type %d", static_cast<int>(type));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // known becomes true only together with a non-empty list and result 0.
    known = true;
    return 0;
}

// Both are static, so they may be called without any certificate held.
bool COpenSSLCertificate::InFipsMode() { return CFipsVerifier::FipsModeOn(); }

bool COpenSSLCertificate::InStrictMode() { return CFipsVerifier::IsStrict(); }
