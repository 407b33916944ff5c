// CRSASecurIDSDI: the interface to a software token that produces one-time passcodes and token
// codes, reached through a table of the token library's entry points. This system loads no token
// library: the table stays unbound and the token software counts as not available.
// Part of vpn/Common/SDI; owned by the token-authentication manager.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "Utility/CManualLock.h"
#include "Utility/SecureString.h"

// Used by the connection manager's worker; only the cancel flag is shared (the canceling thread
// takes m_lock). The used-code map is class-wide and unlocked: codes are made by one thread at a
// time. Results are codes of the RSASECURIDSDI row.
class CRSASecurIDSDI
{
public:
    // The token library's operations, in table order; none is ever bound here.
    struct EntryPoints
    {
        int (*StartSoftID)() = nullptr;
        int (*StopSoftID)() = nullptr;
        int (*GetPRNInfo)(void* record) = nullptr;
        int (*AddPINtoPRN)(const char* tokencode, const char* pin, char* passcode) = nullptr;
        int (*OpenTokenService)(std::uint64_t* handle) = nullptr;
        int (*EnumToken)(std::uint64_t handle, int* count, int* second, void* buffer, int size) = nullptr;
        int (*GetPasscode)(std::uint64_t handle, const char* pin, char* passcode, char* nextPasscode, char* tokencode,
                           char* nextTokencode) = nullptr;
        int (*GetTokenError)(std::uint64_t handle, void* error) = nullptr;
        int (*CloseTokenService)(std::uint64_t handle) = nullptr;
        int (*SetTokenTime)(std::uint64_t handle, long seconds) = nullptr;
    };

    // rc is always 0.
    explicit CRSASecurIDSDI(long& rc);
    virtual ~CRSASecurIDSDI();
    CRSASecurIDSDI(const CRSASecurIDSDI&) = delete;
    CRSASecurIDSDI& operator=(const CRSASecurIDSDI&) = delete;

    // Whether a token library is loaded and bound: never in this system.
    bool IsTokenSoftwareAvailable() const { return m_libraryAvailable; }
    // A fresh passcode for the PIN, never one handed out within the same token period;
    // RSASECURIDSDI_ERROR_DLL_UNAVAILABLE without a library.
    [[nodiscard]] long GenerateCodes(const std::string& pin, bool keepTokenTime);
    // The current passcode (true) or tokencode (false); always 0.
    [[nodiscard]] long GetCode(bool passcode, std::string& code) const;
    // The next passcode or tokencode, waiting (bounded) for the token to produce it.
    [[nodiscard]] long GetNextCode(bool passcode, std::string& code);
    void RequestCancel();
    void ResetRequestCancel();
    // The system time plus the token clock's offset.
    std::time_t getTokenTime() const;

private:
    [[nodiscard]] long StartDLL();
    void StopDLL();
    [[nodiscard]] long GetCodes();
    [[nodiscard]] long GetErrorInfo();
    [[nodiscard]] long setTokenTime(long seconds);
    [[nodiscard]] long advanceTokenTime(unsigned int seconds);
    [[nodiscard]] long resetTokenTime();
    bool isRequestCanceled();
    void SecureZeroCodes();
    void SecureZeroPIN();

    // Codes already handed out, with the token time after which they may be forgotten.
    static std::map<std::string, std::int64_t> m_PasscodeMap;

    EntryPoints m_entryPoints;
    SecureString<std::string> m_passcode;
    SecureString<std::string> m_nextPasscode;
    SecureString<std::string> m_tokencode;
    SecureString<std::string> m_nextTokencode;
    SecureString<std::string> m_pin;
    std::uint64_t m_tokenService = 0;
    struct TokenError
    {
        std::int32_t code;
        char shortText[24];
        char longText[64];
    } m_tokenError{};
    std::int32_t m_tokenTimeOffset = 0;
    std::time_t m_generationTime = 0;
    bool m_started = false;
    bool m_useTokenService = true;
    bool m_libraryAvailable = false;
    bool m_cancelRequested = false;
    CManualLock m_lock{500};
};
