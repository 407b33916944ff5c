// CCertPKCS12Base: a PKCS#12 container (certificate, private key and issuers under a password)
// as the certificate stores import it: the password held protected in memory, stripping the
// self-signed roots and the root test. Part of vpn/CommonCrypt/Certificates; the OpenSSL form is
// CCertPKCS12OpenSSL.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "IDataCrypt.h"

class CCertificate;

// Used by one thread at a time; no lock. Results are codes of the PKCS#12 row, or passed on from
// the data protection and the certificate objects. The password never stays in memory in the
// clear: with a data-protection object it is held encrypted, without one as a copy wiped on every
// replacement; every plain copy this class makes is wiped before it is released.
class CCertPKCS12Base
{
public:
    using Bytes = std::vector<unsigned char>;

    // factory (null allowed: then the password is held as a wiped copy) makes the
    // data-protection object; its failure is left in result.
    CCertPKCS12Base(long& result, IDataCrypt::PFDataCryptCreate factory);
    virtual ~CCertPKCS12Base();
    CCertPKCS12Base(const CCertPKCS12Base&) = delete;
    CCertPKCS12Base& operator=(const CCertPKCS12Base&) = delete;

    // Deleting destruction, for objects obtained from a Create function.
    virtual void Release() = 0;
    // The container as DER; der is emptied first.
    [[nodiscard]] virtual long GetPKCS12Der(Bytes& der) = 0;
    // Opens the container with the held password: the leaf and its key as DER, the further
    // certificates split into issuers (caCerts) and self-signed roots (rootCerts), each in the
    // container's order. All four are emptied first.
    [[nodiscard]] virtual long GetPKCS12Cracked(Bytes& certificateDer, Bytes& keyDer, std::list<Bytes>& caCerts,
                                                std::list<Bytes>& rootCerts) = 0;
    // Builds a new container from parts, protected by password, and holds that password. The old
    // container is dropped first, also when building fails.
    [[nodiscard]] virtual long OpenPKCS12(const std::string& password, const Bytes& certificateDer,
                                          const Bytes& keyDer, const std::list<Bytes>& caCerts,
                                          const std::list<Bytes>& rootCerts) = 0;
    // Decodes a container and holds password; the password is first tried by GetPKCS12Cracked.
    [[nodiscard]] virtual long OpenPKCS12(const std::string& password, const Bytes& der) = 0;
    // An empty certificate object of the implementation for the root test; one already in
    // certificate is given back first.
    [[nodiscard]] virtual long CreateCertificate(CCertificate*& certificate) const = 0;
    // Gives back an object of CreateCertificate and clears the pointer; null is ignored.
    virtual void ReleaseCertificate(CCertificate*& certificate) const = 0;

    // Wipes and releases the held password.
    void ClearPassword();
    // Replaces the held password (the old one is wiped first).
    [[nodiscard]] long SetPassword(const std::string& password);
    // The held password in the clear: the string handed in is wiped and emptied first, and the
    // caller wipes it again when done (SecureString::Reset). Empty when none is held.
    [[nodiscard]] long GetPassword(std::string& password);
    // Rebuilds the container without its self-signed certificates, under the same password.
    [[nodiscard]] long StripRoot();
    // isRoot: the DER certificate is self-signed. It stays true after a failure.
    [[nodiscard]] long IsRootCert(const Bytes& der, bool& isRoot);

protected:
    // IsRootCert with a certificate object of CreateCertificate.
    [[nodiscard]] long isRootCert(const Bytes& der, CCertificate* certificate, bool& isRoot);

private:
    // The password in its protected form: the data-protection object's buffer, or a plain array
    // of m_passwordLength bytes (text and terminator).
    unsigned char* m_pPassword = nullptr;
    unsigned int m_passwordLength = 0;
    IDataCrypt* m_pDataCrypt = nullptr;
};
