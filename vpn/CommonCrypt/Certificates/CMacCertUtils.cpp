// CMacCertUtils: counted start and shutdown of the keychain modules.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CMacCertUtils.h"

#include <mutex>

#include "Logging/CAppLog.h"
#include "Utility/CManualLock.h"

using vxplatform::KeychainModuleKind;

// Keeps process-wide reference counts and handles for the keychain module manager and its
// certificate-library and crypto-provider modules, all guarded by one lock. The first start of a
// module also starts the manager, then loads and attaches the module; later starts only increment
// its count. A shutdown does real work only when the count is 1 or 0, reversing those steps, so
// every start needs a matching shutdown.
std::uint32_t CMacCertUtils::sm_uiCSSMCount = 0;
std::uint32_t CMacCertUtils::sm_uiCLHandleCount = 0;
std::uint32_t CMacCertUtils::sm_uiCSPHandleCount = 0;
vxplatform::KeychainModuleHandle CMacCertUtils::sm_hCL = 0;
vxplatform::KeychainModuleHandle CMacCertUtils::sm_hCSP = 0;

CManualLock& CMacCertUtils::sm_staticDataLock()
{
    // Never destroyed: a store released by a static destructor still shuts its module down.
    static auto* lock = new CManualLock(500);
    return *lock;
}

// StartAPI and ShutdownAPI drive the certificate-library module, and StartCrypto and
// ShutdownCrypto drive the crypto provider; each pair keeps its own count.
long CMacCertUtils::StartAPI() { return startCL(); }
long CMacCertUtils::ShutdownAPI() { return shutdownCL(); }
long CMacCertUtils::StartCrypto() { return startCSP(); }
long CMacCertUtils::ShutdownCrypto() { return shutdownCSP(); }

std::uint32_t CMacCertUtils::GetCSSMCount()
{
    // The getters read under the lock, so they never see a count in the middle of a start or
    // shutdown.
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return sm_uiCSSMCount;
}

std::uint32_t CMacCertUtils::GetCLHandleCount()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return sm_uiCLHandleCount;
}

std::uint32_t CMacCertUtils::GetCSPHandleCount()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return sm_uiCSPHandleCount;
}

long CMacCertUtils::startCSSM()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    // Later starts only count; e.g. a count of 2 becomes 3 with no manager call.
    if (sm_uiCSSMCount != 0) {
        ++sm_uiCSSMCount;
        return 0;
    }
    // If initialisation fails the count stays 0, so the next start tries again.
    const int status = vxplatform::KeychainModuleInit();
    if (status != 0) {
        VX_LOG_RC('E', "CSSM_Init", status);
        return status;
    }
    sm_uiCSSMCount = 1;
    return 0;
}

long CMacCertUtils::shutdownCSSM()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    // At a count of 1 or 0 the manager is terminated. At 0 the terminate is still tried, but the
    // count stays 0. A failed terminate keeps the count, so a later shutdown retries it.
    if (sm_uiCSSMCount > 1) {
        --sm_uiCSSMCount;
        return 0;
    }
    const int status = vxplatform::KeychainModuleTerminate();
    if (status != 0) {
        VX_LOG_RC('E', "CSSM_Terminate", status);
        return status;
    }
    if (sm_uiCSSMCount > 0) --sm_uiCSSMCount;
    return 0;
}

namespace {

// One counted module over the module manager: the first start initialises the manager, loads
// and attaches the module; the last shutdown undoes that in reverse. The caller holds the lock.
long startModule(KeychainModuleKind kind, const char* name, std::uint32_t& count,
                 vxplatform::KeychainModuleHandle& handle, bool readSubservice)
{
    if (count != 0) {
        ++count;
        return 0;
    }
    // startCSSM takes the same lock again while the caller holds it. The manager is counted once
    // per module, so with both modules started its count is 2.
    long rc = CMacCertUtils::startCSSM();
    if (rc != 0) {
        VX_LOG_RC('E', "startCSSM", rc);
        return rc;
    }
    rc = vxplatform::KeychainModuleLoad(kind);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CSSM_ModuleLoad", rc, "%s module", name);
        return rc;
    }
    rc = vxplatform::KeychainModuleAttach(kind, handle);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CSSM_ModuleAttach", rc, "%s module", name);
        return rc;
    }
    // Only the certificate library reads its subservice id, and only as a check: the value is
    // discarded.
    if (readSubservice) {
        std::uint32_t subservice = 0;
        rc = vxplatform::KeychainModuleGetSubserviceId(handle, subservice);
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "CSSM_GetSubserviceUIDFromHandle", rc, "%s module", name);
            return rc;
        }
    }
    // The count becomes 1 only after every step succeeds.
    count = 1;
    return 0;
}

long shutdownModule(KeychainModuleKind kind, const char* name, std::uint32_t& count,
                    vxplatform::KeychainModuleHandle& handle)
{
    // e.g. two StartAPI calls take the count to 2. The first ShutdownAPI brings it back to 1, and
    // only the second one detaches and unloads.
    if (count > 1) {
        --count;
        return 0;
    }
    long rc = vxplatform::KeychainModuleDetach(handle);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CSSM_ModuleDetach", rc, "%s module", name);
        return rc;
    }
    // The handle is zeroed as soon as detach succeeds, before the unload is tried.
    handle = 0;
    rc = vxplatform::KeychainModuleUnload(kind);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CSSM_ModuleUnload", rc, "%s module", name);
        return rc;
    }
    rc = CMacCertUtils::shutdownCSSM();
    if (rc != 0) {
        VX_LOG_RC('E', "shutdownCSSM", rc);
        return rc;
    }
    // The count drops only after the manager has also been shut down; a failure at any step leaves
    // it at 1, so the whole sequence runs again on the next shutdown.
    if (count > 0) --count;
    return 0;
}

}  // namespace

long CMacCertUtils::startCL()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return startModule(KeychainModuleKind::CertificateLibrary, "CL", sm_uiCLHandleCount, sm_hCL, true);
}

long CMacCertUtils::shutdownCL()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return shutdownModule(KeychainModuleKind::CertificateLibrary, "CL", sm_uiCLHandleCount, sm_hCL);
}

long CMacCertUtils::startCSP()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return startModule(KeychainModuleKind::CryptoProvider, "CSP", sm_uiCSPHandleCount, sm_hCSP, false);
}

long CMacCertUtils::shutdownCSP()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    return shutdownModule(KeychainModuleKind::CryptoProvider, "CSP", sm_uiCSPHandleCount, sm_hCSP);
}
