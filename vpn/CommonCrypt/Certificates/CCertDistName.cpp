// CCertDistName: a distinguished name as DER bytes. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertDistName.h"

#include <openssl/err.h>

#include "Logging/CAppLog.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"

CCertDistName::CCertDistName(long& rc, const unsigned char* der, unsigned int length)
{
    rc = setName(der, length);
    if (rc != 0) VX_LOG_RC('E', "CCertDistName::setName", rc);
}

CCertDistName::CCertDistName(long& rc, const std::vector<unsigned char>& der)
{
    // The size is narrowed to unsigned int; a vector too large for it is refused with
    // CERTSTORE_ERROR_BAD_PARAMETER rather than cut.
    const unsigned int length = static_cast<unsigned int>(der.size());
    // An empty vector passes null, so setName refuses it with CERTSTORE_ERROR_BAD_PARAMETER.
    rc = der.size() != length ? CERTSTORE_ERROR_BAD_PARAMETER : setName(der.empty() ? nullptr : der.data(), length);
    if (rc != 0) VX_LOG_RC('E', "CCertDistName::setName", rc);
}

CCertDistName::CCertDistName(long& rc, const X509_NAME* name)
{
    if (name == nullptr) {
        rc = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    if (!vxossl::EncodeDer(name, i2d_X509_NAME, m_name)) {
        VX_LOG_ERROR("i2d_X509_NAME");
        rc = CERTSTORE_ERROR_NULL_POINTER;
        return;
    }
    rc = 0;
}

long CCertDistName::setName(const unsigned char* der, unsigned int length)
{
    if (der == nullptr || length == 0) return CERTSTORE_ERROR_BAD_PARAMETER;
    m_name.assign(der, der + length);
    return 0;
}

long CCertDistName::GetDER(std::vector<unsigned char>& der) const
{
    if (m_name.empty()) return CERTSTORE_ERROR_NULL_POINTER;
    // Copying only when the target is another vector avoids assigning m_name to itself.
    if (&der != &m_name) der = m_name;
    return 0;
}

long CCertDistName::GetName(X509_NAME*& name) const
{
    if (m_name.empty()) return CERTSTORE_ERROR_NULL_POINTER;
    // The start pointer is copied because d2i_X509_NAME advances the pointer it is given past the
    // bytes it read.
    const unsigned char* cursor = m_name.data();
    name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(m_name.size()));
    if (name == nullptr) {
        // The decode error is cleared so it is not reported later by an unrelated
        // GetLastOpenSSLError call.
        ERR_clear_error();
        VX_LOG_ERROR("X509_NAME_new failed");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

bool CCertDistName::operator==(const CCertDistName& other) const
{
    return !m_name.empty() && m_name == other.m_name;
}
