// Tests of the connection manager's form helpers: default answers from the user's preferences
// under each caching restriction of the local policy, storing answers back, and the copying of
// token answers between prompts.
// Mirrors vpn/Api/ConnectMgr/ConnectMgrForms.cpp (the translation itself is driven through the reply tests).
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Agent/AgentIfc.h"
#include <fstream>

#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "Utility/CInstanceSmartPtr.h"
#include "RecordingClientIfc.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"

namespace {

// A preference manager over a profile folder whose local policy holds policyBody (no file when
// empty); one per case, so that each reads its own policy.
class PolicyEnvironment
{
public:
    explicit PolicyEnvironment(const std::string& policyBody)
    {
        if (!policyBody.empty())
            std::ofstream(m_folder.install() + "/VexalinkLocalPolicy.xml", std::ios::binary | std::ios::trunc)
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>" << policyBody
                << "</VexalinkLocalPolicy>\n";
        PreferenceMgr* mgr = nullptr;
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
        m_mgr.reset(mgr);
    }

private:
    vxtest::ProfileFolder m_folder;
    CInstanceSmartPtr<PreferenceMgr> m_mgr;
};

// A prompt as a form leaves it: a user name the gateway filled in, a second user name and a
// group list offering "Corp" and "Lab".
void fillPrompt(ConnectPromptInfo& prompt, bool userEnabled)
{
    auto* user = new PromptEntry("username", "Username:", Prompt_Input, "from-form");
    user->setEnabled(userEnabled);
    prompt.addPromptEntry(user);
    prompt.addPromptEntry(new PromptEntry("secondary_username", "Second Username:", Prompt_Input, ""));
    prompt.addPromptEntry(
        new PromptEntry("group_list", "Group:", Prompt_Combo, "Corp", {{"Corp", "corp-v"}, {"Lab", "lab-v"}}));
    prompt.addPromptEntry(new PromptEntry("answer", "Answer:", Prompt_Input, "kept"));
}

std::string value(const ConnectPromptInfo& prompt, const std::string& name)
{
    const PromptEntry* entry = prompt.getPromptEntry(name);
    return entry == nullptr ? "<none>" : entry->getValue();
}

class ConnectMgrForms : public ::testing::Test
{
protected:
    vxtest::RecordingClientIfc m_client;
    AgentIfc m_agent{&m_client};
    ConnectMgr m_mgr{m_client, m_agent};
};

}  // namespace

TEST_F(ConnectMgrForms, AutomaticPreferencesFollowTheCachingRestriction)
{
    struct Case
    {
        const char* restriction;  // RestrictPreferenceCaching, "" for no policy file
        bool userEnabled;
        const char* user;
        const char* second;
        const char* group;
    };
    const Case cases[] = {
        {"", true, "stored-user", "stored-second", "Lab"},
        {"false", true, "stored-user", "stored-second", "Lab"},
        {"Credentials", true, "from-form", "", "Lab"},
        {"Thumbprints", true, "stored-user", "stored-second", "Lab"},
        {"CredentialsAndThumbprints", true, "from-form", "", "Lab"},
        {"AutomaticServerSelection", true, "stored-user", "stored-second", "Lab"},
        {"All", true, "from-form", "", "Corp"},
        // A user name the gateway sent read-only keeps the gateway's value.
        {"false", false, "from-form", "stored-second", "Lab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.restriction) + (c.userEnabled ? "" : ", disabled user"));
        const std::string policy = *c.restriction == '\0' ? std::string()
                                                          : std::string("<RestrictPreferenceCaching>") +
                                                                c.restriction + "</RestrictPreferenceCaching>";
        PolicyEnvironment environment(policy);
        UserPreferences preferences(PreferenceScopeUser, {}, "");
        preferences.setDefaultUser("stored-user");
        preferences.setDefaultSecondUser("stored-second");
        preferences.setDefaultGroup("Lab");
        ConnectPromptInfo prompt("");
        fillPrompt(prompt, c.userEnabled);
        m_mgr.getAutomaticPreferences(preferences, prompt);
        EXPECT_EQ(value(prompt, "username"), c.user);
        EXPECT_EQ(value(prompt, "secondary_username"), c.second);
        EXPECT_EQ(value(prompt, "group_list"), c.group);
        EXPECT_EQ(value(prompt, "answer"), "kept");
    }
}

TEST_F(ConnectMgrForms, AutomaticPreferencesWithoutPreferenceManager)
{
    // No policy to read: logged, and treated as no restriction. An empty stored name still
    // replaces what the form gave, and a group that is no option leaves the list alone.
    UserPreferences preferences(PreferenceScopeUser, {}, "");
    preferences.setDefaultGroup("Unknown");
    ConnectPromptInfo prompt("");
    fillPrompt(prompt, true);
    vxtest::ScopedLogCapture log;
    m_mgr.getAutomaticPreferences(preferences, prompt);
    EXPECT_TRUE(log.Contains("CInstanceSmartPtr<PreferenceMgr>"));
    EXPECT_EQ(value(prompt, "username"), "");
    EXPECT_EQ(value(prompt, "group_list"), "Corp");
}

TEST_F(ConnectMgrForms, AnswersBecomeTheNextDefaults)
{
    UserPreferences preferences(PreferenceScopeUser, {}, "");
    preferences.setDefaultUser("old");
    preferences.setDefaultSecondUser("old2");
    preferences.setDefaultGroup("Corp");
    ConnectPromptInfo answered("");
    fillPrompt(answered, true);
    ASSERT_TRUE(answered.getPromptEntry("username")->setValue("alice"));
    ASSERT_TRUE(answered.getPromptEntry("group_list")->setValue("lab-v"));  // chosen by its value
    m_mgr.setAutomaticPreferences(preferences, answered);
    EXPECT_EQ(preferences.getDefaultUser(), "alice");
    EXPECT_EQ(preferences.getDefaultSecondUser(), "");
    EXPECT_EQ(preferences.getDefaultGroup(), "Lab");

    // A disabled entry is not stored; a prompt without the three entries changes nothing.
    ConnectPromptInfo disabled("");
    fillPrompt(disabled, false);
    m_mgr.setAutomaticPreferences(preferences, disabled);
    EXPECT_EQ(preferences.getDefaultUser(), "alice");
    ConnectPromptInfo other("");
    other.addPromptEntry(new PromptEntry("answer", "Answer:", Prompt_Input, "x"));
    m_mgr.setAutomaticPreferences(preferences, other);
    EXPECT_EQ(preferences.getDefaultGroup(), "Corp");
}

TEST_F(ConnectMgrForms, CopySDIAttributesCopiesTextListsAndSecondPasswordOnly)
{
    ConnectPromptInfo source("");
    source.addPromptEntry(new PromptEntry("username", "U", Prompt_Input, "alice"));
    source.addPromptEntry(new PromptEntry("password", "P", Prompt_Password, "secret"));
    source.addPromptEntry(new PromptEntry("secondary_password", "S", Prompt_Password, "second-secret"));
    source.addPromptEntry(new PromptEntry("pin", "N", Prompt_Password, "1234"));
    source.addPromptEntry(new PromptEntry("group_list", "G", Prompt_Combo, "Lab", {{"Corp", "c"}, {"Lab", "l"}}));
    source.addPromptEntry(new PromptEntry("banner", "B", Prompt_Banner, "hello"));

    struct Case
    {
        bool addMissing;
        std::map<std::string, std::string> expected;  // name -> value in the destination
    };
    const Case cases[] = {
        {false, {{"username", "alice"}, {"password", ""}, {"group_list", "Corp"}}},
        {true,
         {{"username", "alice"},
          {"password", ""},
          {"group_list", "Corp"},
          {"secondary_password", "second-secret"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addMissing);
        ConnectPromptInfo destination("");
        destination.addPromptEntry(new PromptEntry("username", "U", Prompt_Input, ""));
        destination.addPromptEntry(new PromptEntry("password", "P", Prompt_Password, ""));
        // A list whose options lack the source's choice keeps its own.
        destination.addPromptEntry(new PromptEntry("group_list", "G", Prompt_Combo, "Corp", {{"Corp", "c"}}));
        m_mgr.copySDIAttributes(source, destination, c.addMissing);
        std::map<std::string, std::string> got;
        for (const PromptEntry* entry : destination.getListPromptEntry())
            got[entry->getPromptName()] = entry->getValue();
        EXPECT_EQ(got, c.expected);
        if (c.addMissing) {
            const PromptEntry* added = destination.getPromptEntry("secondary_password");
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(added->getPromptLabel(), "secondary_password");
            EXPECT_EQ(added->getPromptType(), Prompt_Password);
        }
    }
}
