// Tests of UserPreferences: the user and global preferences files in a temporary home and
// install folder: layout, restriction flags, hostile values, the two stores, the file's place,
// and a write that fails. Mirrors vpn/Api/Prefs/UserPreferences.cpp.
// ctest label: prefs
// ctest needs: seams
#include "Prefs/UserPreferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CStoragePath.h"

#ifdef VX_TEST_SEAMS
namespace {

// Every file the tests write by hand starts with this declaration, and the layout tests expect the
// writer to put it as the file's first line too.
const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Values that must survive the file as they are: markup, the end of a CDATA section, quotes,
// inner blanks, non-ASCII text, and a value longer than one parser read.
const std::string HOSTILE_USER = "a&b<c>]]>d \"e\" 'f' & <![CDATA[g]]>";
// The literal is split before "cken" because c is a hex digit: written as one literal, the escape
// \xBC would swallow the following c. The doubled blanks inside the value have to come back
// unchanged, with none collapsed or trimmed.
const std::string HOSTILE_GROUP = "Gr\xC3\xBCppe  mit  L\xC3\xBC" "cken";
// 400 letters, a blank, 400 more and ".gw.test" make 809 characters.
const std::string LONG_HOST = std::string(400, 'h') + " " + std::string(400, 'g') + ".gw.test";
// The value is markup, so the writer has to wrap it in a CDATA section for the file to stay well
// formed. The layout test checks exactly that wrapping.
const std::string CACHE = "<SelectionEntry><DNS>gw.test;</DNS><HeadendRTTInfo><Headend>gw.test</Headend>"
                          "<RTT>42</RTT></HeadendRTTInfo><KnownHeadends>gw.test</KnownHeadends>"
                          "<Expiration>1700000000</Expiration></SelectionEntry>";

// The result is indexed by option, so it needs all RESTRICT_PREF_CACHING_COUNT slots. Only the
// listed options are set, and duplicates just set the same slot twice. For example,
// restrict({RESTRICT_PREF_CACHING_ALL}) is all false except at that one index. An empty vector, as
// open() passes by default, is a different input from an all-false one, and the restriction table
// tests both.
std::vector<bool> restrict(std::initializer_list<RestrictPrefCachingOption> options)
{
    std::vector<bool> flags(RESTRICT_PREF_CACHING_COUNT, false);
    for (RestrictPrefCachingOption option : options) flags[option] = true;
    return flags;
}

// --noout keeps the document off stdout, --nonet stops any network fetch, and stderr is dropped.
// std::system returns 0 only when xmllint exits with status 0, so a missing xmllint also counts as
// a failure.
bool xmllintAccepts(const std::string& path)
{
    const std::string command = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. A path that cannot
// be stat'ed gives 0, which lets a test assert that a folder was never created.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Each test gets new, empty home and install folders. Members are built in declaration order, so
// each TempDir exists before the ScopedSetting that reads its path. The settings point the
// platform at the two folders for the fixture's lifetime and are undone when it is destroyed.
class UserPreferencesTest : public ::testing::Test
{
protected:
    // The path service must exist before any UserPreferences is built: without it the object finds
    // no file path, as the last test shows.
    void SetUp() override { ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage), 0); }
    void TearDown() override { CStoragePath::releaseInstance(m_storage); }

    // Defaults to the user scope with no restriction flags, so most tests read and write the file
    // in the home folder.
    std::unique_ptr<UserPreferences> open(PreferenceScope scope = PreferenceScopeUser,
                                          const std::vector<bool>& restrictions = {})
    {
        return std::make_unique<UserPreferences>(scope, restrictions, "");
    }
    // The preferred place for the user file, under a ".vpn" folder in the home folder.
    std::string userFile() const { return m_home.path() + "/.vpn/.vexalink"; }
    // The global scope uses the install folder rather than the home folder.
    std::string globalFile() const { return m_install.path() + "/vpn/.vexalink_global"; }

    // Every automatic value set, and two controllable preferences with a child.
    static void fill(UserPreferences& prefs)
    {
        // The hostile user value is set, but the layout test overwrites it, and only the
        // restriction table checks that it reads back exactly.
        prefs.setDefaultUser(HOSTILE_USER);
        prefs.setDefaultSecondUser("second");
        prefs.setDefaultHostName(LONG_HOST);
        prefs.setDefaultHostAddress("192.0.2.7");
        prefs.setDefaultGroup(HOSTILE_GROUP);
        prefs.setProxyHost("proxy.gw.test");
        prefs.setProxyPort("3128");
        prefs.setSDITokenType(SDITokenTypeHardware);
        prefs.setClientCertThumbprint("AA11");
        // The order is kept: the file lists BB22 before CC33, and that order comes back when the
        // file is read.
        prefs.setMultiClientCertThumbprints({"BB22", "CC33"});
        prefs.setServerCertThumbprint("DD44");
        prefs.setAHSCacheXML(CACHE);
        // This is the live tree that storeControllablePreferences saves. Entries added here reach
        // the file only through that store.
        PreferenceInfo* tree = prefs.getControllablePreferences();
        std::map<std::string, std::string> none;
        // An empty last argument adds a top-level preference. A name there makes the new entry a
        // child of that parent, which must already be in the tree.
        ASSERT_TRUE(tree->addNewPreference("AutoReconnect", "false", none, ""));
        ASSERT_TRUE(tree->addNewPreference("AutoReconnectBehavior", "DisconnectOnSuspend", none, "AutoReconnect"));
        ASSERT_TRUE(tree->addNewPreference("PPPExclusion", "Override", none, ""));
        // The value holds both "&" and "<", so the writer must put it in CDATA rather than write
        // it raw.
        ASSERT_TRUE(tree->addNewPreference("PPPExclusionServerIP", "10.0.0.1 & <10.0.0.2>", none, "PPPExclusion"));
    }

    vxtest::TempDir m_home;
    vxtest::TempDir m_install;
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::ScopedSetting m_installSetting{vxplatform::SETTING_INSTALL_DIR, m_install.path()};
    CStoragePath* m_storage = nullptr;
};

}  // namespace

// With no file in either place, the object starts empty and still reports the preferred path,
// which is where a later store will create the file.
TEST_F(UserPreferencesTest, NoFileGivesAnEmptyObjectInThePreferredPlace)
{
    auto prefs = open();
    EXPECT_EQ(prefs->getFilePath(), userFile());
    EXPECT_TRUE(prefs->getDefaultUser().empty());
    EXPECT_EQ(prefs->getSDITokenType(), SDITokenTypeNone);
    EXPECT_FALSE(prefs->hasUpdates());
    EXPECT_EQ(prefs->getControllablePreferences()->countPreferences(), 0u);
    EXPECT_EQ(prefs->getControllablePreferences()->getPreferencesType(), PreferenceScopeUser);
    // A global-scope object opened in the same state reports the path in the install folder
    // instead.
    EXPECT_EQ(open(PreferenceScopeGlobal)->getFilePath(), globalFile());
    // The store reports success even though no update is pending and no file is written, as the
    // next line checks.
    EXPECT_EQ(prefs->storeAutomaticPreferences(), 0);  // nothing changed: nothing written
    EXPECT_FALSE(vxtest::ReadFile(userFile()).size());
}

// The whole layout, byte for byte: one start tag per line, the children of a preference
// directly after its text, option values rather than labels, CDATA for markup.
TEST_F(UserPreferencesTest, WritesTheDocumentedLayout)
{
    // Any byte change in the writer's output, such as spacing or element order, fails this test.
    auto prefs = open();
    fill(*prefs);
    // The long host and the hostile user are replaced so the expected text stays short and plain.
    // The group keeps its non-ASCII text, which must be written raw, with no escaping.
    prefs->setDefaultHostName("gw.test");
    prefs->setDefaultUser("alice");
    // The controllable store runs first because an automatic store writes the tree as last stored.
    // Without it, the tree below would be missing from the file.
    ASSERT_TRUE(prefs->storeControllablePreferences());
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    const std::string expected =
        DECLARATION + "\n<VexalinkPreferences>"
        "\n<DefaultUser>alice</DefaultUser>"
        "\n<DefaultSecondUser>second</DefaultSecondUser>"
        "\n<ClientCertificateThumbprint>AA11</ClientCertificateThumbprint>"
        "\n<MultipleClientCertificateThumbprints>"
        "\n<Thumbprint>BB22</Thumbprint>"
        "\n<Thumbprint>CC33</Thumbprint></MultipleClientCertificateThumbprints>"
        "\n<ServerCertificateThumbprint>DD44</ServerCertificateThumbprint>"
        "\n<DefaultHostName>gw.test</DefaultHostName>"
        "\n<DefaultHostAddress>192.0.2.7</DefaultHostAddress>"
        "\n<DefaultGroup>" + HOSTILE_GROUP + "</DefaultGroup>"
        "\n<ProxyHost>proxy.gw.test</ProxyHost>"
        "\n<ProxyPort>3128</ProxyPort>"
        "\n<SDITokenType>hardware</SDITokenType>"
        "\n<HeadendSelectionCache><![CDATA[" + CACHE + "]]></HeadendSelectionCache>"
        "\n<ControllablePreferences>"
        // The stored tree is a deep copy, whose children lists come out reversed: one child each here.
        "\n<AutoReconnect>false"
        "\n<AutoReconnectBehavior>DisconnectOnSuspend</AutoReconnectBehavior></AutoReconnect>"
        "\n<PPPExclusion>Override"
        "\n<PPPExclusionServerIP><![CDATA[10.0.0.1 & <10.0.0.2>]]></PPPExclusionServerIP></PPPExclusion>"
        "</ControllablePreferences>"
        "\n</VexalinkPreferences>\n";
    // The expected text shows that only the cache and the markup-laden value get CDATA, and that
    // an element's end tag follows its last child on the same line.
    EXPECT_EQ(vxtest::ReadFile(userFile()), expected);
    EXPECT_TRUE(xmllintAccepts(userFile()));
    // The user file is private to its owner, and so is the folder created to hold it.
    EXPECT_EQ(modeOf(userFile()), 0600u);
    EXPECT_EQ(modeOf(m_home.path() + "/.vpn"), 0700u);
}

// Each restriction keeps its group off the disk, and what is written reads back exactly.
TEST_F(UserPreferencesTest, EveryRestrictionRoundTrips)
{
    // Each flag says whether that group of values is expected in the file: credentials are the two
    // user names; thumbprints are the client, multiple-client and server thumbprints; others are
    // the host, address, group, proxy and token type; cache is the selection cache.
    struct Case
    {
        const char* name;
        std::vector<bool> flags;
        bool credentials;
        bool thumbprints;
        bool others;
        bool cache;
    };
    // "none" passes an empty vector and "false" sets only the FALSE option; neither restricts
    // anything. The last case shows that the two single options together equal the combined
    // option.
    const Case cases[] = {
        {"none", {}, true, true, true, true},
        {"false", restrict({RESTRICT_PREF_CACHING_FALSE}), true, true, true, true},
        {"Credentials", restrict({RESTRICT_PREF_CACHING_CREDENTIALS}), false, true, true, true},
        {"Thumbprints", restrict({RESTRICT_PREF_CACHING_THUMBPRINTS}), true, false, true, true},
        {"CredentialsAndThumbprints", restrict({RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS}), false, false,
         true, true},
        {"AutomaticServerSelection", restrict({RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION}), true, true, true,
         false},
        {"All", restrict({RESTRICT_PREF_CACHING_ALL}), false, false, false, false},
        {"Credentials+Thumbprints",
         restrict({RESTRICT_PREF_CACHING_CREDENTIALS, RESTRICT_PREF_CACHING_THUMBPRINTS}), false, false, true, true},
    };
    // The file is unlinked at the start of each case so no value left by an earlier case can show
    // up in this one's file or its read-back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(userFile().c_str());
        {
            // The restriction applies only to writing. The in-memory values checked just below
            // stay as they were set.
            auto prefs = open(PreferenceScopeUser, c.flags);
            fill(*prefs);
            ASSERT_TRUE(prefs->storeControllablePreferences());
            ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
            // Restricted values stay in memory.
            EXPECT_EQ(prefs->getDefaultUser(), HOSTILE_USER);
            EXPECT_EQ(prefs->getAHSCacheXML(), CACHE);
        }
        // The file is read only after the writing object has gone out of scope.
        const std::string file = vxtest::ReadFile(userFile());
        EXPECT_TRUE(xmllintAccepts(userFile()));
        EXPECT_EQ(file.find("<DefaultUser>") != std::string::npos, c.credentials);
        EXPECT_EQ(file.find("<MultipleClientCertificateThumbprints>") != std::string::npos, c.thumbprints);
        EXPECT_EQ(file.find("<SDITokenType>") != std::string::npos, c.others);
        EXPECT_EQ(file.find("<HeadendSelectionCache>") != std::string::npos, c.cache);

        // The file is read back under the same flags. Values the file left out come back empty,
        // and reading alone never marks the object as changed.
        auto read = open(PreferenceScopeUser, c.flags);
        EXPECT_FALSE(read->hasUpdates());
        EXPECT_EQ(read->getDefaultUser(), c.credentials ? HOSTILE_USER : "");
        EXPECT_EQ(read->getDefaultSecondUser(), c.credentials ? "second" : "");
        EXPECT_EQ(read->getClientCertThumbprint(), c.thumbprints ? "AA11" : "");
        EXPECT_EQ(read->getMultiClientCertThumbprints(),
                  (c.thumbprints ? std::list<std::string>{"BB22", "CC33"} : std::list<std::string>{}));
        EXPECT_EQ(read->getServerCertThumbprint(), c.thumbprints ? "DD44" : "");
        EXPECT_EQ(read->hasServerCertThumbprint(), c.thumbprints);
        EXPECT_EQ(read->getDefaultHostName(), c.others ? LONG_HOST : "");
        EXPECT_EQ(read->getDefaultHostAddress(), c.others ? "192.0.2.7" : "");
        EXPECT_EQ(read->getDefaultGroup(), c.others ? HOSTILE_GROUP : "");
        EXPECT_EQ(read->getProxyHost(), c.others ? "proxy.gw.test" : "");
        EXPECT_EQ(read->getProxyPort(), c.others ? "3128" : "");
        EXPECT_EQ(read->getSDITokenType(), c.others ? SDITokenTypeHardware : SDITokenTypeNone);
        EXPECT_EQ(read->getAHSCacheXML(), c.cache ? CACHE : "");
        // The controllable preferences are never restricted.
        EXPECT_EQ(read->getControllablePreferences()->getString(), "AutoReconnect:false PPPExclusion:Override ");
        // The child is found by its id even though it sits under PPPExclusion. Its value shows
        // that the CDATA round trip returns "&" and "<" unchanged.
        Preference* server = nullptr;
        ASSERT_TRUE(read->getControllablePreferences()->getPreference(PPPExclusionServerIP, server));
        EXPECT_EQ(server->getPreferenceValue(), "10.0.0.1 & <10.0.0.2>");
    }
}

// Under "All", setting a value even to what it was marks the object changed, so the next store
// drops a user name an older file still holds.
TEST_F(UserPreferencesTest, RestrictionDropsWhatAnOlderFileHolds)
{
    {
        // The first block writes "alice" with no restriction, so the file now holds a user name
        // that a restricted object will find.
        auto prefs = open();
        prefs->setDefaultUser("alice");
        ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    }
    // Restrictions never stop a read: the older file's value is loaded.
    auto prefs = open(PreferenceScopeUser, restrict({RESTRICT_PREF_CACHING_ALL}));
    EXPECT_EQ(prefs->getDefaultUser(), "alice");  // read from the older file
    EXPECT_FALSE(prefs->hasUpdates());
    // Under "All", setting the same value still marks a change. That is what makes the following
    // store rewrite the file without the name.
    prefs->setDefaultUser("alice");
    EXPECT_TRUE(prefs->hasUpdates());
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    EXPECT_TRUE(capture.Contains("Local policy setting restricts caching preference information."));
    // Under "All" only the empty controllable element is left, so the older file's user name is
    // gone from disk.
    EXPECT_EQ(vxtest::ReadFile(userFile()), DECLARATION +
                                                "\n<VexalinkPreferences>\n<ControllablePreferences>"
                                                "</ControllablePreferences>\n</VexalinkPreferences>\n");

    // Without a restriction an unchanged value changes nothing, and an empty one never marks.
    auto plain = open();
    // Empty values here do not mark a change, and neither does an unchanged value.
    plain->setDefaultGroup("");
    plain->setAHSCacheXML("");
    EXPECT_FALSE(plain->hasUpdates());
}

// Each store keeps the other kind of content as it was last saved.
TEST_F(UserPreferencesTest, StoresKeepTheOtherKindAsSaved)
{
    // "saved-user" is the last value stored automatically. The controllable store below writes
    // that value, not the pending one set after it.
    auto prefs = open();
    prefs->setDefaultUser("saved-user");
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);

    prefs->setDefaultUser("pending-user");
    prefs->setServerCertThumbprint("SERVER");
    prefs->setAHSCacheXML(CACHE);
    std::map<std::string, std::string> none;
    ASSERT_TRUE(prefs->getControllablePreferences()->addNewPreference("ProxySettings", "IgnoreProxy", none, ""));
    // The controllable store writes the saved user name. The test expects the server thumbprint
    // and the selection cache, set after the last automatic store, to appear in this file as well.
    ASSERT_TRUE(prefs->storeControllablePreferences());
    std::string file = vxtest::ReadFile(userFile());
    EXPECT_NE(file.find("<DefaultUser>saved-user</DefaultUser>"), std::string::npos);
    EXPECT_NE(file.find("<ServerCertificateThumbprint>SERVER<"), std::string::npos);
    EXPECT_NE(file.find("<HeadendSelectionCache>"), std::string::npos);
    EXPECT_NE(file.find("<ProxySettings>IgnoreProxy</ProxySettings>"), std::string::npos);

    // An automatic store writes the controllable preferences as last stored, not pending edits.
    Preference* proxy = nullptr;
    // The live tree is changed but not stored through the controllable store, so the automatic
    // store must still write the earlier "IgnoreProxy".
    ASSERT_TRUE(prefs->getControllablePreferences()->getPreference(ProxySettings, proxy));
    ASSERT_TRUE(proxy->setPreferenceValue("Override"));
    // This store writes the pending user name, since automatic values are its own kind.
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    file = vxtest::ReadFile(userFile());
    EXPECT_NE(file.find("<DefaultUser>pending-user</DefaultUser>"), std::string::npos);
    EXPECT_NE(file.find("<ProxySettings>IgnoreProxy</ProxySettings>"), std::string::npos);
}

// A tree read from the file, three levels deep with several children: the controllable store
// writes it as it is, the automatic store as last stored, each children list reversed.
TEST_F(UserPreferencesTest, StoresWriteTheTreeReadInTheirOwnOrder)
{
    // Builds "<name>value children</name>". The children go straight after the text, as the writer
    // lays out a preference.
    const auto element = [](const std::string& name, const std::string& value, const std::string& children = "") {
        return "<" + name + ">" + value + children + "</" + name + ">";
    };
    const std::string timeout = element("CaptivePortalRemediationTimeout", "7");
    const std::string remediation = "AllowCaptivePortalRemediation";
    const std::string lastRules = element("ApplyLastVPNLocalResourceRules", "true");
    const std::string disconnect = element("AllowVPNDisconnect", "false");
    const std::string hosts = element("AllowedHosts", "gw.test");
    const std::string lan = element("LocalLanAccess", "true");
    // The tree reads as: AutomaticVPNPolicy holds AlwaysOn; AlwaysOn holds ConnectFailurePolicy,
    // AllowVPNDisconnect and AllowedHosts; ConnectFailurePolicy holds the remediation entry, with
    // its timeout, and ApplyLastVPNLocalResourceRules; LocalLanAccess is a second top-level entry.
    // That is nine preferences in all.
    const std::string asRead =
        element("AutomaticVPNPolicy", "true",
                element("AlwaysOn", "true",
                        element("ConnectFailurePolicy", "Open", element(remediation, "true", timeout) + lastRules) +
                            disconnect + hosts)) +
        lan;
    // Every children list with two or more entries is reversed: AlwaysOn's three become hosts,
    // disconnect, ConnectFailurePolicy, and ConnectFailurePolicy's two swap. Single-child lists
    // and the two top-level entries keep their order.
    const std::string reversed =
        element("AutomaticVPNPolicy", "true",
                element("AlwaysOn", "true",
                        hosts + disconnect +
                            element("ConnectFailurePolicy", "Open", lastRules + element(remediation, "true", timeout)))) +
        lan;
    // Newlines are removed so the tree can be compared as one string. "(none)" replaces a missing
    // section so the failure shows clearly and substr never gets a position of npos.
    const auto writtenTree = [this] {
        std::string file = vxtest::ReadFile(userFile());
        std::erase(file, '\n');
        const std::string open = "<ControllablePreferences>";
        const std::size_t from = file.find(open);
        const std::size_t to = file.find("</ControllablePreferences>");
        if (from == std::string::npos || to == std::string::npos) return std::string("(none)");
        return file.substr(from + open.size(), to - from - open.size());
    };

    // The preferred folder is created first; otherwise the file written below could not be placed
    // there.
    ASSERT_EQ(::mkdir((m_home.path() + "/.vpn").c_str(), 0700), 0);
    m_home.write(".vpn/.vexalink", DECLARATION + "\n<VexalinkPreferences>\n<ControllablePreferences>" + asRead +
                                       "</ControllablePreferences>\n</VexalinkPreferences>\n");
    // The third case shows that a controllable store in between does not flip the order back for
    // the next automatic store.
    const struct
    {
        const char* store;
        std::string tree;
    } cases[] = {{"automatic", reversed}, {"controllable", asRead}, {"automatic after controllable", reversed}};
    auto prefs = open();
    // All nine preferences are read, at three levels, before anything is stored.
    ASSERT_EQ(prefs->getControllablePreferences()->countPreferences(), 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        // Forces a pending update. Otherwise an automatic store with nothing changed writes
        // nothing, and the file would keep the previous case's tree.
        prefs->hasUpdates(true);
        if (std::string(c.store) == "controllable")
            ASSERT_TRUE(prefs->storeControllablePreferences());
        else
            ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
        EXPECT_EQ(writtenTree(), c.tree);
    }
}

// Pending values return to those of the last store. Values that were never stored go back to empty
// or to SDITokenTypeNone.
TEST_F(UserPreferencesTest, ClearPendingPreferencesRestoresTheSavedValues)
{
    auto prefs = open();
    prefs->setDefaultUser("alice");
    prefs->setMultiClientCertThumbprints({"AA"});
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    // A second pending change to the thumbprint list shows that whole lists are restored, not just
    // single values.
    prefs->setDefaultUser("mallory");
    prefs->setMultiClientCertThumbprints({"BB", "CC"});
    prefs->setServerCertThumbprint("EE");
    prefs->setAHSCacheXML(CACHE);
    prefs->setSDITokenType(SDITokenTypeSoftware);
    EXPECT_TRUE(prefs->hasUpdates());
    prefs->clearPendingPreferences();
    EXPECT_FALSE(prefs->hasUpdates());
    EXPECT_EQ(prefs->getDefaultUser(), "alice");
    EXPECT_EQ(prefs->getMultiClientCertThumbprints(), std::list<std::string>{"AA"});
    EXPECT_FALSE(prefs->hasServerCertThumbprint());
    EXPECT_TRUE(prefs->getAHSCacheXML().empty());
    EXPECT_EQ(prefs->getSDITokenType(), SDITokenTypeNone);
}

// The file mixes an older element name, a value with line breaks and outer blanks, and an unknown
// token type.
TEST_F(UserPreferencesTest, ReadingNormalisesOlderAndOddFiles)
{
    ASSERT_EQ(::mkdir((m_home.path() + "/.vpn").c_str(), 0700), 0);
    m_home.write(".vpn/.vexalink",
                 DECLARATION + "\n<VexalinkPreferences>\n"
                               "<DefaultHost>old.gw.test</DefaultHost>\n"
                               "<DefaultUser>  line one\nline two  </DefaultUser>\n"
                               "<SDITokenType>smartcard</SDITokenType>\n"
                               "<ProxyPort>80</ProxyPort>\n"
                               "</VexalinkPreferences>\n");
    vxtest::ScopedLogCapture capture;
    auto prefs = open();
    // The older DefaultHost element is read as the host name, and the next store writes it under
    // the current name only.
    EXPECT_EQ(prefs->getDefaultHostName(), "old.gw.test");
    EXPECT_EQ(prefs->getDefaultUser(), "line oneline two");  // line breaks and outer blanks go
    // An unknown token type falls back to none and logs the rejected text.
    EXPECT_EQ(prefs->getSDITokenType(), SDITokenTypeNone);
    EXPECT_TRUE(capture.Contains("Invalid sdi token - smartcard"));
    EXPECT_EQ(prefs->getProxyPort(), "80");

    // Forces a store, since reading alone marks no change, so the normalised values reach the
    // file.
    prefs->hasUpdates(true);
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    const std::string file = vxtest::ReadFile(userFile());
    EXPECT_NE(file.find("<DefaultHostName>old.gw.test</DefaultHostName>"), std::string::npos);
    EXPECT_EQ(file.find("<DefaultHost>"), std::string::npos);
    EXPECT_NE(file.find("<SDITokenType>none</SDITokenType>"), std::string::npos);
}

// With no file in the preferred place, the object uses the home folder's file and keeps storing
// there.
TEST_F(UserPreferencesTest, AFileOnlyInTheHomeFolderIsUsedThere)
{
    m_home.write(".vexalink", DECLARATION + "\n<VexalinkPreferences>\n<DefaultUser>legacy</DefaultUser>\n"
                                            "</VexalinkPreferences>\n");
    auto prefs = open();
    EXPECT_EQ(prefs->getFilePath(), m_home.path() + "/.vexalink");
    EXPECT_EQ(prefs->getDefaultUser(), "legacy");
    prefs->setDefaultUser("moved-on");
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    EXPECT_NE(vxtest::ReadFile(m_home.path() + "/.vexalink").find("moved-on"), std::string::npos);
    // modeOf gives 0 for a missing path, which shows the store did not create the preferred
    // folder.
    EXPECT_EQ(modeOf(m_home.path() + "/.vpn"), 0u);  // never created

    // Once the preferred place has a file, it wins.
    ASSERT_EQ(::mkdir((m_home.path() + "/.vpn").c_str(), 0700), 0);
    m_home.write(".vpn/.vexalink", DECLARATION + "\n<VexalinkPreferences>\n<DefaultUser>current</DefaultUser>\n"
                                                 "</VexalinkPreferences>\n");
    EXPECT_EQ(open()->getDefaultUser(), "current");
}

// Only a file in the preferred place keeps the home folder's from being read: a folder, a FIFO
// or nothing there, and the home folder's file is used.
TEST_F(UserPreferencesTest, OnlyAFileInThePreferredPlaceWins)
{
    // Builds a complete preferences document holding only the given user name.
    const auto document = [](const std::string& user) {
        return DECLARATION + "\n<VexalinkPreferences>\n<DefaultUser>" + user + "</DefaultUser>\n</VexalinkPreferences>\n";
    };
    // The folder exists in every case, so each case changes only what stands at the preferred
    // file's path.
    ASSERT_EQ(::mkdir((m_home.path() + "/.vpn").c_str(), 0700), 0);
    m_home.write(".vexalink", document("legacy"));
    const std::string preferred = userFile();
    const struct
    {
        const char* what;
        std::function<void()> make;
        std::string path;
        std::string user;
    } cases[] = {
        {"nothing", [] {}, m_home.path() + "/.vexalink", "legacy"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(preferred.c_str(), 0700), 0); }, m_home.path() + "/.vexalink", "legacy"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(preferred.c_str(), 0600), 0); }, m_home.path() + "/.vexalink", "legacy"},
        {"a file", [&] { m_home.write(".vpn/.vexalink", document("current")); }, preferred, "current"},
    };
    // The preferred path is removed at the start of each case. std::filesystem::remove deletes a
    // file, a FIFO or the empty folder alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(preferred);
        c.make();
        auto prefs = open();
        EXPECT_EQ(prefs->getFilePath(), c.path);
        EXPECT_EQ(prefs->getDefaultUser(), c.user);
    }
}

// The global file is written with mode 0644, so other users can read it, unlike the user file's
// 0600.
TEST_F(UserPreferencesTest, TheGlobalFileIsReadableByEveryUser)
{
    auto prefs = open(PreferenceScopeGlobal);
    prefs->setAHSCacheXML(CACHE);
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    EXPECT_EQ(modeOf(globalFile()), 0644u);
    // The cache is read back through its id, which is the only id the automatic accessors accept.
    EXPECT_EQ(open(PreferenceScopeGlobal)->getAutomaticPreferenceValue(AutoPreferenceHeadendSelectionCache), CACHE);
}

// An empty file gives an empty object.
TEST_F(UserPreferencesTest, BrokenAndEmptyFilesLeaveWhatWasRead)
{
    ASSERT_EQ(::mkdir((m_home.path() + "/.vpn").c_str(), 0700), 0);
    m_home.write(".vpn/.vexalink", "");
    EXPECT_TRUE(open()->getDefaultUser().empty());

    // The document is cut off inside DefaultGroup. The error is logged, DefaultUser, read before
    // the break, is kept, and the unclosed value is dropped.
    m_home.write(".vpn/.vexalink", DECLARATION + "\n<VexalinkPreferences>\n<DefaultUser>early</DefaultUser>\n"
                                                 "<DefaultGroup>never closed\n");
    vxtest::ScopedLogCapture capture;
    auto prefs = open();
    EXPECT_TRUE(capture.Contains("Unable to parse preference xml file <" + userFile() + ">."));
    EXPECT_EQ(prefs->getDefaultUser(), "early");
    EXPECT_TRUE(prefs->getDefaultGroup().empty());
}

// What stands where the file should be and cannot be read leaves the object empty, with the
// line that says why, and nothing waits: a FIFO is refused, not opened for reading.
TEST_F(UserPreferencesTest, WhatCannotBeReadLeavesAnEmptyObjectAndSaysWhy)
{
    const std::string folder = m_home.path() + "/.vpn";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = userFile();
    const std::string content = DECLARATION + "\n<VexalinkPreferences>\n<DefaultUser>alice</DefaultUser>\n"
                                              "</VexalinkPreferences>\n";
    // Each case puts something unreadable at the preferred path. An empty line field means no
    // message may name the path at all.
    const struct
    {
        const char* what;
        std::function<void()> make;
        std::string line;  // empty: no line at all
    } cases[] = {
        {"missing", [] {}, ""},
        {"empty", [&] { m_home.write(".vpn/.vexalink", ""); }, "File (" + path + ") is empty."},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "File (" + path + ") is not readable or is not a regular file."},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "File (" + path + ") is empty."},
        {"not readable by its owner",
         [&] {
             // Mode 0044 removes every owner permission but leaves read access for group and
             // others, so the owning test process is refused.
             m_home.write(".vpn/.vexalink", content);
             ASSERT_EQ(::chmod(path.c_str(), 0044), 0);
         },
         "File (" + path + ") is not readable or is not a regular file."},
    };
    // No case may log a generic read error; each must log its own specific line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        c.make();
        vxtest::ScopedLogCapture capture;
        auto prefs = open();
        EXPECT_TRUE(prefs->getDefaultUser().empty());
        EXPECT_EQ(prefs->getControllablePreferences()->countPreferences(), 0u);
        EXPECT_FALSE(capture.Contains("Error reading file"));
        if (!c.line.empty()) EXPECT_TRUE(capture.Contains(c.line));
        if (c.line.empty()) EXPECT_FALSE(capture.Contains(path));
    }
    // A normal file read after the cases proves that none of them left anything behind.
    std::filesystem::remove(path);
    m_home.write(".vpn/.vexalink", content);
    EXPECT_EQ(open()->getDefaultUser(), "alice");
}

// The file is replaced by a renamed new file, never rewritten in place: a link to the old file
// keeps the old bytes, and a write that fails leaves the old file whole.
TEST_F(UserPreferencesTest, WritesReplaceTheFileAndAFailureKeepsTheOldOne)
{
    // The first store creates the file that the hard link will share.
    auto prefs = open();
    prefs->setDefaultUser("first");
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    const std::string first = vxtest::ReadFile(userFile());
    // A hard link shares the file's inode. Because the store renames a new file into place, the
    // link still holds the first bytes afterwards.
    ASSERT_EQ(::link(userFile().c_str(), m_home.file("old-link").c_str()), 0);
    prefs->setDefaultUser("second");
    ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
    EXPECT_EQ(vxtest::ReadFile(m_home.file("old-link")), first);
    const std::string second = vxtest::ReadFile(userFile());
    EXPECT_NE(second.find("second"), std::string::npos);

    // A file size limit below the new document's size makes the write fail part-way.
    prefs->setDefaultUser(std::string(8192, 'x'));
    // 8192 bytes of user name make the document larger than the 4096-byte limit set below, so the
    // write fails part-way.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes the oversized write fail with an error instead of killing the test
    // process.
    void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    vxtest::ScopedLogCapture capture;
    // The limit and the old handler are restored straight after the store, before any assertion
    // runs.
    const long result = prefs->storeAutomaticPreferences();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_NE(result, 0);
    EXPECT_TRUE(capture.Contains("Write of user preferences failed."));
    // The old file must be unchanged. The shell check that follows succeeds only if nothing but
    // .vexalink is left in the folder, so no temporary file remains.
    EXPECT_EQ(vxtest::ReadFile(userFile()), second);
    // No temporary file is left beside it.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + m_home.path() + "/.vpn' | grep -v '^.vexalink$')\"").c_str()), 0);
}

// The selection cache is the only id these accessors accept.
TEST_F(UserPreferencesTest, OnlyTheSelectionCacheIsAnAutomaticPreferenceById)
{
    auto prefs = open();
    ASSERT_EQ(prefs->setAutomaticPreferenceValue(AutoPreferenceHeadendSelectionCache, CACHE), 0);
    EXPECT_EQ(prefs->getAutomaticPreferenceValue(AutoPreferenceHeadendSelectionCache), CACHE);
    vxtest::ScopedLogCapture capture;
    // Any other id reads back empty and is logged, and setting it returns GLOBAL_ERROR_UNEXPECTED.
    const auto other = static_cast<AutoPreferenceId>(1);
    EXPECT_TRUE(prefs->getAutomaticPreferenceValue(other).empty());
    EXPECT_TRUE(capture.Contains("prefId '1' not defined"));
    EXPECT_EQ(prefs->setAutomaticPreferenceValue(other, "x"), GLOBAL_ERROR_UNEXPECTED);

    // An out-of-range token type is logged and stored as none.
    prefs->setSDITokenType(static_cast<SDITokenType>(9));
    EXPECT_TRUE(capture.Contains("Invalid sdi type - 9"));
    EXPECT_EQ(prefs->getSDITokenType(), SDITokenTypeNone);
}

TEST_F(UserPreferencesTest, AValueTheFileCannotCarryIsRefusedAndLaterChangesAreSaved)
{
    // Python's XML reader says which values an XML file can carry: the file must take those and
    // refuse the others when they are set, and a refused value must not stop the next store.
    const std::vector<std::string> values = {
        "plain",           "tab\tinside",   "del\x7F",           "gr\xC3\xBC\xC3\x9F",   "\xF0\x9F\x94\x91 key",
        std::string("nul\0x", 5), "bell\x07",  "esc\x1B[2J",        "cut \xC3",             "lone \xFF",
        "overlong \xC0\xAF",      "surrogate \xED\xA0\x80",        "not a character \xEF\xBF\xBE",
    };
    // Python's expat parser decides each value's verdict, "1" or "0", from the value wrapped in an
    // element. The expected results therefore come from that parser, not from a table in the test.
    const std::vector<std::string> verdicts = vxtest::PythonMap(R"(
import xml.parsers.expat
def f(data):
    try:
        xml.parsers.expat.ParserCreate('UTF-8').Parse(b'<a>' + data + b'</a>', True)
        return b'1'
    except xml.parsers.expat.ExpatError:
        return b'0'
)",
                                                                values);
    ASSERT_EQ(verdicts.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        // Only an exact "1" counts as carried, so any other output from the helper means refused.
        const bool carried = verdicts[i] == "1";
        // The trace escapes the value so control bytes and broken UTF-8 print legibly.
        SCOPED_TRACE(LogSafeText::Escape(value));
        vxtest::TempDir home;
        // Each value gets a fresh home folder, so no file from an earlier value can affect this
        // one.
        vxtest::ScopedSetting homeSetting(vxplatform::SETTING_HOME_DIR, home.path());
        auto prefs = open();
        prefs->setDefaultUser("before");
        prefs->setMultiClientCertThumbprints({"AA"});
        // This stored baseline is what the file must still hold after a refused value.
        ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);

        vxtest::ScopedLogCapture capture;
        prefs->setDefaultUser(value);
        // A refused item makes the whole list keep its saved value: "BB" is dropped along with it.
        prefs->setMultiClientCertThumbprints({"BB", value});
        // A refused value returns GLOBAL_ERROR_BAD_PARAMETER, and setting it logs a "refused: "
        // line.
        EXPECT_EQ(prefs->setAutomaticPreferenceValue(AutoPreferenceHeadendSelectionCache, value),
                  carried ? 0 : GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(capture.Contains("refused: "), !carried);
        // A refused user name leaves the earlier "before" in place.
        EXPECT_EQ(prefs->getDefaultUser(), carried ? value : "before");
        // A later, unrelated change is stored whatever came before it.
        prefs->setDefaultGroup("after");
        // The store must succeed, and save "after", even when the refused value is the most recent
        // change.
        ASSERT_EQ(prefs->storeAutomaticPreferences(), 0);
        auto reread = open();
        EXPECT_EQ(reread->getDefaultGroup(), "after");
        EXPECT_EQ(reread->getDefaultUser(), carried ? value : "before");
        const std::list<std::string> thumbprints = carried ? std::list<std::string>{"BB", value}
                                                           : std::list<std::string>{"AA"};
        EXPECT_EQ(reread->getMultiClientCertThumbprints(), thumbprints);
        // The same holds for a controllable preference: the value is refused where it is set.
        Preference* proxyIp = nullptr;
        std::map<std::string, std::string> none;
        PreferenceInfo* tree = prefs->getControllablePreferences();
        ASSERT_TRUE(tree->addNewPreference("PPPExclusion", "Override", none, ""));
        // A child under PPPExclusion is used because it takes free text.
        ASSERT_TRUE(tree->addNewPreference("PPPExclusionServerIP", "192.0.2.1", none, "PPPExclusion"));
        ASSERT_TRUE(tree->getPreference(PPPExclusionServerIP, proxyIp));
        // setPreferenceValue returns false on a refused value and keeps the old address.
        EXPECT_EQ(proxyIp->setPreferenceValue(value), carried);
        EXPECT_EQ(proxyIp->getPreferenceValue(), carried ? value : "192.0.2.1");
        // Forces the controllable store, which must succeed whatever was refused before.
        prefs->hasUpdates(true);
        EXPECT_TRUE(prefs->storeControllablePreferences());
    }
}

TEST_F(UserPreferencesTest, WithoutAPathServiceThereIsNoFile)
{
    // The fixture's path service is released so the constructor runs without one.
    CStoragePath::releaseInstance(m_storage);
    vxtest::ScopedLogCapture capture;
    UserPreferences prefs(PreferenceScopeUser, {}, "");
    EXPECT_TRUE(prefs.getFilePath().empty());
    EXPECT_TRUE(capture.Contains("Preferences directory not found"));
    prefs.setDefaultUser("alice");
    // With no file path, a pending change cannot be stored, and the store returns nonzero.
    EXPECT_NE(prefs.storeAutomaticPreferences(), 0);
    // Scope value 2 is neither user nor global and is logged as unsupported.
    UserPreferences unsupported(static_cast<PreferenceScope>(2), {}, "");
    EXPECT_TRUE(capture.Contains("Unsupported preference scope while getting directory"));
    // Recreates the service so TearDown has an instance to release.
    ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage), 0);
}
#endif
