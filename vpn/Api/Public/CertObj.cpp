// CertObj: one client certificate as the client API sees it.
// Part of the client API in vpn/Api/Public.
#include "Public/CertObj.h"

#include <ctime>
#include <sstream>

#include "Certs/ApiCert.h"
#include "Certificates/CCertHelper.h"
#include "Certificates/CCertificate.h"
#include "Conversion/lBase64.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

constexpr long DAY_SECONDS = 86400;
constexpr unsigned int EVERY_STORE = 0xFFFFFFFFU;

}  // namespace

// Only CERTTYPE_CLIENT opens anything. If the helper cannot be created, m_lastResult already holds
// the helper's code and the object stays empty. EVERY_STORE has all bits set, so the open masks
// out none of the stores the helper allows.
CertObj::CertObj(const std::string& thumbprint, CertType type, bool flag) : m_certType(type), m_flag(flag)
{
    if (type != CERTTYPE_CLIENT) return;
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) return;
    CCertificate* certificate = nullptr;
    m_lastResult = helper->OpenClientCertificate(thumbprint, certificate, EVERY_STORE);
    if (m_lastResult != 0) {
        VX_LOG_RC_MSG('E', "CCertHelper::OpenClientCertificate", m_lastResult, "Failed lookup of client certificate.");
        // The failed open may still have handed back an object. It is deleted here and
        // m_pCertificate stays null, so getClientCertificate() and every null check below see an
        // empty object.
        delete certificate;
        return;
    }
    m_pCertificate = certificate;
}

// Nothing is opened and m_lastResult stays 0. m_borrowed makes the destructor leave the
// certificate to its owner, even when it is null.
CertObj::CertObj(CCertificate* certificate, CertType type, bool flag)
    : m_certType(type), m_flag(flag), m_pCertificate(certificate), m_borrowed(true)
{
}

CertObj::CertObj(unsigned char* data, unsigned int length, std::string& pkcs12Password, std::string& storePassword,
                 unsigned int storeMask)
    : m_certType(CERTTYPE_CLIENT), m_flag(false)
{
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) return;
    CCertificate* certificate = nullptr;
    // The import's code becomes the last result. On failure the returned object is deleted and
    // m_pCertificate stays null, as in the thumbprint constructor.
    m_lastResult = helper->ImportPKCS12(length, data, pkcs12Password, storePassword, certificate, storeMask);
    if (m_lastResult != 0) {
        VX_LOG_RC('E', "CCertHelper::ImportPKCS12", m_lastResult);
        delete certificate;
        return;
    }
    m_pCertificate = certificate;
}

CertObj::~CertObj()
{
    // Borrowed certificates are never deleted. Opened or imported ones are owned here.
    if (!m_borrowed) delete m_pCertificate;
    m_pCertificate = nullptr;
    // The helper goes after the certificate: a store-backed certificate may still refer to the
    // stores the helper holds acquired.
    m_pCertHelper.reset();
}

// The helper is cached after the first success. On failure m_pCertHelper stays empty, so the next
// call tries again. The code is written to m_lastResult, which lets a constructor that returns
// early still report why. The login name is passed empty.
CCertHelper* CertObj::getCertHelperInstance()
{
    if (m_pCertHelper) return m_pCertHelper.get();
    std::string loginName;
    m_pCertHelper = ApiCert::OpenCertHelper(m_lastResult, loginName);
    return m_pCertHelper.get();
}

std::string& CertObj::getCertThumbprint()
{
    // The thumbprint is computed only while the cache is empty, so a failed attempt is retried on
    // the next call. The temporary is wiped with SecureString's Reset whether or not the
    // fingerprint succeeded.
    if (m_pCertificate != nullptr && m_thumbprint.length() == 0) {
        std::string computed;
        m_lastResult = m_pCertificate->GetFingerprint(computed, HASH_ALG_SHA1);
        if (m_lastResult != 0) VX_LOG_RC('E', "CCertificate::GetFingerprint", m_lastResult);
        else m_thumbprint = computed;
        SecureString<std::string>::Reset(computed);
    }
    return m_thumbprint.str();
}

long CertObj::readProperties(CERT_PROPERTIES*& properties)
{
    // properties is nulled first, so a caller that returns early never holds a stale pointer. A
    // success that yields no record is turned into CERTIFICATE_ERROR_UNEXPECTED. Any partial
    // record is freed here on failure, so callers free only after a 0 result.
    properties = nullptr;
    if (m_pCertificate == nullptr) return CERTIFICATE_ERROR_NULL_POINTER;
    m_lastResult = m_pCertificate->GetProperties(properties);
    if (m_lastResult == 0 && properties == nullptr) m_lastResult = CERTIFICATE_ERROR_UNEXPECTED;
    if (m_lastResult != 0) freeProperties(properties);
    return m_lastResult;
}

void CertObj::freeProperties(CERT_PROPERTIES*& properties) const
{
    if (properties == nullptr || m_pCertificate == nullptr) return;
    const long rc = m_pCertificate->FreeProperties(properties);
    if (rc != 0) VX_LOG_RC('W', "CCertificate::FreeProperties", rc);
}

long CertObj::getDaysUntilExpired()
{
    CERT_PROPERTIES* properties = nullptr;
    const long rc = readProperties(properties);
    if (rc != 0) {
        VX_LOG_RC('W', "CCertificate::GetProperties", rc);
        return -1;
    }
    // Seconds left are divided into whole days with truncation. For example, notAfter 129600 s
    // ahead gives 1, 3600 s ahead gives 0, and a notAfter at or before now gives -1.
    const std::int64_t left = properties->notAfter - static_cast<std::int64_t>(std::time(nullptr));
    freeProperties(properties);
    if (left <= 0) return -1;
    return static_cast<long>(left / DAY_SECONDS);
}

bool CertObj::clearPinAfterValidation()
{
    // The value starts as enabled, but both failure paths below return true directly. The PIN is
    // therefore forgotten whenever the preference cannot be read.
    std::string value = PreferenceBase::PreferenceEnabled;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return true;
    }
    const long rc = preferences->getPreferenceValue(PreferenceId::ClearSmartcardPin, value);
    if (rc != 0) {
        VX_LOG_RC('W', "PreferenceMgr::getPreferenceValue", rc);
        return true;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

bool CertObj::isCertificateValid()
{
    if (m_pCertificate == nullptr) return false;
    if (getDaysUntilExpired() < 0) {
        // toString() reads the properties a second time, so it is built only when verbose
        // certificate logging at level 3 is on.
        if (!CAppLog::IsLogVerboseMessage(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_3).empty())
            VX_LOG_INFO("Certificate is expired. Details: %s", toString().c_str());
        return false;
    }
    if (clearPinAfterValidation()) {
        // Only the certificate's password is cleared. m_pin keeps the PIN last given to
        // setCertPin.
        const long rc = m_pCertificate->SetPassword(nullptr);
        if (rc != 0) VX_LOG_RC('W', "CCertificate::SetPassword", rc);
    }
    return true;
}

VPNError CertObj::getCertificateError()
{
    CERT_PROPERTIES* properties = nullptr;
    const long rc = readProperties(properties);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetProperties", rc);
        return VPNERROR_CERT_UNREADABLE;
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    VPNError error = VPNERROR_NONE;
    // The comparisons are strict, so now equal to notBefore or notAfter counts as valid. notBefore
    // is tested first, so a record with reversed bounds reports NOT_YET_VALID.
    if (now < properties->notBefore) error = VPNERROR_CERT_NOT_YET_VALID;
    else if (now > properties->notAfter) error = VPNERROR_CERT_EXPIRED;
    freeProperties(properties);
    return error;
}

std::string CertObj::toString()
{
    if (m_pCertificate == nullptr) return {};
    CERT_PROPERTIES* properties = nullptr;
    // readProperties has already recorded the failure in m_lastResult. Here it only changes the
    // text returned.
    if (readProperties(properties) != 0) return "Failed getting properties";
    std::string text = "Subject Name: " + properties->subject + "\nIssuer Name : " + properties->issuer +
                       "\nStore : " + m_pCertificate->GetStoreTypeText();
    freeProperties(properties);
    return text;
}

long CertObj::isSmartCardCert(bool& fromSmartcard)
{
    fromSmartcard = false;
    // Without a certificate the answer is "not a smart card" with code 0, not an error.
    if (m_pCertificate == nullptr) return 0;
    const long rc = m_pCertificate->FromSmartcard(fromSmartcard);
    if (rc != 0) VX_LOG_RC('E', "CCertificate::FromSmartcard", rc);
    return rc;
}

std::string CertObj::getStoreText() const
{
    return m_pCertificate == nullptr ? std::string() : m_pCertificate->GetStoreTypeText();
}

// Two objects with no certificate compare equal, because both pointers are null.
bool CertObj::operator==(const CertObj& other) const { return m_pCertificate == other.m_pCertificate; }

void CertObj::setCertPin(const std::string& pin)
{
    // The PIN is stored even without a certificate, but it reaches only a certificate held at the
    // time of the call.
    m_pin = pin;
    if (m_pCertificate == nullptr) return;
    const long rc = m_pCertificate->SetPassword(m_pin.c_str());
    if (rc != 0) VX_LOG_RC('W', "CCertificate::SetPassword", rc);
}

unsigned int CertObj::GetStoreType() const { return m_pCertificate == nullptr ? 0 : m_pCertificate->GetStoreType(); }

long CertObj::HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                              eHashAlg algorithm)
{
    if (m_pCertificate == nullptr) {
        VX_LOG_RC('E', "CertObj::getClientCertificate", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const unsigned int dataLength = static_cast<unsigned int>(data.size());
    unsigned int length = 0;
    // The first call passes a null buffer to ask for the signature's size.
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER is the expected answer to that query and is not
    // treated as a failure.
    long rc = m_pCertificate->HashAndSignData(data.data(), dataLength, nullptr, length, algorithm, RSA_PADDING_PKCS1);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        VX_LOG_RC('E', "CCertificate::HashAndSignData", rc);
        return rc;
    }
    // The signature is always made into a buffer of the size the key reports: a size query that
    // already claims success has produced nothing to hand back.
    if (length == 0) {
        VX_LOG_RC_MSG('E', "CCertificate::HashAndSignData", CERTIFICATE_ERROR_SIGN_FAILED,
                      "the key reports an empty signature");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    signature.assign(length, 0);
    rc = m_pCertificate->HashAndSignData(data.data(), dataLength, signature.data(), length, algorithm,
                                         RSA_PADDING_PKCS1);
    // A success that claims zero bytes, or more bytes than the buffer holds, is treated as a
    // failed signature. For example, a 256-byte buffer reported back as 300 fails, while 256 is
    // kept and the vector is trimmed to it below.
    if (rc == 0 && (length == 0 || length > signature.size())) rc = CERTIFICATE_ERROR_SIGN_FAILED;
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::HashAndSignData", rc);
        signature.clear();
        return rc;
    }
    signature.resize(length);
    return 0;
}

long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, bool withChain)
{
    if (m_pCertificate == nullptr) {
        VX_LOG_RC_MSG('E', "CertObj::getClientCertificate", CERTIFICATE_ERROR_NOT_INITIALIZED, "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long rc = m_pCertificate->GetCertificateInfo(info);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetCertificateInfo", rc);
        return rc;
    }
    if (!withChain) return 0;

    std::string thumbprint;
    // The chain is looked up by the thumbprint the certificate just wrote into info, not by
    // m_thumbprint.
    rc = info.GetThumbprint(thumbprint);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) {
        VX_LOG_RC_MSG('E', "CertObj::getCertHelperInstance", CERTSTORE_ERROR_NOT_INITIALIZED,
                      "CCertHelper not initialized");
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> pkcs7;
    rc = helper->GetCertPKCS7(thumbprint, pkcs7);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    rc = info.SetCertPKCS7(pkcs7);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::SetCertPKCS7", rc);
    return rc;
}

long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, const std::string& storeText,
                                 const std::string& hashAlgorithm, const std::string& signatureBase64, bool withChain)
{
    if (m_pCertificate == nullptr) {
        VX_LOG_RC_MSG('E', "CertObj::getClientCertificate", CERTIFICATE_ERROR_NOT_INITIALIZED, "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The nested call repeats the null check. The check here makes this overload return the same
    // code before anything is logged for the nested call.
    long rc = GetCertificateInfo(info, withChain);
    if (rc != 0) {
        VX_LOG_RC('E', "CertObj::GetCertificateInfo", rc);
        return rc;
    }
    if ((rc = info.SetCertAuthSignatureHashAlg(hashAlgorithm)) != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertAuthSignatureHashAlg", rc);
        return rc;
    }
    if ((rc = info.SetCertStoreMultiCertAuth(storeText)) != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertStoreMultiCertAuth", rc);
        return rc;
    }
    if ((rc = info.SetCertAuthSignatureBase64(signatureBase64)) != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertAuthSignatureBase64", rc);
        return rc;
    }
    if ((rc = info.SetCertFormat("pkcs7")) != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertFormat", rc);
        return rc;
    }
    std::vector<unsigned char> pkcs7;
    // Without the chain, info has no PKCS#7, so pkcs7 stays empty and an empty base64 text is
    // stored.
    if (info.HasCertPKCS7() && (rc = info.GetCertPKCS7(pkcs7)) != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::GetCertPKCS7", rc);
        return rc;
    }
    // The raw DER bytes are copied into a string stream because the encoder works on streams.
    // Lines of the output are wrapped at 64 characters.
    std::istringstream in(std::string(pkcs7.begin(), pkcs7.end()));
    std::ostringstream out;
    lBase64::Encode(in, out, 64);
    rc = info.SetCertBase64(out.str());
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::SetCertBase64", rc);
    return rc;
}
