// CCollectiveCertStore: the process-wide instance, its member stores and the routing of the
// store operations other than server verification. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CCollectiveCertStore.h"

#include <mutex>
#include <new>

#include "Certificates/CCertPKCS12OpenSSL.h"
#include "Certificates/CFileCertStore.h"
#include "Certificates/CMacCertStore.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Logging/CAppLog.h"
#include "Logging/LogComponents.h"
#include "ResultCodes.h"
#include "Utility/CManualLock.h"

// The one live instance, its holder count and the member store lent out by
// GetCertStoreWithCollectiveLock; it is read and written only under ClassLock.
CCollectiveCertStore::INSTANCE_INFO CCollectiveCertStore::sm_InstanceInfo;
// The last allowed-store mask for each context. AcquireStore writes it, and the last release
// clears it.
std::map<eCertContextID, unsigned int> CCollectiveCertStore::sm_ContextIdToAllowedStoresMap;

namespace {

// The kinds a mask may open, in the order their stores are added.
constexpr unsigned int OPEN_ORDER[] = {CERT_STORE_MAC_SCARD, CERT_STORE_MAC, CERT_STORE_MAC_SYSTEM,
                                       CERT_STORE_FILE_USER, CERT_STORE_FILE_MACHINE};

// Copied into m_priorityOrder by the constructor, and only after OpenStores succeeds.
constexpr unsigned int PRIORITY_ORDER[] = {0x1, 0x40, 0x2, 0x80, 0x4, 0x2000, 0x100, 0x400,
                                           0x800, 0x8, 0x200, 0x4000, 0x10, 0x20, 0x1000, 0x8000};

// Tells OpenStores to call addMacStore rather than addFileStore; the other kinds in OPEN_ORDER are
// file stores.
bool isMacKind(unsigned int kind)
{
    return kind == CERT_STORE_MAC || kind == CERT_STORE_MAC_SYSTEM || kind == CERT_STORE_MAC_SCARD;
}

}  // namespace

// One lock guards the shared instance record, the context map and every operation on the member
// stores below. It is created on first use, and C++ makes that creation thread-safe.
CManualLock& CCollectiveCertStore::ClassLock()
{
    // Never destroyed: a holder released by a static destructor still takes it.
    static auto* lock = new CManualLock(500);
    return *lock;
}

CCollectiveCertStore::CCollectiveCertStore(long& result, unsigned int allowedStores, const std::string& userName)
    : CCertStore(allowedStores)
{
    // A constructor cannot return a code, so result carries OpenStores' outcome. On failure the
    // priority order stays empty and AcquireStore deletes the object.
    result = OpenStores(allowedStores, userName);
    if (result != 0) {
        VX_LOG_RC('E', "CCollectiveCertStore::OpenStores", result);
        return;
    }
    m_priorityOrder.assign(std::begin(PRIORITY_ORDER), std::end(PRIORITY_ORDER));
}

CCollectiveCertStore::~CCollectiveCertStore() = default;

long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, unsigned int allowedStores,
                                        const std::string& userName, eCertContextID context)
{
    // There are three cases, all under the class lock. With no instance, one is made with this
    // mask. An instance with a zero count is refused as inconsistent. Otherwise the existing
    // instance opens any further kinds the new mask asks for.
    std::lock_guard<CManualLock> guard(ClassLock());
    INSTANCE_INFO& info = sm_InstanceInfo;
    if (info.instance == nullptr) {
        info.acquisitionCount = 0;
        long rc = 0;
        // A failed nothrow allocation and an error code from the constructor share one exit;
        // deleting a null pointer does nothing.
        auto* made = new (std::nothrow) CCollectiveCertStore(rc, allowedStores, userName);
        if (made == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        if (rc != 0) {
            VX_LOG_RC('E', "CCollectiveCertStore", rc);
            delete made;
            return rc;
        }
        info.instance = made;
    } else if (info.acquisitionCount == 0) {
        VX_LOG_ERROR("Attempt to acquire a collective cert store instance that already exists but with a zero "
                     "acquisition count");
        return CERTSTORE_ERROR_UNEXPECTED;
    } else {
        // OpenStores skips kinds that are already open and never closes any, so acquiring with
        // MAC|FILE_USER after MAC alone only adds the file store.
        const long rc = info.instance->OpenStores(allowedStores, userName);
        if (rc != 0) {
            VX_LOG_RC('E', "CCollectiveCertStore::OpenStores", rc);
            return rc;
        }
    }
    // Counted before the holder lets go of what it held, so an instance it held already survives.
    ++info.acquisitionCount;
    holder = info.instance;
    // A context acquired again with a different mask is only logged; the new mask replaces the old
    // one.
    auto previous = sm_ContextIdToAllowedStoresMap.find(context);
    if (previous != sm_ContextIdToAllowedStoresMap.end() && previous->second != allowedStores)
        VX_LOG_INFO("Changing cert stores for context ID %d from 0x%x to 0x%x", static_cast<int>(context),
                    previous->second, allowedStores);
    sm_ContextIdToAllowedStoresMap[context] = allowedStores;
    return 0;
}

void CCollectiveCertStore::releaseInstance()
{
    // Counts holders down. The last release clears the shared record and the context map, then
    // destroys the instance. An object other than the registered one is destroyed without touching
    // the count.
    std::lock_guard<CManualLock> guard(ClassLock());
    INSTANCE_INFO& info = sm_InstanceInfo;
    if (info.instance != this) {
        VX_LOG_WARNING("Releasing a collective cert store instance that does not match the instance pointer");
        delete this;
        return;
    }
    // E.g. a count of 3 becomes 2 and the instance lives on; at 1, or an unexpected 0, it goes.
    if (info.acquisitionCount > 1) {
        --info.acquisitionCount;
        return;
    }
    if (info.acquisitionCount == 0)
        VX_LOG_ERROR("Releasing a collective cert store instance with an acquisition count of zero");
    info.instance = nullptr;
    info.acquisitionCount = 0;
    // lockedStore points into this instance's stores, so it is cleared before they are destroyed
    // with it.
    info.lockedStore = nullptr;
    sm_ContextIdToAllowedStoresMap.clear();
    delete this;
}

unsigned int CCollectiveCertStore::GetAcquisitionCount()
{
    std::lock_guard<CManualLock> guard(ClassLock());
    return sm_InstanceInfo.acquisitionCount;
}

bool CCollectiveCertStore::HasInstance()
{
    std::lock_guard<CManualLock> guard(ClassLock());
    return sm_InstanceInfo.instance != nullptr;
}

bool CCollectiveCertStore::GetContextMask(eCertContextID context, unsigned int& mask)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    auto found = sm_ContextIdToAllowedStoresMap.find(context);
    if (found == sm_ContextIdToAllowedStoresMap.end()) return false;
    mask = found->second;
    return true;
}

std::vector<unsigned int> CCollectiveCertStore::GetMemberKinds() const
{
    std::lock_guard<CManualLock> guard(ClassLock());
    std::vector<unsigned int> kinds;
    // Kinds come in the order the stores were added; kinds added by a later OpenStores call follow
    // the earlier ones.
    for (const auto& store : m_stores) kinds.push_back(store->GetStoreKind());
    return kinds;
}

long CCollectiveCertStore::OpenStores(unsigned int mask, const std::string& userName)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    // The result is 0 if at least one requested kind opened now or was already open, and NO_STORE
    // otherwise. Single failures are only warned, e.g. MAC|FILE_USER with the keychain failing
    // still returns 0. Bits outside OPEN_ORDER are ignored.
    long result = CERTSTORE_ERROR_NO_STORE;
    for (const unsigned int kind : OPEN_ORDER) {
        if ((mask & kind) == 0) continue;
        const long rc = isMacKind(kind) ? addMacStore(userName, kind) : addFileStore(userName, kind);
        if (rc == 0) {
            result = 0;
        } else {
            VX_LOG_RC('W', isMacKind(kind) ? "CCollectiveCertStore::addMacStore" : "CCollectiveCertStore::addFileStore",
                      rc);
        }
    }
    return result;
}

CCertStore* CCollectiveCertStore::findStore(unsigned int kind) const
{
    // Returns the first store whose kind matches exactly. Each kind appears once, because both add
    // functions check haveStore first.
    for (const auto& store : m_stores)
        if (store->GetStoreKind() == kind) return store.get();
    return nullptr;
}

bool CCollectiveCertStore::haveStore(unsigned int kind) const
{
    return findStore(kind) != nullptr;
}

long CCollectiveCertStore::addMacStore(const std::string& userName, unsigned int kind)
{
    // A kind that is already present counts as success, so overlapping masks never create a
    // duplicate store.
    if (haveStore(kind)) return 0;
    long rc = 0;
    // The store is kept only if its constructor reports 0; otherwise unique_ptr destroys it on
    // return.
    std::unique_ptr<CCertStore> store(new (std::nothrow) CMacCertStore(rc, userName, kind));
    if (!store) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        VX_LOG_RC('E', "CMacCertStore::CMacCertStore", rc);
        return rc;
    }
    m_stores.push_back(std::move(store));
    return 0;
}

long CCollectiveCertStore::addFileStore(const std::string& userName, unsigned int kind)
{
    if (haveStore(kind)) return 0;
    long rc = 0;
    std::unique_ptr<CCertStore> store(new (std::nothrow) CFileCertStore(rc, userName, kind));
    if (!store) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        VX_LOG_RC('E', "CFileCertStore::CFileCertStore", rc);
        return rc;
    }
    m_stores.push_back(std::move(store));
    return 0;
}

void CCollectiveCertStore::logStore(unsigned int kind) const
{
    struct Name
    {
        unsigned int kind;
        const char* text;
    };
    static constexpr Name NAMES[] = {
        {0x1, "CERT_STORE_MSCAPI_USER (%u)"},     {0x2, "CERT_STORE_MSCAPI_MACHINE (%u)"},
        {0x4, "CERT_STORE_MAC (%u)"},             {0x8, "CERT_STORE_NSS (%u)"},
        {0x10, "CERT_STORE_OSSL (%u)"},           {0x20, "CERT_STORE_OSSL_PKCS12 (%u)"},
        {0x40, "CERT_STORE_MSCAPI_SCARD_USER (%u)"}, {0x80, "CERT_STORE_MSCAPI_SCARD_MACHINE (%u)"},
        {0x100, "CERT_STORE_MAC_SCARD (%u)"},     {0x2000, "CERT_STORE_MAC_SYSTEM (%u)"},
        {0x200, "CERT_STORE_APPLE_SSLVPN (%u)"},  {0x400, "CERT_STORE_FILE_USER (%u)"},
        {0x800, "CERT_STORE_FILE_MACHINE (%u)"},  {0x1000, "CERT_STORE_VRIM (%u)"},
        {0x8000, "CERT_STORE_YUBIKEY (%u)"},      {0x4000, "CERT_STORE_WINAPP (%u)"},
    };
    // The first table entry that shares any bit with kind picks the format, e.g. 0x404 logs as
    // CERT_STORE_MAC because 0x4 comes before 0x400; 0 logs as "other".
    const char* text = "other (%u)";
    for (const Name& name : NAMES) {
        if ((kind & name.kind) != 0) {
            text = name.text;
            break;
        }
    }
    VX_LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_1, text, kind);
}

long CCollectiveCertStore::Enumerate(eCertType wanted, std::list<CCertificate*>& certificates)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    // Uses the instance's current client-store mask, which GetCertificates swaps for the length of
    // one call.
    return enumerateLocked(wanted, certificates, m_clientStores);
}

long CCollectiveCertStore::Enumerate(eCertType wanted, std::list<CCertificate*>& certificates, unsigned int clientStores)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    return enumerateLocked(wanted, certificates, clientStores);
}

long CCollectiveCertStore::enumerateLocked(eCertType wanted, std::list<CCertificate*>& certificates,
                                           unsigned int clientStores)
{
    // Stays CERT_NOT_FOUND only if no store answers with success or not-found; one store finding
    // nothing counts as success for the whole search. NOT_IMPLEMENTED neither counts nor warns.
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const auto& store : m_stores) {
        const unsigned int kind = store->GetStoreKind();
        // The client-store mask limits only searches for client certificates; other types query
        // every member store.
        if (wanted == CERT_TYPE_CLIENT && (kind & clientStores) == 0) {
            VX_LOG_INFO("Ignoring the store (%u) for client certificates.", kind);
            continue;
        }
        logStore(kind);
        const long rc = store->Enumerate(wanted, certificates);
        if (rc == 0 || rc == CERTSTORE_ERROR_CERT_NOT_FOUND) {
            result = 0;
        } else if (rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            VX_LOG_RC_MSG('W', "CCertStore::Enumerate", rc, "Cert store type: %u", kind);
        }
    }
    (void)filterCertTypes(wanted, certificates);
    (void)filterFIPS(certificates);
    return result;
}

long CCollectiveCertStore::filterCertTypes(eCertType wanted, std::list<CCertificate*>& certificates)
{
    // Keeps only certificates whose properties report the wanted type. Null entries stay
    // untouched, and removed certificates are deleted, since the list owns them.
    for (auto it = certificates.begin(); it != certificates.end();) {
        if (*it == nullptr) {
            ++it;
            continue;
        }
        CERT_PROPERTIES* properties = nullptr;
        const long rc = (*it)->GetProperties(properties);
        // A bad key type removes the certificate rather than failing the whole filter.
        if (rc == CERTIFICATE_ERROR_BAD_KEYTYPE) {
            if (properties != nullptr) (void)(*it)->FreeProperties(properties);
            delete *it;
            it = certificates.erase(it);
            continue;
        }
        // Any other error stops the filter at once, and the certificates not yet checked stay in
        // the list unfiltered.
        if (rc != 0) {
            if (properties != nullptr) (void)(*it)->FreeProperties(properties);
            VX_LOG_RC('E', "CCertificate::GetProperties", rc);
            return rc;
        }
        const eCertType type = properties->certType;
        (void)(*it)->FreeProperties(properties);
        if (type != wanted) {
            delete *it;
            it = certificates.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

long CCollectiveCertStore::filterFIPS(std::list<CCertificate*>& certificates)
{
    // Runs only in FIPS mode; outside it the list is left as it is.
    if (!COpenSSLCertificate::InFipsMode()) return 0;
    VX_LOG_INFO("Filtering FIPS compliant client certificates");
    for (auto it = certificates.begin(); it != certificates.end();) {
        unsigned int reasons = 0;
        // A certificate is removed if the check itself fails or sets CONFIRM_REASON_NOT_FIPS.
        // reasons starts at 0 for each certificate, so no bit carries over.
        if (*it != nullptr && ((*it)->IsFIPSCompliant(reasons) != 0 || (reasons & CONFIRM_REASON_NOT_FIPS) != 0)) {
            delete *it;
            it = certificates.erase(it);
        } else {
            ++it;
        }
    }
    VX_LOG_INFO("Filtering FIPS compliant certificates complete");
    return 0;
}

long CCollectiveCertStore::GetCertificates(const CERT_ENTRY* filter, CCertNameList* issuers,
                                           std::list<CCertificate*>& certificates, unsigned int clientStores)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    // The listing's mask lives only inside this call: every other operation waits on the lock.
    const unsigned int saved = m_clientStores;
    m_clientStores = clientStores;
    const long rc = CCertStore::GetCertificates(filter, issuers, certificates);
    // The base GetCertificates runs while the swapped mask is in place, and the saved mask is
    // restored before the lock is released.
    m_clientStores = saved;
    return rc;
}

long CCollectiveCertStore::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate)
{
    certificate = nullptr;
    if (der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::lock_guard<CManualLock> guard(ClassLock());
    // If a keychain store exists, only it is tried. Otherwise every store is tried in order until
    // one opens the DER, and the last store's error is returned.
    CCertStore* keychain = findStore(CERT_STORE_MAC);
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const auto& store : m_stores) {
        if (keychain != nullptr && store.get() != keychain) continue;
        result = store->OpenCertificate(length, der, certificate);
        if (result == 0) return 0;
        // A store may hand back the object it failed to open; it is the caller's to destroy.
        delete certificate;
        certificate = nullptr;
        VX_LOG_RC('W', "CCertStore::OpenCertificate", result);
    }
    return result;
}

long CCollectiveCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    FreeCertList(chain);
    long result = 0;
    for (const auto& store : m_stores) {
        std::list<CCertificate*> scratch;
        result = store->GetCertChain(certificate, scratch);
        // Keeps the longest chain any store builds; a shorter or equal one is discarded. The code
        // returned is that of the last store tried, whichever store supplied chain.
        if (result == 0 && scratch.size() > chain.size()) {
            FreeCertList(chain);
            chain.swap(scratch);
        }
        // After a swap, scratch holds the list that was freed just above; otherwise it holds the
        // losing chain, which is released here.
        FreeCertList(scratch);
    }
    return result;
}

long CCollectiveCertStore::IsChainMember(unsigned int length, const unsigned char* der, bool& member)
{
    member = false;
    long rc = 0;
    // A throwaway parse on the stack, used only to test for self-signing; it touches no shared
    // state, so no lock is taken.
    COpenSSLCertificate scratch(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate", rc);
        return rc;
    }
    rc = scratch.Open(length, der);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate::Open", rc);
        return rc;
    }
    bool selfSigned = false;
    rc = COpenSSLCertUtils::IsSelfSigned(scratch.GetX509Cert(), selfSigned);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::IsSelfSigned", rc);
        return rc;
    }
    // A root handed in by the peer must never become a chain member: only anchors end chains.
    member = !selfSigned;
    return 0;
}

long CCollectiveCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    bool member = false;
    const long rc = IsChainMember(length, der, member);
    // Parse errors are returned as they are; a self-signed certificate returns 0 without being
    // added to any store.
    if (rc != 0 || !member) return rc;
    std::lock_guard<CManualLock> guard(ClassLock());
    long result = 0;
    // Every store is offered the certificate. Failures are warned, and the last store's code is
    // returned.
    for (const auto& store : m_stores) {
        result = store->AddVerificationCertificate(length, der);
        if (result != 0) VX_LOG_RC_MSG('W', "CCertStore::AddVerificationCertificate", result, "length : %u", length);
    }
    return result;
}

long CCollectiveCertStore::ClearVerificationCertificates()
{
    std::lock_guard<CManualLock> guard(ClassLock());
    long result = 0;
    for (const auto& store : m_stores) {
        const long rc = store->ClearVerificationCertificates();
        // Stores without the operation are not counted. Any other failure is kept, the latest one
        // winning, while the remaining stores are still cleared.
        if (rc != 0 && rc != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            VX_LOG_RC('W', "CCertStore::ClearVerificationCertificates", rc);
            result = rc;
        }
    }
    return result;
}

long CCollectiveCertStore::ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                                        CCertificate*&)
{
    // The variant without a store mask is always refused.
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CCollectiveCertStore::ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                                        const std::string& text, CCertificate*& certificate, unsigned int storeMask)
{
    if (length == 0 || pkcs12 == nullptr) {
        VX_LOG_ERROR("DER is empty");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The bytes are copied into a vector for the container, which strips the root certificate and
    // re-encodes before any store sees them; this parsing runs before the lock is taken.
    std::vector<unsigned char> der(pkcs12, pkcs12 + length);
    long rc = 0;
    CCertPKCS12OpenSSL container(rc, der, password);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS12OpenSSL::CCertPKCS12", rc);
        return rc;
    }
    rc = container.StripRoot();
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS12OpenSSL::StripRoot", rc);
        return rc;
    }
    std::vector<unsigned char> stripped;
    rc = container.GetPKCS12Der(stripped);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertPKCS12OpenSSL::GetPKCS12Der", rc);
        return rc;
    }
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    certificate = nullptr;
    std::lock_guard<CManualLock> guard(ClassLock());
    VX_LOG_INFO("Importing PKCS12 certificate...");
    for (const auto& store : m_stores) {
        const unsigned int kind = store->GetStoreKind();
        // A store takes part only if its kind is in IMPORTING_STORES and also in storeMask.
        if ((kind & IMPORTING_STORES & storeMask) == 0) continue;
        CCertificate* imported = nullptr;
        rc = store->ImportPKCS12(static_cast<unsigned int>(stripped.size()), stripped.data(), password, text, imported);
        if (rc == 0) {
            result = 0;
            if (imported == nullptr) continue;
            // When several stores import, the first certificate returned is kept unless a later
            // CERT_STORE_MAC store returns one, which replaces it. Every certificate not kept is
            // deleted.
            if (certificate == nullptr) {
                certificate = imported;
            } else if (kind == CERT_STORE_MAC) {
                delete certificate;
                certificate = imported;
            } else {
                delete imported;
            }
            continue;
        }
        delete imported;
        if (rc == CERTSTORE_ERROR_NOT_IMPLEMENTED) continue;
        VX_LOG_RC('W', "CCertStore::ImportPKCS12", rc);
        // Only password and unsupported-operation errors become the result, but a later success
        // resets it to 0; other failures leave the current result as it is.
        if (rc == CERTSTORE_ERROR_BAD_PASSWORD || rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD ||
            rc == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET || rc == CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED)
            result = rc;
    }
    return result;
}

long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                             eCertType type, CCertificate** certificate)
{
    // The target mask defaults to this store's own kind mask.
    return ImportCertificate(der, text, GetStoreKind(), type, certificate);
}

long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                             unsigned int storeMask, eCertType type, CCertificate** certificate)
{
    if (der.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::lock_guard<CManualLock> guard(ClassLock());
    VX_LOG_INFO("Importing DER certificate...");
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    for (const auto& store : m_stores) {
        const unsigned int kind = store->GetStoreKind();
        if ((kind & IMPORTING_STORES & storeMask) == 0) continue;
        CCertificate* imported = nullptr;
        // A certificate object is requested only when the caller asked for one.
        const long rc = store->ImportCertificate(der, text, type, certificate != nullptr ? &imported : nullptr);
        if (rc != 0) {
            delete imported;
            VX_LOG_RC('W', "CCertStore::ImportCertificate", rc);
            // A bad password is the only failure that becomes the result; a later store's success
            // still replaces it.
            if (rc == CERTSTORE_ERROR_BAD_PASSWORD) {
                VX_LOG_RC_MSG('E', "CCertStore::ImportCertificate", rc, "Bad password");
                result = rc;
            }
            continue;
        }
        result = 0;
        if (certificate == nullptr || imported == nullptr) continue;
        // The same preference as in the PKCS12 import: the first certificate, replaced by one from
        // CERT_STORE_MAC; the rest are deleted.
        if (*certificate == nullptr) {
            *certificate = imported;
        } else if (kind == CERT_STORE_MAC) {
            delete *certificate;
            *certificate = imported;
        } else {
            delete imported;
        }
    }
    return result;
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType type)
{
    // The store mask defaults to this store's own kind mask.
    return FindCertInStore(der, GetStoreKind(), type);
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, unsigned int storeMask, eCertType type)
{
    if (der.empty()) {
        VX_LOG_ERROR("Bad Parameter");
        return false;
    }
    std::lock_guard<CManualLock> guard(ClassLock());
    for (const auto& store : m_stores)
        if ((store->GetStoreKind() & storeMask) != 0 && store->FindCertInStore(der, type)) return true;
    return false;
}

bool CCollectiveCertStore::ExternalVerificationNeeded()
{
    std::lock_guard<CManualLock> guard(ClassLock());
    for (const auto& store : m_stores)
        if (store->ExternalVerificationNeeded()) return true;
    return false;
}

long CCollectiveCertStore::GetSystemCertRevocationFlag(bool& revoke)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    // Always reports no revocation requirement, with success.
    revoke = false;
    return 0;
}

long CCollectiveCertStore::DeleteCertificate(const std::string& thumbprint, unsigned int storeMask, const std::string&)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    long result = CERTSTORE_ERROR_CERT_DELETE_FAILED;
    for (const auto& store : m_stores) {
        if ((store->GetStoreKind() & storeMask) == 0) continue;
        CCertificate* found = nullptr;
        // Each store in the mask is searched by SHA-1 thumbprint. A store without the certificate
        // is skipped, and any object it returned is deleted.
        if (store->OpenCertificate(thumbprint, found, HASH_ALG_SHA1) != 0 || found == nullptr) {
            delete found;
            continue;
        }
        // DeleteFromStore removes the certificate from its store, and unique_ptr then frees the
        // object. The result is 0 if any store deleted it.
        std::unique_ptr<CCertificate> owner(found);
        const long rc = found->DeleteFromStore();
        if (rc == 0)
            result = 0;
        else
            VX_LOG_RC('E', "CCertificate::Delete", rc);
    }
    return result;
}

long CCollectiveCertStore::GetCertStoreWithCollectiveLock(unsigned int kind, CCertStore*& store)
{
    store = nullptr;
    // Locked by hand rather than with a guard, because on success the hold must outlast this call;
    // each failure path unlocks before it returns.
    ClassLock().Lock();
    // Only one store can be lent out at a time.
    if (sm_InstanceInfo.lockedStore != nullptr) {
        ClassLock().Unlock();
        return CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    }
    CCertStore* found = findStore(kind);
    if (found == nullptr) {
        ClassLock().Unlock();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // The hold taken above stays with the caller until ReleaseCollectiveLock.
    sm_InstanceInfo.lockedStore = found;
    store = found;
    return 0;
}

long CCollectiveCertStore::ReleaseCollectiveLock(const CCertStore* store)
{
    std::lock_guard<CManualLock> guard(ClassLock());
    // Only the store that was lent out can be released; a null or wrong pointer leaves the hold in
    // place.
    if (store == nullptr || store != sm_InstanceInfo.lockedStore) return CERTSTORE_ERROR_BAD_PARAMETER;
    sm_InstanceInfo.lockedStore = nullptr;
    // Unlock gives up the hold that GetCertStoreWithCollectiveLock left taken; the guard then
    // releases only the one it took here.
    ClassLock().Unlock();
    return 0;
}
