// CMacCertStore: the certificate store over one keychain domain: its identities as client
// certificates, chains and server verification through the keychain's trust evaluation, and
// imports into the user's login keychain. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Certificates/CCertStore.h"
#include "Keychain/Keychain.h"

class CMacCertificate;

// No lock of its own: the collective store calls it under its class lock (imports, presence
// tests and clearing of the verification certificates without it, from one thread at a time).
// Results are codes of the certificate-store row unless stated.
class CMacCertStore : public CCertStore
{
public:
    // kind: CERT_STORE_MAC (the user domain), CERT_STORE_MAC_SYSTEM or CERT_STORE_MAC_SCARD (the
    // token domain); another kind is accepted here and makes Enumerate fail. Starts the keychain
    // module; CERTSTORE_ERROR_PROVIDER_ERROR when that fails.
    CMacCertStore(long& result, const std::string& userName, unsigned int kind);
    ~CMacCertStore() override;

    [[nodiscard]] long Enumerate(eCertType wanted, std::list<CCertificate*>& certificates) override;
    [[nodiscard]] long OpenCertificate(unsigned int length, const unsigned char* der,
                                       CCertificate*& certificate) override;
    // The chain of the basic trust evaluation, leaf first; an untrusted chain is returned too.
    [[nodiscard]] long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    [[nodiscard]] long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    [[nodiscard]] long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                               const char* serverName, unsigned int& confirmReasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons) override;
    [[nodiscard]] long ClearVerificationCertificates() override;
    [[nodiscard]] long VerifyServerCertificateWith(unsigned int length, const unsigned char* der,
                                                   const std::vector<std::vector<unsigned char>>& intermediates,
                                                   const std::list<std::string>& pins, eCertContextID context,
                                                   const char* serverName, unsigned int& confirmReasons,
                                                   eCertVerifyRevocationType revocation, bool collectReasons) override;
    // Into the user's login keychain; the token store refuses (CERTSTORE_ERROR_UNEXPECTED).
    [[nodiscard]] long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                    const std::string& secondText, CCertificate*& certificate) override;
    // Into the user's login keychain whatever the kind; a certificate already there is success.
    [[nodiscard]] long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                         eCertType type, CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override { return true; }

    const std::string& GetUserName() const { return m_userName; }

private:
    [[nodiscard]] long enumCertsFromKeychain(const vxplatform::Keychain& keychain, std::list<CCertificate*>& out);
    [[nodiscard]] long openUserKeychain(std::unique_ptr<vxplatform::Keychain>& out);
    [[nodiscard]] long openDomainKeychain(std::unique_ptr<vxplatform::Keychain>& out);

    std::string m_userName;
    std::vector<std::vector<unsigned char>> m_verificationCerts;
    bool m_started = false;
};
