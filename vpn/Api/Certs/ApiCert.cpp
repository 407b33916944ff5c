// ApiCert: the client API's entry to certificates.
// Part of the client API in vpn/Api/Certs.
#include "Certs/ApiCert.h"

#include <algorithm>

#include "Public/CertObj.h"
#include "Certificates/CCertHelper.h"
#include "Certificates/CCertNameList.h"
#include "Certificates/CCertificate.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "PlatformUser.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Xml/LocalVXPolicyInfo.h"

// The constructor opens one certificate helper over the stores the local policy allows and works
// out which stores gateway certificates are imported to and found in. getCertList has the helper
// fill m_storeCerts, drops keys the auth method refuses, and sorts the rest. It then wraps each
// valid one in a CertObj owned by m_clientCerts and hands out raw pointers to them. releaseLists
// frees both lists before each rebuild and in the destructor. Every other operation passes through
// to the helper, and reports CERTIFICATE_ERROR_NOT_INITIALIZED (or an empty answer) when the
// helper could not be opened.
const unsigned int ApiCert::sm_serverCertImportStoreList = CERT_STORE_MAC;

namespace {

// The local policy, or its defaults (no store excluded) when there is none to read.
LocalVXPolicyInfo ReadLocalPolicy()
{
    LocalVXPolicyInfo policy;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    // Without a preference manager, the caller gets the default policy, so no store is excluded.
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return policy;
    }
    const long rc = preferences->getLocalPolicyInfo(policy);
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        // After a failed read the policy is reset, so fields the read may have filled partly give
        // way to the defaults.
        policy = LocalVXPolicyInfo();
    }
    return policy;
}

}  // namespace

std::unique_ptr<CCertHelper> ApiCert::OpenCertHelper(long& rc, std::string& userName)
{
    userName.clear();
    // A missing login name is not fatal: the helper is still opened, with an empty user name.
    if (!vxplatform::CurrentLoginName(userName)) {
        VX_LOG_ERROR("failed to get login name");
        userName.clear();
    }
    const LocalVXPolicyInfo policy = ReadLocalPolicy();
    rc = 0;
    // Inverting the excluded-store mask gives the allowed stores; with nothing excluded, every bit
    // is set and every store is searched.
    auto helper = std::make_unique<CCertHelper>(rc, ~policy.ExcludeCertStores(), userName);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper", rc);
        // The helper reports failure only through rc, so it is dropped here and callers see a null
        // helper.
        helper.reset();
    }
    return helper;
}

ApiCert::ApiCert()
{
    OpenCertStore();
}

ApiCert::~ApiCert()
{
    // The lists are released before the helper, because releaseLists hands the store certificates
    // back through it.
    releaseLists();
    m_pCertHelper.reset();
}

void ApiCert::OpenCertStore()
{
    long rc = 0;
    m_pCertHelper = OpenCertHelper(rc, m_userName);
    if (!m_pCertHelper) return;
    const unsigned int allowed = m_pCertHelper->GetAllowedStores();
    // Server certificates get import and find stores only when the helper allows the keychain
    // store; otherwise both stay 0 and the two warnings below are logged.
    if ((sm_serverCertImportStoreList & allowed) != 0) {
        if (m_serverCertImportStores == 0) m_serverCertImportStores = sm_serverCertImportStoreList;
        m_serverCertFindStores |= sm_serverCertImportStoreList;
    }
    if (m_serverCertImportStores == 0)
        VX_LOG_WARNING("No certificate store available for server certificate import.Untrusted server certificatre "
                       "import feature will not function.");
    if (m_serverCertFindStores == 0) VX_LOG_ERROR("No certificate store available to find imported server certificate.");
}

void ApiCert::releaseLists()
{
    m_clientCerts.clear();
    // The helper releases its part of the certificates first, then each object is deleted and the
    // list emptied, so a second call finds nothing to free.
    if (m_pCertHelper) m_pCertHelper->FreeCertificates(m_storeCerts);
    for (CCertificate* certificate : m_storeCerts) delete certificate;
    m_storeCerts.clear();
}

void ApiCert::filterByKeyKind(USER_AUTH_METHOD method)
{
    // IKE RSA refuses EC keys and IKE ECDSA refuses RSA keys. Any other method refuses only
    // certificates whose key type is unknown.
    eCertKeyType refused = CERT_KEY_TYPE_UNKNOWN;
    if (method == USER_AUTH_METHOD_IKE_RSA) refused = CERT_KEY_TYPE_EC;
    else if (method == USER_AUTH_METHOD_IKE_ECDSA) refused = CERT_KEY_TYPE_RSA;

    for (auto it = m_storeCerts.begin(); it != m_storeCerts.end();) {
        CCertificate* certificate = *it;
        // A null entry ends the filtering, and the entries after it are left unfiltered.
        if (certificate == nullptr) {
            VX_LOG_ERROR("NULL entry in embedded cert list");
            return;
        }
        CERT_PROPERTIES* properties = nullptr;
        const long rc = certificate->GetProperties(properties);
        // A certificate whose properties cannot be read is kept, since its key type is unknown
        // here.
        if (rc != 0 || properties == nullptr) {
            VX_LOG_RC('W', "CCertificate::GetProperties", rc);
            if (properties != nullptr) (void)certificate->FreeProperties(properties);
            ++it;
            continue;
        }
        const eCertKeyType keyType = properties->keyType;
        (void)certificate->FreeProperties(properties);
        if (keyType == refused) {
            delete certificate;
            // erase returns the next position, so the loop goes on without skipping an element.
            it = m_storeCerts.erase(it);
        } else {
            ++it;
        }
    }
}

void ApiCert::getCertList(CERT_ENTRY* filter, CCertNameList* issuers, const std::string& storeGroup,
                          ConnectProtocolType, USER_AUTH_METHOD method, bool machineOnly)
{
    if (!m_pCertHelper) return;
    // Each rebuild frees the previous lists first, so pointers returned by an earlier call dangle
    // from here on.
    releaseLists();

    // An unknown group name is logged but still searches every store through ALL_STORES.
    unsigned int mask = ALL_STORES;
    std::string description;
    if (storeGroup == PreferenceBase::SystemStore) {
        mask = machineOnly ? MACHINE_ONLY_STORES : MACHINE_STORES;
        description = machineOnly ? " in the machine certificate store (system, vpn machine file)" : " in system stores";
    } else if (storeGroup == PreferenceBase::LoginStore) {
        mask = USER_STORES;
        description = " in user stores";
    } else if (storeGroup != PreferenceBase::AllStores) {
        VX_LOG_ERROR("Unknown certificate store type");
    }

    const long rc = m_pCertHelper->GetClientCertificates(filter, issuers, m_storeCerts, mask);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertHelper::GetClientCertificates", rc);
        // On failure, anything the helper added is freed and both lists stay empty.
        releaseLists();
        return;
    }
    filterByKeyKind(method);
    CCertHelper::SortCertList(m_storeCerts);

    for (CCertificate* certificate : m_storeCerts) {
        if (certificate == nullptr) continue;
        auto object = std::make_unique<CertObj>(certificate, CERTTYPE_CLIENT, false);
        // Invalid certificates stay in m_storeCerts but never reach m_clientCerts; they are only
        // logged, and only at verbose certificate level 3.
        if (object->isCertificateValid()) {
            m_clientCerts.push_back(std::move(object));
        } else if (!CAppLog::IsLogVerboseMessage(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_3).empty()) {
            VX_LOG_INFO("Ignoring invalid client certificate. Certificate details:\n %s", object->toString().c_str());
        }
    }
    VX_LOG_INFO("Number of certificates found%s: %zu", description.c_str(), m_clientCerts.size());
}

std::list<CertObj*> ApiCert::clientCertCopy() const
{
    std::list<CertObj*> copy;
    // The pointers stay owned by m_clientCerts and are valid only until the next rebuild or
    // destruction.
    for (const auto& object : m_clientCerts) copy.push_back(object.get());
    return copy;
}

std::list<CertObj*> ApiCert::getCertList(CERT_ENTRY* filter, const std::string& storeGroup,
                                         ConnectProtocolType protocol, USER_AUTH_METHOD method, bool machineOnly)
{
    if (!m_pCertHelper) return {};
    getCertList(filter, nullptr, storeGroup, protocol, method, machineOnly);
    return clientCertCopy();
}

std::list<CertObj*> ApiCert::getCertList(const std::string& storeGroup)
{
    // No filter, no issuer list and an unknown method, so only certificates whose key type is
    // unknown are dropped.
    return getCertList(nullptr, storeGroup, PROTOCOL_TYPE_UNKNOWN, USER_AUTH_METHOD_UNKNOWN, false);
}

std::list<CertObj*> ApiCert::getCertList(const std::string&, const std::string& storeGroup)
{
    // The first argument is ignored.
    return getCertList(storeGroup);
}

bool ApiCert::isClientThumbprintValid(const std::string& thumbprint) const
{
    if (!m_pCertHelper) return false;
    // The comparison is exact, with no case folding, against the current list only.
    return std::any_of(m_clientCerts.begin(), m_clientCerts.end(),
                       [&](const std::unique_ptr<CertObj>& object) { return object->getCertThumbprint() == thumbprint; });
}

long ApiCert::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                      const char* serverName, unsigned int& confirmReasons,
                                      eCertVerifyRevocationType revocation, bool collectReasons)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Pins are loaded only for the TLS and IPsec server contexts; other contexts leave the
    // helper's pin list as it was.
    if (context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC_SERVER) {
        const ConnectProtocolType protocol = context == CERT_CONTEXT_TLS_SERVER ? PROTOCOL_TYPE_SSL : PROTOCOL_TYPE_IPSEC;
        const std::list<std::string> pins =
            preferences->GetCertificatePins(serverName == nullptr ? std::string() : std::string(serverName), protocol);
        const long rc = m_pCertHelper->SetCertificatePinList(pins);
        if (rc != 0) {
            VX_LOG_RC('E', "CCertHelper::SetCertificatePinList", rc);
            return rc;
        }
    }
    LocalVXPolicyInfo policy;
    const long policyRc = preferences->getLocalPolicyInfo(policy);
    // A failed policy read is only logged; verification goes ahead.
    if (policyRc != 0) VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", policyRc);

    const long rc = m_pCertHelper->VerifyServerCertificate(pkcs7, context, serverName, confirmReasons, revocation,
                                                           collectReasons, sm_serverCertImportStoreList);
    if (rc != 0) VX_LOG_RC('E', "CCertUtils::VerifyServerCertificate", rc);
    return rc;
}

long ApiCert::GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The helper check only gates the call; extraction itself is static.
    return CCertHelper::GetServerCertificate(pkcs7, der);
}

long ApiCert::GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& fingerprint,
                                  eHashAlg algorithm)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const long rc = m_pCertHelper->GetCertThumbprintPKCS7(pkcs7, fingerprint, algorithm);
    if (rc != 0) VX_LOG_RC('E', "CCertHelper::GetCertThumbprintPKCS7Alt", rc);
    return rc;
}

long ApiCert::GetFingerprint(const std::vector<unsigned char>& der, std::string& fingerprint, eHashAlg algorithm)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    const long rc = m_pCertHelper->GetCertThumbprint(der, fingerprint, algorithm);
    if (rc != 0) VX_LOG_RC('E', "CCertHelper::GetCertThumbprintPKCS7Alt", rc);
    return rc;
}

long ApiCert::DeleteCertificate(const std::string& thumbprint)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Deletion searches the user stores only, under the login name read when the stores were
    // opened.
    return m_pCertHelper->DeleteCertificate(thumbprint, USER_STORES, m_userName);
}

long ApiCert::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_pCertHelper->GetCertPKCS7(thumbprint, pkcs7);
}

long ApiCert::ImportServerCert(const std::vector<unsigned char>& der)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not Initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Empty input is refused before any store is touched.
    if (der.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The import stores were fixed when the stores were opened, and are 0 when the keychain was
    // not allowed.
    return m_pCertHelper->ImportCertificate(der, std::string(), CERT_TYPE_SERVER, m_serverCertImportStores, nullptr);
}

bool ApiCert::FindServerCert(const std::vector<unsigned char>& der)
{
    if (!m_pCertHelper) {
        VX_LOG_ERROR("ApiCert not Initialized");
        return false;
    }
    if (der.empty()) {
        VX_LOG_ERROR("Bad Parameter");
        return false;
    }
    // The search covers m_serverCertFindStores, which may be 0, in which case no store is
    // searched.
    return m_pCertHelper->FindCertInStore(der, m_serverCertFindStores, CERT_TYPE_SERVER);
}

long ApiCert::RemoveCertOfType(const std::string& storeGroup, std::list<CertObj*>& list)
{
    unsigned int mask = 0;
    if (storeGroup == PreferenceBase::MachineStore) {
        mask = MACHINE_STORES;
    } else if (storeGroup == PreferenceBase::UserStore) {
        mask = USER_STORES;
    } else if (storeGroup == PreferenceBase::AllStores) {
        list.clear();
        return 0;
    } else {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // An entry is removed when its store type shares any bit with the mask; null entries are kept,
    // and no object is deleted.
    list.remove_if([mask](const CertObj* object) { return object != nullptr && (object->GetStoreType() & mask) != 0; });
    return 0;
}

long ApiCert::PromptUserToSelectCert(CertObj*&)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}
