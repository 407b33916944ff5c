// CFipsVerifier: switches OpenSSL's FIPS mode on and off, reports it, keeps the process-wide
// strict flag and names the FIPS status codes for the user. Part of vpn/CommonCrypt.
#pragma once

#include <atomic>

// FIPS mode is OpenSSL's process-wide state: the "fips" provider loaded into the default library
// context and FIPS properties required of every algorithm fetched there. A verifier object holds
// nothing; callers make one on the stack. The switch and the query take no lock (the client API
// calls them from its attach, on the application's thread). The strict flag is written once by
// the attach and read by the certificate classes afterwards.
class CFipsVerifier
{
public:
    CFipsVerifier() = default;
    virtual ~CFipsVerifier() = default;

    // Whether this platform allows FIPS mode: always 0 here.
    [[nodiscard]] virtual long VerifyOSEnvironment();
    // 0 when FIPS mode is on afterwards (also when it was on already);
    // FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, logged, when OpenSSL cannot switch to it,
    // as with no FIPS provider installed.
    [[nodiscard]] virtual long EnableFips();
    // 0 when FIPS mode is off afterwards; the same failure code otherwise.
    [[nodiscard]] virtual long DisableFips();
    virtual bool IsFipsEnabled();

    static void SetStrict(bool strict);
    static bool IsStrict();
    // The English text shown to the user for a status code of EnableFips (a catalog key).
    static const char* MapStatusToString(long code);

    // OpenSSL's FIPS query: whether the default library context requires FIPS algorithms.
    static bool FipsModeOn();

#ifdef VX_TEST_SEAMS
    // Test builds only: while set, the FIPS query answers true whatever OpenSSL's state is, so
    // the decisions that depend on FIPS mode can be tested without a FIPS provider.
    static void SetFipsModeReportedForTest(bool on);
#endif

private:
    // VerifyOSEnvironment, its failure logged.
    [[nodiscard]] long checkEnvironment();
    // OpenSSL's FIPS switch; true on success. Failures leave the OpenSSL error queue filled.
    static bool setFipsMode(bool on);
    static void logSwitchFailure(const char* switchCall);

    static std::atomic<bool> m_bStrictMode;
};
