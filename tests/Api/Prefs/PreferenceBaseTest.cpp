// Tests of PreferenceBase and Preference: the built-in table's facts and lookups, objects built
// from rows, their values, attributes and copies, and labels translated through a catalog.
// Mirrors vpn/Api/Prefs/PreferenceBase.cpp.
// ctest label: prefs
// ctest needs: seams
#include "Prefs/PreferenceBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "CatalogFixture.h"
#include "Public/Preference.h"
#include "Public/PromptEntry.h"
#include "TestSupport.h"
#include "i18n/MsgCatalog.h"

namespace {

// The factory returns a raw pointer, or null for rows absent on this platform. The unique_ptr
// makes the test own and delete what it gets, and callers must check for null.
std::unique_ptr<Preference> create(PreferenceId id)
{
    return std::unique_ptr<Preference>(PreferenceBase::createPreferenceFromId(id));
}

}  // namespace

// The structure every other part relies on: ids equal positions, a parent comes before its
// children and exists wherever they do, and only lists carry options.
TEST(PreferenceBase, TableIsConsistent)
{
    // Walks every row, absent ones included, so the checks hold for the whole table and not only
    // the present rows.
    for (std::uint32_t i = 0; i < PreferenceBase::PREFERENCE_COUNT; ++i) {
        const PreferenceDefinition& row = PreferenceBase::sm_defaultPreferences[i];
        EXPECT_EQ(row.id, i);
        // Name lookup must round-trip each row's id, even for rows absent here, as the name-lookup
        // test shows for CertificateStoreLinux.
        EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(row.name), i == UnknownPreference ? UnknownPreference : row.id)
            << row.name;
        EXPECT_LE(row.optionCount, PREFERENCE_OPTION_MAX);
        if (row.optionCount != 0) {
            // Only combo prompts carry options, so a non-zero option count on any other prompt
            // type is a table error.
            EXPECT_EQ(row.promptType, Prompt_Combo) << row.name;
        }
        // Top-level rows have no parent to check.
        if (row.parent == UnknownPreference) continue;
        EXPECT_LT(row.parent, row.id) << row.name;
        // Only a present child needs a present parent. An absent child may hang under an absent
        // parent.
        if (PreferenceBase::isValidPreference(row.id)) {
            EXPECT_TRUE(PreferenceBase::isValidPreference(row.parent)) << row.name;
        }
    }
    // The UnknownPreference row has null label and default, so nothing may build a prompt from it.
    EXPECT_EQ(PreferenceBase::sm_defaultPreferences[UnknownPreference].label, nullptr);
    EXPECT_EQ(PreferenceBase::sm_defaultPreferences[UnknownPreference].defaultValue, nullptr);
}

TEST(PreferenceBase, FortyFourRowsExistOnThisPlatform)
{
    std::set<std::uint32_t> present;
    for (std::uint32_t i = 0; i < PreferenceBase::PREFERENCE_COUNT; ++i)
        if (PreferenceBase::isValidPreference(static_cast<PreferenceId>(i))) present.insert(i);
    // The expected ids add up to 10 + 7 (5..11) + 1 (14) + 22 (20..41) + 4 (50..53) = 44, which
    // matches the size check.
    std::set<std::uint32_t> expected = {0, 3, 44, 45, 57, 58, 59, 60, 61, 62};
    for (std::uint32_t i = 5; i <= 11; ++i) expected.insert(i);
    expected.insert(14);
    for (std::uint32_t i = 20; i <= 41; ++i) expected.insert(i);
    for (std::uint32_t i = 50; i <= 53; ++i) expected.insert(i);
    EXPECT_EQ(present, expected);
    EXPECT_EQ(present.size(), 44u);
}

TEST(PreferenceBase, LookupsByIdAnswerUnknownForAbsentAndOutOfRangeIds)
{
    struct Case
    {
        std::uint32_t id;
        bool defined;
        bool valid;
        bool topLevel;
        PreferenceId parent;
        const char* name;
        PreferenceScope scope;
    };
    // Ids absent here are still defined but invalid. They report no parent, the name
    // UnknownPreference and scope Both. Ids from 63 up are not defined at all.
    const Case cases[] = {
        {0, true, true, true, UnknownPreference, "ServiceDisable", PreferenceScopeUser},
        {4, true, false, false, UnknownPreference, "UnknownPreference", PreferenceScopeBoth},   // absent here
        {5, true, true, true, UnknownPreference, "ShowPreConnectMessage", PreferenceScopeUser}, // no children
        {11, true, true, false, AutoReconnect, "AutoReconnectBehavior", PreferenceScopeUser},
        {13, true, false, false, UnknownPreference, "UnknownPreference", PreferenceScopeBoth},  // row says 1
        {24, true, true, true, UnknownPreference, "AutomaticVPNPolicy", PreferenceScopeGlobal},
        {32, true, true, false, AutomaticVPNPolicy, "AlwaysOn", PreferenceScopeGlobal},        // parent and child
        {63, false, false, false, UnknownPreference, "UnknownPreference", PreferenceScopeBoth},
        {64, false, false, false, UnknownPreference, "UnknownPreference", PreferenceScopeBoth},
        {0xFFFFFFFFu, false, false, false, UnknownPreference, "UnknownPreference", PreferenceScopeBoth},
    };
    for (const Case& c : cases) {
        const auto id = static_cast<PreferenceId>(c.id);
        EXPECT_EQ(PreferenceBase::isPreferenceDefined(id), c.defined) << c.id;
        EXPECT_EQ(PreferenceBase::isValidPreference(id), c.valid) << c.id;
        EXPECT_EQ(PreferenceBase::isParentPreference(id), c.topLevel) << c.id;
        EXPECT_EQ(PreferenceBase::getParentId(id), c.parent) << c.id;
        EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(id), c.name) << c.id;
        EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(id), c.scope) << c.id;
    }
}

TEST(PreferenceBase, NameLookupsAreExactAndCaseSensitive)
{
    struct Case
    {
        std::string name;
        PreferenceId id;
    };
    const Case cases[] = {
        {"CertificateStoreLinux", CertificateStoreLinux},  // absent here, still found by name
        {"AutoReconnect", AutoReconnect},
        {"autoreconnect", UnknownPreference},
        {"AutoReconnect ", UnknownPreference},
        {"AutoReconnec", UnknownPreference},
        {std::string("AutoReconnect\0x", 15), UnknownPreference},
        {"UnknownPreference", UnknownPreference},
        {"", UnknownPreference},
    };
    for (const Case& c : cases) EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(c.name), c.id) << c.name;

    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("UserControlAllowed"), UserControlAllowed);
    // A lowercase attribute name misses and yields 4, which the next check shows is the id named
    // UnknownAttribute.
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("available"), 4u);
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(PostAuthVerification), "PostAuthVerification");
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(static_cast<PreferenceAttribute>(4)), "UnknownAttribute");
}

TEST(PreferenceBase, DeepestChainHasFiveLevels)
{
    std::list<std::string> chain;
    // Follows getParentId up to UnknownPreference. push_front puts the root first, so the list
    // reads top-down.
    for (PreferenceId id = CaptivePortalRemediationTimeout; id != UnknownPreference; id = PreferenceBase::getParentId(id))
        chain.push_front(PreferenceBase::getPreferenceNameFromId(id));
    EXPECT_EQ(chain, (std::list<std::string>{"AutomaticVPNPolicy", "AlwaysOn", "ConnectFailurePolicy",
                                             "AllowCaptivePortalRemediation", "CaptivePortalRemediationTimeout"}));
}

TEST(Preference, ListShowsTheLabelAndStoresTheOptionValue)
{
    auto behavior = create(AutoReconnectBehavior);
    ASSERT_TRUE(behavior);
    PromptEntry* entry = behavior->getPromptEntry();
    EXPECT_EQ(entry->getPromptName(), "AutoReconnectBehavior");
    // The entry shows labels while the preference keeps option values: the shown value is
    // Reconnect, the stored one ReconnectAfterResume.
    EXPECT_EQ(entry->getPromptLabel(), "Upon waking from sleep mode:");
    EXPECT_EQ(entry->getValue(), "Reconnect");
    EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
    EXPECT_EQ(entry->getValueOptions(), (std::list<std::string>{"Do not reconnect", "Reconnect"}));
    EXPECT_EQ(behavior->getPreferenceScope(), PreferenceScopeUser);

    // A stored option value is accepted as input and the entry then shows its label. The next call
    // shows a label is accepted too.
    EXPECT_TRUE(behavior->setPreferenceValue("DisconnectOnSuspend"));
    EXPECT_EQ(entry->getValue(), "Do not reconnect");
    EXPECT_TRUE(behavior->setPreferenceValue("Reconnect"));
    EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
    // Case changes, empty text, unknown words and a trailing space are all refused, and each
    // refusal leaves the stored value unchanged.
    for (const char* wrong : {"reconnect", "", "Sleep", "ReconnectAfterResume "}) {
        EXPECT_FALSE(behavior->setPreferenceValue(wrong)) << wrong;
        EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
    }

    auto check = create(AutoReconnect);
    EXPECT_EQ(check->getPreferenceValue(), "true");
    // This preference accepts only the texts true and false.
    EXPECT_FALSE(check->setPreferenceValue("yes"));
    EXPECT_TRUE(check->setPreferenceValue("false"));
    EXPECT_EQ(check->getPreferenceValue(), "false");

    auto text = create(PPPExclusionServerIP);
    // A free-text preference stores any text exactly as given, with markup characters untouched.
    EXPECT_TRUE(text->setPreferenceValue("anything <&> at all"));
    EXPECT_EQ(text->getPreferenceValue(), "anything <&> at all");
}

TEST(Preference, AbsentRowsAndUnknownIdsMakeNoObject)
{
    // Ids 1, 4 and 13 have rows absent on this platform, and ids from 63 up have no row. Each of
    // them yields null.
    for (std::uint32_t id : {1u, 4u, 13u, 63u, 64u, 0xFFFFFFFFu})
        EXPECT_EQ(PreferenceBase::createPreferenceFromId(static_cast<PreferenceId>(id)), nullptr) << id;
}

TEST(Preference, AttributesComeFromTheRowAndUnknownOnesAreRefused)
{
    auto proxy = create(ProxySettings);
    // The first three flags come from the ProxySettings row, and PostAuthVerification does not.
    EXPECT_TRUE(proxy->getPreferenceAttribute(Available));
    EXPECT_TRUE(proxy->getPreferenceAttribute(UserControllable));
    EXPECT_TRUE(proxy->getPreferenceAttribute(UserControlAllowed));
    EXPECT_FALSE(proxy->getPreferenceAttribute(PostAuthVerification));

    vxtest::ScopedLogCapture capture;
    const auto unknown = static_cast<PreferenceAttribute>(4);
    // Attribute 4 is the unknown attribute. Setting it is refused and logged, and reading it gives
    // false.
    proxy->setPreferenceAttribute(unknown, true);
    EXPECT_FALSE(proxy->getPreferenceAttribute(unknown));
    EXPECT_TRUE(capture.Contains("0xFE000009"));
    // A known attribute can be turned on even though the row had it off.
    proxy->setPreferenceAttribute(PostAuthVerification, true);
    EXPECT_TRUE(proxy->getPreferenceAttribute(PostAuthVerification));
}

// A copy carries id, scope, flags and an independent prompt entry, never the children.
TEST(Preference, CopiesHaveNoChildrenAndOwnTheirEntry)
{
    auto parent = create(AutoReconnect);
    auto child = create(AutoReconnectBehavior);
    parent->addChildPreference(child.get());
    // Added twice, the same child is listed twice.
    parent->addChildPreference(child.get());
    EXPECT_EQ(parent->getChildren().size(), 2u);  // no duplicate check
    parent->setPreferenceAttribute(Available, true);
    ASSERT_TRUE(parent->setPreferenceValue("false"));

    Preference copy(*parent);
    EXPECT_TRUE(copy.getChildren().empty());
    EXPECT_EQ(copy.getPreferenceId(), AutoReconnect);
    EXPECT_TRUE(copy.getPreferenceAttribute(Available));
    EXPECT_EQ(copy.getPreferenceValue(), "false");
    // Different prompt entry addresses, and a value changed on the copy leaving the source at
    // false, show the entry was duplicated, not shared.
    EXPECT_NE(copy.getPromptEntry(), parent->getPromptEntry());
    ASSERT_TRUE(copy.setPreferenceValue("true"));
    EXPECT_EQ(parent->getPreferenceValue(), "false");

    auto other = create(ProxySettings);
    other->addChildPreference(child.get());
    // deepCopy replaces ProxySettings' id, scope and entry with AutoReconnect's and drops the
    // child it had.
    other->deepCopy(*parent);
    EXPECT_EQ(other->getPreferenceId(), AutoReconnect);
    EXPECT_EQ(other->getPreferenceScope(), PreferenceScopeUser);
    EXPECT_EQ(other->getPromptEntry()->getPromptName(), "AutoReconnect");
    EXPECT_TRUE(other->getChildren().empty());
    // Copying onto itself keeps the value.
    other->deepCopy(*other);
    EXPECT_EQ(other->getPreferenceValue(), "false");

    // A single removal empties a list that held the child twice, so every occurrence goes.
    parent->removeChildPreference(child.get());
    EXPECT_TRUE(parent->getChildren().empty());

    // The constructor with a parent links the new preference in.
    Preference linked(PPPExclusionServerIP, "PPP Exclusion Server IP:", Prompt_Input, "10.0.0.1", nullptr,
                      parent.get());
    EXPECT_EQ(parent->getChildren(), (std::list<Preference*>{&linked}));
    // Built directly, the preference has scope Both and no row flags, unlike one made by the
    // factory.
    EXPECT_EQ(linked.getPreferenceScope(), PreferenceScopeBoth);
    EXPECT_FALSE(linked.getPreferenceAttribute(UserControlAllowed));  // only the factory copies the row's
    // linked is declared after parent and so is destroyed first. It is unlinked so parent's list
    // keeps no address of it.
    parent->removeChildPreference(&linked);
}

#ifdef VX_TEST_SEAMS
class PreferenceTranslation : public ::testing::Test
{
protected:
    // Every test in this fixture relies on the catalog, so a catalog that failed to load stops the
    // test here.
    void SetUp() override { ASSERT_TRUE(m_catalog.ok()) << m_catalog.error(); }

    // Maps the English labels to French. Pause and Disconnect both translate to Arrêt, which the
    // collision test needs.
    vxtest::ScopedPrimaryCatalog m_catalog{{{"Upon waking from sleep mode:", "Au réveil :", "", ""},
                                            {"Reconnect", "Reconnecter", "", ""},
                                            {"Do not reconnect", "Ne pas reconnecter", "", ""},
                                            {"Pause", "Arrêt", "", ""},
                                            {"Disconnect", "Arrêt", "", ""}}};
};

TEST_F(PreferenceTranslation, LabelsAreTranslatedWhenTheObjectIsBuilt)
{
    auto behavior = create(AutoReconnectBehavior);
    ASSERT_TRUE(behavior);
    // Both the label and the shown option are translated when the object is built.
    EXPECT_EQ(behavior->getPromptEntry()->getPromptLabel(), "Au réveil :");
    EXPECT_EQ(behavior->getPromptEntry()->getValue(), "Reconnecter");
    EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
    EXPECT_TRUE(behavior->setPreferenceValue("Ne pas reconnecter"));
    EXPECT_EQ(behavior->getPreferenceValue(), "DisconnectOnSuspend");
    // Options are keyed by translated label. The English label is no longer accepted, but the
    // stored value ReconnectAfterResume still is.
    EXPECT_FALSE(behavior->setPreferenceValue("Do not reconnect"));  // the English label is no option now
    EXPECT_TRUE(behavior->setPreferenceValue("ReconnectAfterResume"));
    EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
}

TEST_F(PreferenceTranslation, LabelsThatTranslateAlikeLeaveTheLaterOption)
{
    auto policy = create(TrustedNetworkPolicy);
    ASSERT_TRUE(policy);
    const auto& options = policy->getPromptEntry()->getOptions();
    EXPECT_EQ(options.size(), 3u);
    // The options map is keyed by shown label. The two labels that become Arrêt leave one key,
    // holding the later option, Disconnect.
    EXPECT_EQ(options.at("Arrêt"), "Disconnect");
    EXPECT_EQ(policy->getPreferenceValue(), "Disconnect");
    EXPECT_EQ(policy->getPromptEntry()->getValue(), "Arrêt");
}
// A batch looks each label up once; what it found is forgotten with the outermost batch, so a
// catalog that appears later is used by the next batch.
TEST(PreferenceTranslationBatch, TranslationsLastAsLongAsTheOutermostBatch)
{
    {
        const PreferenceBase::TranslationBatch outer;
        {
            const PreferenceBase::TranslationBatch inner;
            // No catalog is installed, so nested batches give the English label inside and after
            // the inner one.
            EXPECT_EQ(create(AutoReconnectBehavior)->getPromptEntry()->getPromptLabel(), "Upon waking from sleep mode:");
        }
        EXPECT_EQ(create(AutoReconnectBehavior)->getPromptEntry()->getPromptLabel(), "Upon waking from sleep mode:");
    }
    // The catalog appears only after the first outermost batch has ended.
    vxtest::ScopedPrimaryCatalog catalog{{{"Upon waking from sleep mode:", "Au réveil :", "", ""},
                                          {"Reconnect", "Reconnecter", "", ""}}};
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    const PreferenceBase::TranslationBatch batch;
    // Two objects built in the same batch both get the translation.
    for (int tree = 0; tree < 2; ++tree) {
        SCOPED_TRACE(tree);
        const auto behavior = create(AutoReconnectBehavior);
        ASSERT_TRUE(behavior);
        EXPECT_EQ(behavior->getPromptEntry()->getPromptLabel(), "Au réveil :");
        EXPECT_EQ(behavior->getPromptEntry()->getValue(), "Reconnecter");
        EXPECT_EQ(behavior->getPreferenceValue(), "ReconnectAfterResume");
        EXPECT_TRUE(behavior->setPreferenceValue("DisconnectOnSuspend"));
        // This catalog has no entry for Do not reconnect, so choosing by stored value shows the
        // English label.
        EXPECT_EQ(behavior->getPromptEntry()->getValue(), "Do not reconnect");
    }
}

// The thread keeps what its batches found for the next ones, and each batch sees the catalog as
// it is then: one put in place, removed, replaced, or another locale.
TEST(PreferenceTranslationBatch, LaterBatchesSeeTheCatalogAsItIsThen)
{
    const std::string english = "Upon waking from sleep mode:";
    // Each call opens and closes its own batch, so every call is a separate outermost batch.
    const auto label = [] {
        const PreferenceBase::TranslationBatch batch;
        return create(AutoReconnectBehavior)->getPromptEntry()->getPromptLabel();
    };
    EXPECT_EQ(label(), english);
    {
        vxtest::ScopedPrimaryCatalog catalog{{{english, "Au réveil :", "", ""}}};
        ASSERT_TRUE(catalog.ok()) << catalog.error();
        EXPECT_EQ(label(), "Au réveil :");
        EXPECT_EQ(label(), "Au réveil :");
        // Switching the locale between batches changes what the next batch finds: English under
        // de-de, and French again under fr-ca.
        MsgCatalog::setCurrentLocale("de-de");
        EXPECT_EQ(label(), english);
        MsgCatalog::setCurrentLocale("fr-ca");
        EXPECT_EQ(label(), "Au réveil :");
    }
    // With the catalog gone, the next batch falls back to English.
    EXPECT_EQ(label(), english);
    vxtest::ScopedPrimaryCatalog replaced{{{english, "Après la veille :", "", ""}}};
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    // A different translation for the same label shows nothing cached from earlier batches is
    // reused.
    EXPECT_EQ(label(), "Après la veille :");
}
#endif
