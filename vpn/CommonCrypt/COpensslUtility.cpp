// COpensslUtility: OpenSSL initialisation, our configuration, error texts and random keys.
// Part of vpn/CommonCrypt.
#include "COpensslUtility.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "Conversion/CBinHex.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CManualLock.h"
#include "Utility/CStoragePath.h"
#include "Utility/SecureWipe.h"

namespace {

constexpr const char* MODULES_FOLDER = "ossl-modules";
constexpr const char* CONFIGURATION_FILE = "openssl.cnf";

// Error strings of libcrypto and libssl, and never OpenSSL's default configuration: the process
// reads only the configuration shipped with it.
constexpr std::uint64_t INIT_OPTIONS =
    OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG;

// The language's thread-safe static initialisation creates the lock on the first call, so threads
// starting together all get the same lock.
CManualLock& openSslLock()
{
    static CManualLock* lock = new CManualLock(500);  // used up to process exit
    return *lock;
}

// Whether the configuration was tried in this process; read and written under openSslLock.
bool g_configurationTried = false;

// A separator is added only when the folder lacks one: "libs" and "libs/" both give
// "libs/openssl.cnf"; an empty folder gives "/openssl.cnf".
std::string joinPath(const std::string& folder, const char* name)
{
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

void COpensslUtility::InitOpenSSL(bool cryptoOnly)
{
    // The whole call runs under the lock, so a second thread waits until the first has finished
    // loading the configuration.
    std::lock_guard<CManualLock> guard(openSslLock());
    // The SSL error strings belong to libssl, so the crypto-only path masks that flag out;
    // OpenSSL's init functions may be called repeatedly.
    if (cryptoOnly)
        OPENSSL_init_crypto(INIT_OPTIONS & ~static_cast<std::uint64_t>(OPENSSL_INIT_LOAD_SSL_STRINGS), nullptr);
    else
        OPENSSL_init_ssl(INIT_OPTIONS, nullptr);
    if (g_configurationTried) return;
    // The flag is set before the attempt, so later calls skip the load whether or not it succeeds.
    g_configurationTried = true;
    if (!loadConfiguration()) VX_LOG_ERROR("Failed to load OpenSSL configuration");
}

bool COpensslUtility::loadConfiguration()
{
    std::string modulesPath;
    std::string configPath;
    {
        CStoragePath* instance = nullptr;
        const long rc = CStoragePath::CreateSingletonInstance(instance);
        CInstanceSmartPtr<CStoragePath> storagePath(instance);
        if (rc != 0 || !storagePath) {
            VX_LOG_RC('E', "CStoragePath::CreateSingletonInstance", rc != 0 ? rc : CSTORAGEPATH_ERROR_NO_INSTANCE);
            return false;
        }
        const std::string libraries = storagePath->GetLibrariesPath();
        modulesPath = joinPath(libraries, MODULES_FOLDER);
        configPath = joinPath(libraries, CONFIGURATION_FILE);
    }
    VX_LOG_DEBUG('T', "Using modules path: %s", LogSafeText::Escape(modulesPath).c_str());
    VX_LOG_DEBUG('T', "Using config file: %s", LogSafeText::Escape(configPath).c_str());

    // Null selects the default library context; the search path is set first so providers the
    // configuration activates are looked up in the shipped folder.
    if (OSSL_PROVIDER_set_default_search_path(nullptr, modulesPath.c_str()) != 1) {
        VX_LOG_ERROR("OSSL_PROVIDER_set_default_search_path() failed: %s", GetLastOpenSSLError().c_str());
        return false;
    }
    if (OSSL_LIB_CTX_load_config(nullptr, configPath.c_str()) != 1) {
        VX_LOG_ERROR("OSSL_LIB_CTX_load_config() failed: %s", GetLastOpenSSLError().c_str());
        return false;
    }
    VX_LOG_DEBUG('T', "Successfully loaded OpenSSL configuration from: %s", LogSafeText::Escape(configPath).c_str());
    return true;
}

long COpensslUtility::GetLastOpenSSLError(unsigned long& code, char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0) return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    // The buffer holds a terminated fallback before OpenSSL's text is written over it; the
    // terminator is set again because that text is cut to size.
    std::strncpy(buffer, "unknown", size - 1);
    buffer[size - 1] = '\0';
    code = ERR_get_error();
    ERR_error_string_n(code, buffer, size);
    buffer[size - 1] = '\0';
    // Only the oldest error is read; clearing the rest keeps stale entries from being reported at
    // a later, unrelated failure.
    ERR_clear_error();
    return 0;
}

std::string COpensslUtility::GetLastOpenSSLError()
{
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

void COpensslUtility::LogOpenSSLFailure(const char* function, const char* file, unsigned int line,
                                        const char* invokedFunction)
{
    unsigned long code = 0;
    char text[256];
    (void)GetLastOpenSSLError(code, text, sizeof(text));
    CAppLog::LogDebugMessage(function, file, line, 'E', "%s:(%lu) %s", invokedFunction, code, text);
}

long COpensslUtility::GenerateKey(char* out, unsigned int outSize, unsigned int byteCount)
{
    // The upper bound keeps 2 x byteCount + 1 within unsigned int: 0x7FFFFFFF gives 0xFFFFFFFF,
    // while 0x80000000 would wrap to 1 and pass the size check. It also keeps byteCount within the
    // int RAND_bytes takes.
    if (out == nullptr || byteCount > (0xFFFFFFFFU - 1) / 2 || outSize < 2 * byteCount + 1)
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    if (byteCount == 0) {
        out[0] = '\0';
        return 0;
    }
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[byteCount]());
    if (!bytes) return OPENSSLUTILITY_ERROR_MEMALLOC_FAILED;
    long rc = 0;
    if (RAND_bytes(bytes.get(), static_cast<int>(byteCount)) != 1) {
        unsigned long code = 0;
        char text[512];
        (void)GetLastOpenSSLError(code, text, sizeof(text));
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "RAND_bytes", static_cast<unsigned int>(code),
                               text, nullptr);
        rc = OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY;
    } else {
        // For 16 bytes, outSize must be at least 33: room for 32 digits and the zero.
        unsigned int length = outSize;
        rc = CBinHex::bin2hex(bytes.get(), byteCount, out, length);
        if (rc != 0) VX_LOG_RC('E', "CBinHex::bin2hex", rc);
    }
    // The random bytes are wiped on every path after allocation, a generator failure included.
    VxSecureWipe(bytes.get(), byteCount);
    return rc;
}

#ifdef VX_TEST_SEAMS
void COpensslUtility::ResetConfigurationForTest()
{
    // The reset takes the same lock as InitOpenSSL, so it cannot interleave with a load in
    // progress.
    std::lock_guard<CManualLock> guard(openSslLock());
    g_configurationTried = false;
}
#endif
