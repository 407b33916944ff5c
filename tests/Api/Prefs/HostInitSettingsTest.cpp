// Tests of HostInitSettings: a profile's client settings read into a preference tree (order,
// availability, attributes and the user-control rules, values of other builds, device lock,
// lists), Reset, and the merge of several profiles' settings.
// Mirrors vpn/Api/Prefs/HostInitSettings.cpp.
// ctest label: prefs
#include "Prefs/HostInitSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProfileFixture.h"
#include "TestSupport.h"
#include "Xml/XmlParser.h"

namespace {

// Reads the body as the client settings of a profile with no host entries. A failed read is
// reported together with the body, but the test goes on. Callers keep the returned reader alive
// while they use the settings it hands out by reference.
std::unique_ptr<XmlProfMgr> readSettings(const std::string& body)
{
    auto reader = vxtest::ReadProfileText(vxtest::ProfileText("", body));
    EXPECT_NE(reader, nullptr) << body;
    return reader;
}

// getPreference fills the out pointer and reports whether the id is in the tree. This returns
// nullptr when it is not, so callers can tell an absent preference from one with an empty value.
const Preference* find(const HostInitSettings& settings, PreferenceId id)
{
    Preference* preference = nullptr;
    return settings.getPreferenceInfo().getPreference(id, preference) ? preference : nullptr;
}

// "<missing>" marks an id that is not in the tree. An expected "" therefore means the preference
// is present with an empty value, as with TrustedDNSServers in the merge tests.
std::string valueOf(const HostInitSettings& settings, PreferenceId id)
{
    const Preference* preference = find(settings, id);
    return preference == nullptr ? "<missing>" : preference->getPreferenceValue();
}

// Takes at most count ids from the top-level list, in listing order. The check comes before the
// push, so count 3 yields three ids, and a shorter list yields fewer.
std::vector<PreferenceId> leadingOrder(const HostInitSettings& settings, std::size_t count)
{
    std::vector<PreferenceId> ids;
    for (const Preference* preference : settings.getPreferenceInfo().getListPreferences()) {
        if (ids.size() == count) break;
        ids.push_back(preference->getPreferenceId());
    }
    return ids;
}

}  // namespace

// A profile with one host entry and an empty settings body must print exactly like
// default-constructed settings and hold no match, enrollment, TND state or kept attributes.
TEST(HostInitSettings, WithoutClientSettingsEveryPreferenceIsAtItsDefault)
{
    const auto reader = vxtest::ReadProfileText(vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"), ""));
    ASSERT_NE(reader, nullptr);
    const HostInitSettings& settings = reader->getHostInitSettings();
    // A default-constructed object serves as the baseline. Its getString text is compared whole,
    // so any preference that differs from its default fails the test.
    const HostInitSettings fresh;
    EXPECT_EQ(settings.getPreferenceInfo().getString(), fresh.getPreferenceInfo().getString());
    EXPECT_EQ(settings.getCertificateMatch(), nullptr);
    EXPECT_EQ(settings.getCertificateEnrollment(), nullptr);
    EXPECT_FALSE(settings.isEnabledSecureTND());
    EXPECT_FALSE(settings.isTNDRulesConfigured());
    EXPECT_EQ(settings.numAttributes(), 0u);
}

// Every preference the profile names becomes available and moves up in profile order; the
// others keep their defaults.
TEST(HostInitSettings, NamedPreferencesTakeTheirValuesInProfileOrder)
{
    // AutoReconnectBehavior sits inside AutoReconnect after the parent's text. It is a child, so
    // it takes no top-level slot: the leading three ids are the three top-level elements, in the
    // order they appear in the profile.
    const auto reader = readSettings(
        "<LocalLanAccess UserControllable=\"true\">true</LocalLanAccess>"
        "<AutoReconnect UserControllable=\"true\">false"
        "  <AutoReconnectBehavior UserControllable=\"true\">DisconnectOnSuspend</AutoReconnectBehavior>"
        "</AutoReconnect>"
        "<ShowPreConnectMessage PostAuthVerification=\"true\">true</ShowPreConnectMessage>");
    const HostInitSettings& settings = reader->getHostInitSettings();
    EXPECT_EQ(leadingOrder(settings, 3), (std::vector<PreferenceId>{LocalLanAccess, AutoReconnect, ShowPreConnectMessage}));
    EXPECT_EQ(valueOf(settings, LocalLanAccess), "true");
    EXPECT_EQ(valueOf(settings, AutoReconnect), "false");
    EXPECT_EQ(valueOf(settings, AutoReconnectBehavior), "DisconnectOnSuspend");
    for (const PreferenceId id : {LocalLanAccess, AutoReconnect, AutoReconnectBehavior, ShowPreConnectMessage}) {
        SCOPED_TRACE(PreferenceBase::getPreferenceNameFromId(id));
        EXPECT_TRUE(settings.isEnabled(id, Available));
    }
    EXPECT_TRUE(settings.isEnabled(AutoReconnectBehavior, UserControllable));
    EXPECT_TRUE(settings.isEnabled(ShowPreConnectMessage, PostAuthVerification));
    // AutoUpdate is not named, so it stays unavailable but keeps its default value "true".
    EXPECT_FALSE(settings.isEnabled(AutoUpdate, Available));
    EXPECT_EQ(valueOf(settings, AutoUpdate), "true");
}

TEST(HostInitSettings, UserControlFollowsTheRulesOfTheTable)
{
    // The capture starts before the read, so messages logged while parsing are seen.
    vxtest::ScopedLogCapture log;
    // Three rules in one body. A child may not be user controllable under a parent that is not.
    // ServiceDisable refuses user control. An unknown attribute (Colour) is logged while its
    // element's value is still applied.
    const auto reader = readSettings(
        "<AutoReconnect UserControllable=\"false\">true"
        "<AutoReconnectBehavior UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior></AutoReconnect>"
        "<ServiceDisable UserControllable=\"true\">false</ServiceDisable>"
        "<AutoUpdate Colour=\"blue\">false</AutoUpdate>");
    const HostInitSettings& settings = reader->getHostInitSettings();
    EXPECT_FALSE(settings.isEnabled(AutoReconnectBehavior, UserControllable));
    EXPECT_TRUE(log.Contains(
        "Child preference AutoReconnectBehavior cannot be User Controllable in the profile if its parent is not."));
    // ServiceDisable may not be handed to the user: the attribute keeps its value.
    EXPECT_FALSE(settings.isEnabled(ServiceDisable, UserControllable));
    EXPECT_TRUE(log.Contains("Attempt to allow user control on ServiceDisable"));
    EXPECT_TRUE(log.Contains("Unrecognized XML attribute received=\"Colour\""));
    EXPECT_EQ(valueOf(settings, AutoUpdate), "false");
}

// Elements that are no preference here keep their text by name; values a preference refuses
// are logged and dropped.
TEST(HostInitSettings, OtherElementsAreKeptByNameAndRefusedValuesDropped)
{
    vxtest::ScopedLogCapture log;
    // CertificateStoreLinux carries an attribute and is still kept by name without a message.
    // Frobnicate is unknown: it is logged, and its second occurrence overwrites the first.
    // CertificateStoreMac refuses "Keychain" and keeps its default "All".
    const auto reader = readSettings("<CertificateStoreLinux Mode=\"x\">Machine</CertificateStoreLinux>"
                                     "<Frobnicate Mode=\"x\">first</Frobnicate><Frobnicate>second</Frobnicate>"
                                     "<CertificateStoreMac>Keychain</CertificateStoreMac>");
    const HostInitSettings& settings = reader->getHostInitSettings();
    EXPECT_EQ(settings.getAttributeValue("CertificateStoreLinux"), "Machine");
    EXPECT_EQ(settings.getAttributeValue("Frobnicate"), "second");
    EXPECT_TRUE(log.Contains("Invalid preference ID or not handling attributes for element Frobnicate"));
    EXPECT_FALSE(log.Contains("element CertificateStoreLinux"));  // a known name of another build: silent
    EXPECT_EQ(valueOf(settings, CertificateStoreMac), "All");
    EXPECT_TRUE(log.Contains("Unable to set value \"Keychain\" for preference \"CertificateStoreMac\""));
}

TEST(HostInitSettings, AutomaticPolicyWithoutRulesIsHidden)
{
    struct Case
    {
        const char* children;
        bool available;
    };
    // Whitespace-only domains do not count as a rule, and neither does a trusted HTTPS server list
    // on its own. Only a non-blank domain or DNS server keeps the policy available.
    const Case cases[] = {
        {"<TrustedDNSDomains>  </TrustedDNSDomains>", false},
        {"<TrustedDNSDomains>corp.gw.test</TrustedDNSDomains>", true},
        {"<TrustedDNSServers>192.0.2.53</TrustedDNSServers>", true},
        {"<TrustedHttpsServerList><TrustedHttpsServer><Address>t.gw.test</Address></TrustedHttpsServer>"
         "</TrustedHttpsServerList>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        vxtest::ScopedLogCapture log;
        // Each case is wrapped in an AutomaticVPNPolicy switched on, so only the children differ
        // between cases.
        const auto reader = readSettings(std::string("<AutomaticVPNPolicy>true") + c.children + "</AutomaticVPNPolicy>");
        const HostInitSettings& settings = reader->getHostInitSettings();
        // The policy's own switch is on in every case; only its Available flag follows the rules,
        // and the hiding message is logged exactly when it is cleared.
        EXPECT_TRUE(settings.isEnabled(AutomaticVPNPolicy));
        EXPECT_EQ(settings.isEnabled(AutomaticVPNPolicy, Available), c.available);
        EXPECT_EQ(log.Contains("Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured."),
                  !c.available);
    }
}

// The device-lock values are kept by name on this build; only the first element counts.
TEST(HostInitSettings, OnlyTheFirstDeviceLockElementCounts)
{
    vxtest::ScopedLogCapture log;
    // Only the first DeviceLockRequired is read: its length 6 and complexity "alpha" are kept,
    // while the second's 1 is ignored and its MinimumPasswordLength logged as unrecognized. The
    // timeout ends up as MobilePolicy's 5, not the second element's 9.
    const auto reader = readSettings(
        "<MobilePolicy MaximumTimeoutMinutes=\"5\">"
        "<DeviceLockRequired MinimumPasswordLength=\"6\" PasswordComplexity=\"alpha\" Other=\"x\"/>"
        "<DeviceLockRequired MaximumTimeoutMinutes=\"9\" MinimumPasswordLength=\"1\"/>"
        "</MobilePolicy>");
    const HostInitSettings& settings = reader->getHostInitSettings();
    EXPECT_EQ(settings.getAttributeValue("DeviceLockRequired"), "true");
    EXPECT_EQ(settings.getAttributeValue("DeviceLockMaximumTimeoutMinutes"), "5");
    EXPECT_EQ(settings.getAttributeValue("DeviceLockMinimumPasswordLength"), "6");
    EXPECT_EQ(settings.getAttributeValue("DeviceLockPasswordComplexity"), "alpha");
    EXPECT_TRUE(log.Contains("Unrecognized XML attribute received=\"MaximumTimeoutMinutes\""));
    EXPECT_TRUE(log.Contains("Unrecognized XML attribute received=\"MinimumPasswordLength\""));
    // An attribute that is not a device-lock value (Other) is not stored under its own name.
    EXPECT_FALSE(settings.hasAttribute("Other"));
}

TEST(HostInitSettings, ListsCollectEveryChildWhateverItsName)
{
    // BackupServerList and CertificatePinList take every child whatever its name, and Pin's
    // Subject attribute does not stop its text from being collected. LoadBalancingServerList is
    // not collected as a list: it is kept by name, and each child overwrites the last, so lb2
    // remains.
    const auto reader = readSettings(
        "<BackupServerList><HostAddress>b1.gw.test</HostAddress><Anything>b2.gw.test</Anything></BackupServerList>"
        "<CertificatePinList><Pin Subject=\"x\">pin1</Pin><Pin>pin2</Pin></CertificatePinList>"
        "<LoadBalancingServerList><HostAddress>lb1.gw.test</HostAddress><HostAddress>lb2.gw.test</HostAddress>"
        "</LoadBalancingServerList>");
    const HostInitSettings& settings = reader->getHostInitSettings();
    EXPECT_EQ(settings.getBackupServerList(), (std::list<std::string>{"b1.gw.test", "b2.gw.test"}));
    EXPECT_EQ(settings.getCertificatePinList(), (std::list<std::string>{"pin1", "pin2"}));
    EXPECT_EQ(settings.getAttributeValue("LoadBalancingServerList"), "lb2.gw.test");
}

TEST(HostInitSettings, ResetKeepsOnlyTheValuesOfOtherElements)
{
    // Fills every kind of state Reset has to clear: a preference, an unknown element, a list, a
    // certificate match, an enrollment and an empty trusted server list.
    auto reader = readSettings("<LocalLanAccess>true</LocalLanAccess><Frobnicate>kept</Frobnicate>"
                               "<BackupServerList><a>b.gw.test</a></BackupServerList>"
                               "<CertificateMatch><MatchKey>CRL_Sign</MatchKey></CertificateMatch>"
                               "<CertificateEnrollment/><TrustedHttpsServerList/>");
    // Ownership is taken out of the reader so Reset can run on a non-const object.
    std::unique_ptr<HostInitSettings> settings = reader->takeHostInitSettings();
    settings->Reset();
    EXPECT_EQ(settings->getPreferenceInfo().getString(), HostInitSettings().getPreferenceInfo().getString());
    EXPECT_EQ(settings->getCertificateMatch(), nullptr);
    EXPECT_EQ(settings->getCertificateEnrollment(), nullptr);
    EXPECT_FALSE(settings->isEnabledSecureTND());
    EXPECT_TRUE(settings->getBackupServerList().empty());
    // Values kept by name survive Reset; everything else returns to the fresh state.
    EXPECT_EQ(settings->getAttributeValue("Frobnicate"), "kept");
    // Reading goes on from a clean state: the first preference takes position 0 again.
    settings->setActiveElement(std::string("AutoUpdate"));
    settings->setActiveElementValue(false);
    settings->setEndElement("AutoUpdate");
    EXPECT_EQ(leadingOrder(*settings, 1), std::vector<PreferenceId>{AutoUpdate});
}

namespace {

// Everything the tree shows: each preference in listing order with its depth, value and flags.
std::string describe(const HostInitSettings& settings)
{
    // Fills pairs of a preference and its depth in listing order, so nesting shows as a number.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    settings.getPreferenceInfo().getAllPreferencesSorted(sorted);
    std::string text;
    for (const auto& [preference, depth] : sorted) {
        text += std::to_string(depth) + " " + PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()) +
                "=" + preference->getPreferenceValue() + " [";
        // One digit per attribute flag in enum order. For example, "[10…]" means the first flag is
        // set and the second is clear.
        for (unsigned int attribute = 0; attribute < PREFERENCE_ATTRIBUTE_COUNT; ++attribute)
            text += preference->getPreferenceAttribute(static_cast<PreferenceAttribute>(attribute)) ? '1' : '0';
        text += "]\n";
    }
    return text;
}

// The log lines and the resulting tree of reading the client settings body over defaults; the
// full tree is asked for before the parse when early is set, so every change goes into it.
std::pair<std::string, std::string> readOver(const std::shared_ptr<const PreferenceInfo>& defaults,
                                             const std::string& body, bool early)
{
    // The capture starts before the reader is constructed, so construction and parsing logs both
    // land in lines.
    vxtest::ScopedLogCapture log;
    XmlProfMgr reader(defaults);
    // Forces the full tree to be built before the parse, so every change goes into it rather than
    // being kept aside.
    if (early) (void)reader.getHostInitSettings().getPreferenceInfo();
    XmlParser parser(&reader, false);
    // Parse errors fail the test together with the body that caused them.
    EXPECT_EQ(parser.parseXml(vxtest::ProfileText("", body)), 0) << body;
    // The messages, without the source places the log adds.
    std::string lines;
    for (const vxtest::LoggedText& logged : log.logger().Texts()) {
        // For a text like "msg File: a.cpp Line: 12\nrest", the cut runs from "File: " through the
        // end of the line holding "Line: ", which leaves "msg rest". If either marker is missing,
        // the text is kept whole.
        const std::size_t file = logged.text.find("File: ");
        const std::size_t message = logged.text.find('\n', logged.text.find("Line: ", file));
        lines += file == std::string::npos || message == std::string::npos
                     ? logged.text
                     : logged.text.substr(0, file) + logged.text.substr(message + 1);
        lines += "\n";
    }
    // The tree is described while the capture is still in scope, so any message logged while the
    // full tree is built is counted too.
    return {lines, describe(reader.getHostInitSettings())};
}

}  // namespace

// Settings keep only the preferences they change beside defaults they share, and build their own
// tree when asked: what they show, and what they log while reading, is the same either way.
TEST(HostInitSettings, ChangesKeptAsideMatchChangesMadeInTheFullTree)
{
    // One shared, read-only default tree serves every reader in this test.
    const std::shared_ptr<const PreferenceInfo> defaults = HostInitSettings::makeDefaults();
    // A snapshot taken before any reading. It is compared at the end to show that no reader wrote
    // into the shared defaults.
    const std::string pristine = describe(HostInitSettings(defaults));
    // Every top-level element twice: the second round runs past the end of the list.
    std::string everyTopLevel;
    // Two rounds of every top-level name as empty elements. Each name is met a second time after
    // its first occurrence has already been placed.
    for (int round = 0; round < 2; ++round)
        for (const Preference* top : defaults->getListPreferences()) {
            const std::string name = PreferenceBase::getPreferenceNameFromId(top->getPreferenceId());
            everyTopLevel += "<" + name + "/>";
        }
    // The bodies are: nothing; plain changes with user control; a child repeated outside its
    // parent with a bad value, then the parent re-read without user control; a policy with rules
    // next to an unknown attribute and an unknown element; a switch turned on then off; and
    // everything twice, followed by a stray child.
    const std::string bodies[] = {
        "",
        "<AutoUpdate>false</AutoUpdate><LocalLanAccess UserControllable=\"true\">true</LocalLanAccess>",
        "<AutoReconnect UserControllable=\"true\">true<AutoReconnectBehavior UserControllable=\"true\">"
        "DisconnectOnSuspend</AutoReconnectBehavior></AutoReconnect><AutoReconnectBehavior>Bogus</AutoReconnectBehavior>"
        "<AutoReconnect UserControllable=\"false\">false</AutoReconnect>",
        "<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.gw.test</TrustedDNSDomains>"
        "<UntrustedNetworkPolicy>Connect</UntrustedNetworkPolicy><AlwaysOn>true</AlwaysOn></AutomaticVPNPolicy>"
        "<ServiceDisable UserControllable=\"true\" Colour=\"blue\">false</ServiceDisable><Frobnicate>x</Frobnicate>",
        "<EnableAutomaticServerSelection UserControllable=\"true\">true<AutoServerSelectionImprovement>20"
        "</AutoServerSelectionImprovement></EnableAutomaticServerSelection><AutoUpdate>true</AutoUpdate>"
        "<EnableAutomaticServerSelection>false</EnableAutomaticServerSelection>",
        everyTopLevel + "<AutoReconnectBehavior>ReconnectAfterResume</AutoReconnectBehavior>",
    };
    for (const std::string& body : bodies) {
        // The same body is read once with changes kept aside and once into the prebuilt tree. Both
        // the log text and the printed tree must match.
        const auto aside = readOver(defaults, body, false);
        const auto full = readOver(defaults, body, true);
        EXPECT_EQ(aside.first, full.first) << body;
        EXPECT_EQ(aside.second, full.second) << body;
    }
    // Two settings over the same defaults each change the same preference: each sees its own
    // value, and the shared defaults stay as they were.
    XmlProfMgr first(defaults);
    XmlProfMgr second(defaults);
    EXPECT_EQ(XmlParser(&first, false).parseXml(vxtest::ProfileText("", "<AutoUpdate>false</AutoUpdate>")), 0);
    EXPECT_EQ(XmlParser(&second, false)
                  .parseXml(vxtest::ProfileText("", "<AutoUpdate UserControllable=\"true\">true</AutoUpdate>")),
              0);
    // compareValue, isEnabled and the tree's value must agree for each reader independently.
    EXPECT_TRUE(first.getHostInitSettings().compareValue(AutoUpdate, "false"));
    EXPECT_TRUE(second.getHostInitSettings().compareValue(AutoUpdate, "true"));
    EXPECT_FALSE(first.getHostInitSettings().isEnabled(AutoUpdate, UserControllable));
    EXPECT_TRUE(second.getHostInitSettings().isEnabled(AutoUpdate, UserControllable));
    EXPECT_EQ(valueOf(first.getHostInitSettings(), AutoUpdate), "false");
    EXPECT_EQ(valueOf(second.getHostInitSettings(), AutoUpdate), "true");
    EXPECT_EQ(describe(HostInitSettings(defaults)), pristine);
    // Defaults made by makeDefaults must print the same as the tree of default-constructed
    // settings.
    EXPECT_EQ(HostInitSettings(defaults).getPreferenceInfo().getString(), HostInitSettings().getPreferenceInfo().getString());
}

// A profile's settings are read by the connection manager beside the preference manager's
// owner: a query that reads while another builds the full tree on its first request sees the
// profile's value all along (run under ThreadSanitizer, this also checks the two do not race).
TEST(HostInitSettings, ReadsBesideTheFirstBuildOfTheTreeSeeTheProfilesValues)
{
    const std::shared_ptr<const PreferenceInfo> defaults = HostInitSettings::makeDefaults();
    // Each round uses a fresh reader, so the builder thread's getPreference is the first request
    // for the full tree.
    for (int round = 0; round < 20; ++round) {
        XmlProfMgr reader(defaults);
        ASSERT_EQ(XmlParser(&reader, false)
                      .parseXml(vxtest::ProfileText("", "<AutoUpdate UserControllable=\"true\">false</AutoUpdate>")),
                  0);
        const HostInitSettings& settings = reader.getHostInitSettings();
        // The flag releases the builder only once the main thread is about to query, so the tree
        // build and the queries overlap.
        std::atomic<bool> go{false};
        std::thread builder([&] {
            while (!go.load()) std::this_thread::yield();
            Preference* preference = nullptr;
            EXPECT_TRUE(settings.getPreferenceInfo().getPreference(AutoUpdate, preference));
        });
        go.store(true);
        // Every query during the build must see the profile's "false" and its user control, never
        // the default.
        for (int query = 0; query < 200; ++query) {
            ASSERT_TRUE(settings.compareValue(AutoUpdate, "false"));
            ASSERT_TRUE(settings.isEnabled(AutoUpdate, UserControllable));
        }
        builder.join();
    }
}

TEST(HostInitSettings, SmallConversions)
{
    const HostInitSettings settings;
    vxtest::ScopedLogCapture log;
    // "0" is valid and returns 0 without logging, so a 0 result alone does not signal an error.
    EXPECT_EQ(settings.tstringToInt("42"), 42u);
    EXPECT_EQ(settings.tstringToInt("0"), 0u);
    EXPECT_FALSE(log.Contains("Expected unsigned"));
    // Empty input, a sign, trailing characters and a leading space are each rejected with 0 and a
    // log message. The log is cleared before each input so that each rejection's own message is
    // checked.
    for (const char* bad : {"", "-1", "4x", " 4"}) {
        log.logger().Clear();
        EXPECT_EQ(settings.tstringToInt(bad), 0u) << bad;
        EXPECT_TRUE(log.Contains("Expected unsigned numerical value, unexpected value found")) << bad;
    }
    // Policy ranks run from 0 for Connect to 3 for DoNothing. An empty name gives 4 silently,
    // while a mismatch in case ("connect") also gives 4 but is logged.
    EXPECT_EQ(HostInitSettings::getTNDPRL("Connect"), 0u);
    EXPECT_EQ(HostInitSettings::getTNDPRL("Pause"), 1u);
    EXPECT_EQ(HostInitSettings::getTNDPRL("Disconnect"), 2u);
    EXPECT_EQ(HostInitSettings::getTNDPRL("DoNothing"), 3u);
    EXPECT_EQ(HostInitSettings::getTNDPRL(""), 4u);
    EXPECT_FALSE(log.Contains("Undefined TND Policy"));
    EXPECT_EQ(HostInitSettings::getTNDPRL("connect"), 4u);
    EXPECT_TRUE(log.Contains("Undefined TND Policy setting value connect"));
}

// ---- merge ----

namespace {

// The merge of the given profiles' client settings, in order, into fresh settings.
class Merge
{
public:
    // Profiles are merged one by one in the order given.
    explicit Merge(std::initializer_list<std::string> bodies)
    {
        for (const std::string& body : bodies) add(body);
    }
    // The reader is stored before merging so its settings outlive the call. Each body is merged as
    // soon as it is added.
    void add(const std::string& body)
    {
        m_readers.push_back(readSettings(body));
        merged.mergeWith(m_readers.back()->getHostInitSettings());
    }
    std::string value(PreferenceId id) const { return valueOf(merged, id); }

    // Public so tests can Reset the merged settings and query them directly.
    HostInitSettings merged;

private:
    std::vector<std::unique_ptr<XmlProfMgr>> m_readers;
};

// element("A", "x") gives "<A>x</A>".
std::string element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

}  // namespace

TEST(HostInitSettingsMerge, ServiceIsDisabledOnlyWhenEveryProfileDisablesIt)
{
    // A profile that does not name ServiceDisable counts as not disabling it, whichever position
    // it takes. Two disabling profiles give "true".
    const std::string disables = element("ServiceDisable", "true");
    EXPECT_EQ(Merge({disables, ""}).value(ServiceDisable), "false");
    EXPECT_EQ(Merge({"", disables}).value(ServiceDisable), "false");
    EXPECT_EQ(Merge({disables, disables}).value(ServiceDisable), "true");

    // A reset starts a new merge: a profile merged before it no longer counts.
    Merge merge({""});
    // The empty profile merged before Reset no longer counts, so the single disabling profile now
    // decides.
    merge.merged.Reset();
    merge.add(disables);
    EXPECT_EQ(merge.value(ServiceDisable), "true");
}

TEST(HostInitSettingsMerge, SwitchesCombineByTheirRule)
{
    struct Case
    {
        PreferenceId id;
        const char* first;
        const char* second;
        const char* merged;
    };
    // AutoConnectOnStart, ShowPreConnectMessage, the browser failover and automatic server
    // selection become true if either profile sets them. AllowLocalProxyConnections needs both to
    // be true, and for AllowManualHostInput the false side wins in the case shown.
    const Case cases[] = {
        {AutoConnectOnStart, "false", "true", "true"},          {AutoConnectOnStart, "true", "false", "true"},
        {ShowPreConnectMessage, "true", "false", "true"},       {ShowPreConnectMessage, "false", "false", "false"},
        {CaptivePortalRemediationBrowserFailover, "false", "true", "true"},
        {EnableAutomaticServerSelection, "false", "true", "true"},
        {AllowLocalProxyConnections, "true", "false", "false"}, {AllowLocalProxyConnections, "false", "true", "false"},
        {AllowLocalProxyConnections, "true", "true", "true"},   {AllowManualHostInput, "false", "true", "false"},
    };
    for (const Case& c : cases) {
        // The element name is looked up in the default table by id, so each case needs only its
        // id.
        const char* name = PreferenceBase::sm_defaultPreferences[c.id].name;
        SCOPED_TRACE(std::string(name) + " " + c.first + "+" + c.second);
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(Merge({element(name, c.first), element(name, c.second)}).value(c.id), c.merged);
        // No lookup failure may be logged: every preference the merge touches must be found in the
        // merged tree.
        EXPECT_FALSE(log.Contains("PreferenceInfo::getPreference"));
    }
}

TEST(HostInitSettingsMerge, ServerSelectionBringsItsSettingsAndPermissions)
{
    // The first profile is empty and the second turns selection on. Its child values and its
    // Available and UserControllable flags must come across.
    Merge merge({"", "<EnableAutomaticServerSelection UserControllable=\"true\">true"
                     "<AutoServerSelectionImprovement>35</AutoServerSelectionImprovement>"
                     "<AutoServerSelectionSuspendTime>8</AutoServerSelectionSuspendTime>"
                     "</EnableAutomaticServerSelection>"});
    EXPECT_EQ(merge.value(EnableAutomaticServerSelection), "true");
    EXPECT_EQ(merge.value(AutoServerSelectionImprovement), "35");
    EXPECT_EQ(merge.value(AutoServerSelectionSuspendTime), "8");
    EXPECT_TRUE(merge.merged.isEnabled(EnableAutomaticServerSelection, Available));
    EXPECT_TRUE(merge.merged.isEnabled(EnableAutomaticServerSelection, UserControllable));

    // A profile that withholds user control of the automatic start withdraws it.
    Merge start({"<AutoConnectOnStart UserControllable=\"false\">false</AutoConnectOnStart>"});
    EXPECT_FALSE(start.merged.isEnabled(AutoConnectOnStart, UserControllable));
}

// The proxy setting comes from the last profile that does not use the system's; its address
// only with Override, and a later IgnoreProxy leaves the address merged so far.
TEST(HostInitSettingsMerge, ProxySettingsAndTheirAddress)
{
    const std::string override = "<ProxySettings>Override<PublicProxyServerAddress>proxy.gw.test:3128"
                                  "</PublicProxyServerAddress></ProxySettings>";
    const std::string ignore = "<ProxySettings>IgnoreProxy<PublicProxyServerAddress>other.gw.test:1"
                               "</PublicProxyServerAddress></ProxySettings>";
    const std::string native = element("ProxySettings", "Native");
    // Native does not replace Override, and Override's address stays.
    const Merge overridden({override, native});
    EXPECT_EQ(overridden.value(ProxySettings), "Override");
    EXPECT_EQ(overridden.value(PublicProxyServerAddress), "proxy.gw.test:3128");
    // IgnoreProxy replaces the setting but not the address: proxy.gw.test:3128 stays, and
    // other.gw.test:1 is dropped.
    const Merge ignored({override, ignore});
    EXPECT_EQ(ignored.value(ProxySettings), "IgnoreProxy");
    EXPECT_EQ(ignored.value(PublicProxyServerAddress), "proxy.gw.test:3128");
    // IgnoreProxy alone brings no address; the preference is present with an empty value.
    EXPECT_EQ(Merge({ignore}).value(PublicProxyServerAddress), "");
}

TEST(HostInitSettingsMerge, AlwaysOnComesFromTheFirstProfileAndAllowedHostsFromTheLast)
{
    // Builds a full always-on policy that differs only in its failure policy, its allowed hosts
    // and an optional extra child.
    const auto alwaysOn = [](const char* policy, const char* hosts, const char* extra) {
        return std::string("<AutomaticVPNPolicy>true<AlwaysOn>true<ConnectFailurePolicy>") + policy +
               "<AllowCaptivePortalRemediation>true<CaptivePortalRemediationTimeout>9"
               "</CaptivePortalRemediationTimeout></AllowCaptivePortalRemediation>"
               "</ConnectFailurePolicy><AllowVPNDisconnect>false</AllowVPNDisconnect>"
               "<AllowedHosts>" + hosts + "</AllowedHosts>" + extra + "</AlwaysOn></AutomaticVPNPolicy>";
    };
    // After an empty profile, "Open" comes from the first profile that sets always-on, and hosts
    // "b.gw.test" from the last. SuppressConnectionRetries, present only in the third profile, is
    // also taken.
    const Merge merge({"", alwaysOn("Open", "a.gw.test", ""),
                       alwaysOn("Closed", "b.gw.test", "<SuppressConnectionRetries>true</SuppressConnectionRetries>")});
    EXPECT_EQ(merge.value(AlwaysOn), "true");
    EXPECT_EQ(merge.value(AutomaticVPNPolicy), "true");
    EXPECT_EQ(merge.value(ConnectFailurePolicy), "Open");
    EXPECT_EQ(merge.value(AllowCaptivePortalRemediation), "true");
    EXPECT_EQ(merge.value(CaptivePortalRemediationTimeout), "9");
    EXPECT_EQ(merge.value(AllowVPNDisconnect), "false");
    EXPECT_EQ(merge.value(AllowedHosts), "b.gw.test");
    EXPECT_EQ(merge.value(SuppressConnectionRetries), "true");
}

namespace {

// Builds an automatic policy with the given trusted and untrusted policies and rule elements.
std::string trustedNetwork(const char* trusted, const char* untrusted, const std::string& rules)
{
    return std::string("<AutomaticVPNPolicy>true<TrustedNetworkPolicy>") + trusted + "</TrustedNetworkPolicy>" +
           "<UntrustedNetworkPolicy>" + untrusted + "</UntrustedNetworkPolicy>" + rules + "</AutomaticVPNPolicy>";
}

}  // namespace

// The profile whose untrusted-network policy ranks lower wins; merging the other way round
// gives the same policies and the other conflict line.
TEST(HostInitSettingsMerge, TrustedNetworkPoliciesOfTheLowerRankWin)
{
    // Connect ranks 0 and DoNothing ranks 3, so this profile's pair wins in either order.
    const std::string connect =
        trustedNetwork("Disconnect", "Connect", element("TrustedDNSDomains", "a.gw.test"));
    const std::string nothing = trustedNetwork("Pause", "DoNothing", element("TrustedDNSServers", "192.0.2.53"));
    {
        vxtest::ScopedLogCapture log;
        const Merge merge({connect, nothing});
        EXPECT_EQ(merge.value(TrustedNetworkPolicy), "Disconnect");
        EXPECT_EQ(merge.value(UntrustedNetworkPolicy), "Connect");
        EXPECT_EQ(merge.value(TrustedDNSDomains), "a.gw.test");
        // The losing profile's DNS server rule is not merged.
        EXPECT_EQ(merge.value(TrustedDNSServers), "");
        EXPECT_TRUE(log.Contains("Conflicting Trusted/Untrusted policy settings found. Using Disconnect/Connect "
                                 "instead of Pause/DoNothing"));
    }
    {
        vxtest::ScopedLogCapture log;
        const Merge merge({nothing, connect});
        EXPECT_EQ(merge.value(TrustedNetworkPolicy), "Disconnect");
        EXPECT_EQ(merge.value(UntrustedNetworkPolicy), "Connect");
        EXPECT_EQ(merge.value(TrustedDNSDomains), "a.gw.test");
        // Here the winner comes second and replaces the DNS servers merged from the first profile
        // with its own empty value.
        EXPECT_EQ(merge.value(TrustedDNSServers), "");  // copied along with the winner's policies
        EXPECT_TRUE(log.Contains("Conflicting Trusted/Untrusted policy settings found. Using Disconnect/Connect "
                                 "instead of Pause/DoNothing"));
    }
    // Without rules a profile brings nothing to the group.
    const Merge bare({trustedNetwork("Pause", "DoNothing", "")});
    EXPECT_EQ(bare.value(TrustedNetworkPolicy), "Disconnect");
    EXPECT_EQ(bare.value(AutomaticVPNPolicy), "false");
}

TEST(HostInitSettingsMerge, ATrustedServerListWinsATie)
{
    // A trusted server is formatted as address!port!hash, for example "t.gw.test!8443!AB".
    const std::string servers = "<TrustedHttpsServerList><TrustedHttpsServer><Address>t.gw.test</Address>"
                                "<Port>8443</Port><CertificateHash>AB</CertificateHash></TrustedHttpsServer>"
                                "</TrustedHttpsServerList><DisableUntrustedInterfaces>true</DisableUntrustedInterfaces>";
    vxtest::ScopedLogCapture log;
    // Both profiles carry identical policies. The one with a trusted HTTPS server list wins the
    // tie and brings its own domains, b.gw.test, along with it.
    const Merge merge({trustedNetwork("Disconnect", "Connect", element("TrustedDNSDomains", "a.gw.test")),
                       trustedNetwork("Disconnect", "Connect", element("TrustedDNSDomains", "b.gw.test") + servers)});
    EXPECT_EQ(merge.value(TrustedDNSDomains), "b.gw.test");
    EXPECT_EQ(merge.value(TrustedHttpsServerList), "t.gw.test!8443!AB");
    ASSERT_TRUE(merge.merged.isEnabledSecureTND());
    EXPECT_EQ(merge.merged.getSecureTNDServerList()->getFormattedPrefValue(), "t.gw.test!8443!AB");
    EXPECT_EQ(merge.value(DisableUntrustedInterfaces), "true");
    EXPECT_TRUE(log.Contains("Using Disconnect/Connect (with secure TND enabled) instead of Disconnect/Connect"));
}

TEST(HostInitSettingsMerge, KeychainChoiceComesFromTheLastProfileThatMakesOne)
{
    // Login replaces System and the conflict is logged. The later "All", the default seen earlier,
    // does not replace Login.
    vxtest::ScopedLogCapture log;
    const Merge merge({element("CertificateStoreMac", "System"), element("CertificateStoreMac", "Login"),
                       element("CertificateStoreMac", "All")});
    EXPECT_EQ(merge.value(CertificateStoreMac), "Login");
    EXPECT_TRUE(log.Contains("Conflicting CertificateStoreMac settings found. Using Login instead of System"));
}
