// CCertNameList: the acceptable-issuer names of a TLS server. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertNameList.h"

#include <new>

#include "Certificates/CCertDistName.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// Construction cannot fail, so rc is always set to 0.
CCertNameList::CCertNameList(long& rc) { rc = 0; }

CCertNameList::~CCertNameList() = default;

long CCertNameList::AddName(CCertDistName* name)
{
    if (name == nullptr) return CERTSTORE_ERROR_NULL_POINTER;
    // The list takes ownership through unique_ptr and frees the name when the list is destroyed.
    m_names.emplace_back(name);
    return 0;
}

long CCertNameList::AddStack(const STACK_OF(X509_NAME)* names)
{
    if (names == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        const X509_NAME* entry = sk_X509_NAME_value(names, i);
        // Null elements are skipped without error.
        if (entry == nullptr) continue;
        long rc = 0;
        // CCertDistName copies the entry and reports its own failure through rc; a failed name is
        // freed by unique_ptr on the early return.
        std::unique_ptr<CCertDistName> name(new (std::nothrow) CCertDistName(rc, entry));
        if (!name) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        if (rc != 0) {
            VX_LOG_RC('E', "CCertDistName", rc);
            return rc;
        }
        m_names.push_back(std::move(name));
    }
    return 0;
}

long CCertNameList::FindName(const CCertDistName* name) const
{
    if (name == nullptr) return CERTSTORE_ERROR_NULL_POINTER;
    for (const std::unique_ptr<CCertDistName>& entry : m_names) {
        // A null entry ends the search with NULL_POINTER even if a later entry would match.
        if (!entry) return CERTSTORE_ERROR_NULL_POINTER;
        if (*name == *entry) return 0;
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}
