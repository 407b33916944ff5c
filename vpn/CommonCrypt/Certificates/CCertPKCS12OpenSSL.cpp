// CCertPKCS12OpenSSL: decoding, splitting, building and encoding PKCS#12 containers with OpenSSL.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertPKCS12OpenSSL.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstdint>
#include <new>

#include "CDataCrypt.h"
#include "COpensslUtility.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Keychain/Pkcs12Check.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureString.h"
#include "Utility/SecureWipe.h"

namespace {

using Bytes = CCertPKCS12Base::Bytes;

// The DER of object through its i2d function, sized first and then written; a failure of either
// call is logged with the function's name and OpenSSL's text, and leaves out empty (wiped first,
// since it may hold part of a private key).
template <typename T>
long encodeDer(const T* object, int (*encode)(const T*, unsigned char**), const char* name, Bytes& out)
{
    // The old contents are wiped first, as out may hold a private key from an earlier call.
    VxSecureWipe(out.data(), out.size());
    out.clear();
    // With a null output pointer, the i2d function only returns the encoded length.
    const int size = encode(object, nullptr);
    if (size <= 0) {
        VX_LOG_ERROR("%s returned %d: %s", name, size, COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    // The buffer is zero-filled to the exact size; the i2d call advances its own cursor, so
    // out.data() stays in place.
    out.assign(static_cast<std::size_t>(size), 0);
    unsigned char* cursor = out.data();
    // A second call that writes a different length than it measured counts as failure, and the
    // partial bytes are wiped.
    if (encode(object, &cursor) != size) {
        VxSecureWipe(out.data(), out.size());
        out.clear();
        VX_LOG_ERROR("%s copy failed: %s", name, COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& result, const Bytes& der, const std::string& password)
    : CCertPKCS12Base(result, &CDataCrypt::CreateDataCrypt)
{
    // A failure of the base constructor, which creates the data-protection object, skips decoding.
    if (result != 0) {
        VX_LOG_RC('E', "CCertPKCS12Base", result);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    // Inside the constructor this call resolves to this class's overload; its failure is left in
    // result for Create to check.
    result = OpenPKCS12(password, der);
    if (result != 0) VX_LOG_RC('E', "CCertPKCS12Base::OpenPKCS12", result);
}

CCertPKCS12OpenSSL::~CCertPKCS12OpenSSL() = default;

long CCertPKCS12OpenSSL::Create(CCertPKCS12Base*& container, const Bytes& der, const std::string& password)
{
    // Any container already in the pointer is released first, so on failure the caller is left
    // with null.
    if (container != nullptr) {
        container->Release();
        container = nullptr;
    }
    long rc = 0;
    CCertPKCS12OpenSSL* made = new (std::nothrow) CCertPKCS12OpenSSL(rc, der, password);
    if (made == nullptr) rc = CERTPKCS12_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        // Release deletes the object, and the base destructor wipes any password already stored.
        if (made != nullptr) made->Release();
        VX_LOG_RC('E', "CCertPKCS12OpenSSL", rc);
        return rc;
    }
    container = made;
    return 0;
}

void CCertPKCS12OpenSSL::Release() { delete this; }

long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const Bytes& der)
{
    if (der.empty()) {
        VX_LOG_ERROR("PKCS12 is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // A memory stream takes an int length, and reads a negative one as "up to the first NUL".
    if (der.size() > static_cast<std::size_t>(INT_MAX)) {
        VX_LOG_ERROR("PKCS12 of %zu bytes is too large", der.size());
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // The memory stream reads der in place; der outlives the stream, which is freed at scope end.
    const vxossl::BioPtr stream(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    if (!stream) {
        VX_LOG_ERROR("BIO is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    // The previous container is replaced even when decoding fails, leaving none, while the held
    // password stays unchanged.
    m_pPKCS12.reset(d2i_PKCS12_bio(stream.get(), nullptr));
    if (!m_pPKCS12) {
        VX_LOG_ERROR("d2i_PKCS12_bio %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    // The password is stored only after decoding succeeds and is not checked against the container
    // here; GetPKCS12Cracked tries it.
    const long rc = SetPassword(password);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS12Base::SetPassword", rc);
    return rc;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const Bytes& certificateDer, const Bytes& keyDer,
                                    const std::list<Bytes>& caCerts, const std::list<Bytes>& rootCerts)
{
    // The old container is dropped first, so every failure below leaves none.
    m_pPKCS12.reset();
    if (certificateDer.empty()) {
        VX_LOG_ERROR("Leaf cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (keyDer.empty()) {
        VX_LOG_ERROR("Leaf cert private key DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    const unsigned char* cursor = keyDer.data();
    // The key type is detected from the DER; the key, certificate and stack are held by smart
    // pointers and freed on every return.
    const vxossl::PKeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(keyDer.size())));
    if (!key) {
        // The OpenSSL error queue is cleared so this parse failure does not appear in a later
        // error text.
        ERR_clear_error();
        VX_LOG_ERROR("Private key is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    cursor = certificateDer.data();
    const vxossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())));
    if (!certificate) {
        ERR_clear_error();
        VX_LOG_ERROR("Leaf cert is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    STACK_OF(X509)* made = nullptr;
    long rc = COpenSSLCertUtils::CreateX509Stack(made);
    // The wrapper takes the stack before the check, so it is freed on failure too.
    const vxossl::X509StackPtr others(made);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::CreateX509Stack", rc);
        return rc;
    }
    // Issuers go in first, then roots, so the new container keeps that order.
    for (const std::list<Bytes>* list : {&caCerts, &rootCerts}) {
        rc = COpenSSLCertUtils::AddToX509Stack(*list, others.get());
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetX509Stack", rc);
            return rc;
        }
    }
    // Certificates are encrypted with SHA-1 and triple-DES; the key algorithm, iteration counts
    // and key type are passed as zero for OpenSSL's defaults, and no friendly name is set.
    m_pPKCS12.reset(PKCS12_create(password.c_str(), nullptr, key.get(), certificate.get(), others.get(), 0,
                                  NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
    if (!m_pPKCS12) {
        VX_LOG_ERROR("PKCS12_create %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    // SetPassword clears the old password first, so if it fails the new container has no password
    // held.
    rc = SetPassword(password);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS12Base::SetPassword", rc);
    return rc;
}

long CCertPKCS12OpenSSL::GetPKCS12Der(Bytes& der)
{
    der.clear();
    if (!m_pPKCS12) {
        VX_LOG_ERROR("PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    return encodeDer<PKCS12>(m_pPKCS12.get(), i2d_PKCS12, "i2d_PKCS12", der);
}

long CCertPKCS12OpenSSL::GetPKCS12Cracked(Bytes& certificateDer, Bytes& keyDer, std::list<Bytes>& caCerts,
                                          std::list<Bytes>& rootCerts)
{
    certificateDer.clear();
    // keyDer is wiped before it is emptied, since it may hold a key from an earlier call.
    VxSecureWipe(keyDer.data(), keyDer.size());
    keyDer.clear();
    caCerts.clear();
    rootCerts.clear();
    if (!m_pPKCS12) {
        VX_LOG_ERROR("PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    SecureString<std::string> password;
    long rc = GetPassword(password);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS12Base::GetPassword", rc);
        return rc;
    }
    std::uint64_t asked = 0;
    // vxplatform::CheckPkcs12 must judge the container Readable with the held password before
    // parsing; any other verdict is logged with its text and reported as a bad parameter.
    const vxplatform::Pkcs12Verdict verdict = vxplatform::CheckPkcs12(m_pPKCS12.get(), password, asked);
    if (verdict != vxplatform::Pkcs12Verdict::Readable) {
        VX_LOG_ERROR("PKCS12 %s", vxplatform::Pkcs12RefusalText(verdict, asked).c_str());
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCertificate = nullptr;
    STACK_OF(X509)* parsedOthers = nullptr;
    const int parsed = PKCS12_parse(m_pPKCS12.get(), password.c_str(), &parsedKey, &parsedCertificate, &parsedOthers);
    // The outputs are owned by smart pointers before the check, so whatever was parsed is freed on
    // every path.
    const vxossl::PKeyPtr key(parsedKey);
    const vxossl::X509Ptr certificate(parsedCertificate);
    const vxossl::X509StackPtr others(parsedOthers);
    // A parse that succeeds but yields no key or no leaf certificate is treated as an OpenSSL
    // failure.
    if (parsed != 1 || !key || !certificate) {
        VX_LOG_ERROR("PKCS12_parse %s", parsed != 1 ? COpensslUtility::GetLastOpenSSLError().c_str()
                                                    : "no private key or no certificate in the container");
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    rc = encodeDer<EVP_PKEY>(key.get(), i2d_PrivateKey, "i2d_PrivateKey", keyDer);
    // Each step runs only while rc is 0; the loop condition also stops on an earlier failure.
    if (rc == 0) rc = encodeDer<X509>(certificate.get(), i2d_X509, "i2d_X509", certificateDer);
    for (int i = 0; rc == 0 && i < sk_X509_num(others.get()); ++i) {
        Bytes der;
        rc = encodeDer<X509>(sk_X509_value(others.get(), i), i2d_X509, "i2d_X509", der);
        if (rc != 0) break;
        bool isRoot = true;
        // Each further certificate is classified by decoding its DER into a fresh certificate
        // object and reading its type.
        rc = IsRootCert(der, isRoot);
        if (rc != 0) {
            VX_LOG_RC('E', "CCertPKCS12Base::IsRootCert", rc);
            break;
        }
        (isRoot ? rootCerts : caCerts).push_back(std::move(der));
    }
    // After any failure the key is wiped and emptied; the leaf and both lists may keep what was
    // encoded before the failure.
    if (rc != 0) {
        VxSecureWipe(keyDer.data(), keyDer.size());
        keyDer.clear();
    }
    return rc;
}

long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& certificate) const
{
    // An object already in certificate is deleted first, so on failure the pointer is null.
    ReleaseCertificate(certificate);
    long rc = 0;
    auto* made = new (std::nothrow) COpenSSLCertificate(rc);
    if (made == nullptr) return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        delete made;
        VX_LOG_RC('E', "COpenSSLCertificate", rc);
        return rc;
    }
    certificate = made;
    return 0;
}

void CCertPKCS12OpenSSL::ReleaseCertificate(CCertificate*& certificate) const
{
    delete certificate;
    certificate = nullptr;
}
