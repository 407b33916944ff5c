// COpenSSLCertificate: the checks a certificate performs on itself: rules, dates, usage policy,
// pins, FIPS rules, key size, signatures and embedded-NUL names.
// Part of vpn/CommonCrypt/Certificates (the rest of the class is in COpenSSLCertificate.cpp).
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CHash.h"
#include "COpenSSLHash.h"
#include "COpensslUtility.h"
#include "CertVerifyTypes.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Certificates/CVerifyDistName.h"
#include "Certificates/CVerifyTemplateIdentifier.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

namespace {

// Signature digests accepted under FIPS rules: SHA-1, SHA-224, SHA-256, SHA-384, SHA-512,
// SHA-512/224, SHA-512/256 and SHA3-224 to SHA3-512.
const std::list<int> FIPS_DIGESTS = {NID_sha1,       NID_sha224,     NID_sha256,     NID_sha384,
                                     NID_sha512,     NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                     NID_sha3_256,   NID_sha3_384,   NID_sha3_512};
constexpr unsigned int FIPS_MINIMUM_RSA_BITS = 2048;

// Whether a subject printed with the name-printing flags holds an escaped control character
// below 0x10 ("\0" followed by a hex digit). An escaped backslash ("\\") is skipped as a pair,
// so a name holding a backslash followed by a zero is not mistaken for one.
bool printedControlCharacter(const std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (text[i + 1] == '0') return true;
        ++i;  // the escaped character, whatever it is
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rule checks

long COpenSSLCertificate::VerifyKeyUsage(const char* rule) const
{
    // Rejects a null rule or an empty certificate before delegating. Any nonzero code from the
    // helper is logged and then returned unchanged, so callers see the helper's own codes.
    if (rule == nullptr || !m_certificate) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const long rc = COpenSSLCertUtils::VerifyKeyUsage(m_certificate.get(), rule);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::VerifyKeyUsage", rc);
    return rc;
}

// Follows the same pattern as VerifyKeyUsage. The third argument is true here; VerifyUsagePolicy
// passes true only in the TLS context.
long COpenSSLCertificate::VerifyExtKeyUsage(const char* rule) const
{
    if (rule == nullptr || !m_certificate) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const long rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_certificate.get(), rule, true);
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    return rc;
}

// Unlike its neighbours, this neither logs nor translates: whatever CVerifyDistName::Verify
// returns goes straight back.
long COpenSSLCertificate::VerifyDistName(const char* rule) const
{
    if (rule == nullptr || !m_certificate) return CERTIFICATE_ERROR_BAD_PARAMETER;
    return CVerifyDistName::Verify(rule, m_certificate.get());
}

long COpenSSLCertificate::VerifyTemplateIdentifier(const char* rule) const
{
    if (rule == nullptr || !m_certificate) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const long rc = CVerifyTemplateIdentifier::Verify(rule, m_certificate.get());
    // Only a failed match is mapped to a certificate-level code. Every other code from
    // CVerifyTemplateIdentifier passes through unchanged.
    if (rc == CVerifyTemplateIdentifier::VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH)
        return CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED;
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Date, usage policy, pins, FIPS rules and key size

long COpenSSLCertificate::VerifySignDate(unsigned long long time) const
{
    // GetProperties fills a raw pointer that this method then owns.
    CERT_PROPERTIES* properties = nullptr;
    const long rc = GetProperties(properties);
    // Wrapped before the rc check so the record is deleted on both the failure return and the
    // success return. Deleting a null pointer is a no-op.
    std::unique_ptr<CERT_PROPERTIES> owned(properties);
    if (rc != 0) return rc;
    const unsigned long long notBefore = static_cast<unsigned long long>(properties->notBefore);
    const unsigned long long notAfter = static_cast<unsigned long long>(properties->notAfter);
    // Both bounds are inclusive. With notBefore 100 and notAfter 200, a time of 100 or 200 gives
    // 0, while 99 or 201 gives CERTIFICATE_ERROR_INVALID_TIMESTAMP.
    return notBefore <= time && time <= notAfter ? 0 : CERTIFICATE_ERROR_INVALID_TIMESTAMP;
}

long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID context) const
{
    // Contexts other than the two server contexts pass without looking at the certificate, even
    // when none is loaded.
    if (context != CERT_CONTEXT_TLS_SERVER && context != CERT_CONTEXT_IPSEC_SERVER) return 0;
    if (!m_certificate) return CERTIFICATE_ERROR_NOT_INITIALIZED;

    unsigned long usage = 0;
    long rc = COpenSSLCertUtils::GetKUFromCert(m_certificate.get(), usage);
    // A missing key usage extension, or one with no bits set, counts as unrestricted. It skips the
    // key-type checks and goes on to the extended usage check.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY || (rc == 0 && usage == 0)) {
        VX_LOG_INFO("No key usage extension (KU) in server certificate");
    } else if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    } else {
        eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
        unsigned int bits = 0;
        rc = keyInfo(type, bits);
        if (rc != 0) return rc;
        // The key type is needed only when a key usage is present, because RSA and EC keys need
        // different bits.
        if (type == CERT_KEY_TYPE_RSA) {
            // RSA needs digitalSignature plus at least one of keyEncipherment or keyAgreement.
            // digitalSignature alone fails; digitalSignature with keyEncipherment passes.
            if ((usage & CERT_KU_DIGITAL_SIGNATURE) == 0 ||
                (usage & (CERT_KU_KEY_ENCIPHERMENT | CERT_KU_KEY_AGREEMENT)) == 0) {
                VX_LOG_WARNING("Unacceptable key usage extension (KU=0x%lx) in RSA server certificate", usage);
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else if (type == CERT_KEY_TYPE_EC) {
            // EC keys need only digitalSignature; the encipherment and agreement bits are not
            // looked at.
            if ((usage & CERT_KU_DIGITAL_SIGNATURE) == 0) {
                VX_LOG_WARNING("Unacceptable key usage extension (KU=0x%lx) in ECDSA server certificate", usage);
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else {
            // With a key usage present, any key type other than RSA or EC is refused.
            VX_LOG_ERROR("Unable to determine server certificate key type - %d", static_cast<int>(type));
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
    }

    const bool ipsec = context == CERT_CONTEXT_IPSEC_SERVER;
    // The IPsec rule string adds ikeIntermediate after serverAuth, and the third argument is false
    // for IPsec and true for TLS.
    rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_certificate.get(), ipsec ? "serverAuth,ikeIntermediate" : "serverAuth",
                                              !ipsec);
    if (rc == 0) return 0;
    // A missing extended key usage is accepted, just as a missing key usage is above.
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        VX_LOG_INFO("No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    // A mismatch is reported as a policy failure. Any other helper error is logged and returned as
    // it is.
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED) return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    VX_LOG_RC('E', "COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    return rc;
}

long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pinHash,
                                                     std::string& commonNames) const
{
    // Both outputs are cleared first, so every return path, the early ones included, leaves no
    // stale text from an earlier call.
    pinHash.clear();
    commonNames.clear();
    // An empty pin list is refused before the certificate is touched.
    if (pins.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_certificate) {
        VX_LOG_ERROR("X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::list<std::string> names;
    long rc = COpenSSLCertUtils::GetCNList(m_certificate.get(), names);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::GetCNList", rc);
        // Failing to read the common names does not stop the pin check. The names only feed logs
        // and the commonNames output.
        commonNames = "Indeterminate";
    } else {
        for (const std::string& name : names) {
            // Names are joined with a comma and space, for example "a.example, b.example".
            if (!commonNames.empty()) commonNames += ", ";
            commonNames += name;
        }
    }
    std::vector<unsigned char> spki;
    rc = COpenSSLCertUtils::GetSubjectPublicKeyInfo(m_certificate.get(), spki);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "COpenSSLCertUtils::GetSubjectPublicKeyInfo", rc, "CN: %s",
                      LogSafeText::Escape(commonNames).c_str());
        return rc;
    }
    std::string digest;
    // The pin is the SHA-512 digest of the SubjectPublicKeyInfo bytes. Matching is exact string
    // equality, so pins must be in the same text form that CHash::GetHash produces.
    rc = CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha512", spki.data(), static_cast<unsigned int>(spki.size()),
                        digest);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "COpenSSLHash::GetHash", rc, "CN: %s", LogSafeText::Escape(commonNames).c_str());
        return rc;
    }
    // pinHash is set even when no pin matches, so the caller can report the hash that was seen.
    pinHash = digest;
    return std::find(pins.begin(), pins.end(), pinHash) != pins.end() ? 0
                                                                        : CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// Forwards the raw pointer; the static overload handles a missing certificate.
long COpenSSLCertificate::IsFIPSCompliant(unsigned int& confirmReasons) const
{
    return IsFIPSCompliant(m_certificate.get(), confirmReasons);
}

// Bits are only ORed into confirmReasons, never cleared, so the caller must start from zero. The
// return value is 0 whether or not the certificate complies; only a null certificate gives an
// error code.
long COpenSSLCertificate::IsFIPSCompliant(const X509* certificate, unsigned int& confirmReasons)
{
    if (certificate == nullptr) {
        VX_LOG_ERROR("NULL X509 object pointer");
        confirmReasons |= CONFIRM_REASON_NOT_FIPS;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The two checks are independent. A certificate signed with MD5 using a 1024-bit RSA key gets
    // NOT_FIPS, SIGNATURE_ALGORITHM and KEY_SIZE all set.
    if (COpenSSLCertUtils::VerifyDigest(certificate, FIPS_DIGESTS) != 0)
        confirmReasons |= CONFIRM_REASON_NOT_FIPS | CONFIRM_REASON_SIGNATURE_ALGORITHM;
    if (COpenSSLCertUtils::VerifyKeySize(certificate, FIPS_MINIMUM_RSA_BITS) != 0)
        confirmReasons |= CONFIRM_REASON_NOT_FIPS | CONFIRM_REASON_KEY_SIZE;
    return 0;
}

long COpenSSLCertificate::VerifyKeySize(int minimumBits) const
{
    // A negative minimum is clamped to 0 before the unsigned conversion: -5 becomes 0, not a huge
    // bit count.
    const long rc = COpenSSLCertUtils::VerifyKeySize(m_certificate.get(), static_cast<unsigned int>(std::max(minimumBits, 0)));
    if (rc != 0) VX_LOG_RC('E', "COpenSSLCertUtils::VerifyKeySize", rc);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Signatures

long COpenSSLCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
                                          const unsigned char* signature, unsigned int signatureLength) const
{
    // Only null pointers are refused here; zero lengths go on to the key-specific checks.
    if (data == nullptr || signature == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_certificate) return CERTIFICATE_ERROR_NOT_INITIALIZED;
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    const long rc = keyInfo(type, bits);
    if (rc != 0) return rc;
    // The EC path also receives the key's bit size, because that size chooses the digest.
    if (type == CERT_KEY_TYPE_RSA) return verifyRsaSignature(data, dataLength, signature, signatureLength);
    if (type == CERT_KEY_TYPE_EC) return verifyEcdsaSignature(data, dataLength, signature, signatureLength, bits);
    VX_LOG_ERROR("Invalid key type for signature");
    return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
}

long COpenSSLCertificate::verifyRsaSignature(const unsigned char* data, unsigned int dataLength,
                                             const unsigned char* signature, unsigned int signatureLength) const
{
    EVP_PKEY* key = X509_get0_pubkey(m_certificate.get());
    if (key == nullptr) {
        ERR_clear_error();
        VX_LOG_ERROR("Could not retrieve key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    vxossl::MdCtxPtr digestContext(EVP_MD_CTX_new());
    if (!digestContext) {
        VX_LOG_ERROR("Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // A PKCS#1 RSA signature is exactly as long as the modulus. A 2048-bit key needs 256 bytes, so
    // a 255-byte signature is refused before any RSA operation.
    const int keyBytes = EVP_PKEY_get_size(key);
    if (keyBytes <= 0 || signatureLength != static_cast<unsigned int>(keyBytes)) {
        VX_LOG_ERROR("Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }

    // The signature names its own digest: open it with the public key to read the DigestInfo.
    vxossl::PKeyCtxPtr keyContext(EVP_PKEY_CTX_new(key, nullptr));
    // The recovered DigestInfo can never be longer than the modulus, so keyBytes bytes are enough.
    std::vector<unsigned char> recovered(static_cast<std::size_t>(keyBytes));
    std::size_t recoveredLength = recovered.size();
    // Recovery removes the PKCS#1 padding and leaves the DER DigestInfo, without hashing the data.
    if (!keyContext || EVP_PKEY_verify_recover_init(keyContext.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(keyContext.get(), recovered.data(), &recoveredLength, signature, signatureLength) != 1) {
        VX_LOG_OPENSSL_FAILURE("Signature verification initialization failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    const unsigned char* cursor = recovered.data();
    // A DigestInfo is an AlgorithmIdentifier followed by the digest as an OCTET STRING.
    vxossl::X509SigPtr digestInfo(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(recoveredLength)));
    if (!digestInfo) {
        VX_LOG_ERROR("d2i_X509_SIG %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digestValue = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &digestValue);
    const ASN1_OBJECT* object = nullptr;
    int parameterType = V_ASN1_UNDEF;
    X509_ALGOR_get0(&object, &parameterType, nullptr, algorithm);
    // The algorithm parameters must be an explicit ASN.1 NULL; absent parameters are refused too.
    if (parameterType != V_ASN1_NULL) {
        VX_LOG_ERROR("Invalid parameter for signature algorithm");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // The object identifier from the signature is mapped to a digest that OpenSSL knows. An
    // unknown identifier gives null and is refused.
    const EVP_MD* md = object != nullptr ? EVP_get_digestbyobj(object) : nullptr;
    if (md == nullptr) {
        VX_LOG_ERROR("Could not retrieve digest algorithm");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // Only the SHA-2 digests of at least 256 bits: a signature over MD5 or SHA-1 proves little.
    const int digestType = EVP_MD_get_type(md);
    if (digestType != NID_sha256 && digestType != NID_sha384 && digestType != NID_sha512) {
        VX_LOG_ERROR("Unacceptable digest algorithm for signature: %d", digestType);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }

    // The second pass does the real check. It hashes data with the digest the signature named and
    // verifies the signature against it; the recovery above only learned which digest to use.
    if (EVP_DigestVerifyInit(digestContext.get(), nullptr, md, nullptr, key) != 1) {
        VX_LOG_OPENSSL_FAILURE("Signature verification initialization failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    if (EVP_DigestVerify(digestContext.get(), signature, signatureLength, data, dataLength) != 1) {
        VX_LOG_OPENSSL_FAILURE("Signature verification failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

long COpenSSLCertificate::verifyEcdsaSignature(const unsigned char* data, unsigned int dataLength,
                                               const unsigned char* signature, unsigned int signatureLength,
                                               unsigned int keyBits) const
{
    EVP_PKEY* key = X509_get0_pubkey(m_certificate.get());
    if (key == nullptr) {
        ERR_clear_error();
        VX_LOG_ERROR("Could not retreive public key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The key size picks the digest: 256 gives SHA-256, 384 gives SHA-384 and 521 gives SHA-512.
    // Any other size, such as 224, is refused.
    const EVP_MD* md = keyBits == 256 ? EVP_sha256() : keyBits == 384 ? EVP_sha384() : keyBits == 521 ? EVP_sha512() : nullptr;
    if (md == nullptr) {
        VX_LOG_ERROR("Invalid or unsupported key length");
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    vxossl::MdCtxPtr digestContext(EVP_MD_CTX_new());
    if (!digestContext) {
        VX_LOG_ERROR("Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    std::vector<unsigned char> der;
    // The raw signature is converted to the DER form that EVP_DigestVerify expects; the input is
    // copied into a vector for the helper.
    const long rc = COpenSSLCertUtils::GetECDSASigFromRawSig(
        std::vector<unsigned char>(signature, signature + signatureLength), der);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetECDSASigFromRawSig", rc);
        return rc;
    }
    if (EVP_DigestVerifyInit(digestContext.get(), nullptr, md, nullptr, key) != 1) {
        VX_LOG_OPENSSL_FAILURE("Signature verification initialization failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    // The DER signature built above is verified, not the raw caller buffer.
    if (EVP_DigestVerify(digestContext.get(), der.data(), der.size(), data, dataLength) != 1) {
        VX_LOG_OPENSSL_FAILURE("Signature verification failed");
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

long COpenSSLCertificate::VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                                const unsigned char* signature, unsigned int signatureLength) const
{
    // Unlike VerifySignature, zero lengths are also refused, and the parameters are checked before
    // the certificate.
    if (data == nullptr || signature == nullptr || dataLength == 0 || signatureLength == 0)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    vxossl::MdCtxPtr context(EVP_MD_CTX_new());
    if (!context) {
        VX_LOG_ERROR("Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    EVP_PKEY* key = m_certificate ? X509_get0_pubkey(m_certificate.get()) : nullptr;
    if (key == nullptr) {
        ERR_clear_error();
        VX_LOG_ERROR("X509_get_pubkey");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // SHA-256 is used whatever the key type. Each step runs only if the previous one returned 1,
    // so the first failure ends the chain.
    int result = EVP_VerifyInit_ex(context.get(), EVP_sha256(), nullptr);
    if (result == 1) result = EVP_VerifyUpdate(context.get(), data, dataLength);
    if (result == 1) result = EVP_VerifyFinal(context.get(), signature, signatureLength, key);
    // Anything but 1 fails: 0 for a mismatch, or a negative value for an error. The error queue is
    // then cleared so later OpenSSL calls do not see stale entries.
    if (result != 1) {
        ERR_clear_error();
        VX_LOG_RC_MSG('E', "EVP_VerifyFinal", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "err (%d)", result);
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Embedded-NUL names

bool COpenSSLCertificate::nullPrefixExists(const ASN1_STRING* text)
{
    // A null string reads as "no NUL found" rather than as an error. The caller in this file
    // checks for null before calling.
    if (text == nullptr) {
        VX_LOG_ERROR("Bad Parameter");
        return false;
    }
    const unsigned char* data = ASN1_STRING_get0_data(text);
    const int length = ASN1_STRING_length(text);
    if (data == nullptr || length <= 0) return false;
    // A BMPString has two bytes per character, so only an aligned zero pair is a NUL. The
    // character 'A' stored as 0x00 0x41 is not one.
    if (ASN1_STRING_type(text) == V_ASN1_BMPSTRING) {
        // An odd length cannot hold whole BMP characters; it is logged and reported as no NUL.
        if (length % 2 != 0) {
            VX_LOG_ERROR("Bad Parameter");
            return false;
        }
        for (int i = 0; i < length; i += 2)
            if (data[i] == 0 && data[i + 1] == 0) return true;
        return false;
    }
    // Any NUL, the last byte's included: every byte the certificate carries must be part of the
    // name a C-string reader sees.
    for (int i = 0; i < length; ++i)
        if (data[i] == 0) return true;
    return false;
}

long COpenSSLCertificate::AnalyzeForSecurityThreat()
{
    // The subject is checked first, then the alternative names. Either check alone can report a
    // threat.
    if (!m_certificate) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const X509_NAME* subject = X509_get_subject_name(m_certificate.get());
    if (subject == nullptr) {
        VX_LOG_ERROR("X509_get_subject_name");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string printed;
    // The name is printed with the shared flags, so control characters appear as backslash escapes
    // for the scan to find.
    long rc = COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::NAME_PRINT_FLAGS, printed);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    // An escape takes at least two characters, so a shorter printed name cannot hold one.
    if (printed.size() >= 2 && printedControlCharacter(printed)) {
        VX_LOG_ERROR("Null character prefix attack detected");
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }

    // After the call, -1 still means the extension is absent; a certificate without alternative
    // names then passes.
    int critical = -1;
    vxossl::GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(m_certificate.get(), NID_subject_alt_name, &critical, nullptr)));
    if (!names) {
        if (critical == -1) return 0;
        // Present twice, or present and undecodable: the names it hides cannot be checked.
        VX_LOG_ERROR("Null character prefix attack detected");
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
        // Only e-mail and DNS entries are scanned; IP addresses and other name types are skipped.
        if (entry == nullptr || (entry->type != GEN_EMAIL && entry->type != GEN_DNS)) continue;
        const ASN1_IA5STRING* value = entry->type == GEN_EMAIL ? entry->d.rfc822Name : entry->d.dNSName;
        // Entries with no data are skipped rather than treated as a threat.
        if (value != nullptr && ASN1_STRING_get0_data(value) != nullptr && nullPrefixExists(value)) {
            VX_LOG_ERROR("Null character prefix attack detected");
            return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        }
    }
    // Reached only when the subject and every e-mail and DNS name are free of NULs.
    return 0;
}
