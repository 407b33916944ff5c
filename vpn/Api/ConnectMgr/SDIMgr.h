// SDIMgr: follows a gateway's token-authentication (SDI) dialogue for the connection manager:
// recognises its forms, keeps the page state from one form to the next, labels the password
// field, keeps the user's token type in the user preferences and marks pages answered without
// the user. Part of the client API in vpn/Api/ConnectMgr; owned by the connection manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Prefs/UserPreferences.h"
#include "Utility/SecureString.h"

class CRSASecurIDSDI;
class CSWSofTokenIfc;
class ConnectPromptInfo;
class IClientIfcBase;
class PromptEntry;

// No lock: called only on the thread that runs the connection manager's work.
class SDIMgr
{
public:
    enum AuthMode : std::uint32_t
    {
        AUTH_MODE_HARDWARE = 0,
        AUTH_MODE_SOFTWARE = 1,
        AUTH_MODE_AUTOMATIC = 2,
    };
    enum PageState : std::uint32_t
    {
        PAGE_NONE = 0,
        PAGE_MAIN = 1,
        PAGE_NEXT_PASSCODE = 2,
        PAGE_NEXT_TOKENCODE = 3,
        PAGE_SYSTEM_PIN = 4,
        PAGE_USER_CREATES_PIN = 5,
        PAGE_USER_CHOOSES_PIN = 6,
    };
    // Bits of reset: 1 the dialogue, 2 the cached code, 4 the user name and group.
    using ResetFlags = std::uint32_t;
    static constexpr ResetFlags RESET_DIALOGUE = 0x1;
    static constexpr ResetFlags RESET_CACHED_CODE = 0x2;
    static constexpr ResetFlags RESET_USER_AND_GROUP = 0x4;
    static constexpr ResetFlags RESET_ALL = 0xFFFFFFFFU;

    static const std::string sm_tstrMainPageID;
    static const std::string sm_tstrNextPasscodePageID;
    static const std::string sm_tstrNextTokencodePageID;
    static const std::string sm_tstrSyspinPageID;
    static const std::string sm_tstrUserpinPageID;
    static const std::string sm_tstrPinPageID;
    static const std::string sm_tstrSuccessPageID;
    static const std::string sm_tstrSDIAuthType;
    static const std::string sm_tstrSDIProxyAuthType;
    static const std::string sm_strSDIPinLabel;
    static const std::string sm_strSDIPasscodeLabel;
    static const std::string sm_strSDITokencodeLabel;
    static const std::string sm_strSDIAwaitingInputMsg;

    // client is borrowed and outlives this object.
    explicit SDIMgr(IClientIfcBase& client);
    virtual ~SDIMgr();
    SDIMgr(const SDIMgr&) = delete;
    SDIMgr& operator=(const SDIMgr&) = delete;

    // Exactly "sdi" or "sdi-via-proxy".
    static bool IsAuthTypeSDI(const std::string& authType);
    // A form without a group list: pageId and authType are the form's; message may be replaced
    // (the caller puts it back into the prompt). SDIMGR_ERROR_BAD_PARAMETER without a password
    // entry on a page that labels one.
    [[nodiscard]] long ProcessPromptData(bool repeat, const std::string& pageId, const std::string& authType,
                                         const PromptEntry* user, PromptEntry* password, std::string& message,
                                         const ConnectPromptInfo& prompt);
    // A form with a group list: the chosen group's attributes tell whether it is a token form.
    [[nodiscard]] long ProcessPromptData(bool repeat, const PromptEntry& groupList, const PromptEntry* user,
                                         PromptEntry* password, std::string& message, const ConnectPromptInfo& prompt);
    // The user answered a form with a group list.
    [[nodiscard]] long UpdateSDIState(const PromptEntry& groupList);
    // Without token software the typed values stay as the user gave them.
    [[nodiscard]] long ProcessInputData(PromptEntry* password, const PromptEntry* pin, const PromptEntry* user);
    bool IsSDIActive() const;
    void reset(ResetFlags flags);
    bool IsRSATokenSoftwareAvailable() const;
    bool IsSWSofTokenSoftwareAvailable() const;
    bool isSWActive() const { return false; }
    bool isSWEnabled() const { return false; }
    bool isRSASoftwareTokenType(const UserPreferences& preferences) const;
    void Cancel();
    void LogTokenType(const char* function, int line, ::SDITokenType type) const;

    // The state the connection manager and tests read.
    bool isAutomaticAnswer() const { return m_automaticAnswer; }
    void clearAutomaticAnswer() { m_automaticAnswer = false; }
    bool isDialogueActive() const { return m_dialogueActive; }
    PageState getPageState() const { return m_pageState; }
    ::SDITokenType getTokenType() const { return m_tokenType; }
    AuthMode getAuthMode() const { return m_authMode; }
    const std::string& getGroup() const { return m_group; }

private:
    struct PreferencesHold;
    // The parsed user preferences, held (with the manager's lock) as long as hold lives; on
    // failure an error notice is shown and the code returned.
    [[nodiscard]] long getUserPreferences(PreferencesHold& hold);
    [[nodiscard]] long processMainPageDataForRSA(bool repeat, PromptEntry* password, std::string& message);
    bool isSoftwareToken(const UserPreferences& preferences) const;
    void endDialogue(UserPreferences& preferences);
    void setLabel(PromptEntry& entry, const std::string& english) const;

    IClientIfcBase& m_client;
    AuthMode m_authMode = AUTH_MODE_AUTOMATIC;
    std::unique_ptr<CRSASecurIDSDI> m_rsa;
    std::unique_ptr<CSWSofTokenIfc> m_safeWord;
    ::SDITokenType m_tokenType = SDITokenTypeHardware;
    bool m_dialogueActive = false;
    bool m_automaticAnswer = false;
    bool m_laterPageSeen = false;
    SecureString<std::string> m_cachedCode;
    PageState m_pageState = PAGE_NONE;
    std::string m_userAtPrompt;
    std::string m_group;
};
