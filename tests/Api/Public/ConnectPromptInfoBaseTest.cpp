// Tests of ConnectPromptInfoBase and ConnectPromptInfo: entry lookups, copy and reset, the
// message choice, validity, emptiness, tunnel-group selection and the masked diagnostic text.
// Mirrors vpn/Api/Public/ConnectPromptInfoBase.cpp.
// ctest label: prefs
#include "Public/ConnectPromptInfoBase.h"

#include <gtest/gtest.h>

#include <string>

#include "Public/ConnectPromptInfo.h"
#include "TestSupport.h"

namespace {

// Expected from getMessage once a group that needs no credentials is chosen, in place of the
// form's own message, whether the group is picked by label or by value.
const std::string CERT_MESSAGE = "Your client certificate will be used for authentication";

// A gateway form: a group list (Sales needs only a certificate and presets the user names,
// Eng asks for a second authentication), user name, password and the second pair.
ConnectPromptInfo gatewayForm()
{
    // The name given here becomes the submit button name, which reset later restores; every entry
    // below is handed over as a pointer from new and never deleted in this file.
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    prompt.setMessage("Please enter your username and password.");
    // Each choice pairs a label with a value, so setTunnelGroup can be given either "Sales" or
    // "sales-grp".
    auto* groups = new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "",
                                   {{"Sales", "sales-grp"}, {"Eng", "eng-grp"}});
    groups->setEntryGroup(true);
    // Sales needs no credentials and presets both user names, so choosing it should fill the two
    // user names, disable them, and hide and empty both passwords.
    PromptEntryBase::GroupAttributes sales;
    sales.requiresCredentials = false;
    sales.username = "cert-user";
    sales.secondaryUsername = "cert-user-2";
    // Eng asks for second authentication and locks the user name, so the username field comes out
    // disabled but visible, holding "eng-user".
    PromptEntryBase::GroupAttributes eng;
    eng.secondaryAuthentication = true;
    eng.usernameEditable = false;
    eng.username = "eng-user";
    // Records are keyed by label; one test clears this map to see how the fields behave when the
    // chosen group has no record.
    groups->setGroupAttributesMap({{"Sales", sales}, {"Eng", eng}});
    prompt.addPromptEntry(groups);
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, "Username:", Prompt_Input, "typed"));
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "pw1"));
    // Marking the second pair for second authentication is what lets a group without it turn both
    // fields off and empty them.
    PromptEntryBase::SingleAttributes second;
    second.secondaryAuthentication = true;
    auto* user2 = new PromptEntry(PromptEntry::SecondaryUsername, "Second Username:", Prompt_Input, "u2");
    user2->setSingleAttributes(second);
    prompt.addPromptEntry(user2);
    auto* password2 = new PromptEntry(PromptEntry::SecondaryPassword, "Second Password:", Prompt_Password, "pw2");
    password2->setSingleAttributes(second);
    prompt.addPromptEntry(password2);
    return prompt;
}

// Snapshot of the three properties the group tests compare; the defaulted operator== compares all
// three memberwise.
struct EntryState
{
    bool enabled;
    bool visible;
    std::string value;
    bool operator==(const EntryState&) const = default;
};

EntryState state(const ConnectPromptInfo& prompt, const std::string& name)
{
    const PromptEntry* entry = prompt.getPromptEntry(name);
    return entry != nullptr ? EntryState{entry->isEnabled(), entry->isVisible(), entry->getValue()}
                            : EntryState{false, false, "<none>"};
}

}  // namespace

// A fresh prompt has prompt origin 1, uses its constructor argument as the submit button name, and
// counts as both valid and empty.
TEST(ConnectPromptInfo, StartsEmptyAndOfNoKind)
{
    const ConnectPromptInfo prompt("Connect");
    EXPECT_EQ(prompt.getConnectPromptType(), ConnectPrompt_None);
    EXPECT_EQ(prompt.countPromptEntry(), 0u);
    EXPECT_FALSE(prompt.isCanceled());
    EXPECT_EQ(prompt.getResponseError(), UserResponse_NoError);
    EXPECT_FALSE(prompt.hasAuthenticationError());
    EXPECT_EQ(prompt.getPromptOrigin(), 1);
    EXPECT_EQ(prompt.getSubmitButtonName(), "Connect");
    EXPECT_TRUE(prompt.getMessage().empty());
    EXPECT_TRUE(prompt.valid());
    EXPECT_TRUE(prompt.isEmpty());
}

// With two entries named "password", a lookup by name returns the later one while a lookup by type
// returns the earlier; insertPromptEntry puts the banner at the front.
TEST(ConnectPromptInfo, LookupsFindTheLastByNameAndTheFirstByKind)
{
    ConnectPromptInfo prompt("OK");
    auto* first = new PromptEntry("password", "P1", Prompt_Password, "a");
    auto* second = new PromptEntry("password", "P2", Prompt_Password, "b");
    prompt.addPromptEntry(first);
    prompt.addPromptEntry(second);
    // The null still counts toward countPromptEntry: after both passwords are removed, the count
    // is 2.
    prompt.addPromptEntry(nullptr);  // accepted, and skipped everywhere
    auto* banner = new PromptEntry("banner", "B", Prompt_Banner, "Welcome");
    prompt.insertPromptEntry(banner);
    EXPECT_EQ(prompt.getPromptEntry("password"), second);
    EXPECT_EQ(prompt.getFirstPromptEntryOfType(Prompt_Password), first);
    EXPECT_EQ(prompt.getPromptEntry("nothing"), nullptr);
    EXPECT_EQ(prompt.getFirstPromptEntryOfType(Prompt_SsoToken), nullptr);
    EXPECT_EQ(prompt.getListPromptEntry().front(), banner);

    std::list<std::string> names;
    // getListPromptNames appends without clearing and skips the null, so two calls give the three
    // names twice, in list order.
    prompt.getListPromptNames(names);
    prompt.getListPromptNames(names);
    EXPECT_EQ(names, (std::list<std::string>{"banner", "password", "password", "banner", "password", "password"}));

    // Only entries of the password type lose their value; the banner keeps "Welcome".
    prompt.clearPasswordData();
    EXPECT_TRUE(first->getValue().empty());
    EXPECT_TRUE(second->getValue().empty());
    EXPECT_EQ(banner->getValue(), "Welcome");

    // Every entry of the type goes, not just the first, so no "password" remains.
    prompt.removeMatchingPromptEntry(Prompt_Password);
    EXPECT_EQ(prompt.countPromptEntry(), 2u);  // the banner and the null
    EXPECT_EQ(prompt.getPromptEntry("password"), nullptr);
}

// Every field is set away from its default so that both copy assignment and copy construction are
// shown to carry each one.
TEST(ConnectPromptInfo, CopiesAreDeepAndResetKeepsWhatItShould)
{
    ConnectPromptInfo prompt = gatewayForm();
    prompt.setSubmitButtonName("Log in");
    prompt.setCanceled(true);
    prompt.setResponseError(UserResponse_SsoCookie);
    prompt.setAuthenticationError(7);
    prompt.setAuthenticationErrorMessage("Login failed.");
    prompt.setHasEnrollmentCA(true);
    prompt.setUseEnrollmentCA(true);
    prompt.setAgentRequest(true);
    prompt.setAutoSubmit(true);
    prompt.setPromptOrigin(2);

    ConnectPromptInfo copy("other");
    copy = prompt;
    ConnectPromptInfo constructed(prompt);
    for (const ConnectPromptInfo* c : {&copy, &constructed}) {
        EXPECT_EQ(c->countPromptEntry(), prompt.countPromptEntry());
        // Different entry pointers with equal values show the entries are duplicated rather than
        // shared.
        EXPECT_NE(c->getPromptEntry("password"), prompt.getPromptEntry("password"));
        EXPECT_EQ(c->getPromptEntry("password")->getValue(), "pw1");
        // The error text wins here because error number 7 is set.
        EXPECT_EQ(c->getMessage(), "Login failed.");
        EXPECT_EQ(c->getSubmitButtonName(), "Log in");
        EXPECT_EQ(c->getConnectPromptType(), ConnectPrompt_Credentials);
        EXPECT_TRUE(c->isCanceled());
        EXPECT_EQ(c->getResponseError(), UserResponse_SsoCookie);
        EXPECT_EQ(c->getAuthenticationError(), 7);
        EXPECT_TRUE(c->hasEnrollmentCA());
        EXPECT_TRUE(c->useEnrollmentCA());
        EXPECT_TRUE(c->isAgentRequest());
        EXPECT_TRUE(c->isAutoSubmit());
        EXPECT_EQ(c->getPromptOrigin(), 2);
    }
    // Assigning a prompt to itself must keep all five entries.
    ConnectPromptInfo& same = copy;
    copy = same;
    EXPECT_EQ(copy.countPromptEntry(), 5u);

    // The copy was built with "other", then assigned from a form built with "Connect" and renamed
    // "Log in"; after reset it reads "Connect", so the default button name travels with the
    // assignment.
    copy.reset();
    EXPECT_EQ(copy.countPromptEntry(), 0u);
    EXPECT_EQ(copy.getConnectPromptType(), ConnectPrompt_None);
    EXPECT_FALSE(copy.isCanceled());
    EXPECT_EQ(copy.getSubmitButtonName(), "Connect");  // the default button of the source
    EXPECT_FALSE(copy.hasAuthenticationError());
    EXPECT_TRUE(copy.getAuthenticationErrorMessage().empty());
    EXPECT_TRUE(copy.getMessage().empty());
    EXPECT_FALSE(copy.hasEnrollmentCA());
    EXPECT_FALSE(copy.useEnrollmentCA());
    EXPECT_FALSE(copy.isAgentRequest());
    // Kept by a reset.
    EXPECT_EQ(copy.getResponseError(), UserResponse_SsoCookie);
    EXPECT_TRUE(copy.isAutoSubmit());
    EXPECT_EQ(copy.getPromptOrigin(), 2);
    // The source is untouched.
    EXPECT_EQ(prompt.countPromptEntry(), 5u);
}

// getMessage returns the error text only while an error number is set and that text is non-empty:
// no number gives the message, 5 gives "Wrong code.", and an emptied text falls back to the
// message.
TEST(ConnectPromptInfo, MessageValidityAndEmptiness)
{
    ConnectPromptInfo prompt("OK");
    prompt.setMessage("Enter the code.");
    prompt.setAuthenticationErrorMessage("Wrong code.");
    EXPECT_EQ(prompt.getMessage(), "Enter the code.");  // no error number: the message
    prompt.setAuthenticationError(5);
    EXPECT_EQ(prompt.getMessage(), "Wrong code.");
    prompt.setAuthenticationErrorMessage("");
    EXPECT_EQ(prompt.getMessage(), "Enter the code.");

    // An empty prompt is valid until it becomes a status notice; having an enrollment CA makes it
    // valid again.
    ConnectPromptInfo bare("OK");
    EXPECT_TRUE(bare.valid());
    bare.setConnectPromptType(ConnectPrompt_StatusNotice);
    EXPECT_FALSE(bare.valid());
    bare.setHasEnrollmentCA(true);
    EXPECT_TRUE(bare.valid());

    // Banner, checkbox, hidden and header entries leave a prompt empty; a password entry makes it
    // non-empty only while it is both enabled and visible.
    ConnectPromptInfo notice("OK");
    notice.addPromptEntry(new PromptEntry("banner", "B", Prompt_Banner, "text"));
    notice.addPromptEntry(new PromptEntry("accept", "Accept", Prompt_Checkbox, "false"));
    notice.addPromptEntry(new PromptEntry("h", "H", Prompt_Hidden, "x"));
    notice.addPromptEntry(new PromptEntry("hd", "Hd", Prompt_Header, ""));
    EXPECT_TRUE(notice.isEmpty());
    auto* password = new PromptEntry("password", "P", Prompt_Password, "");
    notice.addPromptEntry(password);
    EXPECT_FALSE(notice.isEmpty());
    password->setEnabled(false);
    EXPECT_TRUE(notice.isEmpty());
    password->setEnabled(true);
    password->setVisible(false);
    EXPECT_TRUE(notice.isEmpty());
}

TEST(ConnectPromptInfo, TunnelGroupSelectionShapesTheCredentialFields)
{
    // A certificate-only group: every credential field off, only the user names filled and shown.
    ConnectPromptInfo prompt = gatewayForm();
    // A stale error text is set first to show that a successful group choice clears it.
    prompt.setAuthenticationErrorMessage("stale");
    ASSERT_TRUE(prompt.setTunnelGroup("Sales"));
    EXPECT_TRUE(prompt.getAuthenticationErrorMessage().empty());
    // The group entry's true value becomes the choice's value, "sales-grp".
    EXPECT_EQ(prompt.getPromptEntry(PromptEntry::GroupList)->getTrueValue(), "sales-grp");
    EXPECT_EQ(state(prompt, "username"), (EntryState{false, true, "cert-user"}));
    EXPECT_EQ(state(prompt, "password"), (EntryState{false, false, ""}));
    EXPECT_EQ(state(prompt, "secondary_username"), (EntryState{false, true, "cert-user-2"}));
    EXPECT_EQ(state(prompt, "secondary_password"), (EntryState{false, false, ""}));
    EXPECT_EQ(prompt.getMessage(), CERT_MESSAGE);

    // Back to a group that needs credentials: the fields that were off take the group's values.
    ASSERT_TRUE(prompt.setTunnelGroup("Eng"));
    // Coming from Sales, the passwords are re-enabled and shown but stay empty, and the second
    // user name takes Eng's empty preset rather than keeping "cert-user-2".
    EXPECT_EQ(state(prompt, "username"), (EntryState{false, true, "eng-user"}));  // not editable
    EXPECT_EQ(state(prompt, "password"), (EntryState{true, true, ""}));
    EXPECT_EQ(state(prompt, "secondary_username"), (EntryState{true, true, ""}));
    EXPECT_EQ(state(prompt, "secondary_password"), (EntryState{true, true, ""}));
    EXPECT_EQ(prompt.getMessage(), "Please enter your username and password.");

    // Fields that stay on keep what the user typed; a group without second authentication
    // turns the second pair off.
    ConnectPromptInfo typed = gatewayForm();
    // With no records at all, the first pair stays enabled and keeps "typed" and "pw1", while the
    // pair marked for second authentication is switched off and emptied.
    typed.getPromptEntry(PromptEntry::GroupList)->setGroupAttributesMap({});
    ASSERT_TRUE(typed.setTunnelGroup("Eng"));
    EXPECT_EQ(state(typed, "username"), (EntryState{true, true, "typed"}));
    EXPECT_EQ(state(typed, "password"), (EntryState{true, true, "pw1"}));
    EXPECT_EQ(state(typed, "secondary_username"), (EntryState{false, false, ""}));
    EXPECT_EQ(state(typed, "secondary_password"), (EntryState{false, false, ""}));
}

TEST(ConnectPromptInfo, TunnelGroupByValueUsesTheDefaultRecord)
{
    ConnectPromptInfo prompt = gatewayForm();
    // Matching by value sets the shown label to "Sales", yet the fields follow a default record,
    // so the username stays enabled with what was typed.
    ASSERT_TRUE(prompt.setTunnelGroup("sales-grp"));
    EXPECT_EQ(prompt.getPromptEntry(PromptEntry::GroupList)->getValue(), "Sales");
    EXPECT_EQ(state(prompt, "username"), (EntryState{true, true, "typed"}));  // credentials required
    EXPECT_EQ(prompt.getMessage(), CERT_MESSAGE);  // the record under the chosen label says otherwise
}

TEST(ConnectPromptInfo, TunnelGroupRefusalsChangeNothing)
{
    // An empty or unknown group returns false and logs from PromptEntry::setValue; the error text
    // and the password entry are left as they were.
    vxtest::ScopedLogCapture capture;
    ConnectPromptInfo prompt = gatewayForm();
    prompt.setAuthenticationErrorMessage("kept");
    EXPECT_FALSE(prompt.setTunnelGroup(""));
    EXPECT_FALSE(prompt.setTunnelGroup("Marketing"));
    EXPECT_TRUE(capture.Contains("PromptEntry::setValue"));
    EXPECT_EQ(prompt.getAuthenticationErrorMessage(), "kept");
    EXPECT_EQ(state(prompt, "password"), (EntryState{true, true, "pw1"}));
    // A form with no group list refuses any group.
    ConnectPromptInfo noGroups("OK");
    EXPECT_FALSE(noGroups.setTunnelGroup("Sales"));
}

// toString writes one line per entry, joined by newlines with no trailing one; password, SSO-token
// and hidden entries print eight asterisks for both value and true value.
TEST(ConnectPromptInfo, TextMasksSecretsAndNamesTheLastEntryOfAName)
{
    ConnectPromptInfo prompt("OK");
    prompt.addPromptEntry(new PromptEntry("username", "User", Prompt_Input, "alice"));
    prompt.addPromptEntry(new PromptEntry("password", "Password", Prompt_Password, "hunter2"));
    prompt.addPromptEntry(new PromptEntry("token", "Token", Prompt_SsoToken, "sso-token-value"));
    prompt.addPromptEntry(new PromptEntry("h", "Hidden", Prompt_Hidden, "hidden-value"));
    prompt.addPromptEntry(new PromptEntry("group_list", "Group", Prompt_Combo, "grpB", {{"Group B", "grpB"}}));
    prompt.addPromptEntry(new PromptEntry("username", "User again", Prompt_Input, "bob"));
    const std::string text = prompt.toString();
    // Both username lines show the later entry, "User again" with "bob", never "alice".
    EXPECT_EQ(text,
              "label: User again\tvalue: bob\ttrue value: bob\n"
              "label: Password\tvalue: ********\ttrue value: ********\n"
              "label: Token\tvalue: ********\ttrue value: ********\n"
              "label: Hidden\tvalue: ********\ttrue value: ********\n"
              "label: Group\tvalue: grpB\ttrue value: grpB\n"
              "label: User again\tvalue: bob\ttrue value: bob");
    for (const char* secret : {"hunter2", "sso-token-value", "hidden-value"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // A prompt with no entries gives an empty string.
    EXPECT_EQ(ConnectPromptInfo("OK").toString(), "");
}
