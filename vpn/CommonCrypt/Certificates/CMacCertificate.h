// CMacCertificate: the certificate object of the keychain store: a keychain identity (certificate
// and private key, which signs inside the keychain layer) or a bare certificate from DER that the
// keychain's trust evaluation judges. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Certificates/CCertificate.h"
#include "Keychain/Keychain.h"

// Used by one thread at a time; no lock. What can be read from the certificate itself is
// answered by the inner COpenSSLCertificate. An object made from an identity can sign, list its
// signature schemes and be deleted, but holds no certificate reference and cannot be verified;
// one made from DER can be verified and cannot sign.
class CMacCertificate : public CCertificate
{
public:
    CMacCertificate(long& rc, unsigned int storeKind);
    // A null identity gives an empty object and rc 0.
    CMacCertificate(long& rc, unsigned int storeKind, vxplatform::KeychainIdentityPtr identity);
    // A certificate reference (its DER); empty bytes give CERTIFICATE_ERROR_BAD_PARAMETER.
    CMacCertificate(long& rc, unsigned int storeKind, const vxplatform::KeychainBytes& certificate);
    ~CMacCertificate() override;

    // A null pointer gives CERTIFICATE_ERROR_NULL_POINTER; on any later failure the object holds
    // neither certificate reference nor inner certificate.
    [[nodiscard]] long Open(unsigned int length, const unsigned char* der) override;
    // Removes the identity's certificate and key from the keychain; CERTIFICATE_ERROR_NULL_POINTER
    // (not logged) without an identity.
    [[nodiscard]] long DeleteFromStore() override;
    [[nodiscard]] long SetPassword(const char* password) override;
    // The keychain's trust evaluation for the context and server name with the intermediate
    // certificates and pins given, then the FIPS and pin checks. 0 whenever the evaluation ran,
    // the verdict in the reason bits; CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED for a problem
    // the reasons cannot express; CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED when pins are
    // set and none matches.
    [[nodiscard]] long Verify(eCertContextID context, bool revocation, const char* serverName,
                              unsigned int& confirmReasons) override;
    [[nodiscard]] long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    [[nodiscard]] long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13) override;
    unsigned int GetStoreType() const override { return m_storeKind; }
    // length is the buffer size on entry and the signature size on return; a null buffer with
    // length 0 asks for the size (CERTIFICATE_ERROR_INSUFFICIENT_BUFFER). EC signatures are raw
    // (r then s, each as long as the curve's coordinates).
    [[nodiscard]] long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                                unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    [[nodiscard]] long FromSmartcard(bool& fromSmartcard) override;
    [[nodiscard]] long GetSubjectAltName(CSubjectAltName& names) const override;
    [[nodiscard]] long GetCNList(std::list<std::string>& commonNames) override;

    // The certificate reference's DER; null when the object has none.
    const vxplatform::KeychainBytes* GetSecCertificateRef() const { return m_hasCertificate ? &m_certificate : nullptr; }
    const vxplatform::KeychainIdentityPtr& GetIdentity() const { return m_identity; }
    // Whose user keychain's anchors a verification of a user-keychain object uses (the
    // current user's when empty).
    void SetKeychainUser(const std::string& userName) { m_userName = userName; }

    // The keychain scheme for a signature request; CERTIFICATE_ERROR_UNEXPECTED for a pair the
    // keychain cannot sign, CERTIFICATE_ERROR_BAD_PARAMETER for another key kind.
    [[nodiscard]] static long getKeyAlg(eCertKeyType keyType, unsigned int keyBits, eHashAlg algorithm,
                                        eRSAPaddingType padding, vxplatform::KeyAlgorithm& out);

private:
    [[nodiscard]] long openOpenSSLCert(const vxplatform::KeychainIdentity& identity);
    [[nodiscard]] long verifyFIPSPolicy(const std::vector<vxplatform::KeychainBytes>& chain,
                                        unsigned int& confirmReasons);
    [[nodiscard]] long verifyCertificatePinPolicy(const std::vector<vxplatform::KeychainBytes>& certificates);

    unsigned int m_storeKind;
    vxplatform::KeychainIdentityPtr m_identity;
    vxplatform::KeychainBytes m_certificate;
    bool m_hasCertificate = false;
    std::vector<vxplatform::KeychainBytes> m_verificationCerts;
    std::string m_userName;
};
