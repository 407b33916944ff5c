// CFipsVerifier: OpenSSL's FIPS switch and query, the strict flag and the FIPS status texts.
// Part of vpn/CommonCrypt.
#include "CFipsVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

#include "COpensslUtility.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// Read and written only through the atomic, so SetStrict and IsStrict need no lock.
std::atomic<bool> CFipsVerifier::m_bStrictMode{false};

namespace {

// The "fips" provider this class loaded, kept so that switching off unloads it again.
std::mutex g_providerLock;
// Written only under g_providerLock in setFipsMode; null while this class holds no loaded
// provider.
OSSL_PROVIDER* g_fipsProvider = nullptr;

#ifdef VX_TEST_SEAMS
// Only in test builds: when set, FipsModeOn reports FIPS as on whatever OpenSSL says.
std::atomic<bool> g_reportFipsForTest{false};
#endif

}  // namespace

// Always answers 0, so checkEnvironment and both switches go straight on.
long CFipsVerifier::VerifyOSEnvironment() { return 0; }

long CFipsVerifier::checkEnvironment()
{
    const long rc = VerifyOSEnvironment();
    if (rc != 0) VX_LOG_RC('E', "FipsVerifier::VerifyOSEnvironment", rc);
    return rc;
}

long CFipsVerifier::EnableFips()
{
    const long rc = checkEnvironment();
    if (rc != 0) return rc;
    // OpenSSL is initialised before its default properties are read or changed.
    COpensslUtility::InitOpenSSL(false);
    // Enabling twice is not an error: a process already requiring FIPS properties gets 0 without a
    // second provider load.
    if (FipsModeOn()) {
        VX_LOG_INFO("FIPS mode already enabled");
        return 0;
    }
    if (!setFipsMode(true)) {
        logSwitchFailure("FIPS_mode_set(1)");
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    return 0;
}

long CFipsVerifier::DisableFips()
{
    const long rc = checkEnvironment();
    if (rc != 0) return rc;
    // Likewise, disabling while FIPS is off is logged and answers 0.
    if (!FipsModeOn()) {
        VX_LOG_ERROR("FIPS mode already disabled");
        return 0;
    }
    if (!setFipsMode(false)) {
        logSwitchFailure("FIPS_mode_set(0)");
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    return 0;
}

bool CFipsVerifier::IsFipsEnabled() { return FipsModeOn(); }

void CFipsVerifier::SetStrict(bool strict) { m_bStrictMode = strict; }

bool CFipsVerifier::IsStrict() { return m_bStrictMode; }

// Each known FIPS code gets its own fixed text; any other code, 0 included, gets the general
// failure text. The results are literals and are never freed.
const char* CFipsVerifier::MapStatusToString(long code)
{
    switch (code) {
    case FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM:
        return "FIPS is not currently supported on this platform.";
    case FIPSVERIFIER_ERROR_REGISTRY_ACCESS:
        return "Unable to verify the necessary registry keys for FIPS.";
    case FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY:
        return "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this system.";
    case FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED:
        return "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Tovik Solvane might fix "
               "this issue.";
    default:
        return "Failed to verify FIPS mode.";
    }
}

bool CFipsVerifier::FipsModeOn()
{
#ifdef VX_TEST_SEAMS
    if (g_reportFipsForTest) return true;
#endif
    // Reads whether the default properties of the default library context require FIPS; that alone
    // does not show a FIPS provider is loaded.
    return EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

bool CFipsVerifier::setFipsMode(bool on)
{
    std::lock_guard<std::mutex> guard(g_providerLock);
    if (on) {
        // The provider must load (and pass its self-tests) before FIPS properties are required,
        // or every later algorithm fetch of the process would fail.
        if (g_fipsProvider == nullptr) g_fipsProvider = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
        // A failed load leaves the default properties as they were; a provider loaded earlier
        // whose property switch then failed stays in g_fipsProvider and is reused here.
        if (g_fipsProvider == nullptr) return false;
        return EVP_default_properties_enable_fips(nullptr, 1) == 1;
    }
    // The requirement is dropped before the unload, so fetches never demand FIPS with no FIPS
    // provider present; if dropping fails, the provider stays loaded and false is returned.
    if (EVP_default_properties_enable_fips(nullptr, 0) != 1) return false;
    // Only a provider loaded by this class is unloaded; FIPS properties set outside it are
    // switched off with no unload.
    if (g_fipsProvider != nullptr) {
        OSSL_PROVIDER_unload(g_fipsProvider);
        g_fipsProvider = nullptr;
    }
    return true;
}

void CFipsVerifier::logSwitchFailure(const char* switchCall)
{
    unsigned long code = 0;
    char text[512];
    (void)COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text));
    // switchCall only names the step in the message; the OpenSSL error code is logged in hex.
    VX_LOG_ERROR("%s failed with error %lXh, '%s'", switchCall, code, text);
}

#ifdef VX_TEST_SEAMS
void CFipsVerifier::SetFipsModeReportedForTest(bool on) { g_reportFipsForTest = on; }
#endif
