// CCertPKCS12Base: the protected password, root stripping and the root test.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCertPKCS12Base.h"

#include <cstring>
#include <new>

#include "Certificates/CCertificate.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureString.h"
#include "Utility/SecureWipe.h"

CCertPKCS12Base::CCertPKCS12Base(long& result, IDataCrypt::PFDataCryptCreate factory)
{
    result = 0;
    // With no factory the result stays 0 and the password is later held as a plain copy.
    if (factory == nullptr) return;
    IDataCrypt* made = nullptr;
    result = factory(made);
    if (result != 0) {
        // An object made before the factory failed is destroyed, so m_pDataCrypt stays null.
        if (made != nullptr) made->DestroyDataCrypt();
        VX_LOG_RC('E', "IDataCrypt::PFDataCryptCreate", result);
        return;
    }
    m_pDataCrypt = made;
}

CCertPKCS12Base::~CCertPKCS12Base()
{
    // The password is cleared before the data-protection object goes, since ClearPassword frees
    // the protected buffer through that object.
    ClearPassword();
    if (m_pDataCrypt != nullptr) m_pDataCrypt->DestroyDataCrypt();
}

void CCertPKCS12Base::ClearPassword()
{
    if (m_pPassword != nullptr) {
        // The buffer is freed the way it was allocated: through the data-protection object for the
        // encrypted form, or wiped and deleted for the plain copy.
        if (m_pDataCrypt != nullptr) {
            (void)m_pDataCrypt->CryptMemFree(m_pPassword, true);
        } else {
            VxSecureWipe(m_pPassword, m_passwordLength);
            delete[] m_pPassword;
        }
    }
    m_pPassword = nullptr;
    m_passwordLength = 0;
}

long CCertPKCS12Base::SetPassword(const std::string& password)
{
    // The old password is gone even when storing the new one fails, leaving none held.
    ClearPassword();
    if (m_pDataCrypt != nullptr) {
        unsigned char* protectedForm = nullptr;
        unsigned int length = 0;
        const long rc = m_pDataCrypt->EncryptStringAlloc(password.c_str(), protectedForm, length);
        if (rc != 0) {
            VX_LOG_RC('E', "IDataCrypt::EncryptDataAlloc", rc);
            return rc;
        }
        m_pPassword = protectedForm;
        m_passwordLength = length;
        return 0;
    }
    // Only the text up to the first NUL is kept, plus its terminator: "abc" gives 4 bytes.
    const std::size_t length = std::strlen(password.c_str()) + 1;
    m_pPassword = new (std::nothrow) unsigned char[length];
    if (m_pPassword == nullptr) return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    std::memcpy(m_pPassword, password.c_str(), length);
    m_passwordLength = static_cast<unsigned int>(length);
    return 0;
}

long CCertPKCS12Base::GetPassword(std::string& password)
{
    // The output is wiped and emptied first, so every failure below returns it empty.
    SecureString<std::string>::Reset(password);
    if (m_pPassword == nullptr) return 0;
    if (m_pDataCrypt == nullptr) {
        // strnlen bounds the read to the stored length and drops the terminator.
        password.assign(reinterpret_cast<const char*>(m_pPassword), strnlen(reinterpret_cast<const char*>(m_pPassword),
                                                                             m_passwordLength));
        return 0;
    }
    char* text = nullptr;
    unsigned int textLength = 0;
    long rc = m_pDataCrypt->DecryptStringAlloc(m_pPassword, m_passwordLength, text, textLength);
    if (rc != 0) {
        VX_LOG_RC('E', "IDataCrypt::DecryptData", rc);
        return rc;
    }
    password.assign(text, strnlen(text, textLength));
    rc = m_pDataCrypt->CryptMemFree(text, true);
    if (rc != 0) {
        // If freeing fails, the copy already made is wiped again, so no clear password is returned
        // with an error.
        SecureString<std::string>::Reset(password);
        VX_LOG_RC('E', "IDataCrypt::CryptMemFree", rc);
        return rc;
    }
    return 0;
}

long CCertPKCS12Base::StripRoot()
{
    Bytes certificateDer;
    Bytes keyDer;
    std::list<Bytes> caCerts;
    std::list<Bytes> rootCerts;
    // The container is split, its self-signed roots are dropped and the rest is rebuilt under the
    // held password.
    long rc = GetPKCS12Cracked(certificateDer, keyDer, caCerts, rootCerts);
    if (rc == 0) {
        rootCerts.clear();
        SecureString<std::string> password;
        rc = GetPassword(password);
        if (rc != 0) {
            VX_LOG_RC('E', "CCertPKCS12Base::GetPassword", rc);
        } else {
            // OpenPKCS12 drops the current container before building, so a failed rebuild leaves
            // none.
            rc = OpenPKCS12(password, certificateDer, keyDer, caCerts, rootCerts);
            if (rc != 0) VX_LOG_RC('E', "CCertPKCS12Base::OpenPKCS12", rc);
        }
    } else {
        VX_LOG_RC('E', "CCertPKCS12Base::GetPKCS12Cracked", rc);
    }
    // The private key passed through here in the clear.
    VxSecureWipe(keyDer.data(), keyDer.size());
    return rc;
}

long CCertPKCS12Base::IsRootCert(const Bytes& der, bool& isRoot)
{
    CCertificate* certificate = nullptr;
    long rc = CreateCertificate(certificate);
    if (rc != 0) {
        // Releasing covers any object a failed CreateCertificate left behind; null is ignored.
        ReleaseCertificate(certificate);
        VX_LOG_RC('E', "CCertPKCS12Base::CreateCertificate", rc);
        return rc;
    }
    rc = isRootCert(der, certificate, isRoot);
    ReleaseCertificate(certificate);
    if (rc != 0) VX_LOG_RC('E', "CCertPKCS12Base::isRootCert", rc);
    return rc;
}

long CCertPKCS12Base::isRootCert(const Bytes& der, CCertificate* certificate, bool& isRoot)
{
    // isRoot starts true, so every early return leaves it true; callers check the result code
    // before using it.
    isRoot = true;
    if (certificate == nullptr) {
        VX_LOG_ERROR("CCertificate is NULL");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (der.empty()) {
        VX_LOG_ERROR("Cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    long rc = certificate->Open(static_cast<unsigned int>(der.size()), der.data());
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::Open", rc);
        return rc;
    }
    eCertType type = CERT_TYPE_UNKNOWN;
    rc = certificate->GetCertType(type);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetCertType", rc);
        return rc;
    }
    // Only CERT_TYPE_ROOT keeps it true; any other type, CERT_TYPE_UNKNOWN included, clears it.
    if (type != CERT_TYPE_ROOT) isRoot = false;
    return 0;
}
