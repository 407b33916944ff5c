// CCertNameList: the distinguished names of the certificate authorities a TLS server accepts,
// against which client certificates are filtered by issuer. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <memory>

class CCertDistName;

// Owns its names, in insertion order; used by one thread at a time. Results are codes of the
// certificate-store row.
class CCertNameList
{
public:
    explicit CCertNameList(long& rc);
    virtual ~CCertNameList();
    CCertNameList(const CCertNameList&) = delete;
    CCertNameList& operator=(const CCertNameList&) = delete;

    // Takes ownership; CERTSTORE_ERROR_NULL_POINTER for null.
    [[nodiscard]] long AddName(CCertDistName* name);
    // A copy of every name of the stack, in order (missing elements skipped); the first name that
    // cannot be copied stops it with its code, keeping the names added before.
    [[nodiscard]] long AddStack(const STACK_OF(X509_NAME)* names);
    // 0 when an equal name is in the list; CERTSTORE_ERROR_CERT_NOT_FOUND when none is;
    // CERTSTORE_ERROR_NULL_POINTER at an empty entry or for no name.
    [[nodiscard]] long FindName(const CCertDistName* name) const;
    std::size_t Count() const { return m_names.size(); }

private:
    std::list<std::unique_ptr<CCertDistName>> m_names;
};
