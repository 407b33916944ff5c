// COpenSSLCertUtils: the shared X.509 operations over OpenSSL 3.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/COpenSSLCertUtils.h"

#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Certificates/CCertificate.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Certificates/CSubjectAltNameParser.h"
#include "Certificates/CVerifyExtKeyUsage.h"
#include "Certificates/CVerifyKeyUsage.h"
#include "Certificates/CVerifyServerName.h"
#include "COpensslUtility.h"
#include "Keychain/Pkcs12Check.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "Utility/sysutils.h"

namespace {

// Cumulative days before each month of a common year.
constexpr int DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Gregorian rule. For example, 1900 is not a leap year, 2000 is, and 2024 is.
bool isLeapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Two decimal digits at text; false when either is not a digit.
bool twoDigits(const char* text, int& value)
{
    // Reads exactly text[0] and text[1]; the caller must guarantee both exist. A sign, a space or
    // a letter gives false and leaves value unchanged.
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    value = (text[0] - '0') * 10 + (text[1] - '0');
    return true;
}

// The coordinate size of an ECDSA signature for a key size, 0 for an unknown size.
unsigned int coordinateSize(unsigned int keyBits)
{
    // Bytes per ECDSA coordinate, rounded up from the key bits. For example, 521 bits →
    // ceil(521/8) = 66 bytes.
    switch (keyBits) {
    case 256:
        return 32;
    case 384:
        return 48;
    case 521:
        return 66;
    default:
        return 0;
    }
}

// The certificate's public key (borrowed); each missing piece is logged with the caller's text.
long publicKey(const X509* certificate, const char* noCertificate, const char* noKey, const EVP_PKEY*& key)
{
    // The key from X509_get0_pubkey is borrowed from the certificate and must not be freed; it
    // lives only as long as the certificate.
    key = nullptr;
    if (certificate == nullptr) {
        VX_LOG_ERROR("%s", noCertificate);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        ERR_clear_error();
        VX_LOG_ERROR("%s", noKey);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value, int& lastPos)
{
    // lastPos is the search start, exclusive: -1 searches from the first entry, and after a hit it
    // holds that entry's index. Repeated calls therefore walk entries with the same NID in order.
    if (name == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const int position = X509_NAME_get_index_by_NID(name, nid, lastPos);
    // Not logged, because GetDistNameListByNID uses this code as its normal end of iteration.
    if (position < 0) return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    lastPos = position;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, position);
    if (entry == nullptr) {
        VX_LOG_RC('E', "X509_NAME_get_entry", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (data == nullptr) {
        VX_LOG_RC('E', "X509_NAME_ENTRY_get_data", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    unsigned char* utf8 = nullptr;
    // Converts any ASN.1 string type (printable, BMP, UTF-8 and others) to UTF-8. The buffer is
    // allocated by OpenSSL and freed by BytesPtr on every return.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    vxossl::BytesPtr owned(utf8);
    if (length < 0 || utf8 == nullptr) {
        ERR_clear_error();
        VX_LOG_RC('E', "ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    const std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    // A NUL inside the value would make C-string readers see only what stands before it.
    if (text.find('\0') != std::string::npos) {
        VX_LOG_RC_MSG('E', "COpenSSLCertUtils::GetDistNameStringByNID", CERTIFICATE_ERROR_VERIFY_MALFORMED,
                      "Name entry with an embedded NUL character: %s", LogSafeText::Escape(text).c_str());
        return CERTIFICATE_ERROR_VERIFY_MALFORMED;
    }
    // value is assigned only on success; on any failure it keeps its previous contents.
    value = text;
    return 0;
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values)
{
    if (name == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The list is cleared first. A malformed entry aborts the walk and leaves the entries gathered
    // before it in values.
    values.clear();
    int position = -1;
    for (;;) {
        std::string value;
        const long rc = GetDistNameStringByNID(name, nid, value, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) break;
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
        values.push_back(value);
    }
    // A name with no entry of this NID is reported as NO_SUCH_ENTRY rather than as an empty
    // success.
    return values.empty() ? CERTIFICATE_ERROR_NO_SUCH_ENTRY : 0;
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509* certificate, int nid, std::list<std::string>& values)
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Reads only the subject name, never the issuer.
    const long rc = GetDistNameListByNID(X509_get_subject_name(certificate), nid, values);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::GetDistNameListByNID", rc);
    return rc;
}

long COpenSSLCertUtils::GetCNList(const X509* certificate, std::list<std::string>& names)
{
    names.clear();
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // For example, a subject with two CN entries yields both, in the order they appear in the
    // name.
    const long rc = GetDistNameListByNID(X509_get_subject_name(certificate), NID_commonName, names);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::GetDistNameListByNID", rc);
    return rc;
}

long COpenSSLCertUtils::GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text)
{
    if (name == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // A memory BIO collects the printed name so that its length is known exactly.
    vxossl::BioPtr buffer(BIO_new(BIO_s_mem()));
    if (!buffer) {
        VX_LOG_RC('E', "new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (X509_NAME_print_ex(buffer.get(), name, 0, flags) < 0) {
        ERR_clear_error();
        VX_LOG_RC('E', "X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const char* printed = nullptr;
    // BIO_get_mem_data returns the byte count and points printed at the BIO's own storage, which
    // is freed with the BIO when the function returns.
    const long length = BIO_get_mem_data(buffer.get(), &printed);
    // The text up to the first NUL. The printing flags escape every control character, so the
    // printed text holds a NUL only if OpenSSL itself put one there.
    text.clear();
    if (printed != nullptr && length > 0) text.assign(printed, ::strnlen(printed, static_cast<std::size_t>(length)));
    return 0;
}

long COpenSSLCertUtils::GetX509NameString(unsigned int length, const unsigned char* der, std::string& text)
{
    text.clear();
    if (length == 0 || der == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const unsigned char* cursor = der;
    // The cursor copy is needed because d2i advances its pointer; der itself stays untouched.
    vxossl::X509NamePtr name(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length)));
    if (!name) {
        ERR_clear_error();
        VX_LOG_ERROR("d2i_X509_NAME failed");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // DER input is always printed with NAME_PRINT_FLAGS, the same flags whose control-character
    // escaping the overload above relies on.
    return GetX509NameString(name.get(), NAME_PRINT_FLAGS, text);
}

// ---------------------------------------------------------------------------------------------
// Key usage and extended key usage

long COpenSSLCertUtils::GetKUFromCert(const X509* certificate, unsigned long& usage)
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    vxossl::Asn1BitStringPtr bits(
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr)));
    // X509_get_ext_d2i gives null both when the extension is absent and when it fails to decode.
    // Both cases, and an empty bit string, give NO_SUCH_ENTRY.
    if (!bits || ASN1_STRING_length(bits.get()) < 1) return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    const unsigned char* data = ASN1_STRING_get0_data(bits.get());
    // The first byte lands in the low eight bits and the second in bits 8–15, the layout of
    // OpenSSL's KU_* constants. Example: digitalSignature plus keyEncipherment is data[0] = 0xA0,
    // giving usage 0xA0 = KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT.
    usage = data[0];
    if (ASN1_STRING_length(bits.get()) > 1) usage |= static_cast<unsigned long>(data[1]) << 8;
    return 0;
}

long COpenSSLCertUtils::VerifyKeyUsage(const X509* certificate, const std::string& rules)
{
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rules.empty()) {
        VX_LOG_ERROR("Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long usage = 0;
    long rc = GetKUFromCert(certificate, usage);
    // A certificate without the extension gets its own verify code, and this case is not logged as
    // an error.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    rc = CVerifyKeyUsage::Verify(rules, usage);
    if (rc != 0) VX_LOG_RC('E', "CVerifyKeyUsage::Verify", rc);
    return rc;
}

long COpenSSLCertUtils::GetEKUFromCert(const X509* certificate, std::list<std::string>& oids)
{
    // Cleared even on failure, so a caller never sees OIDs from an earlier certificate.
    oids.clear();
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    vxossl::ExtKeyUsagePtr usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    if (!usages) return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(usages.get(), i);
        if (object == nullptr) {
            VX_LOG_WARNING("EKU object is NULL");
            continue;
        }
        // With a null buffer, OBJ_obj2txt returns the text length without the terminator. The
        // second call gets one byte more, and the string is trimmed back afterwards. The last
        // argument 1 forces dotted numeric OIDs.
        const int needed = OBJ_obj2txt(nullptr, 0, object, 1);
        if (needed <= 0) {
            VX_LOG_WARNING("Error while reading EKU object");
            continue;
        }
        std::string text(static_cast<std::size_t>(needed) + 1, '\0');
        if (OBJ_obj2txt(text.data(), needed + 1, object, 1) <= 0) {
            VX_LOG_WARNING("Error while reading EKU object");
            continue;
        }
        text.resize(std::strlen(text.c_str()));
        oids.push_back(text);
    }
    return 0;
}

long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* certificate, const std::string& rules, bool matchAll)
{
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rules.empty()) {
        VX_LOG_ERROR("Extended Key Usage to verify is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> oids;
    long rc = GetEKUFromCert(certificate, oids);
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetEKUFromCert", rc);
        return rc;
    }
    // matchAll requires every rule to be satisfied; otherwise a single matching rule is enough.
    rc = matchAll ? CVerifyExtKeyUsage::Verify(rules, oids) : CVerifyExtKeyUsage::VerifyMatchOne(rules, oids);
    if (rc != 0)
        VX_LOG_RC('E', matchAll ? "CVerifyExtKeyUsage::Verify" : "CVerifyExtKeyUsage::VerifyMatchOne", rc);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Checks of server-certificate verification

long COpenSSLCertUtils::VerifyCertName(const X509* certificate, const std::string& serverName)
{
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (serverName.empty()) {
        VX_LOG_ERROR("Server name is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The Subject Alternative Names are parsed first, because the common names matter only when no
    // DNS or IP entry exists.
    CSubjectAltName names;
    long rc = CSubjectAltNameParser<x509_st>::ParseContext(names, certificate);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLSubjectAltNameParser::ParseContext", rc);
        return rc;
    }
    std::list<std::string> commonNames;
    // When any DNS or IP alternative name is present, commonNames stays empty and the subject CN
    // is never consulted.
    if (names.m_dnsNames.empty() && names.m_ipAddresses.empty()) {
        rc = GetCNList(certificate, commonNames);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            VX_LOG_WARNING("Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetCNList", rc);
            return rc;
        }
    }
    rc = CVerifyServerName::VerifyCertName(serverName, names, commonNames);
    if (rc != 0) VX_LOG_RC('E', "CVerifyServerName::VerifyCertName", rc);
    return rc;
}

long COpenSSLCertUtils::VerifyCertDate(const X509* certificate)
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The wall clock the rest of the system reads, so that the boundary seconds can be tested.
    std::time_t now = static_cast<std::time_t>(GetWallClockTime().Seconds());
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    if (notBefore == nullptr) return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    // X509_cmp_time returns 0 on a parse error, -1 when the field is at or before now, and 1 when
    // it is after. A certificate is therefore already expired in the exact second of notAfter.
    int compared = X509_cmp_time(notBefore, &now);
    if (compared == 0) return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    if (compared > 0) return CERTIFICATE_ERROR_NOT_VALID_YET;
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    if (notAfter == nullptr) return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    compared = X509_cmp_time(notAfter, &now);
    if (compared == 0) return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    if (compared < 0) return CERTIFICATE_ERROR_EXPIRED;
    return 0;
}

long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int sigAlgNid, int& digestNid)
{
    // Only SHA-1 and SHA-2 with RSA PKCS#1 or ECDSA are mapped. Any other algorithm, such as
    // RSA-PSS or an Edwards curve, gives UNEXPECTED and digestNid 0.
    switch (sigAlgNid) {
    case NID_sha1WithRSAEncryption:
    case NID_ecdsa_with_SHA1:
        digestNid = NID_sha1;
        return 0;
    case NID_sha256WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
        digestNid = NID_sha256;
        return 0;
    case NID_sha384WithRSAEncryption:
    case NID_ecdsa_with_SHA384:
        digestNid = NID_sha384;
        return 0;
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA512:
        digestNid = NID_sha512;
        return 0;
    default:
        digestNid = 0;
        VX_LOG_ERROR("Unexpected signature algorithm: %d", sigAlgNid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
}

long COpenSSLCertUtils::GetDigest(const X509* certificate, const EVP_MD*& md)
{
    md = nullptr;
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Reads the outer signature algorithm of the certificate, not the algorithm of its public key.
    const int signatureNid = X509_get_signature_nid(certificate);
    if (signatureNid == NID_undef) {
        VX_LOG_ERROR("OBJ_obj2nid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int digestNid = 0;
    const long rc = GetDigestNidFromSigAlgNid(signatureNid, digestNid);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetDigestNIDFromSigAlgNID", rc);
        return rc;
    }
    md = EVP_get_digestbynid(digestNid);
    if (md == nullptr) {
        VX_LOG_ERROR("EVP_get_digestbynid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long COpenSSLCertUtils::VerifyDigest(const X509* certificate, const std::list<int>& allowed)
{
    if (certificate == nullptr) {
        VX_LOG_ERROR("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = nullptr;
    const long rc = GetDigest(certificate, md);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetDigest", rc);
        return rc;
    }
    // The digest NID is compared against the allowed list. For example, sha256WithRSAEncryption
    // passes only if NID_sha256 is listed; an empty list rejects every certificate.
    const int type = EVP_MD_get_type(md);
    return std::find(allowed.begin(), allowed.end(), type) != allowed.end()
               ? 0
               : CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
}

long COpenSSLCertUtils::GetModulusSize(const X509* certificate, unsigned int& size)
{
    size = 0;
    const EVP_PKEY* key = nullptr;
    const long rc = publicKey(certificate, "X509 pointer has not be initialized", "X509_get_pubkey returned NULL", key);
    if (rc != 0) return rc;
    // For an RSA key this is the modulus length in bytes. For other key types it is the largest
    // signature size the key can produce.
    const int bytes = EVP_PKEY_get_size(key);
    size = bytes > 0 ? static_cast<unsigned int>(bytes) : 0;
    return 0;
}

long COpenSSLCertUtils::VerifyKeySize(const X509* certificate, unsigned int minBits)
{
    const EVP_PKEY* key = nullptr;
    const long rc = publicKey(certificate, "X509 is NULL", "EVP_PKEY is NULL", key);
    if (rc != 0) return rc;
    // Only RSA keys are held to the minimum; EC and other key types always pass here.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
    const int bytes = EVP_PKEY_get_size(key);
    if (bytes < 1) {
        VX_LOG_ERROR("Invalid modulus size");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // The 64-bit product avoids overflow. Example: a 2048-bit modulus is 256 bytes, and 256 × 8 =
    // 2048 meets a minimum of 2048, while a 1024-bit key fails it.
    if (static_cast<unsigned long long>(bytes) * 8 < minBits) {
        VX_LOG_ERROR("The server certificate's RSA public key does not meet the minimum key size requirement.");
        return CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED;
    }
    return 0;
}

long COpenSSLCertUtils::GetSubjectPublicKeyInfo(const X509* certificate, std::vector<unsigned char>& spki)
{
    spki.clear();
    const EVP_PKEY* key = nullptr;
    const long rc = publicKey(certificate, "X509 pointer is NULL", "X509_get_pubkey returned NULL", key);
    if (rc != 0) return rc;
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_EC && type != EVP_PKEY_RSA) {
        VX_LOG_ERROR("Invalid key type: %d", type);
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // i2d_PUBKEY writes the whole SubjectPublicKeyInfo DER (algorithm identifier plus key), not
    // just the raw key bits.
    if (!vxossl::EncodeDer(key, i2d_PUBKEY, spki)) {
        VX_LOG_ERROR(type == EVP_PKEY_EC ? "Invalid EC key length: %d" : "Invalid RSA key length: %d", 0);
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    return 0;
}

long COpenSSLCertUtils::GetOCSPExtensions(const X509* certificate, std::list<std::string>& urls)
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // get1 returns a new stack of copied strings owned by StringStackPtr. The certificate is only
    // read, despite the cast.
    vxossl::StringStackPtr found(X509_get1_ocsp(const_cast<X509*>(certificate)));  // reads only
    if (!found || sk_OPENSSL_STRING_num(found.get()) == 0) return CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
    for (int i = 0; i < sk_OPENSSL_STRING_num(found.get()); ++i) {
        const char* url = sk_OPENSSL_STRING_value(found.get(), i);
        // URLs are appended without clearing the list first, and null entries are skipped.
        if (url != nullptr) urls.emplace_back(url);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// DER and certificate objects

long COpenSSLCertUtils::GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                              COpenSSLCertificate*& certificate)
{
    long rc = 0;
    // On a failure after allocation, the object stays in certificate and must be deleted by the
    // caller.
    certificate = new (std::nothrow) COpenSSLCertificate(rc);
    if (certificate == nullptr) {
        VX_LOG_RC('E', "COpenSSLCertificate::COpenSSLCertificate", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    rc = certificate->Open(length, der);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertificate::Open", rc);
    return rc;
}

long COpenSSLCertUtils::GetX509FromDER(unsigned int length, const unsigned char* der, X509*& certificate)
{
    // The caller must pass an existing X509 object, which d2i_X509 decodes into and reuses. A null
    // pointer is rejected rather than allocated.
    if (certificate == nullptr) {
        VX_LOG_WARNING("COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (der == nullptr || length == 0) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const unsigned char* cursor = der;
    // On failure OpenSSL releases the object it was asked to reuse and nulls the pointer.
    if (d2i_X509(&certificate, &cursor, static_cast<long>(length)) == nullptr) {
        // Nulled here as well, so that the caller never frees the object a second time.
        certificate = nullptr;
        ERR_clear_error();
        VX_LOG_ERROR("d2i_X509 return NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long COpenSSLCertUtils::GetX509(CCertificate* certificate, X509*& x509)
{
    if (certificate == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    // The buffer is owned by a unique_ptr of an array, so it is released with delete[] on every
    // return path.
    long rc = certificate->GetCertDERAlloc(length, der);
    std::unique_ptr<unsigned char[]> owned(der);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetCertDER", rc);
        return rc;
    }
    // Goes through GetX509FromDER, so x509 must already point at an object to fill.
    rc = GetX509FromDER(length, der, x509);
    if (rc != 0) VX_LOG_RC('E', "OpenSSLCertUtils::GetX509FromDER", rc);
    return rc;
}

long COpenSSLCertUtils::GetDERFromX509(const X509* certificate, unsigned int& length, unsigned char*& der)
{
    length = 0;
    der = nullptr;
    if (certificate == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    std::vector<unsigned char> encoded;
    // The temporary vector gets exactly the encoded size; the copy below hands the caller a buffer
    // that must be released with delete[].
    if (!vxossl::EncodeDer(certificate, i2d_X509, encoded)) return CERTIFICATE_ERROR_PROVIDER_ERROR;
    der = new (std::nothrow) unsigned char[encoded.size()];
    if (der == nullptr) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    std::memcpy(der, encoded.data(), encoded.size());
    length = static_cast<unsigned int>(encoded.size());
    return 0;
}

int COpenSSLCertUtils::CompareX509(const COpenSSLCertificate* first, const COpenSSLCertificate* second)
{
    if (first == nullptr || second == nullptr) {
        VX_LOG_ERROR("Invalid parameter");
        // -2 signals a missing argument or an unopened certificate; any other value is X509_cmp's,
        // with 0 meaning equal.
        return -2;
    }
    const X509* a = first->GetX509Cert();
    const X509* b = second->GetX509Cert();
    if (a == nullptr || b == nullptr) return -2;
    return X509_cmp(a, b);
}

// ---------------------------------------------------------------------------------------------
// Stacks and chains

long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509)*& stack)
{
    // An empty stack with no element-free function. It is released with FreeX509Stack, which frees
    // every certificate pushed onto it.
    stack = sk_X509_new_null();
    if (stack == nullptr) {
        VX_LOG_ERROR("sk_X509_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

long COpenSSLCertUtils::AddToX509Stack(const std::list<std::vector<unsigned char>>& ders, STACK_OF(X509)* stack)
{
    if (stack == nullptr) {
        VX_LOG_ERROR("Stack is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::vector<unsigned char>& der : ders) {
        // Empty and undecodable entries are skipped without failing, so a non-null stack always
        // gives 0.
        if (der.empty()) continue;
        const unsigned char* cursor = der.data();
        vxossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        if (!certificate) {
            ERR_clear_error();
            continue;
        }
        // A successful push returns the new element count, and the stack then owns the
        // certificate. If the push fails, X509Ptr frees it.
        if (sk_X509_push(stack, certificate.get()) > 0) certificate.release();  // owned by the stack now
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509)*& stack)
{
    if (stack == nullptr) return;
    // Frees every certificate and then the stack. Nulling the caller's pointer makes a second call
    // a no-op.
    sk_X509_pop_free(stack, X509_free);
    stack = nullptr;
}

long COpenSSLCertUtils::GetCertChain(X509* leaf, STACK_OF(X509)* pool, STACK_OF(X509)*& chain)
{
    // chain must be an existing stack. The leaf and each issuer are pushed with one extra
    // reference each, so the chain owns its entries and the pool keeps its own.
    if (leaf == nullptr || pool == nullptr || chain == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    std::vector<X509*> walked;
    for (X509* current = leaf; current != nullptr;) {
        // A pool whose certificates issue each other in a cycle would never end the walk.
        if (std::find_if(walked.begin(), walked.end(), [current](X509* seen) { return X509_cmp(seen, current) == 0; }) !=
            walked.end())
            break;
        walked.push_back(current);
        // If a push fails, the reference just taken is dropped. Entries pushed earlier stay on
        // chain for the caller to free.
        if (X509_up_ref(current) != 1) return CERTIFICATE_ERROR_PROVIDER_ERROR;
        if (sk_X509_push(chain, current) <= 0) {
            X509_free(current);
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        // A self-issued certificate ends the chain as its root. Example: leaf → intermediate →
        // root gives three entries, and the walk stops at the root.
        if (X509_check_issued(current, current) == X509_V_OK) break;
        // The walk also ends when the pool holds no issuer for the current certificate.
        current = FindIssuer(pool, current);
    }
    return 0;
}

X509* COpenSSLCertUtils::FindIssuer(STACK_OF(X509)* pool, X509* certificate)
{
    if (pool == nullptr || certificate == nullptr) return nullptr;
    // Returns the first match in pool order as a borrowed pointer; the pool keeps ownership.
    for (int i = 0; i < sk_X509_num(pool); ++i) {
        X509* candidate = sk_X509_value(pool, i);
        if (candidate != nullptr && X509_check_issued(candidate, certificate) == X509_V_OK) return candidate;
    }
    return nullptr;
}

long COpenSSLCertUtils::IsSelfSigned(X509* certificate, bool& selfSigned)
{
    selfSigned = false;
    if (certificate == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    // X509_check_issued compares names, key identifiers and key usage; it does not verify the
    // signature itself.
    selfSigned = X509_check_issued(certificate, certificate) == X509_V_OK;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Hashes and signature forms

unsigned int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg alg, eCertKeyType keyType)
{
    // Any key type other than RSA or EC gives NO_DIGEST_NID before the hash is looked at.
    if (keyType != CERT_KEY_TYPE_RSA && keyType != CERT_KEY_TYPE_EC) {
        VX_LOG_ERROR("Unknown key type: %d", static_cast<int>(keyType));
        return NO_DIGEST_NID;
    }
    switch (alg) {
    // MD5 and MD5+SHA1 are allowed only with RSA. With an EC key they break out to the
    // unknown-algorithm path.
    case HASH_ALG_MD5_SHA1:
        if (keyType == CERT_KEY_TYPE_RSA) return NID_md5_sha1;
        break;
    case HASH_ALG_MD5:
        if (keyType == CERT_KEY_TYPE_RSA) return NID_md5;
        break;
    case HASH_ALG_SHA1:
        return NID_sha1;
    case HASH_ALG_SHA256:
        return NID_sha256;
    case HASH_ALG_SHA384:
        return NID_sha384;
    case HASH_ALG_SHA512:
        return NID_sha512;
    // HASH_ALG_NONE is not a digest and always gives NO_DIGEST_NID.
    case HASH_ALG_NONE:
        break;
    }
    VX_LOG_ERROR("Unknown SSL hash algorithm: %d", static_cast<int>(alg));
    return NO_DIGEST_NID;
}

const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg alg, eCertKeyType keyType)
{
    const unsigned int nid = HashEnumToOpenSSLNid(alg, keyType);
    if (nid == NO_DIGEST_NID) return nullptr;
    // The digest is looked up by the NID's short name rather than by NID.
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(static_cast<int>(nid)));
    if (md == nullptr) VX_LOG_ERROR("Unknown SSL hash algorithm: %d", static_cast<int>(alg));
    return md;
}

long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned long length, const unsigned char* hash, eHashAlg alg,
                                               std::vector<unsigned char>& out)
{
    out.clear();
    // The cap keeps the length within an int for ASN1_OCTET_STRING_set.
    if (length == 0 || hash == nullptr || length > 0x7FFFFFFFUL) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // MD5+SHA1 hashes are returned as given, without an algorithm identifier wrapped around them.
    if (alg == HASH_ALG_MD5_SHA1) {
        out.assign(hash, hash + length);
        return 0;
    }
    // Passed as RSA because this DigestInfo encoding is used only for RSA PKCS#1 signatures, which
    // also lets MD5 map.
    const unsigned int nid = HashEnumToOpenSSLNid(alg, CERT_KEY_TYPE_RSA);
    if (nid == NO_DIGEST_NID) {
        VX_LOG_ERROR("Unknown SSL hash algorithm: %d", static_cast<int>(alg));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(static_cast<int>(nid)));
    if (md == nullptr) {
        VX_LOG_ERROR("EVP_get_digestbynid failed : %d", static_cast<int>(nid));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (EVP_MD_get_size(md) <= 0) {
        VX_LOG_ERROR("EVP_MD_size failed : %d", static_cast<int>(nid));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    vxossl::X509SigPtr info(X509_SIG_new());
    if (!info) {
        VX_LOG_ERROR("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(info.get(), &algorithm, &digest);
    // The algorithm gets the digest OID with an explicit NULL parameter, and the octet string gets
    // a copy of the hash bytes.
    if (algorithm == nullptr || digest == nullptr ||
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(static_cast<int>(nid)), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(digest, hash, static_cast<int>(length)) != 1) {
        ERR_clear_error();
        VX_LOG_ERROR("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // For SHA-256 the output is the DER DigestInfo SEQUENCE that carries the algorithm OID and the
    // 32-byte hash.
    if (!vxossl::EncodeDer(info.get(), i2d_X509_SIG, out)) {
        VX_LOG_ERROR("OBJ_nid2obj failed : %d", static_cast<int>(nid));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    return 0;
}

long COpenSSLCertUtils::AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits, eHashAlg)
{
    // Target digest lengths per key size: 256 → 32, 384 → 48, 521 → 64. Any other key size is
    // refused.
    std::size_t target = 0;
    switch (keyBits) {
    case 256:
        target = 32;
        break;
    case 384:
        target = 48;
        break;
    case 521:
        target = 64;
        break;
    default:
        VX_LOG_ERROR("Unsupported ECDSA key size %lu", keyBits);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Longer digests keep their leading bytes, and shorter ones are left-padded with zeros.
    // Example: a 48-byte SHA-384 digest for a 256-bit key keeps its first 32 bytes; a 20-byte
    // SHA-1 digest for a 256-bit key gets 12 leading zeros.
    if (digest.size() > target)
        digest.resize(target);
    else if (digest.size() < target)
        digest.insert(digest.begin(), target - digest.size(), 0);
    return 0;
}

long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<unsigned char>& raw, std::vector<unsigned char>& der)
{
    der.clear();
    if (raw.empty() || raw.size() > 0x7FFFFFFF) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The raw form is r followed by s. Example: 64 bytes give r = bytes 0–31 and s = bytes 32–63;
    // for an odd length the last byte is not used.
    const int half = static_cast<int>(raw.size() / 2);
    vxossl::EcdsaSigPtr signature(ECDSA_SIG_new());
    vxossl::BignumPtr r(BN_bin2bn(raw.data(), half, nullptr));
    vxossl::BignumPtr s(BN_bin2bn(raw.data() + half, half, nullptr));
    if (!signature || !r || !s) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    // When set0 fails, r and s are still owned by their pointers and are freed on return.
    if (ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) return CERTIFICATE_ERROR_PROVIDER_ERROR;
    // ECDSA_SIG_set0 took ownership of both numbers on success, so releasing them here prevents a
    // double free.
    r.release();  // owned by the signature now
    s.release();
    return vxossl::EncodeDer(signature.get(), i2d_ECDSA_SIG, der) ? 0 : CERTIFICATE_ERROR_PROVIDER_ERROR;
}

long COpenSSLCertUtils::GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                              std::vector<unsigned char>& raw)
{
    raw.clear();
    const unsigned char* cursor = der.data();
    // The DER is decoded only when it is non-empty and fits a long. Otherwise the null signature
    // takes the error path below.
    vxossl::EcdsaSigPtr signature(
        der.empty() || der.size() > 0x7FFFFFFF ? nullptr : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature) {
        ERR_clear_error();
        VX_LOG_ERROR("d2i_ECDSA_SIG returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The key size is checked only after a successful decode, so malformed DER is reported first.
    const unsigned int size = coordinateSize(keyBits);
    if (size == 0) {
        VX_LOG_ERROR("Unknown key size: %d", static_cast<int>(keyBits));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature.get(), &r, &s);
    // A number longer than the coordinate belongs to no key of this size; writing it would run
    // past its field.
    if (r == nullptr || s == nullptr || BN_num_bytes(r) > static_cast<int>(size) ||
        BN_num_bytes(s) > static_cast<int>(size)) {
        VX_LOG_ERROR("ECDSA signature does not fit a %u-bit key", keyBits);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // Example: a 384-bit key gives 96 bytes. BN_bn2binpad left-pads each number with zeros to 48
    // bytes, so a 47-byte r starts with one zero byte.
    std::vector<unsigned char> out(2 * static_cast<std::size_t>(size), 0);
    if (BN_bn2binpad(r, out.data(), static_cast<int>(size)) != static_cast<int>(size) ||
        BN_bn2binpad(s, out.data() + size, static_cast<int>(size)) != static_cast<int>(size))
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    raw.swap(out);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Times and PKCS#12

int COpenSSLCertUtils::CompareTime(const ASN1_TIME* time, std::time_t* when)
{
    // A null time gives 0, the same value X509_cmp_time returns on error.
    if (time == nullptr) return 0;
    return X509_cmp_time(time, when);
}

long long COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* time)
{
    if (time == nullptr) return 0;
    const int type = ASN1_STRING_type(time);
    const int length = ASN1_STRING_length(time);
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    const bool utc = type == V_ASN1_UTCTIME;
    // Returns 0 for a null time, an unknown type, or text shorter than YYMMDDHHMMSSZ (13
    // characters) or YYYYMMDDHHMMSSZ (15). The caller cannot tell these failures from the epoch
    // itself.
    if (text == nullptr || (!utc && type != V_ASN1_GENERALIZEDTIME) || length < (utc ? 13 : 15)) return 0;

    // Every field is read as digits and checked, so that no text can index past the month table.
    std::tm fields{};
    int year = 0;
    int century = 0;
    const char* cursor = text;
    if (utc) {
        if (!twoDigits(cursor, year)) return 0;
        // Two-digit years pivot at 50. Example: "49…" becomes 2049 and "50…" becomes 1950.
        year += year < 50 ? 2000 : 1900;
        cursor += 2;
    } else {
        // GeneralizedTime carries the century explicitly. Example: "2031…" gives century 20 and
        // year 31, which is 2031.
        if (!twoDigits(cursor, century) || !twoDigits(cursor + 2, year)) return 0;
        year += century * 100;
        cursor += 4;
    }
    int month = 0;
    if (!twoDigits(cursor, month) || !twoDigits(cursor + 2, fields.tm_mday) ||
        !twoDigits(cursor + 4, fields.tm_hour) || !twoDigits(cursor + 6, fields.tm_min) ||
        !twoDigits(cursor + 8, fields.tm_sec))
        return 0;
    cursor += 10;
    // Converted to struct tm form: years since 1900 and a zero-based month. Month "00" or "13"
    // becomes -1 or 12, which TimeGM then refuses.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;

    long long offsetSeconds = 0;
    const int remaining = length - static_cast<int>(cursor - text);
    // When at least five characters follow the seconds and the first is not 'Z', it is read as a
    // sign followed by HHMM.
    if (remaining >= 5 && *cursor != 'Z') {
        int hours = 0;
        int minutes = 0;
        if (!twoDigits(cursor + 1, hours) || !twoDigits(cursor + 3, minutes)) return 0;
        offsetSeconds = (static_cast<long long>(hours) * 60 + minutes) * 60;
        if (*cursor == '-') offsetSeconds = -offsetSeconds;
    }
    // A negative result means TimeGM refused the month. Dates before 1970 come back as 0 rather
    // than negative.
    const long long seconds = TimeGM(&fields);
    if (seconds < 0) {
        VX_LOG_RC('W', "TimeGM", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return 0;
    }
    // Local time minus its offset gives UTC. Example: "…120000+0100" gives the 12:00 seconds minus
    // 3600, which is 11:00 UTC.
    return seconds - offsetSeconds;
}

long long COpenSSLCertUtils::TimeGM(const std::tm* time)
{
    // The month is checked here because it indexes DAYS_BEFORE_MONTH directly. Day and time fields
    // are used as given.
    if (time == nullptr || time->tm_mon < 0 || time->tm_mon > 11) return -1;
    const long long year = 1900LL + time->tm_year;
    // Any year before 1970 gives 0 rather than a negative count.
    if (year < 1970) return 0;
    long long days = 0;
    // The whole years since 1970 are counted one by one, so the cost grows with the year.
    for (long long y = 1970; y < year; ++y) days += isLeapYear(y) ? 366 : 365;
    days += DAYS_BEFORE_MONTH[time->tm_mon];
    // The leap day is added only for months after February of a leap year.
    if (time->tm_mon > 1 && isLeapYear(year)) days += 1;
    // tm_mday counts from 1, so one day is taken back. Example: 2000-03-01 00:00:00 gives days =
    // 10957 + 59 + 1 = 11017, and (11018 × 24) × 3600 − 86400 = 951868800.
    return (((days + time->tm_mday) * 24 + time->tm_hour) * 60 + time->tm_min) * 60 + time->tm_sec - 86400;
}

std::tm* COpenSSLCertUtils::GMTime(const long long* seconds)
{
    // The result is per-thread storage, overwritten by the next call on the same thread.
    thread_local std::tm record;
    record = std::tm{};
    // A null or negative input is clamped to the epoch, 1970-01-01 00:00:00.
    long long rest = (seconds == nullptr || *seconds < 0) ? 0 : *seconds;
    long long days = rest / 86400;
    rest %= 86400;
    long long year = 1970;
    // Whole years are subtracted from the day count until fewer days remain than the current year
    // holds.
    for (;;) {
        const long long yearDays = isLeapYear(year) ? 366 : 365;
        if (days < yearDays) break;
        days -= yearDays;
        ++year;
    }
    int month = 11;
    // Scans down from December to the first month whose start, including the leap day where it
    // applies, is at or before the remaining day count.
    while (month > 0) {
        const long long before = DAYS_BEFORE_MONTH[month] + (month > 1 && isLeapYear(year) ? 1 : 0);
        if (days >= before) break;
        --month;
    }
    days -= DAYS_BEFORE_MONTH[month] + (month > 1 && isLeapYear(year) ? 1 : 0);
    record.tm_year = static_cast<int>(year - 1900);
    record.tm_mon = month;
    // The day of the month counts from 1. Example: 5184000 seconds is 60 days into 1970, which
    // falls in March (start 59), giving tm_mday 2, that is March 2.
    record.tm_mday = static_cast<int>(days) + 1;
    record.tm_hour = static_cast<int>(rest / 3600);
    record.tm_min = static_cast<int>(rest % 3600 / 60);
    record.tm_sec = static_cast<int>(rest % 60);
    return &record;
}

long COpenSSLCertUtils::ChangeCSPName(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                      const std::string& cspName, std::vector<unsigned char>& out)
{
    out.clear();
    if (pkcs12 == nullptr || length == 0) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The buffer is read in place, without a copy, for the lifetime of the BIO.
    vxossl::BioPtr input(BIO_new_mem_buf(pkcs12, static_cast<int>(length)));
    if (!input) {
        VX_LOG_ERROR("BIO_new_mem_buf failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    vxossl::Pkcs12Ptr container(d2i_PKCS12_bio(input.get(), nullptr));
    if (!container) {
        ERR_clear_error();
        VX_LOG_ERROR("d2i_PKCS12_bio failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::uint64_t rounds = 0;
    // The container must pass the keychain layer's PKCS#12 check with this password before it is
    // parsed. A refusal is logged with its text and the reported rounds.
    const vxplatform::Pkcs12Verdict verdict = vxplatform::CheckPkcs12(container.get(), password, rounds);
    if (verdict != vxplatform::Pkcs12Verdict::Readable) {
        VX_LOG_ERROR("PKCS12 %s", vxplatform::Pkcs12RefusalText(verdict, rounds).c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_PKEY* keyOut = nullptr;
    X509* certificateOut = nullptr;
    STACK_OF(X509)* authoritiesOut = nullptr;
    // Each output is placed in its owner right away, so a failed parse still frees whatever it
    // produced.
    const int parsed = PKCS12_parse(container.get(), password.c_str(), &keyOut, &certificateOut, &authoritiesOut);
    vxossl::PKeyPtr key(keyOut);
    vxossl::X509Ptr certificate(certificateOut);
    vxossl::X509StackPtr authorities(authoritiesOut);
    if (parsed != 1 || !key) {
        ERR_clear_error();
        VX_LOG_ERROR("PKCS12_parse failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Adds the cspName attribute (NID_ms_csp_name) to the private key, so it is written into the
    // rebuilt container's key bag.
    if (EVP_PKEY_add1_attr_by_NID(key.get(), NID_ms_csp_name, MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(cspName.c_str()),
                                  static_cast<int>(cspName.size())) != 1) {
        ERR_clear_error();
        VX_LOG_ERROR("X509at_add1_attr_by_NID failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Rebuilt under the same password with no friendly name and triple-DES for the key. The zero
    // arguments leave the certificate encryption, iteration counts and key type to PKCS12_create's
    // defaults.
    vxossl::Pkcs12Ptr rebuilt(PKCS12_create(password.c_str(), nullptr, key.get(), certificate.get(),
                                            authorities.get(), 0, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
    if (!rebuilt) {
        ERR_clear_error();
        VX_LOG_ERROR("PKCS12_create failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // On success out holds the whole new container as DER; on every failure it stays empty.
    if (!vxossl::EncodeDer(rebuilt.get(), i2d_PKCS12, out)) {
        VX_LOG_ERROR("i2d_PKCS12 failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}
