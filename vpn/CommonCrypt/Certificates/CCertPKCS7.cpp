// CCertPKCS7: making, filling, encoding and reading certificates-only PKCS#7 containers.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertPKCS7.h"

#include <openssl/err.h>

#include <climits>
#include <memory>

#include "COpensslUtility.h"
#include "Certificates/CCertificate.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// The certificate set of a container, or null when its type carries none or the container
// arrived without its content (the content of a signed container is optional in the encoding,
// so a decoded one may have none).
STACK_OF(X509)* certificateSet(const PKCS7* container)
{
    switch (OBJ_obj2nid(container->type)) {
    case NID_pkcs7_signed:
        return container->d.sign != nullptr ? container->d.sign->cert : nullptr;
    case NID_pkcs7_signedAndEnveloped:
        return container->d.signed_and_enveloped != nullptr ? container->d.signed_and_enveloped->cert : nullptr;
    default:
        return nullptr;
    }
}

// Whether a signed or signed-and-enveloped container has the content its certificates belong
// in; containers of the other types answer true and are left to OpenSSL to refuse.
bool hasContent(const PKCS7* container)
{
    switch (OBJ_obj2nid(container->type)) {
    case NID_pkcs7_signed:
        return container->d.sign != nullptr;
    case NID_pkcs7_signedAndEnveloped:
        return container->d.signed_and_enveloped != nullptr;
    default:
        return true;
    }
}

}  // namespace

// Each constructor initialises OpenSSL before its first OpenSSL call. When making the container
// fails, the code is only logged and left in result, and the object is still built.
CCertPKCS7::CCertPKCS7(long& result)
{
    COpensslUtility::InitOpenSSL(true);
    result = initPKCS7();
    if (result != 0) VX_LOG_RC('E', "initPKCS7", result);
}

CCertPKCS7::CCertPKCS7(long& result, const Bytes& der)
{
    COpensslUtility::InitOpenSSL(true);
    // d2i_PKCS7 takes the length as a long, so a larger buffer could not be passed without
    // truncating the length.
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        result = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    // d2i_PKCS7 moves this cursor past the bytes it consumed, so a separate pointer is used and
    // der itself stays untouched.
    const unsigned char* cursor = der.data();
    m_pPKCS7.reset(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!m_pPKCS7) {
        VX_LOG_ERROR("d2i_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        result = CERTPKCS7_ERROR_OPENSSL_LIB;
        return;
    }
    result = 0;
}

CCertPKCS7::CCertPKCS7(long& result, const std::list<CCertificate*>& certificates)
{
    COpensslUtility::InitOpenSSL(true);
    // An empty list is refused before any container is made, so m_pPKCS7 stays null. Later calls
    // on the object then give CERTPKCS7_ERROR_NULL_POINTER.
    if (certificates.empty()) {
        result = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    result = initPKCS7();
    if (result != 0) {
        VX_LOG_RC('E', "initPKCS7", result);
        return;
    }
    // Null entries are skipped, so a list holding only nulls gives result 0 and an empty
    // container.
    result = AddCertListToPKCS7(certificates);
    if (result != 0) VX_LOG_RC('E', "CCertPKCS7::AddCertListToPKCS7", result);
}

CCertPKCS7::~CCertPKCS7() = default;

long CCertPKCS7::initPKCS7()
{
    // Resetting frees any earlier container first. If PKCS7_new fails, m_pPKCS7 is left null
    // rather than keeping the old one.
    m_pPKCS7.reset(PKCS7_new());
    if (!m_pPKCS7) {
        VX_LOG_ERROR("PKCS7_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    // The signed type with an inner data content that is never filled gives the certificates-only
    // form. Certificates can be added to it with no signer.
    if (PKCS7_set_type(m_pPKCS7.get(), NID_pkcs7_signed) != 1) {
        VX_LOG_ERROR("PKCS7_set_type %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    if (PKCS7_content_new(m_pPKCS7.get(), NID_pkcs7_data) != 1) {
        VX_LOG_ERROR("PKCS7_content_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// All certificates added so far are dropped. On failure, the object may hold no container or a
// half-made one.
long CCertPKCS7::Reset() { return initPKCS7(); }

long CCertPKCS7::AddCertListToPKCS7(const std::list<CCertificate*>& certificates)
{
    // Only an empty list is refused. A list of three nulls returns 0 with nothing added.
    if (certificates.empty()) return CERTPKCS7_ERROR_BAD_PARAMETER;
    for (CCertificate* certificate : certificates) {
        if (certificate == nullptr) {
            VX_LOG_WARNING("Unexpected NULL element in certificate list");
            continue;
        }
        const long rc = AddCertToPKCS7(certificate);
        if (rc != 0) {
            VX_LOG_RC('E', "CCertPKCS7::AddCertToPKCS7", rc);
            return rc;
        }
    }
    return 0;
}

long CCertPKCS7::AddCertToPKCS7(CCertificate* certificate)
{
    if (certificate == nullptr) return CERTPKCS7_ERROR_BAD_PARAMETER;
    if (!m_pPKCS7) return CERTPKCS7_ERROR_NULL_POINTER;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    long rc = certificate->GetCertDERAlloc(length, der);
    // The buffer is taken over before rc is checked, so it is freed on every return path,
    // including the failure path.
    const std::unique_ptr<unsigned char[]> owned(der);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    rc = AddCertToPKCS7(length, der);
    if (rc != 0) VX_LOG_RC('E', "CCertificate::AddCertToPKCS7", rc);
    return rc;
}

long CCertPKCS7::AddCertToPKCS7(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTPKCS7_ERROR_BAD_PARAMETER;
    X509* decoded = X509_new();
    if (decoded == nullptr) {
        VX_LOG_ERROR("X509_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    long rc = COpenSSLCertUtils::GetX509FromDER(length, der, decoded);
    const vxossl::X509Ptr certificate(decoded);  // null when decoding released it
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetX509FromDER", rc);
        return rc;
    }
    // The container takes its own reference, so the certificate survives when the local owner
    // frees it at return.
    return AddCertToPKCS7(certificate.get());
}

long CCertPKCS7::AddCertToPKCS7(X509* cert)
{
    if (cert == nullptr) return CERTPKCS7_ERROR_BAD_PARAMETER;
    if (!m_pPKCS7) return CERTPKCS7_ERROR_NULL_POINTER;
    if (!hasContent(m_pPKCS7.get())) {
        // OpenSSL would write into the missing content of a signed container decoded without one.
        VX_LOG_ERROR("PKCS7_add_certificate %s", "container without signed content");
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    if (PKCS7_add_certificate(m_pPKCS7.get(), cert) != 1) {
        VX_LOG_ERROR("PKCS7_add_certificate %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

long CCertPKCS7::GetPKCS7(Bytes& der) const
{
    if (!m_pPKCS7) return CERTPKCS7_ERROR_NULL_POINTER;
    // The first call, with a null output, only measures the encoding. The second call writes into
    // a buffer of exactly that size.
    const int size = i2d_PKCS7(m_pPKCS7.get(), nullptr);
    if (size <= 0) {
        VX_LOG_ERROR("i2d_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    der.assign(static_cast<std::size_t>(size), 0);
    unsigned char* cursor = der.data();
    // A second length that differs from the first means the encoding is not trusted, so der is
    // emptied rather than left partly written.
    if (i2d_PKCS7(m_pPKCS7.get(), &cursor) != size) {
        der.clear();
        VX_LOG_ERROR("i2d_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

long CCertPKCS7::GetX509Stack(STACK_OF(X509)*& certificates) const
{
    // A non-null pointer on entry is refused rather than overwritten.
    if (certificates != nullptr) return CERTPKCS7_ERROR_BAD_PARAMETER;
    if (!m_pPKCS7) return CERTPKCS7_ERROR_NULL_POINTER;
    const int type = OBJ_obj2nid(m_pPKCS7->type);
    if (type != NID_pkcs7_signed && type != NID_pkcs7_signedAndEnveloped) {
        VX_LOG_ERROR("Unexpected PKCS7 type (%d)", type);
        return CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE;
    }
    // A signed container decoded without its content passes the type check, yet it still yields
    // null here with result 0.
    certificates = certificateSet(m_pPKCS7.get());
    return 0;
}

long CCertPKCS7::certificatesToRead(STACK_OF(X509)*& own) const
{
    // Cleared so that GetX509Stack's null-on-entry rule is met whatever the caller passed.
    own = nullptr;
    const long rc = GetX509Stack(own);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (own == nullptr) {
        VX_LOG_ERROR("PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    return 0;
}

long CCertPKCS7::GetX509StackAlloc(STACK_OF(X509)*& certificates) const
{
    STACK_OF(X509)* own = nullptr;
    const long rc = certificatesToRead(own);
    if (rc != 0) return rc;
    // Until the end, the new stack is held by an owner, so any early return frees it instead of
    // leaking.
    vxossl::X509StackPtr copies(sk_X509_new_null());
    if (!copies) {
        VX_LOG_ERROR("sk_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    for (int i = 0; i < sk_X509_num(own); ++i) {
        const X509* member = sk_X509_value(own, i);
        if (member == nullptr) {
            VX_LOG_ERROR("unexpected null pointer in X509 stack");
            return CERTPKCS7_ERROR_UNEXPECTED;
        }
        vxossl::X509Ptr copy(X509_dup(member));
        if (!copy) {
            // A failed X509_dup can leave entries on OpenSSL's error queue, so they are cleared to
            // keep them from showing up in later, unrelated error reports.
            ERR_clear_error();
            VX_LOG_ERROR("X509_dup returned NULL");
            return CERTPKCS7_ERROR_UNEXPECTED;
        }
        // If the push fails, copy still owns the duplicate and frees it.
        if (sk_X509_push(copies.get(), copy.get()) <= 0) {
            VX_LOG_ERROR("sk_X509_push %s", COpensslUtility::GetLastOpenSSLError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        copy.release();  // owned by the stack now
    }
    // The caller gets the stack only once every member is copied, so a partly filled stack never
    // escapes.
    certificates = copies.release();
    return 0;
}

long CCertPKCS7::GetDERCertList(std::list<Bytes>& ders) const
{
    // ders is emptied first. After a failure partway through, it holds the DERs of the
    // certificates before the failing one.
    ders.clear();
    if (!m_pPKCS7) return CERTPKCS7_ERROR_NULL_POINTER;
    STACK_OF(X509)* own = nullptr;
    const long rc = certificatesToRead(own);
    if (rc != 0) return rc;
    for (int i = 0; i < sk_X509_num(own); ++i) {
        const X509* member = sk_X509_value(own, i);
        if (member == nullptr) {
            VX_LOG_ERROR("sk_X509_value returned NULL");
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        Bytes der;
        if (!vxossl::EncodeDer(member, i2d_X509, der)) {
            VX_LOG_ERROR("i2d_X509 failed on certificate %d", i);
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        ders.push_back(std::move(der));
    }
    return 0;
}
