// CCertPKCS12OpenSSL: the PKCS#12 container on OpenSSL: decoding and encoding DER, splitting it
// into leaf, key and issuers, and building one from such parts.
// Part of vpn/CommonCrypt/Certificates.
#pragma once

#include "Certificates/CCertPKCS12Base.h"
#include "OpenSSLOwners.h"

// Used by one thread at a time; no lock. Needs the process's data protection
// (CSingletonObfuscationMgr): without it construction fails with OBFUSCATIONMGR_ERROR_NULL_POINTER.
class CCertPKCS12OpenSSL : public CCertPKCS12Base
{
public:
    // Decodes der and holds password protected. CERTPKCS12_ERROR_BAD_PARAMETER for empty bytes
    // (or more than OpenSSL can take), CERTPKCS12_ERROR_OPENSSL_LIB for bytes that are not a
    // PKCS#12 structure. A wrong password shows only when the container is opened.
    CCertPKCS12OpenSSL(long& result, const Bytes& der, const std::string& password);
    ~CCertPKCS12OpenSSL() override;

    // A new object in container (one already there is released first); on failure container is
    // null and the constructor's code is returned.
    [[nodiscard]] static long Create(CCertPKCS12Base*& container, const Bytes& der, const std::string& password);

    void Release() override;
    [[nodiscard]] long GetPKCS12Der(Bytes& der) override;
    // CERTPKCS12_ERROR_BAD_PARAMETER, before any key derivation runs, for a container that
    // vxplatform::CheckPkcs12 refuses (no MAC, too many derivation rounds), as the keychain's
    // import refuses it; CERTPKCS12_ERROR_OPENSSL_LIB when OpenSSL cannot open it (a wrong password).
    [[nodiscard]] long GetPKCS12Cracked(Bytes& certificateDer, Bytes& keyDer, std::list<Bytes>& caCerts,
                                        std::list<Bytes>& rootCerts) override;
    // Certificates are encrypted with pbeWithSHA1And3-KeyTripleDES-CBC; the key encryption and
    // the iteration counts are OpenSSL's defaults.
    [[nodiscard]] long OpenPKCS12(const std::string& password, const Bytes& certificateDer, const Bytes& keyDer,
                                  const std::list<Bytes>& caCerts, const std::list<Bytes>& rootCerts) override;
    [[nodiscard]] long OpenPKCS12(const std::string& password, const Bytes& der) override;
    // An empty COpenSSLCertificate.
    [[nodiscard]] long CreateCertificate(CCertificate*& certificate) const override;
    void ReleaseCertificate(CCertificate*& certificate) const override;

private:
    vxossl::Pkcs12Ptr m_pPKCS12;
};
