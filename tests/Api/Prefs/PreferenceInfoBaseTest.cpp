// Tests of PreferenceInfoBase and PreferenceInfo: adding, moving, removing, the tree-order
// listing, deep copies and the default tree. Mirrors vpn/Api/Prefs/PreferenceInfoBase.cpp.
// ctest label: prefs
#include "Prefs/PreferenceInfoBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Public/Preference.h"
#include "Prefs/PreferenceBase.h"
#include "Public/PreferenceInfo.h"
#include "Public/PromptEntry.h"
#include "TestSupport.h"

namespace {

using Listing = std::vector<std::pair<std::string, unsigned int>>;

Listing sorted(const PreferenceInfoBase& info)
{
    // The sentinel pair would be read as a preference if left in the list, so the expected
    // listings prove the call clears its output first.
    std::list<std::pair<Preference*, unsigned int>> out{{nullptr, 99}};  // emptied first
    info.getAllPreferencesSorted(out);
    Listing listing;
    for (const auto& [preference, depth] : out)
        listing.emplace_back(PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()), depth);
    return listing;
}

std::vector<std::string> topLevel(const PreferenceInfoBase& info)
{
    std::vector<std::string> names;
    // Gives the names of the top-level list, in its order.
    for (const Preference* preference : info.getListPreferences())
        names.push_back(PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()));
    return names;
}

// The sub-listing of the subtree that starts with name.
Listing subtree(const Listing& listing, const std::string& name)
{
    Listing out;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing[i].first != name) continue;
        out.push_back(listing[i]);
        // Takes the following entries while their depth exceeds the start's. For example, from
        // A/0, C/1, D/2, B/1, E/0 the subtree of A is the first four entries.
        for (std::size_t j = i + 1; j < listing.size() && listing[j].second > listing[i].second; ++j)
            out.push_back(listing[j]);
    }
    return out;
}

// Checks the invariants: positions agree with the list, every child's parent holds it.
void expectConsistent(const PreferenceInfoBase& info)
{
    // Moving entry k to position k changes nothing exactly when the index holds k for it.
    auto& container = const_cast<PreferenceInfoBase&>(info);
    const std::vector<Preference*> list = info.getListPreferences();
    for (std::size_t k = 0; k < list.size(); ++k) {
        unsigned int position = static_cast<unsigned int>(k);
        ASSERT_TRUE(container.movePreference(list[k], position));
        // ASSERT in this void helper returns from the helper only, so the calling test goes on
        // after a failure.
        ASSERT_EQ(info.getListPreferences(), list) << "position index disagrees at " << k;
    }
    for (Preference* p : info.getAllPreferences()) {
        const PreferenceId id = p->getPreferenceId();
        // Top-level preferences are covered by the position loop above.
        if (PreferenceBase::isParentPreference(id)) continue;
        Preference* parent = nullptr;
        ASSERT_TRUE(info.getPreference(PreferenceBase::getParentId(id), parent));
        const auto& children = parent->getChildren();
        EXPECT_NE(std::find(children.begin(), children.end(), p), children.end());
    }
}

class PreferenceInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh default tree, so trees changed by one test do not leak into
        // another.
        m_defaults.reset(PreferenceInfo::createDefaultPreferenceInfo());
        ASSERT_TRUE(m_defaults);
    }
    bool add(PreferenceInfoBase& info, PreferenceId id)
    {
        Preference* p = PreferenceBase::createPreferenceFromId(id);
        // The container keeps the preference only when it accepts it. On refusal the helper
        // deletes it to avoid a leak.
        if (info.addPreference(p)) return true;
        delete p;
        return false;
    }
    std::unique_ptr<PreferenceInfo> m_defaults;
};

}  // namespace

TEST_F(PreferenceInfoTest, DefaultTreeHoldsEveryPresentPreference)
{
    // 44 matches the rows present on this platform, and 22 of them are top level.
    EXPECT_EQ(m_defaults->countPreferences(), 44u);
    EXPECT_EQ(m_defaults->getListPreferences().size(), 22u);
    const std::vector<Preference*> all = m_defaults->getAllPreferences();
    // getAllPreferences comes out in ascending id order.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1]->getPreferenceId(), all[i]->getPreferenceId());
    Preference* alwaysOn = nullptr;
    ASSERT_TRUE(m_defaults->getPreference(AlwaysOn, alwaysOn));
    std::vector<PreferenceId> children;
    for (const Preference* child : alwaysOn->getChildren()) children.push_back(child->getPreferenceId());
    // Children are listed in the order they were added. The sorted listing below shows them
    // reversed.
    EXPECT_EQ(children, (std::vector<PreferenceId>{ConnectFailurePolicy, AllowVPNDisconnect,
                                                   SuppressConnectionRetries, AllowedHosts}));
    expectConsistent(*m_defaults);
}

// Siblings come out reversed; each deep copy therefore reverses every children list again,
// while the top-level order stays.
TEST_F(PreferenceInfoTest, SortedListingAndDeepCopiesReverseSiblings)
{
    // AlwaysOn's children appear here as AllowedHosts through ConnectFailurePolicy, the reverse of
    // its children list.
    const Listing original = {
        {"AutomaticVPNPolicy", 0}, {"AlwaysOn", 1}, {"AllowedHosts", 2}, {"SuppressConnectionRetries", 2},
        {"AllowVPNDisconnect", 2}, {"ConnectFailurePolicy", 2}, {"ApplyLastVPNLocalResourceRules", 3},
        {"AllowCaptivePortalRemediation", 3}, {"CaptivePortalRemediationTimeout", 4},
        {"DisableUntrustedInterfaces", 1}, {"TrustedHttpsServerList", 1}, {"TrustedDNSServers", 1},
        {"TrustedDNSDomains", 1}, {"BypassConnectUponSessionTimeout", 1}, {"UntrustedNetworkPolicy", 1},
        {"TrustedNetworkPolicy", 1}};
    const Listing full = sorted(*m_defaults);
    EXPECT_EQ(full.size(), 44u);
    EXPECT_EQ(subtree(full, "AutomaticVPNPolicy"), original);

    // One copy reverses every sibling order again, while the top-level order is kept.
    PreferenceInfo copy(*m_defaults);
    const Listing once = subtree(sorted(copy), "AutomaticVPNPolicy");
    const Listing ascending = {
        {"AutomaticVPNPolicy", 0}, {"TrustedNetworkPolicy", 1}, {"UntrustedNetworkPolicy", 1},
        {"BypassConnectUponSessionTimeout", 1}, {"TrustedDNSDomains", 1}, {"TrustedDNSServers", 1},
        {"TrustedHttpsServerList", 1}, {"DisableUntrustedInterfaces", 1}, {"AlwaysOn", 1},
        {"ConnectFailurePolicy", 2}, {"AllowCaptivePortalRemediation", 3}, {"CaptivePortalRemediationTimeout", 4},
        {"ApplyLastVPNLocalResourceRules", 3}, {"AllowVPNDisconnect", 2}, {"SuppressConnectionRetries", 2},
        {"AllowedHosts", 2}};
    EXPECT_EQ(once, ascending);
    EXPECT_EQ(topLevel(copy), topLevel(*m_defaults));
    expectConsistent(copy);

    PreferenceInfo twice;
    // Scope Both is set before the assignment, so equal types afterwards prove the type was copied
    // too.
    twice.setPreferencesType(PreferenceScopeBoth);
    // Copying the copy reverses siblings a second time, so the listing matches the original once
    // more.
    twice = copy;
    EXPECT_EQ(subtree(sorted(twice), "AutomaticVPNPolicy"), original);
    EXPECT_EQ(twice.getPreferencesType(), copy.getPreferencesType());
    PreferenceInfo& same = twice;
    twice = same;  // onto itself: nothing changes
    EXPECT_EQ(twice.countPreferences(), 44u);

    // Copies are independent of their source.
    Preference* source = nullptr;
    Preference* copied = nullptr;
    ASSERT_TRUE(m_defaults->getPreference(ProxySettings, source));
    ASSERT_TRUE(copy.getPreference(ProxySettings, copied));
    EXPECT_NE(source, copied);
    // The copy takes a new value while the source keeps Native, so no preference object is shared.
    ASSERT_TRUE(copied->setPreferenceValue("IgnoreProxy"));
    EXPECT_EQ(source->getPreferenceValue(), "Native");
}

TEST_F(PreferenceInfoTest, SortedListingOfAHandBuiltTree)
{
    // A with children (B, C), C with child D, then E: A/0, C/1, D/2, B/1, E/0.
    PreferenceInfoBase info;
    ASSERT_TRUE(add(info, AutomaticVPNPolicy));  // A
    ASSERT_TRUE(add(info, TrustedNetworkPolicy));  // B
    ASSERT_TRUE(add(info, AlwaysOn));  // C
    ASSERT_TRUE(add(info, AllowedHosts));  // D
    ASSERT_TRUE(add(info, EnableScripting));  // E
    // B was added before C, but C is listed first, the same sibling reversal as the default tree.
    EXPECT_EQ(sorted(info), (Listing{{"AutomaticVPNPolicy", 0}, {"AlwaysOn", 1}, {"AllowedHosts", 2},
                                     {"TrustedNetworkPolicy", 1}, {"EnableScripting", 0}}));
}

TEST_F(PreferenceInfoTest, AddingRefusesInvalidDuplicateAndOrphanPreferences)
{
    vxtest::ScopedLogCapture capture;
    PreferenceInfoBase info;
    // The parent is missing, so the orphan is refused and logged, and nothing is counted.
    EXPECT_FALSE(add(info, AutoReconnectBehavior));
    EXPECT_TRUE(capture.Contains("Parent of AutoReconnectBehavior has not been added"));
    EXPECT_EQ(info.countPreferences(), 0u);

    ASSERT_TRUE(add(info, AutoReconnect));
    Preference* first = nullptr;
    ASSERT_TRUE(info.getPreference(AutoReconnect, first));
    // A duplicate is refused and the original object stays in place.
    EXPECT_FALSE(add(info, AutoReconnect));
    EXPECT_TRUE(capture.Contains("Trying to add an existing preference: AutoReconnect."));
    Preference* still = nullptr;
    ASSERT_TRUE(info.getPreference(AutoReconnect, still));
    EXPECT_EQ(still, first);

    // A child already linked by its constructor is not listed twice.
    auto* child = new Preference(AutoReconnectBehavior, "x", Prompt_Combo, "", nullptr, first);
    // The constructor already linked the child to first, and adding it to the container does not
    // link it a second time.
    ASSERT_TRUE(info.addPreference(child));
    EXPECT_EQ(first->getChildren().size(), 1u);

    EXPECT_FALSE(info.addPreference(nullptr));
    Preference* none = first;
    // The output pointer is reset to null even on failure. Absent ids log nothing, while id 70 is
    // logged as invalid.
    EXPECT_FALSE(info.getPreference(CertificateStoreLinux, none));  // absent here: no log
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(info.getPreference(static_cast<PreferenceId>(70), none));
    EXPECT_TRUE(capture.Contains("Invalid preference 70"));
    // ProxySettings is a valid id but was never added, so the lookup fails.
    EXPECT_FALSE(info.getPreference(ProxySettings, none));
}

TEST_F(PreferenceInfoTest, AddNewPreferenceChecksNameValueAndParent)
{
    vxtest::ScopedLogCapture capture;
    PreferenceInfoBase info;
    std::map<std::string, std::string> attributes{{"ignored", "1"}};
    ASSERT_TRUE(info.addNewPreference("AutoReconnect", "false", attributes, ""));
    // A parent name that is not the row's parent is refused with a message naming the allowed
    // structure.
    EXPECT_FALSE(info.addNewPreference("AutoReconnectBehavior", "Reconnect", attributes, "ProxySettings"));
    EXPECT_TRUE(capture.Contains("Invalid structure. The allowed structure is AutoReconnect parent of "
                                 "AutoReconnectBehavior"));
    // An empty parent text is accepted, since the child's parent AutoReconnect is already present.
    ASSERT_TRUE(info.addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", attributes, ""));
    Preference* behavior = nullptr;
    ASSERT_TRUE(info.getPreference(AutoReconnectBehavior, behavior));
    EXPECT_EQ(behavior->getPreferenceValue(), "DisconnectOnSuspend");

    // A value that fits no option keeps the default.
    ASSERT_TRUE(info.addNewPreference("ProxySettings", "Sometimes", attributes, ""));
    Preference* proxy = nullptr;
    ASSERT_TRUE(info.getPreference(ProxySettings, proxy));
    EXPECT_EQ(proxy->getPreferenceValue(), "Native");
    EXPECT_TRUE(capture.Contains("Preference::setPreferenceValue"));

    // Unknown names, absent rows, the UnknownPreference name itself and the empty name are all
    // refused.
    for (const char* name : {"NoSuchPreference", "CertificateStoreLinux", "UnknownPreference", ""})
        EXPECT_FALSE(info.addNewPreference(name, "x", attributes, "")) << name;
    // A hostile name is logged escaped.
    EXPECT_FALSE(info.addNewPreference("Evil\nLine", "x", attributes, ""));
    EXPECT_TRUE(capture.Contains("Evil\\x0ALine"));
    // Three were added: AutoReconnect, AutoReconnectBehavior and ProxySettings.
    EXPECT_EQ(info.countPreferences(), 3u);
}

TEST_F(PreferenceInfoTest, MovingTopLevelPreferencesRenumbersPositions)
{
    PreferenceInfoBase info;
    const PreferenceId ids[] = {ServiceDisable, CertificateStoreMac, ShowPreConnectMessage, AutoConnectOnStart,
                                MinimizeOnConnect};
    for (PreferenceId id : ids) ASSERT_TRUE(add(info, id));
    Preference* third = info.getListPreferences()[2];

    vxtest::ScopedLogCapture capture;
    unsigned int position = 5;
    // With five top-level entries, position 5 equals the list's length and is refused.
    EXPECT_FALSE(info.movePreference(third, position));
    EXPECT_TRUE(capture.Contains("Trying to add preference 5 to position 5"));
    position = 0;
    // Moving to the front shifts the entries before the old spot down by one.
    ASSERT_TRUE(info.movePreference(third, position));
    EXPECT_EQ(topLevel(info), (std::vector<std::string>{"ShowPreConnectMessage", "ServiceDisable",
                                                        "CertificateStoreMac", "AutoConnectOnStart",
                                                        "MinimizeOnConnect"}));
    expectConsistent(info);
    position = 4;
    ASSERT_TRUE(info.movePreference(third, position));
    EXPECT_EQ(topLevel(info).back(), "ShowPreConnectMessage");
    expectConsistent(info);

    // A child only reports where its top-level ancestor stands.
    PreferenceInfo& defaults = *m_defaults;
    Preference* timeout = nullptr;
    ASSERT_TRUE(defaults.getPreference(CaptivePortalRemediationTimeout, timeout));
    const auto before = topLevel(defaults);
    position = 22;  // the list's length is accepted for a child
    // Moving a child moves nothing. position is overwritten with the index of its top-level
    // ancestor, AutomaticVPNPolicy.
    ASSERT_TRUE(defaults.movePreference(timeout, position));
    Preference* policy = nullptr;
    ASSERT_TRUE(defaults.getPreference(AutomaticVPNPolicy, policy));
    EXPECT_EQ(defaults.getListPreferences()[position], policy);
    EXPECT_EQ(topLevel(defaults), before);

    // A top-level preference the container does not hold.
    auto stray = std::unique_ptr<Preference>(PreferenceBase::createPreferenceFromId(EnableScripting));
    position = 1;
    // A preference the container does not hold is refused with a hint to add it first, and null is
    // refused as well.
    EXPECT_FALSE(info.movePreference(stray.get(), position));
    EXPECT_TRUE(capture.Contains("Preference not found. Add it first"));
    EXPECT_FALSE(info.movePreference(nullptr, position));
}

TEST_F(PreferenceInfoTest, RemovingDeletesTheWholeSubtree)
{
    const auto before = topLevel(*m_defaults);
    // The 16 removed are the AutomaticVPNPolicy subtree, as listed in the sorted-listing test, so
    // 44 - 16 = 28 remain.
    ASSERT_TRUE(m_defaults->removeAndDeletePreference(AutomaticVPNPolicy, false));
    EXPECT_EQ(m_defaults->countPreferences(), 44u - 16u);
    EXPECT_EQ(m_defaults->getListPreferences().size(), 21u);
    auto expected = before;
    expected.erase(std::find(expected.begin(), expected.end(), "AutomaticVPNPolicy"));
    EXPECT_EQ(topLevel(*m_defaults), expected);
    for (PreferenceId id : {AlwaysOn, CaptivePortalRemediationTimeout, TrustedNetworkPolicy}) {
        Preference* gone = nullptr;
        EXPECT_FALSE(m_defaults->getPreference(id, gone));
    }
    expectConsistent(*m_defaults);

    // A child leaves its parent's list.
    ASSERT_TRUE(m_defaults->removeAndDeletePreference(AutoReconnectBehavior, false));
    Preference* reconnect = nullptr;
    ASSERT_TRUE(m_defaults->getPreference(AutoReconnect, reconnect));
    EXPECT_TRUE(reconnect->getChildren().empty());
    expectConsistent(*m_defaults);

    vxtest::ScopedLogCapture capture;
    // A second removal finds nothing. An absent id fails on the validity check, which has its own
    // log.
    EXPECT_FALSE(m_defaults->removeAndDeletePreference(AutomaticVPNPolicy, false));
    EXPECT_TRUE(capture.Contains("AutomaticVPNPolicy not found"));
    EXPECT_FALSE(m_defaults->removeAndDeletePreference(CertificateStoreLinux, false));
    EXPECT_TRUE(capture.Contains("Preference::isValidPreference UnknownPreference"));

    // removeAllPreferences empties both the whole set and the top-level list.
    m_defaults->removeAllPreferences();
    EXPECT_EQ(m_defaults->countPreferences(), 0u);
    EXPECT_TRUE(m_defaults->getListPreferences().empty());
}

TEST_F(PreferenceInfoTest, StringListsTopLevelValuesOnly)
{
    PreferenceInfoBase info;
    ASSERT_TRUE(add(info, AutoReconnect));
    ASSERT_TRUE(add(info, AutoReconnectBehavior));
    // Only top-level preferences appear, each as name:value followed by a space, so the child adds
    // nothing.
    EXPECT_EQ(info.getString(), "AutoReconnect:true ");
    ASSERT_TRUE(add(info, ProxySettings));
    EXPECT_EQ(info.getString(), "AutoReconnect:true ProxySettings:Native ");
    // An empty container gives the empty string.
    EXPECT_EQ(PreferenceInfoBase().getString(), "");

    info.setPreferenceHeading("Preferences");
    EXPECT_EQ(info.getPreferenceHeading(), "Preferences");
}

namespace {

// Everything a default tree shows of itself, in its own order: each preference with its depth,
// label, value, prompt value, options, attributes and its children in their order.
std::vector<std::string> describe(const PreferenceInfoBase& info)
{
    std::vector<std::string> lines;
    // The lambda takes itself as a parameter because a lambda cannot name itself to recurse.
    const auto add = [&lines](const Preference* p, unsigned int depth, const auto& self) -> void {
        const PromptEntry& entry = *p->getPromptEntry();
        std::string line = std::to_string(depth) + " " + PreferenceBase::getPreferenceNameFromId(p->getPreferenceId()) +
                           " [" + entry.getPromptLabel() + "] " + p->getPreferenceValue() + " / " + entry.getValue();
        // Options come out in the map's key order. Attributes come out as 1 or 0 for every id
        // below the count.
        for (const auto& [label, value] : entry.getOptions()) line += " {" + label + "=" + value + "}";
        for (unsigned int a = 0; a < PREFERENCE_ATTRIBUTE_COUNT; ++a)
            line += p->getPreferenceAttribute(static_cast<PreferenceAttribute>(a)) ? " 1" : " 0";
        lines.push_back(line);
        for (const Preference* child : p->getChildren()) self(child, depth + 1, self);
    };
    for (const Preference* p : info.getListPreferences()) add(p, 0, add);
    return lines;
}

}  // namespace

// Default trees made inside a translation batch (their labels looked up through the batch), and
// one made after it, are what a tree built outside any batch is.
TEST_F(PreferenceInfoTest, DefaultTreesOfATranslationBatchAreTheUsualTree)
{
    const std::vector<std::string> expected = describe(*m_defaults);
    // One line per preference proves describe reached every preference exactly once.
    ASSERT_EQ(expected.size(), m_defaults->countPreferences());
    {
        const PreferenceBase::TranslationBatch batch;
        // Three trees in one batch check that reusing labels found earlier in that batch changes
        // nothing.
        for (int tree = 0; tree < 3; ++tree) {
            SCOPED_TRACE(tree);
            const std::unique_ptr<PreferenceInfo> made(PreferenceInfo::createDefaultPreferenceInfo());
            ASSERT_TRUE(made);
            EXPECT_EQ(describe(*made), expected);
            expectConsistent(*made);
        }
    }
    // A tree built after the batch ended must also match.
    const std::unique_ptr<PreferenceInfo> after(PreferenceInfo::createDefaultPreferenceInfo());
    ASSERT_TRUE(after);
    EXPECT_EQ(describe(*after), expected);
}
