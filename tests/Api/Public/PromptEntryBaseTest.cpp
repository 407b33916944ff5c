// Tests of PromptEntryBase and PromptEntry: value rules per kind, options, wiping, copies and
// the group and single attribute records. Mirrors vpn/Api/Public/PromptEntryBase.cpp.
// ctest label: prefs
// ctest needs: seams
#include "Public/PromptEntryBase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Public/PromptEntry.h"
#include "WipeRecorder.h"

namespace {

// Maps each label shown to the value submitted: a combo stores the label and getTrueValue gives
// the mapped value.
const std::map<std::string, std::string> GROUPS = {{"Group A", "grpA"}, {"Group B", "grpB"}};

}  // namespace

TEST(PromptEntry, SettingValuesFollowsTheKind)
{
    struct Case
    {
        PromptType type;
        const char* value;
        bool accepted;
        const char* stored;     // after the call
        const char* submitted;  // getTrueValue after the call
    };
    // Every entry starts as "initial", so a rejected row expects both texts unchanged. A combo
    // accepts either a value ("grpB" stores label "Group B") or a label ("Group A" submits
    // "grpA"). getTrueValue passes "initial" through because it matches no label. A checkbox takes
    // only its own options, banner and header take nothing, and kind 8, outside the listed kinds,
    // refuses too.
    const Case cases[] = {
        {Prompt_Input, "alice", true, "alice", "alice"},
        {Prompt_Password, "s3cret", true, "s3cret", "s3cret"},
        {Prompt_Hidden, "opaque", true, "opaque", "opaque"},
        {Prompt_SsoToken, "tok", true, "tok", "tok"},
        {Prompt_Banner, "x", false, "initial", "initial"},
        {Prompt_Header, "x", false, "initial", "initial"},
        {Prompt_Combo, "grpB", true, "Group B", "grpB"},
        {Prompt_Combo, "Group A", true, "Group A", "grpA"},
        {Prompt_Combo, "grpC", false, "initial", "initial"},  // kept, and submitted as it is
        {Prompt_Checkbox, "yes", false, "initial", "initial"},
        {Prompt_Checkbox, "true", true, "true", "true"},
        {static_cast<PromptType>(8), "x", false, "initial", "initial"},
    };
    for (const Case& c : cases) {
        PromptEntry entry("name", "Label", c.type, "initial", GROUPS);
        EXPECT_EQ(entry.setValue(c.value), c.accepted) << c.type << " " << c.value;
        EXPECT_EQ(entry.getValue(), c.stored) << c.type << " " << c.value;
        EXPECT_EQ(entry.getTrueValue(), c.submitted) << c.type << " " << c.value;
    }
}

TEST(PromptEntry, OptionsDependOnTheKind)
{
    // A checkbox lists "false" and "true" whatever map it is given. A combo lists the map's labels
    // in the map's key order.
    const PromptEntry check("c", "C", Prompt_Checkbox, "", GROUPS);
    EXPECT_EQ(check.getValueOptions(), (std::list<std::string>{"false", "true"}));
    EXPECT_EQ(check.getOptions().size(), 2u);
    const PromptEntry list("l", "L", Prompt_Combo, "", GROUPS);
    EXPECT_EQ(list.getValueOptions(), (std::list<std::string>{"Group A", "Group B"}));
    const PromptEntry text("t", "T", Prompt_Input, "", GROUPS);
    EXPECT_TRUE(text.getValueOptions().empty());
    EXPECT_TRUE(text.getOptions().empty());
    // A combo built without a map has no options, so even its own initial text is refused.
    EXPECT_FALSE(PromptEntry("l", "L", Prompt_Combo, "x").setValue("x"));  // no options at all

    // Two options with one value: the value selects the label that sorts first.
    PromptEntry shared("s", "S", Prompt_Combo, "", {{"Zeta", "same"}, {"Alpha", "same"}});
    // The map keeps labels sorted, so a lookup by value meets "Alpha" before "Zeta".
    ASSERT_TRUE(shared.setValue("same"));
    EXPECT_EQ(shared.getValue(), "Alpha");
}

TEST(PromptEntry, ReadOnlyAndFlags)
{
    // Hidden counts as read-only here, yet the first test shows setValue still accepts a value for
    // it; read-only does not make setValue refuse.
    for (PromptType type : {Prompt_Banner, Prompt_Header, Prompt_Hidden})
        EXPECT_TRUE(PromptEntry("n", "L", type, "").isReadOnly()) << type;
    for (PromptType type : {Prompt_Input, Prompt_Password, Prompt_Combo, Prompt_Checkbox, Prompt_SsoToken})
        EXPECT_FALSE(PromptEntry("n", "L", type, "").isReadOnly()) << type;
    // PromptEntry::Username yields the name "username". A new entry is enabled, visible and not a
    // group, and setPromptLabel changes the label but not the name.
    PromptEntry entry(PromptEntry::Username, "User", Prompt_Input, "");
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_TRUE(entry.isVisible());
    EXPECT_FALSE(entry.isEntryGroup());
    entry.setPromptLabel("Name");
    EXPECT_EQ(entry.getPromptLabel(), "Name");
    EXPECT_EQ(entry.getPromptName(), "username");
}

TEST(PromptEntry, ClearValueWipesOnlyCredentialKinds)
{
    // clearValue reports false when nothing was wiped: a password that is already empty, or a
    // combo, whose value is kept.
    PromptEntry empty("p", "P", Prompt_Password, "");
    EXPECT_FALSE(empty.clearValue());
    PromptEntry list("l", "L", Prompt_Combo, "Group A", GROUPS);
    EXPECT_FALSE(list.clearValue());
    EXPECT_EQ(list.getValue(), "Group A");
    for (PromptType type : {Prompt_Input, Prompt_Password, Prompt_Hidden, Prompt_SsoToken}) {
        // Input, password, hidden and SSO token are the kinds that clearValue empties, each
        // reporting true.
        PromptEntry entry("p", "P", type, "a password long enough to live on the heap");
        EXPECT_TRUE(entry.clearValue()) << type;
        EXPECT_TRUE(entry.getValue().empty()) << type;
    }
}

#ifdef VX_TEST_SEAMS
// The bytes of a credential are zero before their memory is released: when cleared, when
// replaced, and when a copy of another kind lands on the entry.
TEST(PromptEntry, CredentialsAreZeroBeforeRelease)
{
    // Sixty-four bytes, so the secret sits in allocated memory whose release the recorder can see.
    const std::string secret(64, 'S');
    {
        // Each recorder lives for one block and so sees only the releases made inside it. The
        // block expects at least one release and every released byte zero.
        vxtest::WipeRecorder wipes;
        PromptEntry entry("p", "P", Prompt_Password, secret);
        ASSERT_TRUE(entry.clearValue());
        EXPECT_FALSE(wipes.sizes.empty());
        EXPECT_TRUE(wipes.allZero);
    }
    {
        vxtest::WipeRecorder wipes;
        PromptEntry entry("p", "P", Prompt_Password, secret);
        const PromptEntry list("l", "L", Prompt_Combo, "Group A", GROUPS);
        // Copying a combo onto a password entry changes the kind and value; the replaced
        // password's memory must be zeroed when released.
        entry.deepCopy(list);
        EXPECT_EQ(entry.getPromptType(), Prompt_Combo);
        EXPECT_EQ(entry.getValue(), "Group A");
        EXPECT_FALSE(wipes.sizes.empty());
        EXPECT_TRUE(wipes.allZero);
    }
}
#endif

TEST(PromptEntry, DeepCopyCopiesEveryField)
{
    // Every field of the source is set away from its default, so a field the copy drops shows up
    // as a default below.
    PromptEntry source(PromptEntry::GroupList, "Group", Prompt_Combo, "", GROUPS);
    ASSERT_TRUE(source.setValue("grpB"));
    source.setEntryGroup(true);
    source.setEnabled(false);
    source.setVisible(false);
    PromptEntryBase::GroupAttributes certOnly;
    certOnly.requiresCredentials = false;
    certOnly.username = "preset";
    source.setGroupAttributesMap({{"Group B", certOnly}});
    PromptEntryBase::SingleAttributes single;
    single.ssoUrl = "https://gw.test/+PLOQE+/sso";
    single.ssoKind = 5;
    single.ssoHosts = {"gw.test"};
    source.setSingleAttributes(single);

    // One copy comes through the base-class reference and one is assigned over a password entry
    // holding "old". Both must end with every field of the source.
    PromptEntry copy(static_cast<const PromptEntryBase&>(source));
    PromptEntry assigned("x", "X", Prompt_Password, "old");
    assigned = copy;
    for (const PromptEntry* entry : {&copy, &assigned}) {
        EXPECT_EQ(entry->getPromptName(), "group_list");
        EXPECT_EQ(entry->getPromptType(), Prompt_Combo);
        EXPECT_EQ(entry->getValue(), "Group B");
        EXPECT_EQ(entry->getTrueValue(), "grpB");
        EXPECT_EQ(entry->getValueOptions(), source.getValueOptions());
        EXPECT_TRUE(entry->isEntryGroup());
        EXPECT_FALSE(entry->isEnabled());
        EXPECT_FALSE(entry->isVisible());
        EXPECT_EQ(entry->GetGroupAttributesCount(), 1u);
        EXPECT_FALSE(entry->getGroupAttributes("Group B").requiresCredentials);
        EXPECT_EQ(entry->getGroupAttributes("Group B").username, "preset");
        EXPECT_EQ(entry->getSingleAttributes().ssoUrl, "https://gw.test/+PLOQE+/sso");
        EXPECT_EQ(entry->getSingleAttributes().ssoKind, 5);
    }
    // Emptying the source's map afterwards leaves the copy with one record, so the copy holds its
    // own map.
    source.setGroupAttributesMap({});
    EXPECT_EQ(copy.GetGroupAttributesCount(), 1u);
    // Copying an entry onto itself keeps its value.
    copy.deepCopy(copy);
    EXPECT_EQ(copy.getValue(), "Group B");
}

TEST(PromptEntry, GroupRecordsDefaultAndSingleRecordsUniteHosts)
{
    PromptEntry entry(PromptEntry::GroupList, "Group", Prompt_Combo, "", GROUPS);
    // A group with no record returns a reference to the shared DefaultGroupAttributes, compared
    // here by address. Its defaults are: credentials required, both usernames editable and empty,
    // no secondary or SDI authentication.
    const auto& fallback = entry.getGroupAttributes("Group A");
    EXPECT_EQ(&fallback, &PromptEntryBase::DefaultGroupAttributes);
    EXPECT_TRUE(fallback.requiresCredentials);
    EXPECT_TRUE(fallback.usernameEditable);
    EXPECT_TRUE(fallback.secondaryUsernameEditable);
    EXPECT_TRUE(fallback.username.empty());
    EXPECT_TRUE(fallback.secondaryUsername.empty());
    EXPECT_FALSE(fallback.secondaryAuthentication);
    EXPECT_FALSE(fallback.sdiAuthType);

    PromptEntryBase::SingleAttributes mine;
    mine.ssoHosts = {"gw.test"};
    PromptEntryBase::SingleAttributes theirs;
    theirs.ssoHosts = {"idp.gw.test"};
    theirs.userAgent = "agent";
    theirs.externalBrowser = true;
    // SingleAttributes::deepCopy unites the host sets, {"gw.test"} plus {"idp.gw.test"}, while
    // userAgent and externalBrowser take the other record's values.
    mine.deepCopy(theirs);
    EXPECT_EQ(mine.ssoHosts, (std::unordered_set<std::string>{"gw.test", "idp.gw.test"}));
    EXPECT_EQ(mine.userAgent, "agent");
    EXPECT_TRUE(mine.externalBrowser);
}
