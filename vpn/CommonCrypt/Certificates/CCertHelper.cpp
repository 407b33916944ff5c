// CCertHelper: construction, server verification, thumbprints and CRL distribution points.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertHelper.h"

#include <openssl/err.h>

#include <memory>
#include <mutex>

#include "Certificates/CCertPKCS7.h"
#include "Certificates/CCertificate.h"
#include "DecodedCertificates.h"
#include "IPv6/CIPv6Util.h"
#include "Logging/CAppLog.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "Utility/CHostLocator.h"
#include "Utility/CManualLock.h"
#include "Utility/URL.h"

namespace {


// The DER of a certificate as a vector; empty when it cannot be encoded.
std::vector<unsigned char> derOf(const X509* certificate)
{
    // A null certificate yields an empty vector without reaching the encoder, so callers only need
    // to test for emptiness.
    std::vector<unsigned char> der;
    // The encoder's return code is dropped; callers treat an empty result as the failure signal.
    if (certificate != nullptr) (void)vxossl::EncodeDer(certificate, i2d_X509, der);
    return der;
}

}  // namespace

CCertHelper::CCertHelper(long& rc, unsigned int allowedStores, const std::string& userName)
    : m_allowedStores(allowedStores)
{
    // The acquisition code is handed back through rc, and the object is built even when it fails.
    // Methods that test m_store then return their not-initialized code instead of reaching the
    // store.
    rc = CCollectiveCertStore::AcquireStore(m_store, allowedStores, userName, CERT_CONTEXT_ANY);
    if (rc != 0) VX_LOG_RC('E', "CCollectiveCertStore::AcquireStore", rc);
}

CCertHelper::~CCertHelper() = default;

long CCertHelper::X509ToDER(X509* cert, unsigned int& length, unsigned char*& der)
{
    // Both outputs are reset first, so no failure path can leave the caller holding a stale
    // pointer or length.
    der = nullptr;
    length = 0;
    if (cert == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    // First pass: with a null output pointer, i2d_X509 only reports how many bytes the encoding
    // needs.
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) {
        // The OpenSSL error queue is per thread. It is cleared here so this failure is not picked
        // up by a later, unrelated OpenSSL call.
        ERR_clear_error();
        VX_LOG_RC('E', "i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    auto* buffer = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
    if (buffer == nullptr) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    // i2d_X509 moves the pointer it is given past the bytes it writes. It writes through a copy so
    // that buffer still points at the start and can be handed out or freed.
    unsigned char* cursor = buffer;
    // If the second pass writes a different byte count than the first pass measured, the buffer is
    // not a trustworthy encoding and is discarded.
    if (i2d_X509(cert, &cursor) != size) {
        ERR_clear_error();
        delete[] buffer;
        VX_LOG_RC('E', "i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    der = buffer;
    length = static_cast<unsigned int>(size);
    return 0;
}

void CCertHelper::clearVerificationCertificates()
{
    const long rc = m_store->ClearVerificationCertificates();
    // Stores that do not implement this report NOT_IMPLEMENTED. That is expected and is not
    // logged. Other failures are only warned about, because callers run this as cleanup and ignore
    // its result.
    if (rc != 0 && rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) VX_LOG_RC('W', "CCollectiveCertStore::ClearVerificationCertificates", rc);
}

long CCertHelper::AddVerificationCerts(const X509_STORE_CTX* ctx)
{
    if (ctx == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    // A null untrusted stack just means no intermediates, and the loop does nothing.
    for (int i = 0; untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        X509* element = sk_X509_value(untrusted, i);
        // A null stack slot aborts the whole call. Certificates added before it stay with the
        // stores.
        if (element == nullptr) {
            VX_LOG_RC('E', "sk_X509_value", CERTSTORE_ERROR_NULL_POINTER);
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        // The untrusted stack can carry the leaf itself. X509_cmp finds that copy so it is not
        // handed over as an intermediate.
        if (leaf != nullptr && X509_cmp(element, leaf) == 0) continue;
        unsigned int length = 0;
        unsigned char* der = nullptr;
        long rc = X509ToDER(element, length, der);
        // The owner frees the encoded DER once this iteration ends, whether or not the store call
        // succeeded. When X509ToDER failed, der is null and the owner does nothing.
        std::unique_ptr<unsigned char[]> owner(der);
        if (rc == 0) rc = m_store->AddVerificationCertificate(length, der);
        if (rc != 0) {
            VX_LOG_RC('E', "CCollectiveCertStore::AddVerificationCertificate", rc);
            return rc;
        }
    }
    return 0;
}

long CCertHelper::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    // The DER is passed through as given; der being non-null is the only check on it here.
    return m_store->AddVerificationCertificate(length, der);
}

long CCertHelper::SetCertificatePinList(const std::list<std::string>& pins) const
{
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    // The pin list is set under the collective's class lock, so the change cannot interleave with
    // other store calls that hold that lock.
    std::lock_guard<CManualLock> guard(CCollectiveCertStore::ClassLock());
    m_store->SetCertificatePinList(pins);
    return 0;
}

long CCertHelper::verifyLeaf(const std::vector<unsigned char>& leaf,
                             const std::vector<std::vector<unsigned char>>& intermediates, eCertContextID context,
                             const char* serverName, unsigned int& reasons, eCertVerifyRevocationType revocation,
                             bool collectReasons, unsigned int verifyStores, const char* failedCallName)
{
    // An empty leaf is sent as a null pointer with length 0, so the store never receives the data
    // pointer of an empty vector.
    const long rc = m_store->VerifyServerChain(static_cast<unsigned int>(leaf.size()),
                                               leaf.empty() ? nullptr : leaf.data(), intermediates, context,
                                               serverName, reasons, revocation, collectReasons, verifyStores);
    if (rc != 0) {
        // Ask-user codes get their own message in the log, so a verdict waiting on user
        // confirmation is not read as a plain failure. failedCallName only labels the log line.
        if (CCertStore::IsAskUserCode(rc))
            VX_LOG_RC_MSG('W', failedCallName, rc, "Ask User Error");
        else
            VX_LOG_RC('W', failedCallName, rc);
    }
    return rc;
}

long CCertHelper::VerifyServerCertificate(const X509_STORE_CTX* ctx, eCertContextID context, const char* serverName,
                                          std::string& thumbprint, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool collectReasons,
                                          unsigned int verifyStores)
{
    // The thumbprint is cleared first, so any failure before the fingerprint step leaves it empty
    // rather than holding an earlier value.
    thumbprint.clear();
    if (ctx == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    // The intermediates travel with the verification, so no other thread's helper sees them and
    // verifications on several threads do not wait for each other.
    std::vector<std::vector<unsigned char>> intermediates;
    const STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    X509* leafCertificate = X509_STORE_CTX_get0_cert(ctx);
    for (int i = 0; untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        const X509* element = sk_X509_value(untrusted, i);
        // Copies of the leaf inside the untrusted stack are skipped here, so each intermediate
        // appears once. Example: untrusted [L, I1, I2] with leaf L gives intermediates [I1, I2].
        if (leafCertificate != nullptr && element != nullptr && X509_cmp(element, leafCertificate) == 0) continue;
        std::vector<unsigned char> der = derOf(element);
        if (der.empty()) {
            // As before: the intermediates after one that cannot be encoded are not used.
            VX_LOG_RC('W', "CCertHelper::AddVerificationCerts", CERTSTORE_ERROR_NULL_POINTER);
            break;
        }
        intermediates.push_back(std::move(der));
    }
    // From here on, each failure is recorded in rc instead of returning. This guarantees
    // clearVerificationCertificates still runs at the end.
    long rc = 0;
    const std::vector<unsigned char> leaf = derOf(leafCertificate);
    if (leaf.empty()) {
        rc = CERTSTORE_ERROR_BAD_PARAMETER;
        VX_LOG_RC('W', "CCertHelper::X509ToDER", rc);
    }
    CCertificate* opened = nullptr;
    if (rc == 0) {
        rc = m_store->OpenCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), opened);
        if (rc != 0) VX_LOG_RC('E', "CCollectiveCertStore::OpenCertificate", rc);
    }
    // The owner frees the opened certificate on every path. When OpenCertificate failed, opened is
    // null and the owner does nothing.
    std::unique_ptr<CCertificate> certificate(opened);
    if (rc == 0) {
        // The SHA-1 fingerprint is taken before verification, so the caller gets the thumbprint
        // even when the verdict is a rejection or an ask-user code.
        rc = certificate->GetFingerprint(thumbprint, HASH_ALG_SHA1);
        if (rc != 0) VX_LOG_RC('E', "CCertificate::GetFingerprint", rc);
    }
    if (rc == 0)
        rc = verifyLeaf(leaf, intermediates, context, serverName, reasons, revocation, collectReasons, verifyStores,
                        "CCollectiveCertStore::VerifyServerCertificate");
    // This drops intermediates that an earlier CRL lookup handed to the stores through
    // AddVerificationCerts. It runs on each path past the parameter checks, whatever rc holds.
    clearVerificationCertificates();
    return rc;
}

long CCertHelper::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                          const char* serverName, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool collectReasons,
                                          unsigned int verifyStores)
{
    if (pkcs7.empty()) {
        VX_LOG_ERROR("CCertHelper::VerifyServerCertificate parameter, PKCS7, is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    // The container parses the PKCS#7 bytes and reports its result through rc, which starts as
    // UNKNOWN so a silent constructor does not count as success.
    CCertPKCS7 container(rc, pkcs7);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7::CCertPKCS7", rc);
        return rc;
    }
    STACK_OF(X509)* stack = nullptr;
    // The stack belongs to container and is used only while container is still in scope, within
    // the delegated call below.
    rc = container.GetX509Stack(stack);
    if (rc != 0) return rc;
    if (stack == nullptr) {
        VX_LOG_ERROR("certificate chain is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    rc = VerifyServerCertificate(stack, context, serverName, reasons, revocation, collectReasons, verifyStores);
    if (rc != 0) VX_LOG_RC('E', "CCertHelper::VerifyServerCertificate", rc);
    return rc;
}

long CCertHelper::VerifyServerCertificate(const STACK_OF(X509)* chain, eCertContextID context, const char* serverName,
                                          unsigned int& reasons, eCertVerifyRevocationType revocation,
                                          bool collectReasons, unsigned int verifyStores)
{
    if (chain == nullptr) {
        VX_LOG_ERROR("CCertHelper::VerifyServerCertificate was passed NULL to the STACKOF(X509)parameter");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    std::vector<unsigned char> leaf;
    std::vector<std::vector<unsigned char>> intermediates;
    long rc = 0;
    // Element 0 of the stack is taken as the leaf and the rest as intermediates. Example: [A, B,
    // C] verifies A with [B, C]. An empty stack leaves leaf empty, and the store decides what that
    // means.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        const X509* element = sk_X509_value(chain, i);
        if (element == nullptr) {
            VX_LOG_ERROR("sk_X509_value returned NULL");
            // Unlike the handshake overload, one bad element fails the whole verification with
            // UNKNOWN instead of verifying with a partial chain.
            rc = CERTIFICATE_ERROR_UNKNOWN;
            break;
        }
        std::vector<unsigned char> der = derOf(element);
        if (der.empty()) {
            VX_LOG_ERROR("i2d_X509 returned 0");
            rc = CERTIFICATE_ERROR_UNKNOWN;
            break;
        }
        if (i == 0) {
            leaf = std::move(der);
            continue;
        }
        intermediates.push_back(std::move(der));
    }
    if (rc == 0)
        rc = verifyLeaf(leaf, intermediates, context, serverName, reasons, revocation, collectReasons, verifyStores,
                        "CCertStore::VerifyServerCertificate");
    // This cleanup also runs after a failed encoding, so intermediates left by an earlier CRL
    // lookup never outlive this call.
    clearVerificationCertificates();
    return rc;
}

long CCertHelper::initStoreCtx(const std::list<const X509*>& chain, X509_STORE_CTX* ctx)
{
    // Cleanup resets a context that may have been used before, so nothing from an earlier
    // initialisation remains attached.
    X509_STORE_CTX_cleanup(ctx);
    vxossl::X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    vxossl::X509Ptr leaf;
    for (const X509* entry : chain) {
        // Null entries are skipped. The first non-null entry becomes the leaf and every later one
        // goes to the untrusted stack. Example: [null, A, B] gives leaf A and untrusted [B].
        if (entry == nullptr) continue;
        // A copy of the caller's certificate, taken from the shared decodings where it is one:
        // decoding each one anew costs more than the verification.
        const std::vector<unsigned char> der = derOf(entry);
        // The copy comes from DecodeCertificate on the caller's DER. When that gives nothing
        // (including an empty DER), X509_dup makes a direct copy instead.
        vxossl::X509Ptr held(vxplatform::DecodeCertificate(der.data(), der.size()));
        if (!held) held.reset(X509_dup(entry));
        // A certificate that cannot be copied is skipped with a log line and does not fail the
        // call. If it was the first, the next good entry becomes the leaf.
        if (!held) {
            VX_LOG_ERROR("X509_dup returned NULL");
            continue;
        }
        if (!leaf) {
            leaf = std::move(held);
        } else if (sk_X509_push(untrusted.get(), held.get()) > 0) {
            // Ownership passes to the stack only when the push succeeded. Otherwise held still
            // owns the copy and frees it at the end of the iteration.
            held.release();
        }
    }
    // No X509_STORE is attached: the context only carries the chain into the verification and CDP
    // code, which read it through get0_cert and get0_untrusted.
    if (X509_STORE_CTX_init(ctx, nullptr, leaf.get(), untrusted.get()) != 1) {
        ERR_clear_error();
        // On failure, the owners still hold the leaf and the stack and free them on return.
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // Owned through the context until clearStoreCtx.
    leaf.release();
    untrusted.release();
    return 0;
}

void CCertHelper::clearStoreCtx(X509_STORE_CTX* ctx)
{
    // This frees exactly the copies initStoreCtx attached. It must only be used on a context set
    // up by initStoreCtx, or it would free a certificate the caller owns.
    X509_free(X509_STORE_CTX_get0_cert(ctx));
    // The pointers are nulled after freeing, so the context holds no dangling certificate when
    // X509_STORE_CTX_free later runs.
    X509_STORE_CTX_set_cert(ctx, nullptr);
    sk_X509_pop_free(X509_STORE_CTX_get0_untrusted(ctx), X509_free);
    X509_STORE_CTX_set0_untrusted(ctx, nullptr);
}

long CCertHelper::VerifyServerCertificate(const std::list<const X509*>& chain, eCertContextID context,
                                          const char* serverName, unsigned int& reasons,
                                          eCertVerifyRevocationType revocation, bool collectReasons,
                                          unsigned int verifyStores)
{
    // An empty list is rejected before anything is allocated. A list holding only nulls gets past
    // this check and ends up with a null leaf.
    if (chain.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    vxossl::Owner<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!ctx) {
        VX_LOG_ERROR("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    long rc = initStoreCtx(chain, ctx.get());
    if (rc == 0) {
        // The list overload has no thumbprint output, so the fingerprint the context overload
        // computes is thrown away.
        std::string discarded;
        rc = VerifyServerCertificate(ctx.get(), context, serverName, discarded, reasons, revocation, collectReasons,
                                     verifyStores);
        if (rc != 0) VX_LOG_RC('W', "CCertHelper::VerifyServerCertificate", rc);
    }
    // The copies are freed before the context itself, which its owner releases on return. This
    // runs whether or not initStoreCtx succeeded.
    clearStoreCtx(ctx.get());
    return rc;
}

long CCertHelper::VerifyHttpSessionCert(void* verifyContext, const X509_STORE_CTX* store, eCertContextID purpose,
                                        const std::string& host, HTTP_CERT_TRUST_MODE, const std::string&,
                                        unsigned int& confirmReasons)
{
    auto* helper = static_cast<CCertHelper*>(verifyContext);
    // verifyContext must be the CCertHelper registered with the HTTP session. The trust mode and
    // thumbprint arguments are not used.
    if (helper == nullptr || store == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::string thumbprint;
    unsigned int reasons = 0;
    // The transport's peer check: revocation type 2, reasons collected, the user keychain alone.
    const long rc = helper->VerifyServerCertificate(store, purpose, host.c_str(), thumbprint, reasons,
                                                    static_cast<eCertVerifyRevocationType>(2), true, CERT_STORE_MAC);
    // The reasons are ORed in, so flags from earlier checks on the same confirmReasons are kept
    // rather than overwritten.
    confirmReasons |= reasons;
    return rc;
}

long CCertHelper::GetCertificateChain(const std::vector<unsigned char>& pkcs7, std::list<std::vector<unsigned char>>& ders)
{
    // Static: no store is involved, only the PKCS#7 parser. rc starts as UNKNOWN so the container
    // has to report success explicitly.
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    CCertPKCS7 container(rc, pkcs7);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS7::CCertPKCS7", rc);
        return rc;
    }
    rc = container.GetDERCertList(ders);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS7::GetDERCertList", rc);
    return rc;
}

long CCertHelper::GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der)
{
    std::list<std::vector<unsigned char>> ders;
    const long rc = GetCertificateChain(pkcs7, ders);
    if (rc != 0) return rc;
    if (ders.empty()) {
        VX_LOG_ERROR("No server certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // The first DER in the container's list is taken as the server certificate. An empty list
    // fails with UNKNOWN instead of returning an empty DER.
    der = ders.front();
    return 0;
}

long CCertHelper::GetServerCertThumbprint(const X509_STORE_CTX* ctx, eHashAlg algorithm, std::string& thumbprint)
{
    // The thumbprint is cleared first, so an early return never leaves an old value in it. Only
    // the leaf of the context is hashed.
    thumbprint.clear();
    if (ctx == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    const std::vector<unsigned char> leaf = derOf(X509_STORE_CTX_get0_cert(ctx));
    if (leaf.empty()) {
        VX_LOG_RC('E', "CCertHelper::X509ToDER", CERTSTORE_ERROR_BAD_PARAMETER);
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return GetCertThumbprint(leaf, thumbprint, algorithm);
}

long CCertHelper::CheckServerCertThumbprint(const X509_STORE_CTX* ctx, const std::string& expected, eHashAlg algorithm)
{
    // An empty expected value is rejected up front, so an empty thumbprint can never count as a
    // match.
    if (ctx == nullptr || expected.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    std::string thumbprint;
    const long rc = GetServerCertThumbprint(ctx, algorithm, thumbprint);
    if (rc != 0) return rc;
    // The strings are compared exactly, so expected must use the same format and letter case that
    // GetFingerprint produces.
    return thumbprint == expected ? 0 : CERTSTORE_ERROR_HASH_MISMATCH;
}

long CCertHelper::GetCertThumbprint(const std::vector<unsigned char>& der, std::string& thumbprint, eHashAlg algorithm)
{
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    CCertificate* opened = nullptr;
    // An empty DER is passed as a null pointer with length 0, and the store reports the failure.
    long rc = m_store->OpenCertificate(static_cast<unsigned int>(der.size()), der.empty() ? nullptr : der.data(), opened);
    // The owner frees the opened certificate on every path. That includes a failed open that still
    // set a pointer.
    std::unique_ptr<CCertificate> certificate(opened);
    if (rc != 0) {
        VX_LOG_RC('E', "CCollectiveCertStore::OpenCertificate", rc);
        return rc;
    }
    rc = certificate->GetFingerprint(thumbprint, algorithm);
    if (rc != 0) VX_LOG_RC('E', "CCertificate::GetFingerprint", rc);
    return rc;
}

long CCertHelper::GetCertThumbprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& thumbprint,
                                         eHashAlg algorithm)
{
    // The thumbprint is cleared before any check, so every failure returns it empty.
    thumbprint.clear();
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    std::vector<unsigned char> der;
    long rc = GetServerCertificate(pkcs7, der);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::GetServerCertificate", rc);
        return rc;
    }
    rc = GetCertThumbprint(der, thumbprint, algorithm);
    if (rc != 0) VX_LOG_RC('E', "CCertHelper::GetCertThumbprint", rc);
    return rc;
}

long CCertHelper::stackOfX509ToCertList(const STACK_OF(X509)* stack, std::list<CCertificate*>& certs)
{
    // Certificates are appended, and certs is never cleared. After a failure it keeps those
    // already opened, and the caller has to free them.
    if (stack == nullptr) return CERTSTORE_ERROR_NULL_POINTER;
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        const X509* element = sk_X509_value(stack, i);
        if (element == nullptr) {
            VX_LOG_RC('E', "sk_X509_value", CERTSTORE_ERROR_NULL_POINTER);
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        const std::vector<unsigned char> der = derOf(element);
        if (der.empty()) {
            VX_LOG_RC('E', "CCertOpenSSLAdapter::X509ToDER", CERTSTORE_ERROR_PROVIDER_ERROR);
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        CCertificate* opened = nullptr;
        const long rc = m_store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened);
        if (rc != 0) {
            // A certificate the store may have produced before failing is deleted here, so it is
            // not leaked.
            delete opened;
            VX_LOG_RC('E', "CCollectiveCertStore::OpenCertificate", rc);
            return rc;
        }
        certs.push_back(opened);
    }
    return 0;
}

long CCertHelper::GetCertCDPsFromChain(const X509_STORE_CTX* ctx, std::list<CHostLocator>& cdps)
{
    // cdps is cleared first, so after a failure it holds only the points gathered before that
    // failure.
    cdps.clear();
    if (ctx == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    if (!m_store) return CERTSTORE_ERROR_NOT_INITIALIZED;
    const STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    if (untrusted != nullptr) {
        // The intermediates are handed to the stores, which presumably lets them resolve issuers
        // during the lookup. A failure here is only logged. They stay there until a server
        // verification calls clearVerificationCertificates.
        const long added = AddVerificationCerts(ctx);
        if (added != 0) VX_LOG_RC('W', "CCertHelper::AddVerificationCerts", added);
    }
    const std::vector<unsigned char> leaf = derOf(X509_STORE_CTX_get0_cert(ctx));
    if (leaf.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    CCertificate* opened = nullptr;
    // The leaf is opened first, so working lists it before the intermediates. A leaf copy inside
    // the untrusted stack is opened again, and the duplicate check below absorbs its points.
    long rc = m_store->OpenCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(), opened);
    if (rc != 0) {
        delete opened;
        return rc;
    }
    std::list<CCertificate*> working{opened};
    if (untrusted != nullptr) {
        rc = stackOfX509ToCertList(untrusted, working);
        // A failure while opening intermediates is only logged. The points of whatever was opened
        // are still collected, because rc is reset below.
        if (rc != 0) VX_LOG_RC('E', "CCertHelper::stackOfX509ToCertList", rc);
    }
    // Locators resolve to any address family only when IPv6 VPN connections are supported;
    // otherwise they are limited to IPv4.
    const ADDR_FAMILY family = CIPv6Util::IsIPv6VpnConnectionSupported() ? ADDR_FAMILY_ANY : ADDR_FAMILY_IPV4;
    rc = 0;
    for (CCertificate* certificate : working) {
        if (certificate == nullptr) continue;
        CERT_PROPERTIES* properties = nullptr;
        rc = certificate->GetProperties(properties);
        if (rc != 0) {
            // Properties the call may have partly allocated before failing are released before the
            // loop stops.
            if (properties != nullptr) (void)certificate->FreeProperties(properties);
            VX_LOG_RC('E', "CCertificate::GetProperties", rc);
            break;
        }
        for (const std::string& point : properties->crlDistributionPoints) {
            URL url(rc, point);
            if (rc != 0) {
                VX_LOG_RC('E', "URL", rc);
                break;
            }
            // A distribution point URL without a port is given port 80.
            if (url.getPort().empty()) url.setPort(80);
            CHostLocator locator(rc, url, nullptr, nullptr, false, nullptr, family, 5000);
            if (rc != 0) {
                VX_LOG_RC('E', "CHostLocator", rc);
                break;
            }
            bool known = false;
            // Duplicates are removed with a linear scan using CHostLocator equality. Example: a
            // leaf and an intermediate that both point to the same CRL URL yield one locator.
            for (const CHostLocator& existing : cdps) known = known || existing == locator;
            if (!known) cdps.push_back(locator);
        }
        (void)certificate->FreeProperties(properties);
        // The first bad URL or locator ends the whole walk, and that code is returned. Points
        // gathered before it stay in cdps.
        if (rc != 0) break;
    }
    // This frees every opened certificate, the leaf included, on each path past the leaf open.
    FreeCertificates(working);
    return rc;
}

long CCertHelper::GetCertCDPsFromChain(const std::list<const X509*>& chain, std::list<CHostLocator>& cdps)
{
    // This mirrors the list overload of VerifyServerCertificate. The chain is copied into a
    // private context, the context overload does the work, and clearStoreCtx frees the copies.
    if (chain.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    vxossl::Owner<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!ctx) {
        VX_LOG_ERROR("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    long rc = initStoreCtx(chain, ctx.get());
    if (rc == 0) {
        rc = GetCertCDPsFromChain(ctx.get(), cdps);
        if (rc != 0) VX_LOG_RC('W', "CCertHelper::GetCertCDPsFromChain", rc);
    }
    clearStoreCtx(ctx.get());
    return rc;
}

long CCertHelper::FlushCachedCRLsIfNeeded(const std::list<const X509*>&, const std::string&, unsigned int)
{
    return 0;
}

long CCertHelper::flushCachedCRL(const std::string&)
{
    return 0;
}
