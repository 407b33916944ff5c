// CFileCertStore: the read-only certificate store of PEM files in the machine's and a user's
// ".tovik/certificates/" folders: client certificates with their key files, server and CA
// certificates, chains from the CA files and server verification against them.
// Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>
#include <vector>

#include "Certificates/CCertStore.h"

class CFileCertificate;

// No lock of its own: used by one thread at a time through the collective store. Nothing is
// cached: every call reads the folders again. Results are codes of the certificate-store row
// unless stated.
class CFileCertStore : public CCertStore
{
public:
    // storeKind CERT_STORE_FILE_MACHINE (below the machine root, "/opt" by default) or
    // CERT_STORE_FILE_USER (below the home directory of userName, the current user when empty).
    // A user without a password-database entry or home directory, or a name with "/" or equal
    // to "." or "..", has no store: CERTSTORE_ERROR_CERTSTORE_NOT_FOUND. Another kind gives
    // CERTIFICATE_ERROR_PROVIDER_ERROR. The folder need not exist.
    CFileCertStore(long& rc, const std::string& userName, unsigned int storeKind);
    ~CFileCertStore() override;

    [[nodiscard]] long Enumerate(eCertType wanted, std::list<CCertificate*>& certificates) override;
    [[nodiscard]] long OpenCertificate(unsigned int length, const unsigned char* der,
                                       CCertificate*& certificate) override;
    using CCertStore::OpenCertificate;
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
    [[nodiscard]] long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                    const std::string& secondText, CCertificate*& certificate) override;
    [[nodiscard]] long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                         eCertType type, CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override { return true; }

    // The store folder, ending in "/".
    const std::string& GetStorePath() const { return m_storePath; }
    // The machine store's folder, ending in "/".
    static std::string MachineStorePath();

private:
    // The shared search of the type's folders: certificates of client and server files are
    // appended to certificates; those of CA files go to pool (read and dropped without one).
    [[nodiscard]] long searchFiles(eCertType type, std::list<CCertificate*>& certificates, STACK_OF(X509)* pool);
    [[nodiscard]] long readCAFile(const std::string& path, STACK_OF(X509)* pool);
    [[nodiscard]] long readCertFile(const std::string& path, const std::string& keyPath, CCertificate*& certificate);

    std::string m_userName;
    std::string m_storePath;
    std::vector<std::vector<unsigned char>> m_verificationCerts;
};
