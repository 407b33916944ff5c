// KeychainModule: our stand-in for the platform's security-module manager: the keychain layer
// brought up once per process and its two add-in modules (the certificate library and the
// cryptographic service provider) loaded and attached. Part of vpn/Platform.
//
// Where Linux differs: there is nothing to load; initialising the manager brings up OpenSSL for
// the keychain layer, and a module's handle only marks it attached. The steps exist so that their
// callers keep their reference counts, and a test can make any step fail.
#pragma once

#include <cstdint>

namespace vxplatform {

using KeychainModuleHandle = std::uint32_t;

enum class KeychainModuleKind
{
    CertificateLibrary,
    CryptoProvider,
};

// The steps, in the order a start runs them.
enum class KeychainModuleStep
{
    Init,
    Load,
    Attach,
    GetSubserviceId,
    Detach,
    Unload,
    Terminate,
};

// Each returns 0 or a status of the manager (never one of the result-code table).
[[nodiscard]] int KeychainModuleInit();
[[nodiscard]] int KeychainModuleTerminate();
[[nodiscard]] int KeychainModuleLoad(KeychainModuleKind kind);
[[nodiscard]] int KeychainModuleAttach(KeychainModuleKind kind, KeychainModuleHandle& handle);
[[nodiscard]] int KeychainModuleGetSubserviceId(KeychainModuleHandle handle, std::uint32_t& id);
[[nodiscard]] int KeychainModuleDetach(KeychainModuleHandle handle);
[[nodiscard]] int KeychainModuleUnload(KeychainModuleKind kind);

// Status of a step run out of order (a detach of a module that is not attached, ...).
inline constexpr int KEYCHAIN_MODULE_NOT_READY = -67;

#ifdef VX_TEST_SEAMS
// Makes every later run of step fail with status (0 clears it); and counts the runs of a step.
void SetKeychainModuleFailureForTest(KeychainModuleStep step, int status);
unsigned int KeychainModuleCallsForTest(KeychainModuleStep step);
void ResetKeychainModuleForTest();
#endif

}  // namespace vxplatform
