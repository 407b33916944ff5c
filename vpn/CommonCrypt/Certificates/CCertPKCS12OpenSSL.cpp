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
    VxSecureWipe(out.data(), out.size());
    out.clear();
    const int size = encode(object, nullptr);
    if (size <= 0) {
        VX_LOG_ERROR("%s returned %d: %s", name, size, COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    out.assign(static_cast<std::size_t>(size), 0);
    unsigned char* cursor = out.data();
    if (encode(object, &cursor) != size) {
        VxSecureWipe(out.data(), out.size());
        out.clear();
        VX_LOG_ERROR("%s copy failed: %s", name, COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// The most key-derivation rounds one password-based algorithm of a container may ask for
// (for scrypt: N x r x p). Tools write a few thousand, the most careful some hundred thousand; a
// container asking for billions would hold its reader for hours.
constexpr std::uint64_t MAX_DERIVATION_ROUNDS = 1000000;

// An INTEGER of a container as a count of rounds: a negative one runs none, one too large to
// read counts as more than any limit.
std::uint64_t rounds(const ASN1_INTEGER* value)
{
    std::int64_t count = 0;
    if (ASN1_INTEGER_get_int64(&count, value) != 1) {
        ERR_clear_error();
        return UINT64_MAX;
    }
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

template <typename T>
T* unpackParameter(const ASN1_ITEM* item, const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE || algorithm->parameter == nullptr) return nullptr;
    T* parameter = static_cast<T*>(ASN1_TYPE_unpack_sequence(item, algorithm->parameter));
    if (parameter == nullptr) ERR_clear_error();
    return parameter;
}

// The rounds a password-based algorithm asks for: PKCS#12 and PKCS#5 v1 schemes, or PBES2 with
// PBKDF2 or scrypt. 0 for anything else, which OpenSSL then refuses on its own.
std::uint64_t derivationRounds(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr) return 0;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    if (OBJ_obj2nid(oid) != NID_pbes2) {
        const vxossl::PbeParamPtr parameter(unpackParameter<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm));
        return parameter ? rounds(parameter->iter) : 0;
    }
    const vxossl::Pbe2ParamPtr scheme(unpackParameter<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm));
    if (!scheme || scheme->keyfunc == nullptr) return 0;
    X509_ALGOR_get0(&oid, nullptr, nullptr, scheme->keyfunc);
    switch (OBJ_obj2nid(oid)) {
    case NID_id_pbkdf2: {
        const vxossl::Pbkdf2ParamPtr kdf(unpackParameter<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc));
        return kdf ? rounds(kdf->iter) : 0;
    }
    case NID_id_scrypt: {
        const vxossl::ScryptParamsPtr kdf(unpackParameter<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), scheme->keyfunc));
        if (!kdf) return 0;
        std::uint64_t cost = 1;
        for (const ASN1_INTEGER* factor : {kdf->costParameter, kdf->blockSize, kdf->parallelizationParameter}) {
            const std::uint64_t value = rounds(factor);
            if (value != 0 && cost > UINT64_MAX / value) return UINT64_MAX;
            cost *= value;
        }
        return cost;
    }
    default:
        return 0;
    }
}

// Whether the shrouded keys among bags (nested bag lists included) stay within the limit.
bool bagsWithinLimit(const STACK_OF(PKCS12_SAFEBAG)* bags, std::uint64_t& found)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
            if (shrouded != nullptr) X509_SIG_get0(shrouded, &algorithm, nullptr);
            found = derivationRounds(algorithm);
            if (found > MAX_DERIVATION_ROUNDS) return false;
            break;
        }
        case NID_safeContentsBag:
            if (!bagsWithinLimit(PKCS12_SAFEBAG_get0_safes(bag), found)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// Whether every key derivation that opening the container runs (its MAC, each encrypted part,
// each shrouded key) stays within MAX_DERIVATION_ROUNDS; found receives the count refused. Each
// count is read before the derivation it governs runs. What cannot be read is left for OpenSSL
// to refuse.
bool derivationsWithinLimit(const PKCS12* container, const std::string& password, std::uint64_t& found)
{
    const ASN1_INTEGER* macRounds = nullptr;
    const ASN1_OCTET_STRING* mac = nullptr;
    PKCS12_get0_mac(&mac, nullptr, nullptr, &macRounds, container);
    found = mac != nullptr && macRounds != nullptr ? rounds(macRounds) : 1;
    if (found > MAX_DERIVATION_ROUNDS) return false;

    const vxossl::Pkcs7StackPtr parts(PKCS12_unpack_authsafes(container));
    ERR_clear_error();
    for (int i = 0; i < sk_PKCS7_num(parts.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(parts.get(), i);
        vxossl::SafeBagStackPtr bags;
        if (PKCS7_type_is_encrypted(part)) {
            if (part->d.encrypted == nullptr || part->d.encrypted->enc_data == nullptr) continue;
            found = derivationRounds(part->d.encrypted->enc_data->algorithm);
            if (found > MAX_DERIVATION_ROUNDS) return false;
            bags.reset(PKCS12_unpack_p7encdata(part, password.c_str(), static_cast<int>(password.size())));
            // OpenSSL opens a container of an empty password with no password where its MAC
            // says so; the bags are then read the same way.
            if (!bags && password.empty()) bags.reset(PKCS12_unpack_p7encdata(part, nullptr, 0));
        } else if (PKCS7_type_is_data(part)) {
            bags.reset(PKCS12_unpack_p7data(part));
        }
        ERR_clear_error();
        if (!bagsWithinLimit(bags.get(), found)) return false;
    }
    return true;
}

}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& result, const Bytes& der, const std::string& password)
    : CCertPKCS12Base(result, &CDataCrypt::CreateDataCrypt)
{
    if (result != 0) {
        VX_LOG_RC('E', "CCertPKCS12Base", result);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    result = OpenPKCS12(password, der);
    if (result != 0) VX_LOG_RC('E', "CCertPKCS12Base::OpenPKCS12", result);
}

CCertPKCS12OpenSSL::~CCertPKCS12OpenSSL() = default;

long CCertPKCS12OpenSSL::Create(CCertPKCS12Base*& container, const Bytes& der, const std::string& password)
{
    if (container != nullptr) {
        container->Release();
        container = nullptr;
    }
    long rc = 0;
    CCertPKCS12OpenSSL* made = new (std::nothrow) CCertPKCS12OpenSSL(rc, der, password);
    if (made == nullptr) rc = CERTPKCS12_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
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
    const vxossl::BioPtr stream(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    if (!stream) {
        VX_LOG_ERROR("BIO is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    m_pPKCS12.reset(d2i_PKCS12_bio(stream.get(), nullptr));
    if (!m_pPKCS12) {
        VX_LOG_ERROR("d2i_PKCS12_bio %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    const long rc = SetPassword(password);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS12Base::SetPassword", rc);
    return rc;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const Bytes& certificateDer, const Bytes& keyDer,
                                    const std::list<Bytes>& caCerts, const std::list<Bytes>& rootCerts)
{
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
    const vxossl::PKeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(keyDer.size())));
    if (!key) {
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
    const vxossl::X509StackPtr others(made);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::CreateX509Stack", rc);
        return rc;
    }
    for (const std::list<Bytes>* list : {&caCerts, &rootCerts}) {
        rc = COpenSSLCertUtils::AddToX509Stack(*list, others.get());
        if (rc != 0) {
            VX_LOG_RC('E', "COpenSSLCertUtils::GetX509Stack", rc);
            return rc;
        }
    }
    m_pPKCS12.reset(PKCS12_create(password.c_str(), nullptr, key.get(), certificate.get(), others.get(), 0,
                                  NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
    if (!m_pPKCS12) {
        VX_LOG_ERROR("PKCS12_create %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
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
    if (!derivationsWithinLimit(m_pPKCS12.get(), password, asked)) {
        VX_LOG_ERROR("PKCS12 asks for %llu key-derivation rounds; at most %llu are run",
                     static_cast<unsigned long long>(asked), static_cast<unsigned long long>(MAX_DERIVATION_ROUNDS));
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCertificate = nullptr;
    STACK_OF(X509)* parsedOthers = nullptr;
    const int parsed = PKCS12_parse(m_pPKCS12.get(), password.c_str(), &parsedKey, &parsedCertificate, &parsedOthers);
    const vxossl::PKeyPtr key(parsedKey);
    const vxossl::X509Ptr certificate(parsedCertificate);
    const vxossl::X509StackPtr others(parsedOthers);
    if (parsed != 1 || !key || !certificate) {
        VX_LOG_ERROR("PKCS12_parse %s", parsed != 1 ? COpensslUtility::GetLastOpenSSLError().c_str()
                                                    : "no private key or no certificate in the container");
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    rc = encodeDer<EVP_PKEY>(key.get(), i2d_PrivateKey, "i2d_PrivateKey", keyDer);
    if (rc == 0) rc = encodeDer<X509>(certificate.get(), i2d_X509, "i2d_X509", certificateDer);
    for (int i = 0; rc == 0 && i < sk_X509_num(others.get()); ++i) {
        Bytes der;
        rc = encodeDer<X509>(sk_X509_value(others.get(), i), i2d_X509, "i2d_X509", der);
        if (rc != 0) break;
        bool isRoot = true;
        rc = IsRootCert(der, isRoot);
        if (rc != 0) {
            VX_LOG_RC('E', "CCertPKCS12Base::IsRootCert", rc);
            break;
        }
        (isRoot ? rootCerts : caCerts).push_back(std::move(der));
    }
    if (rc != 0) {
        VxSecureWipe(keyDer.data(), keyDer.size());
        keyDer.clear();
    }
    return rc;
}

long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& certificate) const
{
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
