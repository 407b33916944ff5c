// Tests of COpensslUtility: the configuration of the libraries folder loaded once per process,
// error texts taken off OpenSSL's queue, and random keys in hexadecimal.
// Part of tests/CommonCrypt.
// ctest label: crypto
// ctest needs: seams
#include "COpensslUtility.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"

#ifdef VX_TEST_SEAMS
// Test: with an install folder holding lib/openssl.cnf, the first InitOpenSSL(true) after a reset
// logs the modules path under lib/ossl-modules and the loaded configuration. A later
// InitOpenSSL(false) logs nothing about a config file, because the load happens once per process.
TEST(COpensslUtility, LoadsTheConfigurationOfTheLibrariesFolderOnce)
{
    vxtest::TempDir install;
    // The lib folder has to exist before the configuration file can be written into it. Mode 0700
    // limits it to the test's user.
    ASSERT_EQ(::mkdir(install.file("lib").c_str(), 0700), 0);
    install.write("lib/openssl.cnf", "# the program's own OpenSSL configuration\n");
    vxtest::ScopedSetting setting(vxplatform::SETTING_INSTALL_DIR, install.path());
    // Another test in the same process may already have done the one-time load, so it is reset
    // here. The reset comes after the setting, so the next load reads this install folder.
    COpensslUtility::ResetConfigurationForTest();
    // Capture starts before InitOpenSSL so that its log lines are caught.
    vxtest::ScopedLogCapture capture;
    COpensslUtility::InitOpenSSL(true);
    EXPECT_TRUE(capture.Contains("Using modules path: " + install.path()));
    EXPECT_TRUE(capture.Contains("lib/ossl-modules"));
    EXPECT_TRUE(capture.Contains("Successfully loaded OpenSSL configuration from: " + install.path()));
    // Clearing the captured texts makes the negative check below look only at the second call.
    capture.logger().Clear();
    COpensslUtility::InitOpenSSL(false);
    EXPECT_FALSE(capture.Contains("Using config file"));
}

// A missing file is logged and not tried again; OpenSSL keeps working on its defaults.
TEST(COpensslUtility, AMissingConfigurationIsLoggedOnce)
{
    vxtest::TempDir install;
    vxtest::ScopedSetting setting(vxplatform::SETTING_INSTALL_DIR, install.path());
    COpensslUtility::ResetConfigurationForTest();
    vxtest::ScopedLogCapture capture;
    // The folder has no lib/openssl.cnf, so the one-time load fails.
    COpensslUtility::InitOpenSSL(true);
    // The failed load logs OpenSSL's own error text after the name of the call that failed.
    EXPECT_TRUE(capture.Contains("OSSL_LIB_CTX_load_config() failed: "));
    EXPECT_TRUE(capture.Contains("Failed to load OpenSSL configuration"));
    capture.logger().Clear();
    COpensslUtility::InitOpenSSL(false);
    EXPECT_FALSE(capture.Contains("Failed to load OpenSSL configuration"));
    // 65 bytes hold 32 random bytes as 64 hex digits plus the terminator. A result of 0 shows that
    // key generation still works without the configuration.
    char key[65];
    EXPECT_EQ(COpensslUtility::GenerateKey(key, sizeof(key), 32), 0);
}
#endif

// Test: GetLastOpenSSLError returns the oldest queued code with its ERR_error_string_n text and
// empties the queue. A one-byte buffer gets only the terminator, an empty queue gives code 0 with
// success, and a null buffer or zero size is refused.
TEST(COpensslUtility, TakesTheOldestErrorOffTheQueue)
{
    COpensslUtility::InitOpenSSL(true);
    // Clearing first makes the failed parse below the only source of queued errors.
    ERR_clear_error();
    const unsigned char garbage[] = {0x30, 0x03, 0x02};
    const unsigned char* cursor = garbage;
    EXPECT_EQ(d2i_X509(nullptr, &cursor, sizeof(garbage)), nullptr);
    // ERR_peek_error reads the oldest entry without removing it, so the expected text is built
    // from the same entry the utility should take.
    const unsigned long oldest = ERR_peek_error();
    ASSERT_NE(oldest, 0u);
    char expected[256];
    ERR_error_string_n(oldest, expected, sizeof(expected));

    unsigned long code = 0;
    char text[256];
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text)), 0);
    EXPECT_EQ(code, oldest);
    EXPECT_STREQ(text, expected);
    EXPECT_EQ(ERR_peek_error(), 0u);  // the whole queue is cleared

    // d2i_X509 advanced the cursor, so it is reset to the start to queue errors again for the
    // tiny-buffer case.
    EXPECT_EQ(d2i_X509(nullptr, &(cursor = garbage), sizeof(garbage)), nullptr);
    char tiny[1] = {'x'};
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, tiny, sizeof(tiny)), 0);
    // With size 1 only the terminator fits, and it overwrites the 'x'.
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The queue is empty now, so the call succeeds and reports code 0.
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text)), 0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, nullptr, 10), OPENSSLUTILITY_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, text, 0), OPENSSLUTILITY_ERROR_BAD_PARAMETER);
}

// Test: GenerateKey needs room for twice the byte count plus a terminator and refuses a null
// buffer. It writes uppercase hexadecimal, and two calls give different keys.
TEST(COpensslUtility, GeneratesRandomKeysInHexadecimal)
{
    char key[91];
    // 2 * 32 + 1 = 65 bytes are needed, so a size of 64 is refused.
    EXPECT_EQ(COpensslUtility::GenerateKey(key, 64, 32), OPENSSLUTILITY_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpensslUtility::GenerateKey(nullptr, 91, 32), OPENSSLUTILITY_ERROR_BAD_PARAMETER);
    ASSERT_EQ(COpensslUtility::GenerateKey(key, 65, 32), 0);
    const std::string first = key;
    EXPECT_EQ(first.size(), 64u);
    for (char c : first) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;
    // A buffer larger than needed (91) is accepted. The second key differing from the first shows
    // that each call draws fresh random bytes.
    ASSERT_EQ(COpensslUtility::GenerateKey(key, sizeof(key), 32), 0);
    EXPECT_NE(first, key);
}
