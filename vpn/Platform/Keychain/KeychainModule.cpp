// KeychainModule: the security-module manager of the keychain layer. Part of vpn/Platform.
#include "Keychain/KeychainModule.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <array>
#include <mutex>

namespace vxplatform {
namespace {

// Sized for the seven steps of KeychainModuleStep; a step's enumerator value is its index into
// failures and calls.
constexpr std::size_t STEP_COUNT = 7;

struct ModuleState
{
    std::mutex lock;
    bool initialised = false;
    std::array<bool, 2> loaded{};
    std::array<bool, 2> attached{};
    std::array<int, STEP_COUNT> failures{};
    std::array<unsigned int, STEP_COUNT> calls{};
};

ModuleState& state()
{
    // Allocated once and never deleted, so it is never destroyed at exit and a call made during
    // static destruction still finds it.
    static auto* instance = new ModuleState;
    return *instance;
}

std::size_t index(KeychainModuleKind kind)
{
    // Any kind but the certificate library maps to slot 1.
    return kind == KeychainModuleKind::CertificateLibrary ? 0 : 1;
}

// Counts the step and answers its injected failure (0 when none).
int enter(ModuleState& s, KeychainModuleStep step)
{
    const auto i = static_cast<std::size_t>(step);
    // Every run is counted, including one that then fails for an injected status or for running
    // out of order.
    ++s.calls[i];
    return s.failures[i];
}

}  // namespace

int KeychainModuleInit()
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // An injected failure returns before OpenSSL is touched or any flag changes; the same holds in
    // every step below.
    if (const int failure = enter(s, KeychainModuleStep::Init); failure != 0) return failure;
    // No count is kept: initialising twice only sets the flag again, and one terminate clears it.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return KEYCHAIN_MODULE_NOT_READY;
    s.initialised = true;
    return 0;
}

int KeychainModuleTerminate()
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const int failure = enter(s, KeychainModuleStep::Terminate); failure != 0) return failure;
    // Only the flag is checked; loaded or attached modules are not looked at.
    if (!s.initialised) return KEYCHAIN_MODULE_NOT_READY;
    s.initialised = false;
    return 0;
}

int KeychainModuleLoad(KeychainModuleKind kind)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const int failure = enter(s, KeychainModuleStep::Load); failure != 0) return failure;
    if (!s.initialised) return KEYCHAIN_MODULE_NOT_READY;
    s.loaded[index(kind)] = true;
    return 0;
}

int KeychainModuleAttach(KeychainModuleKind kind, KeychainModuleHandle& handle)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Zeroed first, so every failure leaves the caller holding 0.
    handle = 0;
    if (const int failure = enter(s, KeychainModuleStep::Attach); failure != 0) return failure;
    if (!s.loaded[index(kind)]) return KEYCHAIN_MODULE_NOT_READY;
    s.attached[index(kind)] = true;
    // The certificate library gets 1 and the crypto provider 2, so 0 is never a valid handle.
    handle = static_cast<KeychainModuleHandle>(index(kind) + 1);
    return 0;
}

int KeychainModuleGetSubserviceId(KeychainModuleHandle handle, std::uint32_t& id)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    id = 0;
    if (const int failure = enter(s, KeychainModuleStep::GetSubserviceId); failure != 0) return failure;
    // Only 1 and 2 pass, and only while attached; the id answered is the handle itself.
    if (handle == 0 || handle > 2 || !s.attached[handle - 1]) return KEYCHAIN_MODULE_NOT_READY;
    id = handle;
    return 0;
}

int KeychainModuleDetach(KeychainModuleHandle handle)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const int failure = enter(s, KeychainModuleStep::Detach); failure != 0) return failure;
    if (handle == 0 || handle > 2 || !s.attached[handle - 1]) return KEYCHAIN_MODULE_NOT_READY;
    s.attached[handle - 1] = false;
    return 0;
}

int KeychainModuleUnload(KeychainModuleKind kind)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const int failure = enter(s, KeychainModuleStep::Unload); failure != 0) return failure;
    // Unloading does not check whether the module is still attached.
    if (!s.loaded[index(kind)]) return KEYCHAIN_MODULE_NOT_READY;
    s.loaded[index(kind)] = false;
    return 0;
}

#ifdef VX_TEST_SEAMS
void SetKeychainModuleFailureForTest(KeychainModuleStep step, int status)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Status 0 clears an injected failure; the step then runs normally.
    s.failures[static_cast<std::size_t>(step)] = status;
}

unsigned int KeychainModuleCallsForTest(KeychainModuleStep step)
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls[static_cast<std::size_t>(step)];
}

void ResetKeychainModuleForTest()
{
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only failures and counts are cleared; the initialised, loaded and attached flags stay as
    // they were.
    s.failures = {};
    s.calls = {};
}
#endif

}  // namespace vxplatform
