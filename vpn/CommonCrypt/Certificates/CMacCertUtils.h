// CMacCertUtils: reference-counted start and shutdown of the keychain layer's module manager and
// of its certificate-library and crypto-provider modules. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <cstdint>

#include "Keychain/KeychainModule.h"

class CManualLock;

// All static, all under sm_staticDataLock (recursive: the module starts take it again for the
// manager). Each returns 0 or the manager's status of the step that failed, logged where it
// failed. Counts change only when a whole start or shutdown succeeds; a shutdown without a start
// tries the steps and never takes a count below zero.
class CMacCertUtils
{
public:
    [[nodiscard]] static long StartAPI();
    [[nodiscard]] static long ShutdownAPI();
    [[nodiscard]] static long StartCrypto();
    [[nodiscard]] static long ShutdownCrypto();

    [[nodiscard]] static long startCSSM();
    [[nodiscard]] static long shutdownCSSM();

    static std::uint32_t GetCSSMCount();
    static std::uint32_t GetCLHandleCount();
    static std::uint32_t GetCSPHandleCount();

private:
    [[nodiscard]] static long startCL();
    [[nodiscard]] static long shutdownCL();
    [[nodiscard]] static long startCSP();
    [[nodiscard]] static long shutdownCSP();
    static CManualLock& sm_staticDataLock();

    static std::uint32_t sm_uiCSSMCount;
    static std::uint32_t sm_uiCLHandleCount;
    static std::uint32_t sm_uiCSPHandleCount;
    static vxplatform::KeychainModuleHandle sm_hCL;
    static vxplatform::KeychainModuleHandle sm_hCSP;
};
