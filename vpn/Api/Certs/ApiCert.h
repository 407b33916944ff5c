// ApiCert: the client API's narrow entry to certificates: usable client certificates of a store
// group, gateway chains checked with the profile's pins, fingerprints, import, lookup and deletion.
// Part of the client API in vpn/Api/Certs; owned by the connection manager (one per attempt thread).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Certificates/CertificateTypes.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

class CCertHelper;
class CCertNameList;
class CCertificate;
class CertObj;

// No lock: used by the thread that carries the connection attempt (the SCEP front end's short-
// lived instance by the thread handling that request); the stores underneath guard themselves.
// The stores are opened once, by the constructor; when that fails every operation reports
// CERTIFICATE_ERROR_NOT_INITIALIZED (or an empty answer) from then on.
class ApiCert
{
public:
    // The stores untrusted gateway certificates are imported to: the user keychain.
    static const unsigned int sm_serverCertImportStoreList;

    // Store-group masks.
    static constexpr unsigned int MACHINE_ONLY_STORES = 0x2802;
    static constexpr unsigned int MACHINE_STORES = 0x2882;
    static constexpr unsigned int USER_STORES = 0xD74D;
    static constexpr unsigned int ALL_STORES = 0xFFFFFFFFU;

    ApiCert();
    virtual ~ApiCert();
    ApiCert(const ApiCert&) = delete;
    ApiCert& operator=(const ApiCert&) = delete;

    // Opens a helper over every store the local policy does not exclude, for the login name of
    // the process's real user (userName; empty when it has none). rc is the helper's result;
    // the helper is null when it failed. Shared with CertObj.
    static std::unique_ptr<CCertHelper> OpenCertHelper(long& rc, std::string& userName);

    // Rebuilds the list of valid client certificates of the store group "System", "Login" or
    // "All" (another name searches every store): method 3 keeps RSA keys only, 4 EC keys only,
    // any other method RSA and EC keys. The protocol does not change the list. Pointers handed
    // out earlier become invalid.
    void getCertList(CERT_ENTRY* filter, CCertNameList* issuers, const std::string& storeGroup,
                     ConnectProtocolType protocol, USER_AUTH_METHOD method, bool machineOnly);
    std::list<CertObj*> getCertList(CERT_ENTRY* filter, const std::string& storeGroup, ConnectProtocolType protocol,
                                    USER_AUTH_METHOD method, bool machineOnly);
    std::list<CertObj*> getCertList(const std::string& storeGroup);
    std::list<CertObj*> getCertList(const std::string& unused, const std::string& storeGroup);

    // Exactly (case included) the thumbprint of a certificate of the current list.
    bool isClientThumbprintValid(const std::string& thumbprint) const;

    // Verifies a gateway chain (certificates-only PKCS#7 DER) with the pins of serverName for
    // the TLS and IPsec contexts, against the user keychain's accepted gateway certificates.
    [[nodiscard]] long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                               const char* serverName, unsigned int& confirmReasons,
                                               eCertVerifyRevocationType revocation, bool collectReasons);
    [[nodiscard]] long GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der);
    [[nodiscard]] long GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& fingerprint,
                                           eHashAlg algorithm);
    [[nodiscard]] long GetFingerprint(const std::vector<unsigned char>& der, std::string& fingerprint,
                                      eHashAlg algorithm);
    // Deletes the client certificate from the user stores.
    [[nodiscard]] long DeleteCertificate(const std::string& thumbprint);
    [[nodiscard]] long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    // CERTIFICATE_ERROR_BAD_PARAMETER for empty input, nothing touched.
    [[nodiscard]] long ImportServerCert(const std::vector<unsigned char>& der);
    bool FindServerCert(const std::vector<unsigned char>& der);
    // Removes from list (the objects are not deleted) the entries of the group "Machine",
    // "User" or, for "All", every entry; CERTIFICATE_ERROR_BAD_PARAMETER for another name.
    [[nodiscard]] static long RemoveCertOfType(const std::string& storeGroup, std::list<CertObj*>& list);
    // Selects nothing: GLOBAL_ERROR_NOT_IMPLEMENTED, certificate unchanged.
    [[nodiscard]] long PromptUserToSelectCert(CertObj*& certificate);

    unsigned int getServerCertImportStores() const { return m_serverCertImportStores; }
    unsigned int getServerCertFindStores() const { return m_serverCertFindStores; }
    bool isOpen() const { return m_pCertHelper != nullptr; }

private:
    void OpenCertStore();
    void releaseLists();
    // Drops the store certificates whose key kind the method does not allow.
    void filterByKeyKind(USER_AUTH_METHOD method);
    std::list<CertObj*> clientCertCopy() const;

    std::unique_ptr<CCertHelper> m_pCertHelper;
    std::list<std::unique_ptr<CertObj>> m_clientCerts;
    std::list<CCertificate*> m_storeCerts;  // released through the helper
    unsigned int m_serverCertImportStores = 0;
    unsigned int m_serverCertFindStores = 0;
    std::string m_userName;
};
