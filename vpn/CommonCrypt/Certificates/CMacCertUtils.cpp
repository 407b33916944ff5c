// CMacCertUtils: counted start and shutdown of the keychain modules.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CMacCertUtils.h"

#include <mutex>

#include "Logging/CAppLog.h"
#include "Utility/CManualLock.h"

using vxplatform::KeychainModuleKind;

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

long CMacCertUtils::StartAPI() { return startCL(); }
long CMacCertUtils::ShutdownAPI() { return shutdownCL(); }
long CMacCertUtils::StartCrypto() { return startCSP(); }
long CMacCertUtils::ShutdownCrypto() { return shutdownCSP(); }

std::uint32_t CMacCertUtils::GetCSSMCount()
{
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
    if (sm_uiCSSMCount != 0) {
        ++sm_uiCSSMCount;
        return 0;
    }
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

long CMacCertUtils::startCL()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    if (sm_uiCLHandleCount != 0) {
        ++sm_uiCLHandleCount;
        return 0;
    }
    long rc = startCSSM();
    if (rc != 0) {
        VX_LOG_RC('E', "startCSSM", rc);
        return rc;
    }
    rc = vxplatform::KeychainModuleLoad(KeychainModuleKind::CertificateLibrary);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleLoad(AppleCL)", rc);
        return rc;
    }
    rc = vxplatform::KeychainModuleAttach(KeychainModuleKind::CertificateLibrary, sm_hCL);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleAttach(AppleCL)", rc);
        return rc;
    }
    std::uint32_t subservice = 0;
    rc = vxplatform::KeychainModuleGetSubserviceId(sm_hCL, subservice);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_GetSubserviceUIDFromHandle(AppleCL)", rc);
        return rc;
    }
    sm_uiCLHandleCount = 1;
    return 0;
}

long CMacCertUtils::shutdownCL()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    if (sm_uiCLHandleCount > 1) {
        --sm_uiCLHandleCount;
        return 0;
    }
    long rc = vxplatform::KeychainModuleDetach(sm_hCL);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleDetach", rc);
        return rc;
    }
    sm_hCL = 0;
    rc = vxplatform::KeychainModuleUnload(KeychainModuleKind::CertificateLibrary);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleUnload", rc);
        return rc;
    }
    rc = shutdownCSSM();
    if (rc != 0) {
        VX_LOG_RC('E', "shutdownCSSM", rc);
        return rc;
    }
    if (sm_uiCLHandleCount > 0) --sm_uiCLHandleCount;
    return 0;
}

long CMacCertUtils::startCSP()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    if (sm_uiCSPHandleCount != 0) {
        ++sm_uiCSPHandleCount;
        return 0;
    }
    long rc = startCSSM();
    if (rc != 0) {
        VX_LOG_RC('E', "startCSSM", rc);
        return rc;
    }
    rc = vxplatform::KeychainModuleLoad(KeychainModuleKind::CryptoProvider);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleLoad", rc);
        return rc;
    }
    rc = vxplatform::KeychainModuleAttach(KeychainModuleKind::CryptoProvider, sm_hCSP);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleAttach", rc);
        return rc;
    }
    sm_uiCSPHandleCount = 1;
    return 0;
}

long CMacCertUtils::shutdownCSP()
{
    std::lock_guard<CManualLock> guard(sm_staticDataLock());
    if (sm_uiCSPHandleCount > 1) {
        --sm_uiCSPHandleCount;
        return 0;
    }
    long rc = vxplatform::KeychainModuleDetach(sm_hCSP);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleDetach", rc);
        return rc;
    }
    rc = vxplatform::KeychainModuleUnload(KeychainModuleKind::CryptoProvider);
    if (rc != 0) {
        VX_LOG_RC('E', "CSSM_ModuleUnload", rc);
        return rc;
    }
    rc = shutdownCSSM();
    if (rc != 0) {
        VX_LOG_RC('E', "shutdownCSSM", rc);
        return rc;
    }
    sm_hCSP = 0;
    if (sm_uiCSPHandleCount > 0) --sm_uiCSPHandleCount;
    return 0;
}
