// CFileCertificate: the certificate of the PEM file stores: a certificate read from a file, with
// the PEM private-key file that belongs to it, signing with that key and verifying with OpenSSL's
// chain verification and confirm reasons. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <map>
#include <string>

#include "Certificates/CCertificate.h"
#include "OpenSSLOwners.h"
#include "Utility/CManualLock.h"
#include "Utility/SecureString.h"

// Used by one thread at a time; no lock of its own. The only state shared between objects is
// the class-wide map of the verifications in progress, guarded by sm_verificationLock (taken for
// each access, never while OpenSSL verifies). Results are codes of the certificate row.
class CFileCertificate : public CCertificate
{
public:
    // Empty, to be filled by Open. result 0.
    CFileCertificate(long& result, unsigned int storeType);
    // The inner certificate is made from a copy of cert (the caller keeps its own); paths empty.
    CFileCertificate(long& result, unsigned int storeType, X509* cert);
    // As above, keeping the file the certificate came from and its key file (empty: no key).
    CFileCertificate(long& result, unsigned int storeType, X509* cert, const std::string& certFilePath,
                     const std::string& keyFilePath);
    ~CFileCertificate() override;

    // Replaces the inner certificate with one made from DER. CERTIFICATE_ERROR_BAD_PARAMETER for
    // no data or length 0.
    [[nodiscard]] long Open(unsigned int length, const unsigned char* der) override;
    // Always CERTIFICATE_ERROR_NOT_IMPLEMENTED: the files are never touched through here.
    [[nodiscard]] long DeleteFromStore() override;
    // The password of the key file; null keeps the one held. The one replaced is wiped. Always 0.
    [[nodiscard]] long SetPassword(const char* password) override;
    // OpenSSL chain verification for a purpose, against the set given by SetTrusted (which this
    // call then releases) and the intermediates of AddVerificationCert; adds confirm-reason bits.
    // 0, an ask-user code (CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED), or a failure. The flag is not read.
    [[nodiscard]] long Verify(eCertContextID context, bool flag, const char* serverName,
                              unsigned int& confirmReasons) override;
    // Keeps one untrusted intermediate for every later verification; bytes that do not decode are
    // ignored (result 0). CERTIFICATE_ERROR_BAD_PARAMETER for no data.
    [[nodiscard]] long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    // The inner certificate's record; a certificate without a key file is reported as a server
    // certificate. CERTIFICATE_ERROR_BAD_PARAMETER without an inner certificate.
    [[nodiscard]] long GetProperties(CERT_PROPERTIES*& properties) const override;
    // As GetProperties for the type alone; CERTIFICATE_ERROR_NULL_POINTER (type unknown) without
    // an inner certificate.
    [[nodiscard]] long GetCertType(eCertType& type) const override;
    unsigned int GetStoreType() const override { return m_storeType; }
    // Signs a digest the caller computed with the key of the key file: RSA with PKCS#1 v1.5
    // (padding 1) or PSS with a salt as long as the digest (padding 2), or ECDSA returned as raw
    // r and s (padding not read). signatureLength is the buffer size on entry; a null buffer with
    // length 0, or a buffer smaller than the key's largest signature, gets that size and
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER without the key file being read. On any other failure
    // the buffer and signatureLength are left as they were. The key file is read by the first
    // signature that succeeds in reading it; the object keeps that key for later signatures until
    // its certificate or its password changes, or it is destroyed.
    [[nodiscard]] long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    [[nodiscard]] long GetSubjectAltName(CSubjectAltName& names) const override;
    [[nodiscard]] long GetCNList(std::list<std::string>& commonNames) override;

    // The trusted certificates of the next Verify: copies of the non-null entries of trusted (the
    // caller keeps its stack). CERTIFICATE_ERROR_BAD_PARAMETER for no stack,
    // CERTIFICATE_ERROR_PROVIDER_ERROR when no set can be made.
    [[nodiscard]] long SetTrusted(STACK_OF(X509)* trusted);
    // Whether the certificate itself (by SHA-1 fingerprint) is one of the trusted set.
    bool isTrusted() const;

    // Whether a result of Verify is one of the sixteen that leave the decision to the user
    // (verified only with confirm reasons, name, usage, policy, revocation and OCSP results).
    static bool IsAskUserResult(long rc);

    const std::string& GetCertFilePath() const { return m_certFilePath; }
    const std::string& GetKeyFilePath() const { return m_keyFilePath; }

    // OpenSSL's verification callback: turns the errors a user may confirm into confirm-reason
    // bits of the context's entry and lets the verification go on; every other error stands.
    static int verify_callback(int preverifyOk, X509_STORE_CTX* ctx);

    // OpenSSL's PEM password callback; userData is the CFileCertificate whose key is read.
    // Copies at most size bytes of the password, unterminated, and returns the count; 0 (no
    // password) for an empty one.
    static int privateKeyPasswordCB(char* buffer, int size, int rwflag, void* userData);

protected:
    // 0 when a certificate of chain (leaf first) matches one of the pins;
    // CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED with the chain's hashes in the log otherwise.
    [[nodiscard]] long verifyCertificatePinPolicy(const STACK_OF(X509)* chain) const;
    // Judges the certificate and its issuers found among the intermediates (and a trusted set
    // still held) by FIPS rules; the bits found are added to fipsReasons.
    // CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT when any is found.
    [[nodiscard]] long verifyFIPSPolicy(unsigned int& fipsReasons) const;
    // The private key of the key file, checked against the certificate's public key; key must be
    // empty on entry and receives the key on success.
    [[nodiscard]] long getPrivateKey(vxossl::PKeyPtr& key);
    // The key SignHash signs with: the one kept from an earlier read, else read now by
    // getPrivateKey and kept. Borrowed; valid until the key is dropped.
    [[nodiscard]] long signingKey(EVP_PKEY*& key);

private:
    // Steps of Verify up to the release of the trusted set: the chain, the name and the pins.
    [[nodiscard]] long verifyChain(eCertContextID context, const std::string& serverName,
                                   unsigned int& confirmReasons);
    // 0 when the certificate names the server; CERTIFICATE_ERROR_VERIFY_NAME_FAILED when it does
    // not; the reading error when its names cannot be read.
    [[nodiscard]] long verifyServerName(const std::string& serverName) const;

    // Bits collected by verify_callback for each verification in progress, and the contexts whose
    // certificate is itself trusted. Entries live only while their Verify runs.
    static std::map<const X509_STORE_CTX*, unsigned int> sm_confirmReasonsForCtx;
    static std::map<const X509_STORE_CTX*, bool> sm_confirmLeafTrustedForCtx;
    static CManualLock sm_verificationLock;

    unsigned int m_storeType;
    vxossl::X509StackPtr m_verificationCerts;
    vxossl::X509StackPtr m_trustedCerts;
    std::string m_keyFilePath;
    SecureString<std::string> m_password;
    bool m_passwordRequested = false;
    std::string m_certFilePath;
    // The key read from m_keyFilePath for the inner certificate with m_password, kept so that
    // each signature does not decode the file again. Dropped (OpenSSL clears a private key's
    // numbers as it frees them) when the inner certificate or the password is replaced.
    vxossl::PKeyPtr m_signingKey;
};
