// COpensslUtility: the one place where the system initialises OpenSSL and loads its own OpenSSL
// configuration, with the last-error text and random keys in hexadecimal. Part of vpn/CommonCrypt.
#pragma once

#include <string>

// Static operations only. InitOpenSSL is serialised by a class lock and loads the configuration
// ("openssl.cnf" and the provider folder "ossl-modules" in the libraries folder) at most once per
// process, even when several threads start together; the other operations may run on any thread.
class COpensslUtility
{
public:
    // Initialises libcrypto (cryptoOnly) or libcrypto and libssl, with their error strings and
    // without OpenSSL's default configuration, then loads ours once. A configuration that cannot
    // be loaded is logged and not retried; OpenSSL keeps its built-in defaults.
    static void InitOpenSSL(bool cryptoOnly);

    // Takes the oldest queued OpenSSL error off the queue: code its number (0 when the queue is
    // empty), buffer its text, cut to size - 1 characters and terminated. The whole queue is
    // cleared. OPENSSLUTILITY_ERROR_BAD_PARAMETER for a null buffer or a size of 0.
    [[nodiscard]] static long GetLastOpenSSLError(unsigned long& code, char* buffer, unsigned long size);
    // The text of the oldest queued error; the queue is cleared.
    static std::string GetLastOpenSSLError();
    // Logs the oldest queued error behind a failed OpenSSL call (its number and text) at the
    // caller's function, file and line, naming the call; the queue is cleared.
    static void LogOpenSSLFailure(const char* function, const char* file, unsigned int line,
                                  const char* invokedFunction);

    // byteCount random bytes as 2 x byteCount upper-case hexadecimal digits and a terminating
    // zero. OPENSSLUTILITY_ERROR_BAD_PARAMETER for a null out or an outSize below 2 x byteCount + 1,
    // OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY when the generator fails. The random bytes are wiped.
    [[nodiscard]] static long GenerateKey(char* out, unsigned int outSize, unsigned int byteCount);

#ifdef VX_TEST_SEAMS
    // Test builds only: the next InitOpenSSL loads the configuration again, as in a new process.
    static void ResetConfigurationForTest();
#endif

private:
    [[nodiscard]] static bool loadConfiguration();
};

// Log at the failure of an OpenSSL call, with OpenSSL's own error number and text.
#define VX_LOG_OPENSSL_FAILURE(invokedFunction) \
    COpensslUtility::LogOpenSSLFailure(__func__, __FILE__, __LINE__, invokedFunction)
