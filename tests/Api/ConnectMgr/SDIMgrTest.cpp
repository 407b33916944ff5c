// Tests of the token-authentication dialogue: pages by stored token type, labels and messages,
// automatic answers, group choices, the token type kept in the user preferences, and the token
// interfaces that report no software. Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "ConnectMgr/SDIMgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "CertTestUtil.h"
#include "Public/ConnectPromptInfo.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "Public/PromptEntry.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

// Empty choice map for prompt entries that offer no options.
const std::map<std::string, std::string> NO_OPTIONS;

// The home directory points at a temporary folder through a platform setting. Each Load builds a
// fresh preference singleton from files written there.
class SDIMgrTest : public ::testing::Test
{
protected:
    // Loads the preferences with a user file storing tokenType ("" for none stored).
    void Load(const std::string& tokenType)
    {
        // Releases the instance from any earlier Load in the same test before a new one is
        // created.
        m_preferences.reset();
        std::filesystem::create_directories(m_home.path() + "/.vpn");
        // The user preferences hold an SDITokenType element only when a type is given.
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkPreferences>" +
                                 (tokenType.empty() ? std::string() : "<SDITokenType>" + tokenType + "</SDITokenType>") +
                                 "</VexalinkPreferences>\n";
        vxtest::WriteBytes(m_home.path() + "/.vpn/.vexalink", vxtest::Bytes(text.begin(), text.end()));
        // The preferences are loaded against this profile, a single host entry.
        m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"), ""));
        PreferenceMgr* made = nullptr;
        // A failed ASSERT in this helper returns only from Load. The test body keeps running with
        // whatever m_preferences holds.
        ASSERT_EQ(PreferenceMgr::createSingletonInstance(made, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
        // Taken into the smart pointer before loading, so TearDown releases it even when
        // loadPreferences fails.
        m_preferences.reset(made);
        ASSERT_EQ(made->loadPreferences("", "main.xml", true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
    }
    ::SDITokenType Stored()
    {
        UserPreferences* user = nullptr;
        EXPECT_EQ(m_preferences->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
        return user != nullptr ? user->getSDITokenType() : SDITokenTypeNone;
    }
    // Writes into the same parsed object that Stored reads, without saving to disk.
    void Store(::SDITokenType type)
    {
        UserPreferences* user = nullptr;
        ASSERT_EQ(m_preferences->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
        user->setSDITokenType(type);
    }
    // After the release the acquisition count must be zero, so any manager or helper that kept
    // hold of the singleton fails the test.
    void TearDown() override
    {
        m_preferences.reset();
        EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);
    }

    vxtest::TempDir m_home;
    // Declared after m_home because it uses that directory's path.
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::ProfileFolder m_folder;
    CInstanceSmartPtr<PreferenceMgr> m_preferences;
    vxtest::RecordingClientIfc m_client;
};

TEST_F(SDIMgrTest, PagesFollowTheDialogueByStoredTokenType)
{
    // One call: the page name, the auth type and the repeat flag handed to ProcessPromptData.
    struct Step
    {
        std::string page;
        std::string authType;
        bool repeat;
    };
    struct Case
    {
        const char* name;
        ::SDITokenType storedAfterCreation;  // written once the manager exists
        std::vector<Step> steps;
        // After the last step:
        SDIMgr::PageState state;
        bool active;
        bool automatic;
        std::string label;    // of the password entry; "" unchanged ("Password:")
        std::string message;  // as handed back
        ::SDITokenType stored;
    };
    // The opening page of a token dialogue.
    const Step main{"main", "sdi", false};
    // A first main page labels the password "Passcode:" for hardware and "PIN:" for software, and
    // replaces the message. A repeat keeps the gateway's text. With nothing stored, main still
    // stores hardware. next_passcode is answered automatically only for software, syspin for both
    // types. The auth type must match exactly: "SDI" and "sdi " end the dialogue and clear the
    // stored type. success and unknown pages leave no page state but keep the dialogue active.
    const Case cases[] = {
        {"main, hardware", SDITokenTypeHardware, {main}, SDIMgr::PAGE_MAIN, true, false, "Passcode:",
         "Awaiting user input.", SDITokenTypeHardware},
        {"main via proxy, nothing stored", SDITokenTypeNone, {{"main", "sdi-via-proxy", false}}, SDIMgr::PAGE_MAIN,
         true, false, "Passcode:", "Awaiting user input.", SDITokenTypeHardware},
        {"repeated main keeps the gateway's message", SDITokenTypeHardware, {{"main", "sdi", true}},
         SDIMgr::PAGE_MAIN, true, false, "Passcode:", "gateway says", SDITokenTypeHardware},
        {"main, software", SDITokenTypeSoftware, {main}, SDIMgr::PAGE_MAIN, true, false, "PIN:",
         "Awaiting user input.", SDITokenTypeSoftware},
        {"next_passcode, hardware", SDITokenTypeHardware, {main, {"next_passcode", "", false}},
         SDIMgr::PAGE_NEXT_PASSCODE, true, false, "Passcode:", "gateway says", SDITokenTypeHardware},
        {"next_passcode, software", SDITokenTypeSoftware, {main, {"next_passcode", "", false}},
         SDIMgr::PAGE_NEXT_PASSCODE, true, true, "PIN:", "gateway says", SDITokenTypeSoftware},
        {"next_tokencode, hardware", SDITokenTypeHardware, {main, {"next_tokencode", "", false}},
         SDIMgr::PAGE_NEXT_TOKENCODE, true, false, "Token code:", "gateway says", SDITokenTypeHardware},
        {"next_tokencode first ends it", SDITokenTypeHardware, {{"next_tokencode", "", false}}, SDIMgr::PAGE_NONE,
         false, false, "", "gateway says", SDITokenTypeNone},
        {"syspin, hardware", SDITokenTypeHardware, {main, {"syspin", "", false}}, SDIMgr::PAGE_SYSTEM_PIN, true, true,
         "Passcode:", "gateway says", SDITokenTypeHardware},
        {"syspin, software", SDITokenTypeSoftware, {main, {"syspin", "", false}}, SDIMgr::PAGE_SYSTEM_PIN, true, true,
         "PIN:", "gateway says", SDITokenTypeSoftware},
        {"userpin", SDITokenTypeHardware, {main, {"userpin", "", false}}, SDIMgr::PAGE_USER_CREATES_PIN, true, false,
         "Passcode:", "gateway says", SDITokenTypeHardware},
        {"pin", SDITokenTypeHardware, {main, {"pin", "", false}}, SDIMgr::PAGE_USER_CHOOSES_PIN, true, false,
         "Passcode:", "gateway says", SDITokenTypeHardware},
        {"success", SDITokenTypeHardware, {main, {"success", "", false}}, SDIMgr::PAGE_NONE, true, false, "Passcode:",
         "gateway says", SDITokenTypeHardware},
        {"unknown", SDITokenTypeHardware, {main, {"elsewhere", "", false}}, SDIMgr::PAGE_NONE, true, false,
         "Passcode:", "gateway says", SDITokenTypeHardware},
        {"main of another kind ends it", SDITokenTypeHardware, {main, {"main", "SDI", false}}, SDIMgr::PAGE_NONE,
         false, false, "Passcode:", "gateway says", SDITokenTypeNone},
        {"type with a trailing blank", SDITokenTypeHardware, {{"main", "sdi ", false}}, SDIMgr::PAGE_NONE, false,
         false, "", "gateway says", SDITokenTypeNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row reloads preferences storing "hardware", so no row sees a type stored by an
        // earlier one.
        Load("hardware");
        SDIMgr manager(m_client);
        // Stored after construction, so a software type here is not turned into hardware the way a
        // type present at construction is.
        Store(c.storedAfterCreation);
        PromptEntry user(PromptEntry::Username, "Username:", Prompt_Input, "alice", NO_OPTIONS);
        PromptEntry password(PromptEntry::Password, "Password:", Prompt_Password, "", NO_OPTIONS);
        ConnectPromptInfo prompt("Connect");
        std::string message;
        for (const Step& step : c.steps) {
            // Reset before each step, so rows expecting "gateway says" show that the last step
            // left the message alone.
            message = "gateway says";
            ASSERT_EQ(manager.ProcessPromptData(step.repeat, step.page, step.authType, &user, &password, message,
                                                prompt),
                      0);
        }
        EXPECT_EQ(manager.getPageState(), c.state);
        EXPECT_EQ(manager.isDialogueActive(), c.active);
        EXPECT_EQ(manager.isAutomaticAnswer(), c.automatic);
        EXPECT_EQ(password.getPromptLabel(), c.label.empty() ? "Password:" : c.label);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(Stored(), c.stored);
        // No token software is installed in the test environment, so this is false whatever the
        // dialogue state.
        EXPECT_FALSE(manager.IsSDIActive());  // no token software
    }
}

// After a syspin page, the gateway's text reaches the user as a warning notice, and the answer is
// automatic.
TEST_F(SDIMgrTest, ASystemPinIsShownAsASensitiveAlert)
{
    Load("hardware");
    SDIMgr manager(m_client);
    PromptEntry password(PromptEntry::Password, "Password:", Prompt_Password, "", NO_OPTIONS);
    ConnectPromptInfo prompt("Connect");
    std::string message;
    // A null username entry is accepted. Only the password entry is required.
    ASSERT_EQ(manager.ProcessPromptData(false, "main", "sdi", nullptr, &password, message, prompt), 0);
    message = "Your new PIN is 8642";
    ASSERT_EQ(manager.ProcessPromptData(false, "syspin", "", nullptr, &password, message, prompt), 0);
    const auto notices = m_client.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().text, "Your new PIN is 8642");
    EXPECT_EQ(notices.back().type, MSGTYPE_WARN);
    EXPECT_TRUE(manager.isAutomaticAnswer());
}

// main, next_passcode and next_tokencode all label the password, so a null password entry gives
// SDIMGR_ERROR_BAD_PARAMETER.
TEST_F(SDIMgrTest, PagesThatLabelThePasswordNeedOne)
{
    Load("hardware");
    SDIMgr manager(m_client);
    ConnectPromptInfo prompt("Connect");
    std::string message;
    EXPECT_EQ(manager.ProcessPromptData(false, "main", "sdi", nullptr, nullptr, message, prompt),
              SDIMGR_ERROR_BAD_PARAMETER);
    PromptEntry password(PromptEntry::Password, "Password:", Prompt_Password, "", NO_OPTIONS);
    // This accepted main call starts the dialogue, so the next pages are refused only for the
    // missing entry.
    ASSERT_EQ(manager.ProcessPromptData(false, "main", "sdi", nullptr, &password, message, prompt), 0);
    for (const char* page : {"next_passcode", "next_tokencode"})
        EXPECT_EQ(manager.ProcessPromptData(false, page, "", nullptr, nullptr, message, prompt),
                  SDIMGR_ERROR_BAD_PARAMETER)
            << page;
}

// Without token software, a software type present at construction becomes hardware both in the
// manager and in the stored preferences, and the mode is automatic.
TEST_F(SDIMgrTest, AStoredSoftwareTokenBecomesHardwareWithoutTokenSoftware)
{
    Load("software");
    SDIMgr manager(m_client);
    EXPECT_EQ(manager.getTokenType(), SDITokenTypeHardware);
    EXPECT_EQ(Stored(), SDITokenTypeHardware);
    EXPECT_FALSE(manager.IsRSATokenSoftwareAvailable());
    EXPECT_FALSE(manager.IsSWSofTokenSoftwareAvailable());
    EXPECT_EQ(manager.getAuthMode(), SDIMgr::AUTH_MODE_AUTOMATIC);
}

TEST_F(SDIMgrTest, GroupChoicesStartKeepOrEndTheDialogue)
{
    Load("hardware");
    SDIMgr manager(m_client);
    // "tokens" and "other" use token authentication. "plain" keeps the default attributes, which
    // do not.
    PromptEntryBase::GroupAttributes token;
    token.sdiAuthType = true;
    PromptEntryBase::GroupAttributes plain;
    PromptEntry groups(PromptEntry::GroupList, "Group:", Prompt_Combo, "tokens", {{"tokens", "tokens"}, {"other", "other"}, {"plain", "plain"}});
    groups.setGroupAttributesMap({{"tokens", token}, {"other", token}, {"plain", plain}});
    PromptEntry password(PromptEntry::Password, "Password:", Prompt_Password, "", NO_OPTIONS);
    ConnectPromptInfo prompt("Connect");
    std::string message;

    // The group form of the call: the selected group "tokens" uses tokens, so it starts the
    // dialogue and labels the password.
    ASSERT_EQ(manager.ProcessPromptData(false, groups, nullptr, &password, message, prompt), 0);
    EXPECT_TRUE(manager.isDialogueActive());
    EXPECT_EQ(manager.getGroup(), "tokens");
    EXPECT_EQ(password.getPromptLabel(), "Passcode:");

    struct Case
    {
        const char* group;
        ::SDITokenType storedBefore;
        bool active;
        ::SDITokenType stored;
        const char* logged;  // null: the group change is not logged
    };
    // Re-selecting the same group keeps the stored type and logs nothing about groups. Moving to
    // another token group resets the type to hardware. A group without tokens ends the dialogue
    // and clears the type.
    const Case cases[] = {
        {"tokens", SDITokenTypeSoftware, true, SDITokenTypeSoftware, nullptr},
        {"other", SDITokenTypeSoftware, true, SDITokenTypeHardware,
         "Group selection has been changed, resetting token type to default setting"},
        {"plain", SDITokenTypeHardware, false, SDITokenTypeNone, "Group selection does not use RSA token authentication"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        // Each row's stored type differs from the type that row expects after a reset, so a
        // skipped reset shows.
        Store(c.storedBefore);
        ASSERT_TRUE(groups.setValue(c.group));
        // Made after setValue, so only the lines written by UpdateSDIState are captured.
        vxtest::ScopedLogCapture capture;
        ASSERT_EQ(manager.UpdateSDIState(groups), 0);
        EXPECT_EQ(manager.isDialogueActive(), c.active);
        EXPECT_EQ(Stored(), c.stored);
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged));
        else EXPECT_FALSE(capture.Contains("Group selection"));
    }
}

// Without Load no preference instance exists. The call fails with PREFERENCEMGR_ERROR_NO_INSTANCE
// and tells the user through an error notice.
TEST_F(SDIMgrTest, WithoutPreferencesTheUserIsTold)
{
    SDIMgr manager(m_client);
    PromptEntry password(PromptEntry::Password, "Password:", Prompt_Password, "", NO_OPTIONS);
    ConnectPromptInfo prompt("Connect");
    std::string message;
    EXPECT_EQ(manager.ProcessPromptData(false, "main", "sdi", nullptr, &password, message, prompt),
              PREFERENCEMGR_ERROR_NO_INSTANCE);
    const auto notices = m_client.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().text, "Unable to proceed. Unexpected error occurred.");
    EXPECT_EQ(notices.back().type, MSGTYPE_ERROR);
}

}  // namespace
