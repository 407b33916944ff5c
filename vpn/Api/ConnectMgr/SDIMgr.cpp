// SDIMgr: the token-authentication dialogue of the connection manager.
// Part of the client API in vpn/Api/ConnectMgr.
#include "ConnectMgr/SDIMgr.h"

#include <mutex>

#include "Public/ApiTypes.h"
#include "Public/ConnectPromptInfo.h"
#include "Public/IClientIfcBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Prefs/PreferenceMgr.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "SDI/CRSASecurIDSDI.h"
#include "SDI/CSWSofTokenIfc.h"
#include "Utility/CInstanceSmartPtr.h"
#include "i18n/MsgCatalog.h"

// Page IDs that ProcessPromptData compares with the form's page ID: "main" starts the dialogue
// through processMainPageDataForRSA, and each of the others sets m_pageState.
const std::string SDIMgr::sm_tstrMainPageID = "main";
const std::string SDIMgr::sm_tstrNextPasscodePageID = "next_passcode";
const std::string SDIMgr::sm_tstrNextTokencodePageID = "next_tokencode";
const std::string SDIMgr::sm_tstrSyspinPageID = "syspin";
const std::string SDIMgr::sm_tstrUserpinPageID = "userpin";
const std::string SDIMgr::sm_tstrPinPageID = "pin";
const std::string SDIMgr::sm_tstrSuccessPageID = "success";
// The only two authentication types that IsAuthTypeSDI accepts. The match is exact and
// case-sensitive, so "SDI" is not a token form.
const std::string SDIMgr::sm_tstrSDIAuthType = "sdi";
const std::string SDIMgr::sm_tstrSDIProxyAuthType = "sdi-via-proxy";
// English keys, not shown text: setLabel and Translated look each one up in the message catalog
// before it reaches a prompt.
const std::string SDIMgr::sm_strSDIPinLabel = "PIN:";
const std::string SDIMgr::sm_strSDIPasscodeLabel = "Passcode:";
const std::string SDIMgr::sm_strSDITokencodeLabel = "Token code:";
const std::string SDIMgr::sm_strSDIAwaitingInputMsg = "Awaiting user input.";

// The user preferences stay the manager's: they are used under its lock, which a reload takes.
struct SDIMgr::PreferencesHold
{
    // Declared before lock, so it is destroyed after it: the manager's lock is released while the
    // manager instance is still held.
    CInstanceSmartPtr<PreferenceMgr> manager;
    std::unique_lock<CManualLock> lock;
    // Points into the manager's parsed preferences. It is null until getUserPreferences succeeds,
    // and is only used while lock is held.
    UserPreferences* user = nullptr;
};

namespace {

// Returns whatever MsgCatalog::getMessage writes for the English key. The call's result is not
// checked.
std::string Translated(const std::string& english)
{
    std::string text;
    MsgCatalog::getMessage(english.c_str(), text);
    return text;
}

// Log name of a token type; a value outside the three cases gives "undefined".
const char* TokenTypeName(::SDITokenType type)
{
    switch (type) {
    case SDITokenTypeNone: return "none";
    case SDITokenTypeHardware: return "hardware";
    case SDITokenTypeSoftware: return "software";
    }
    return "undefined";
}

// Log name of the authentication mode, with the same "undefined" fallback.
const char* AuthModeName(SDIMgr::AuthMode mode)
{
    switch (mode) {
    case SDIMgr::AUTH_MODE_HARDWARE: return "hardware";
    case SDIMgr::AUTH_MODE_SOFTWARE: return "software";
    case SDIMgr::AUTH_MODE_AUTOMATIC: return "automatic";
    }
    return "undefined";
}

}  // namespace

SDIMgr::SDIMgr(IClientIfcBase& client) : m_client(client)
{
    // Runs before the token interfaces exist, so the RSA cancel reset inside it is skipped. It
    // loads m_tokenType from the preferences when they can be read.
    reset(RESET_ALL);
    long rc = 0;
    // Each interface reports failure through its rc argument. On a nonzero code it is logged as a
    // warning and dropped, so the availability checks later see null and answer false.
    m_rsa = std::make_unique<CRSASecurIDSDI>(rc);
    if (rc != 0) {
        VX_LOG_RC('W', "CRSASecurIDSDI::CRSASecurIDSDI", rc);
        m_rsa.reset();
    }
    rc = 0;
    m_safeWord = std::make_unique<CSWSofTokenIfc>(rc);
    if (rc != 0) {
        VX_LOG_RC('W', "CSWSofTokenIfc::CSWSofTokenIfc", rc);
        m_safeWord.reset();
    }
    // If the preferences cannot be read, the user gets an error notice and the constructor ends
    // with the token type that reset loaded.
    PreferencesHold hold;
    if (getUserPreferences(hold) != 0) return;
    // A stored software type with no RSA token software is turned back to hardware, both in this
    // object and in the preferences.
    if (hold.user->getSDITokenType() == SDITokenTypeSoftware && !IsRSATokenSoftwareAvailable()) {
        VX_LOG_INFO("RSA Token software not available, resetting token type to default setting.");
        m_tokenType = SDITokenTypeHardware;
        hold.user->setSDITokenType(SDITokenTypeHardware);
        LogTokenType(__func__, __LINE__, m_tokenType);
    }
}

SDIMgr::~SDIMgr() = default;

// Failures come in order: no manager instance, then a parse error, then a parse that succeeded but
// left the pointer null.
long SDIMgr::getUserPreferences(PreferencesHold& hold)
{
    hold.manager.reset(PreferenceMgr::acquireInstance());
    if (!hold.manager) {
        VX_LOG_RC('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_client.notice(Translated("Unable to proceed. Unexpected error occurred."), MSGTYPE_ERROR, false, false,
                        false, false);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Taken before the file is parsed, so a reload cannot replace the preferences while user
    // points into them.
    hold.lock = std::unique_lock<CManualLock>(hold.manager->getLock());
    long rc = hold.manager->getParsedPreferenceFile(PreferenceScopeUser, hold.user);
    // A zero result with no preferences object still counts as a failure, so callers may always
    // dereference hold.user after a zero return.
    if (rc == 0 && hold.user == nullptr) rc = PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    if (rc != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", rc);
        m_client.notice(Translated("Unable to proceed. Unable to get preferences."), MSGTYPE_ERROR, false, false,
                        false, false);
        // The lock stays held until hold is destroyed, even on failure.
        hold.user = nullptr;
    }
    return rc;
}

bool SDIMgr::IsAuthTypeSDI(const std::string& authType)
{
    return authType == sm_tstrSDIAuthType || authType == sm_tstrSDIProxyAuthType;
}

// The flags are tested bit by bit. RESET_ALL sets every bit, so all three parts run. For example,
// 3 (dialogue and cached code) keeps the user name and group.
void SDIMgr::reset(ResetFlags flags)
{
    if ((flags & RESET_DIALOGUE) != 0) {
        // Reloaded from the preferences when they can be had; the object's value stays otherwise.
        if (CInstanceSmartPtr<PreferenceMgr> manager{PreferenceMgr::acquireInstance()}) {
            std::lock_guard<CManualLock> guard(manager->getLock());
            UserPreferences* user = nullptr;
            if (manager->getParsedPreferenceFile(PreferenceScopeUser, user) == 0 && user != nullptr)
                m_tokenType = user->getSDITokenType();
        }
        m_dialogueActive = false;
        m_automaticAnswer = false;
        m_laterPageSeen = false;
        m_pageState = PAGE_NONE;
        if (m_rsa) m_rsa->ResetRequestCancel();
    }
    // The cached code is cleared through SecureString's Reset, not by plain assignment.
    if ((flags & RESET_CACHED_CODE) != 0) SecureString<std::string>::Reset(m_cachedCode.str());
    if ((flags & RESET_USER_AND_GROUP) != 0) {
        m_userAtPrompt.clear();
        m_group.clear();
    }
}

// False when the RSA interface could not be created in the constructor.
bool SDIMgr::IsRSATokenSoftwareAvailable() const { return m_rsa && m_rsa->IsTokenSoftwareAvailable(); }

bool SDIMgr::IsSWSofTokenSoftwareAvailable() const { return m_safeWord && m_safeWord->IsTokenSoftwareAvailable(); }

bool SDIMgr::IsSDIActive() const
{
    // isSWActive always returns false, so this is true only when RSA token software exists and a
    // dialogue is active.
    if (IsRSATokenSoftwareAvailable() && m_dialogueActive) return true;
    return isSWActive();
}

bool SDIMgr::isRSASoftwareTokenType(const UserPreferences& preferences) const
{
    // The mode comes from the integration preference read on the main page. In automatic mode the
    // stored token type decides; for example, a stored hardware type gives false.
    switch (m_authMode) {
    case AUTH_MODE_AUTOMATIC: return preferences.getSDITokenType() == SDITokenTypeSoftware;
    case AUTH_MODE_SOFTWARE: return true;
    case AUTH_MODE_HARDWARE: return false;
    }
    return false;
}

bool SDIMgr::isSoftwareToken(const UserPreferences& preferences) const { return isRSASoftwareTokenType(preferences); }

void SDIMgr::Cancel()
{
    // Does nothing when the RSA interface could not be created.
    if (m_rsa) m_rsa->RequestCancel();
}

void SDIMgr::LogTokenType(const char* function, int line, ::SDITokenType type) const
{
    // type is whatever the caller passes, either this object's type or the stored one; the mode is
    // always the current m_authMode.
    VX_LOG_INFO("Method invoked from:\n  Function %s\n  Line %d\nRSA Token Type is: \"%s\"\nRSA Authentication mode is: "
                "\"%s\".",
                function, line, TokenTypeName(type), AuthModeName(m_authMode));
}

void SDIMgr::setLabel(PromptEntry& entry, const std::string& english) const { entry.setPromptLabel(Translated(english)); }

void SDIMgr::endDialogue(UserPreferences& preferences)
{
    // Marks the stored token type None, then clears the whole dialogue state, the cached code, the
    // user name and the group.
    preferences.setSDITokenType(SDITokenTypeNone);
    reset(RESET_ALL);
}

long SDIMgr::ProcessPromptData(bool repeat, const PromptEntry& groupList, const PromptEntry* user,
                               PromptEntry* password, std::string& message, const ConnectPromptInfo& prompt)
{
    // The chosen group is stored before the token check. UpdateSDIState later compares it with the
    // group the user picks.
    m_group = groupList.getValue();
    const bool tokenGroup = groupList.getGroupAttributes(m_group).sdiAuthType;
    // Always treated as the main page. A group without the SDI attribute gets an empty
    // authentication type, which ends the dialogue.
    const long rc = ProcessPromptData(repeat, sm_tstrMainPageID, tokenGroup ? sm_tstrSDIAuthType : std::string(), user,
                                      password, message, prompt);
    if (rc != 0) VX_LOG_RC('E', "SDIMgr::ProcessPromptData", rc);
    return rc;
}

long SDIMgr::ProcessPromptData(bool repeat, const std::string& pageId, const std::string& authType,
                               const PromptEntry* user, PromptEntry* password, std::string& message,
                               const ConnectPromptInfo& prompt)
{
    // Cleared at entry, so it is left true only when this call answers a page automatically.
    m_automaticAnswer = false;
    PreferencesHold hold;
    long rc = getUserPreferences(hold);
    if (rc != 0) return rc;
    if (user != nullptr) m_userAtPrompt = user->getValue();

    if (pageId == sm_tstrMainPageID) {
        // A main page that is not a token form ends any dialogue and succeeds.
        if (!IsAuthTypeSDI(authType)) {
            endDialogue(*hold.user);
            VX_LOG_INFO("Authentication is not token based (OTP).\n%s", "");
            return 0;
        }
        VX_LOG_INFO("Processing initial RSA token challenge received from secure gateway.");
        // A token main page needs a password entry to label.
        if (password == nullptr) return SDIMGR_ERROR_BAD_PARAMETER;
        rc = processMainPageDataForRSA(repeat, password, message);
        if (rc != 0) VX_LOG_RC('E', "SDIMgr::processMainPageDataForRSA", rc);
        return rc;
    }
    // A later page with no dialogue started since the last reset ends the dialogue and is
    // otherwise ignored.
    if (!m_dialogueActive) {
        endDialogue(*hold.user);
        return 0;
    }

    m_laterPageSeen = true;
    bool automatic = false;
    if (pageId == sm_tstrNextPasscodePageID || pageId == sm_tstrNextTokencodePageID) {
        const bool passcode = pageId == sm_tstrNextPasscodePageID;
        VX_LOG_INFO(passcode ? "Processing RSA Next Passcode challenge" : "Processing RSA Next Tokencode challenge");
        // The page state is set before the password check, so it changes even when the call
        // returns SDIMGR_ERROR_BAD_PARAMETER.
        m_pageState = passcode ? PAGE_NEXT_PASSCODE : PAGE_NEXT_TOKENCODE;
        if (password == nullptr) return SDIMGR_ERROR_BAD_PARAMETER;
        if (isSoftwareToken(*hold.user))
            automatic = true;
        else
            setLabel(*password, passcode ? sm_strSDIPasscodeLabel : sm_strSDITokencodeLabel);
    } else if (pageId == sm_tstrSyspinPageID) {
        VX_LOG_INFO("Received RSA system assigned PIN");
        m_pageState = PAGE_SYSTEM_PIN;
        // With a software token, the PIN the gateway assigned is cached from the prompt entry that
        // has the page's own ID.
        if (isSoftwareToken(*hold.user)) {
            if (const PromptEntry* assigned = prompt.getPromptEntry(sm_tstrSyspinPageID))
                m_cachedCode = assigned->getTrueValue();
        }
        // The gateway's message is shown as a warning. This page is answered automatically
        // whatever the token type, and password may be null here.
        m_client.notice(message, MSGTYPE_WARN, false, false, false, true);
        automatic = true;
    } else if (pageId == sm_tstrUserpinPageID) {
        VX_LOG_INFO("RSA Request for user to create PIN");
        m_pageState = PAGE_USER_CREATES_PIN;
    } else if (pageId == sm_tstrPinPageID) {
        VX_LOG_INFO("RSA Request for user to choose to create PIN or be assigned PIN");
        m_pageState = PAGE_USER_CHOOSES_PIN;
    } else if (pageId == sm_tstrSuccessPageID) {
        // The dialogue stays active; only the page state returns to none.
        m_pageState = PAGE_NONE;
    } else {
        VX_LOG_INFO("Unknown RSA token authentication page ID \"%s\". Secure gateway is probably not properly "
                    "configured for RSA token support via RADIUS.",
                    LogSafeText::Escape(pageId, 64).c_str());
        m_pageState = PAGE_NONE;
    }
    if (!automatic) return 0;

    m_automaticAnswer = true;
    VX_LOG_INFO("Processing RSA response automatically without user input");
    // Released before ProcessInputData because that call takes the manager's lock again through
    // its own hold. The unique_lock records the release, so hold does not unlock twice.
    hold.lock.unlock();
    rc = ProcessInputData(password, nullptr, nullptr);
    if (rc != 0) VX_LOG_RC('E', "SDIMgr::ProcessInputData", rc);
    return rc;
}

long SDIMgr::processMainPageDataForRSA(bool repeat, PromptEntry* password, std::string& message)
{
    // Any value of the integration preference other than "SoftwareToken" or "HardwareToken", or a
    // failed read (logged at info level only), leaves the mode automatic.
    m_authMode = AUTH_MODE_AUTOMATIC;
    {
        CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
        std::string value;
        const long rc = manager ? manager->getPreferenceValue(RSASecurIDIntegration, value)
                                : PREFERENCEMGR_ERROR_NO_INSTANCE;
        if (rc != 0) VX_LOG_RC('I', "PreferenceMgr::getPreference", rc);
        else if (value == "SoftwareToken") m_authMode = AUTH_MODE_SOFTWARE;
        else if (value == "HardwareToken") m_authMode = AUTH_MODE_HARDWARE;
    }
    // Set before the preferences are loaded, so a load failure still leaves an active dialogue on
    // the main page.
    m_dialogueActive = true;
    m_pageState = PAGE_MAIN;

    PreferencesHold hold;
    const long rc = getUserPreferences(hold);
    if (rc != 0) return rc;
    // A None type in either place, as endDialogue leaves it, starts a new dialogue as hardware.
    if (m_tokenType == SDITokenTypeNone || hold.user->getSDITokenType() == SDITokenTypeNone) {
        m_tokenType = SDITokenTypeHardware;
        hold.user->setSDITokenType(SDITokenTypeHardware);
        m_laterPageSeen = false;
    }
    if (!IsRSATokenSoftwareAvailable()) {
        VX_LOG_INFO("RSA Token software not available");
        LogTokenType(__func__, __LINE__, hold.user->getSDITokenType());
    }
    // With a software token the user types a PIN, otherwise a passcode. In software mode this
    // holds whatever type is stored.
    setLabel(*password, isSoftwareToken(*hold.user) ? sm_strSDIPinLabel : sm_strSDIPasscodeLabel);
    // On a repeated form the gateway's own message is kept.
    if (!repeat) message = Translated(sm_strSDIAwaitingInputMsg);
    return 0;
}

long SDIMgr::UpdateSDIState(const PromptEntry& groupList)
{
    PreferencesHold hold;
    const long rc = getUserPreferences(hold);
    if (rc != 0) return rc;
    const std::string chosen = groupList.getValue();
    // A group without token authentication stores None and resets everything. The log line appears
    // only if this object had a token type.
    if (!groupList.getGroupAttributes(chosen).sdiAuthType) {
        hold.user->setSDITokenType(SDITokenTypeNone);
        if (m_tokenType != SDITokenTypeNone) VX_LOG_INFO("Group selection does not use RSA token authentication");
        reset(RESET_ALL);
        return 0;
    }
    // A different group, or no active dialogue, restarts with the hardware type. m_group itself is
    // not updated here.
    if (!(m_dialogueActive && chosen == m_group)) {
        VX_LOG_INFO("Group selection has been changed, resetting token type to default setting");
        m_tokenType = SDITokenTypeHardware;
        hold.user->setSDITokenType(SDITokenTypeHardware);
        LogTokenType(__func__, __LINE__, m_tokenType);
        m_laterPageSeen = false;
    }
    m_dialogueActive = true;
    m_pageState = PAGE_MAIN;
    return 0;
}

// The entries are not read. The only effect is to end an inactive dialogue; the result is zero or
// a preference error.
long SDIMgr::ProcessInputData(PromptEntry*, const PromptEntry*, const PromptEntry*)
{
    PreferencesHold hold;
    const long rc = getUserPreferences(hold);
    if (rc != 0) return rc;
    if (!m_dialogueActive) endDialogue(*hold.user);
    // With the dialogue active and no token software nothing is generated: the typed values
    // stay as the user gave them.
    return 0;
}
