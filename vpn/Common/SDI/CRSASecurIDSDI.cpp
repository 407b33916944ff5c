// CRSASecurIDSDI: one-time codes from a software token library. Part of vpn/Common/SDI.
#include "SDI/CRSASecurIDSDI.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"
#include "Utility/sysutils.h"

// Passcodes already handed out, each with a time in seconds. All instances share the map, so a
// code is not issued twice while it is remembered.
std::map<std::string, std::int64_t> CRSASecurIDSDI::m_PasscodeMap;

namespace {

constexpr int CODE_BUFFER_SIZE = 32;
// GenerateCodes forgets a recorded passcode once its time is more than 61 seconds in the past: one
// recorded at 1000 is dropped once the clock passes 1061.
constexpr std::int64_t FORGET_AFTER_SECONDS = 61;
// Limits, in token seconds, on how far GenerateCodes and GetNextCode move past the first
// generation time while waiting for a different code.
constexpr std::time_t NEW_CODE_WINDOW_SECONDS = 130;
constexpr std::time_t NEXT_CODE_WINDOW_SECONDS = 70;
constexpr unsigned int TOKEN_PERIOD_SECONDS = 60;
constexpr int STEP_SLEEP_MS = 1000;
constexpr int NEXT_CODE_SLEEP_MS = 2000;
constexpr int SOFTID_RUNNING = 1;

const char* SoftIdStateName(int state)
{
    switch (state) {
    case 2: return "SOFTID_CANNOTRUN";
    case 3: return "SOFTID_DEAD";
    case 4: return "SOFTID_ERROR";
    default: return "Unknown";
    }
}

// A code buffer wiped when it goes out of scope.
struct CodeBuffer
{
    // Zeroed so value() ends at the first NUL; a full buffer with no NUL yields all 32 bytes.
    char text[CODE_BUFFER_SIZE] = {};
    ~CodeBuffer() { VxSecureWipe(text, sizeof(text)); }
    std::string value() const { return std::string(text, strnlen(text, sizeof(text))); }
};

}  // namespace

CRSASecurIDSDI::CRSASecurIDSDI(long& rc)
{
    rc = 0;
}

// Wipes the codes and the PIN, returns the token clock to real time if it was moved, then closes
// the library.
CRSASecurIDSDI::~CRSASecurIDSDI()
{
    SecureZeroCodes();
    SecureZeroPIN();
    const long rc = resetTokenTime();
    if (rc != 0) VX_LOG_RC('W', "CRSASecurIDSDI::resetTokenTime", rc);
    StopDLL();
}

void CRSASecurIDSDI::SecureZeroCodes()
{
    SecureString<std::string>::Reset(m_passcode.str());
    SecureString<std::string>::Reset(m_nextPasscode.str());
    SecureString<std::string>::Reset(m_tokencode.str());
    SecureString<std::string>::Reset(m_nextTokencode.str());
}

void CRSASecurIDSDI::SecureZeroPIN()
{
    SecureString<std::string>::Reset(m_pin.str());
}

void CRSASecurIDSDI::RequestCancel()
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_cancelRequested = true;
}

void CRSASecurIDSDI::ResetRequestCancel()
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_cancelRequested = false;
}

bool CRSASecurIDSDI::isRequestCanceled()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_cancelRequested;
}

// Real time plus the seconds advanceTokenTime has added, so generation times follow the token
// clock.
std::time_t CRSASecurIDSDI::getTokenTime() const
{
    return std::time(nullptr) + m_tokenTimeOffset;
}

// Does nothing when already started. With the token service, m_started is set before EnumToken, so
// the StopDLL on its failure paths closes the service. The enumerated token text is not used; only
// a count of zero is rejected.
long CRSASecurIDSDI::StartDLL()
{
    if (m_started) return 0;
    if (!m_libraryAvailable) return RSASECURIDSDI_ERROR_DLL_UNAVAILABLE;
    if (m_useTokenService) {
        if (m_entryPoints.OpenTokenService == nullptr || m_entryPoints.OpenTokenService(&m_tokenService) == 0) {
            (void)GetErrorInfo();
            VX_LOG_RC_MSG('E', "OpenTokenService", RSASECURIDSDI_ERROR_OPENTOKENSERVICE, "token error %d: %s",
                          static_cast<int>(m_tokenError.code), m_tokenError.longText);
            return RSASECURIDSDI_ERROR_OPENTOKENSERVICE;
        }
        m_started = true;
        int count = 0;
        int second = 0;
        std::vector<char> tokens(6200);
        if (m_entryPoints.EnumToken == nullptr ||
            m_entryPoints.EnumToken(m_tokenService, &count, &second, tokens.data(), static_cast<int>(tokens.size())) ==
                0) {
            (void)GetErrorInfo();
            VX_LOG_RC_MSG('E', "EnumToken", RSASECURIDSDI_ERROR_ENUMTOKEN, "token error %d: %s",
                          static_cast<int>(m_tokenError.code), m_tokenError.longText);
            StopDLL();
            return RSASECURIDSDI_ERROR_ENUMTOKEN;
        }
        if (count == 0) {
            StopDLL();
            return RSASECURIDSDI_ERROR_NO_TOKENS;
        }
        return 0;
    }
    // A missing StartSoftID gives state 0, which is not the running state, so the start fails.
    const int state = m_entryPoints.StartSoftID != nullptr ? m_entryPoints.StartSoftID() : 0;
    if (state == SOFTID_RUNNING) {
        m_started = true;
        return 0;
    }
    VX_LOG_RC_MSG('E', "StartSoftID", RSASECURIDSDI_ERROR_STARTSOFTID, "state %d (%s)", state,
                  SoftIdStateName(state));
    return RSASECURIDSDI_ERROR_STARTSOFTID;
}

// m_started is cleared even when closing fails, so the next StartDLL opens the library again.
void CRSASecurIDSDI::StopDLL()
{
    if (!m_started) return;
    if (m_useTokenService) {
        if (m_entryPoints.CloseTokenService == nullptr || m_entryPoints.CloseTokenService(m_tokenService) == 0) {
            (void)GetErrorInfo();
            VX_LOG_ERROR("CloseTokenService failed: token error %d", static_cast<int>(m_tokenError.code));
        }
    } else if (m_entryPoints.StopSoftID == nullptr || m_entryPoints.StopSoftID() == 0) {
        VX_LOG_RC('E', "StopSoftID", RSASECURIDSDI_ERROR_STOPSOFTID);
    }
    m_started = false;
}

// On success the texts are NUL-terminated at their last byte so they can be logged. On failure, or
// without the token service, the structure is zeroed.
long CRSASecurIDSDI::GetErrorInfo()
{
    std::memset(&m_tokenError, 0, sizeof(m_tokenError));
    if (!m_useTokenService) return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    if (m_entryPoints.GetTokenError != nullptr && m_entryPoints.GetTokenError(m_tokenService, &m_tokenError) != 0) {
        m_tokenError.shortText[sizeof(m_tokenError.shortText) - 1] = '\0';
        m_tokenError.longText[sizeof(m_tokenError.longText) - 1] = '\0';
        return 0;
    }
    std::memset(&m_tokenError, 0, sizeof(m_tokenError));
    VX_LOG_RC('E', "GetTokenError", RSASECURIDSDI_ERROR_GETTOKENERROR);
    return RSASECURIDSDI_ERROR_GETTOKENERROR;
}

// Opens the library, reads the current and next tokencodes and passcodes using the PIN, and closes
// it again. The members are wiped at the start and receive new codes only on success;
// m_generationTime is set either way.
long CRSASecurIDSDI::GetCodes()
{
    SecureZeroCodes();
    long rc = StartDLL();
    if (rc != 0) {
        VX_LOG_RC('E', "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    CodeBuffer passcode, nextPasscode, tokencode, nextTokencode;
    if (m_useTokenService) {
        if (m_entryPoints.GetPasscode == nullptr ||
            m_entryPoints.GetPasscode(m_tokenService, m_pin.c_str(), passcode.text, nextPasscode.text, tokencode.text,
                                      nextTokencode.text) == 0) {
            (void)GetErrorInfo();
            VX_LOG_RC_MSG('E', "GetPasscode", RSASECURIDSDI_ERROR_GETPASSCODE, "token error %d: %s",
                          static_cast<int>(m_tokenError.code), m_tokenError.longText);
            rc = RSASECURIDSDI_ERROR_GETPASSCODE;
        }
    } else {
        // The vendor's record: the tokencode and the next one as its first two 32-byte texts.
        unsigned char record[240] = {};
        if (m_entryPoints.GetPRNInfo == nullptr || m_entryPoints.GetPRNInfo(record) == 0) {
            VX_LOG_RC('E', "GetPRNInfo", RSASECURIDSDI_ERROR_GETPRNINFO);
            rc = RSASECURIDSDI_ERROR_GETPRNINFO;
        } else {
            // Copies 31 bytes per code so each buffer's last byte stays NUL.
            std::memcpy(tokencode.text, record, CODE_BUFFER_SIZE - 1);
            std::memcpy(nextTokencode.text, record + CODE_BUFFER_SIZE, CODE_BUFFER_SIZE - 1);
            if (m_entryPoints.AddPINtoPRN == nullptr ||
                m_entryPoints.AddPINtoPRN(tokencode.text, m_pin.c_str(), passcode.text) == 0 ||
                m_entryPoints.AddPINtoPRN(nextTokencode.text, m_pin.c_str(), nextPasscode.text) == 0) {
                VX_LOG_RC('E', "AddPINtoPRN", RSASECURIDSDI_ERROR_ADDPINTOPRN);
                rc = RSASECURIDSDI_ERROR_ADDPINTOPRN;
            }
        }
        VxSecureWipe(record, sizeof(record));
    }
    if (rc == 0) {
        m_passcode = passcode.value();
        m_nextPasscode = nextPasscode.value();
        m_tokencode = tokencode.value();
        m_nextTokencode = nextTokencode.value();
    }
    m_generationTime = getTokenTime();
    StopDLL();
    return rc;
}

// Stores the PIN, forgets old issued passcodes, and returns the token clock to real time unless
// keepTokenTime is set. A repeated passcode is regenerated, moving the token clock 60 seconds per
// try where the library allows, else sleeping 1 second. With advancing, times T, T+60, T+120,
// T+180 stop the loop after at most three retries. A cancel ends the wait and the repeated code
// fails.
long CRSASecurIDSDI::GenerateCodes(const std::string& pin, bool keepTokenTime)
{
    SecureZeroPIN();
    m_pin = pin;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (auto it = m_PasscodeMap.begin(); it != m_PasscodeMap.end();) {
        if (it->second + FORGET_AFTER_SECONDS < now) {
            std::string code = it->first;
            SecureString<std::string>::Reset(code);
            it = m_PasscodeMap.erase(it);
        } else {
            ++it;
        }
    }
    long rc = 0;
    if (!keepTokenTime && (rc = resetTokenTime()) != 0) {
        VX_LOG_RC('E', "CRSASecurIDSDI::setTokenTime", rc);
        return rc;
    }
    if ((rc = GetCodes()) != 0) {
        VX_LOG_RC('E', "CRSASecurIDSDI::GetCodes", rc);
        return rc;
    }
    const std::time_t first = m_generationTime;
    bool advancing = true;
    while (m_PasscodeMap.count(m_passcode.str()) != 0 && m_generationTime < first + NEW_CODE_WINDOW_SECONDS &&
           !isRequestCanceled()) {
        if (advancing && advanceTokenTime(TOKEN_PERIOD_SECONDS) != 0) advancing = false;
        if (!advancing) milliseconds_sleep(STEP_SLEEP_MS);
        if ((rc = GetCodes()) != 0) {
            VX_LOG_RC('E', "CRSASecurIDSDI::GetCodes", rc);
            return rc;
        }
    }
    if (m_PasscodeMap.count(m_passcode.str()) != 0) return RSASECURIDSDI_ERROR_UNABLE_TO_GENERATE_NEW_CODES;
    // The accepted passcode is recorded with its generation time in token seconds.
    m_PasscodeMap[m_passcode.str()] = static_cast<std::int64_t>(m_generationTime);
    return 0;
}

// Returns the codes of the last GetCodes call as they stand, without calling the library.
long CRSASecurIDSDI::GetCode(bool passcode, std::string& code) const
{
    code = passcode ? m_passcode.str() : m_tokencode.str();
    return 0;
}

// When the next code equals the current one, polls every 2 seconds until it changes, up to 70
// token seconds past the generation time or until a cancel. The next passcode is then recorded as
// issued one token period after generation, whichever code was asked for.
long CRSASecurIDSDI::GetNextCode(bool passcode, std::string& code)
{
    const auto current = [&]() -> const std::string& { return passcode ? m_passcode.str() : m_tokencode.str(); };
    const auto next = [&]() -> const std::string& { return passcode ? m_nextPasscode.str() : m_nextTokencode.str(); };
    if (next() == current()) {
        SecureString<std::string> unchanged(next());
        const std::time_t first = m_generationTime;
        while (next() == unchanged.str() && m_generationTime <= first + NEXT_CODE_WINDOW_SECONDS &&
               !isRequestCanceled()) {
            milliseconds_sleep(NEXT_CODE_SLEEP_MS);
            const long rc = GetCodes();
            if (rc != 0) {
                VX_LOG_RC('E', "CRSASecurIDSDI::GenerateCodes", rc);
                return rc;
            }
        }
        if (next() == unchanged.str()) return RSASECURIDSDI_ERROR_UNABLE_TO_ACQUIRE_NEXT_CODE;
    }
    m_PasscodeMap[m_nextPasscode.str()] = static_cast<std::int64_t>(m_generationTime) + TOKEN_PERIOD_SECONDS;
    code = next();
    return 0;
}

// Only the token service can set its clock; other modes get NOT_IMPLEMENTED, which
// advanceTokenTime does not log. The library is opened and closed around the call.
long CRSASecurIDSDI::setTokenTime(long seconds)
{
    if (!m_useTokenService) return RSASECURIDSDI_ERROR_NOT_IMPLEMENTED;
    long rc = StartDLL();
    if (rc != 0) {
        VX_LOG_RC('E', "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    if (m_entryPoints.SetTokenTime == nullptr || m_entryPoints.SetTokenTime(m_tokenService, seconds) == 0) {
        (void)GetErrorInfo();
        VX_LOG_RC('W', "SetTokenTime", RSASECURIDSDI_ERROR_SETTOKENTIME);
        rc = RSASECURIDSDI_ERROR_SETTOKENTIME;
    }
    StopDLL();
    return rc;
}

// The offset grows only when the library accepted the new time: two successful 60-second steps
// move it from 0 to 120.
long CRSASecurIDSDI::advanceTokenTime(unsigned int seconds)
{
    const long rc = setTokenTime(static_cast<long>(getTokenTime() + seconds));
    if (rc == 0) m_tokenTimeOffset += static_cast<std::int32_t>(seconds);
    else if (rc != RSASECURIDSDI_ERROR_NOT_IMPLEMENTED) VX_LOG_RC('W', "CRSASecurIDSDI::setTokenTime", rc);
    return rc;
}

// Makes no library call when the clock was never moved. Otherwise the offset is cleared before the
// call, so it is zero even when setting the time fails.
long CRSASecurIDSDI::resetTokenTime()
{
    if (m_tokenTimeOffset == 0) return 0;
    m_tokenTimeOffset = 0;
    return setTokenTime(static_cast<long>(std::time(nullptr)));
}
