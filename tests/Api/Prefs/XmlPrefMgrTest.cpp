// Tests of XmlPrefMgr: how the events of a preferences file reach the preferences object:
// automatic values, the thumbprint list, the selection cache, the controllable tree and the
// values that arrive in pieces. Mirrors vpn/Api/Prefs/XmlPrefMgr.cpp.
// ctest label: prefs
#include "Prefs/XmlPrefMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"

namespace {

// Documents are fed as loadPreferences feeds them; the object's own file lives in an empty
// temporary install folder, so nothing is read from the machine.
class XmlPrefMgrTest : public ::testing::Test
{
protected:
    std::unique_ptr<UserPreferences> read(const std::string& inner, long expected = 0)
    {
        auto prefs = std::make_unique<UserPreferences>(PreferenceScopeGlobal, std::vector<bool>{}, "");
        EXPECT_EQ(prefs->loadPreferencesText("<VexalinkPreferences>" + inner + "</VexalinkPreferences>"), expected);
        return prefs;
    }
    static std::string controllable(const std::string& inner)
    {
        return "<ControllablePreferences>" + inner + "</ControllablePreferences>";
    }
    static std::string value(UserPreferences& prefs, PreferenceId id)
    {
        Preference* preference = nullptr;
        return prefs.getControllablePreferences()->getPreference(id, preference) ? preference->getPreferenceValue()
                                                                                : "<absent>";
    }

    vxtest::TempDir m_install;
    vxtest::ScopedSetting m_installSetting{vxplatform::SETTING_INSTALL_DIR, m_install.path()};
    vxtest::ScopedLogCapture m_capture;
};

}  // namespace

TEST_F(XmlPrefMgrTest, AutomaticValuesReachTheirSetters)
{
    auto prefs = read("<DefaultUser>alice</DefaultUser><DefaultSecondUser>bob</DefaultSecondUser>"
                      "<DefaultHostName>gw.test</DefaultHostName><DefaultHostAddress>192.0.2.1</DefaultHostAddress>"
                      "<DefaultGroup>Sales</DefaultGroup><ProxyHost>proxy.gw.test</ProxyHost>"
                      "<ProxyPort>8080</ProxyPort><SDITokenType>software</SDITokenType>"
                      "<ClientCertificateThumbprint>AA</ClientCertificateThumbprint>"
                      "<MultipleClientCertificateThumbprints><Thumbprint>T1</Thumbprint><Thumbprint></Thumbprint>"
                      "<Thumbprint>  T2  </Thumbprint></MultipleClientCertificateThumbprints>"
                      "<ServerCertificateThumbprint>SS</ServerCertificateThumbprint>");
    EXPECT_EQ(prefs->getDefaultUser(), "alice");
    EXPECT_EQ(prefs->getDefaultSecondUser(), "bob");
    EXPECT_EQ(prefs->getDefaultHostName(), "gw.test");
    EXPECT_EQ(prefs->getDefaultHostAddress(), "192.0.2.1");
    EXPECT_EQ(prefs->getDefaultGroup(), "Sales");
    EXPECT_EQ(prefs->getProxyHost(), "proxy.gw.test");
    EXPECT_EQ(prefs->getProxyPort(), "8080");
    EXPECT_EQ(prefs->getSDITokenType(), SDITokenTypeSoftware);
    EXPECT_EQ(prefs->getClientCertThumbprint(), "AA");
    EXPECT_EQ(prefs->getMultiClientCertThumbprints(), (std::list<std::string>{"T1", "T2"}));
    EXPECT_EQ(prefs->getServerCertThumbprint(), "SS");
    EXPECT_FALSE(prefs->hasUpdates());  // a successful read is the saved state
}

TEST_F(XmlPrefMgrTest, UnknownTopLevelElementsAndAttributesAreLoggedAndSkipped)
{
    auto prefs = read("<AutoReconnect>false</AutoReconnect><DefaultUser note=\"x\">carol</DefaultUser>" +
                      controllable("<ProxySettings mode=\"a\" mode2=\"b\">Override</ProxySettings>"));
    EXPECT_TRUE(m_capture.Contains("Attempt to set undefined preference <AutoReconnect>."));
    EXPECT_TRUE(m_capture.Contains("Unknown attribute: name=\"note\"  value=\"x\""));
    EXPECT_FALSE(m_capture.Contains("mode"));  // attributes of controllable elements are silent
    EXPECT_EQ(prefs->getDefaultUser(), "carol");
    EXPECT_EQ(value(*prefs, ProxySettings), "Override");
    EXPECT_EQ(value(*prefs, AutoReconnect), "<absent>");
}

TEST_F(XmlPrefMgrTest, ControllableTreeFollowsTheNesting)
{
    auto prefs = read(controllable("<AutoReconnect>false<AutoReconnectBehavior>DisconnectOnSuspend"
                                   "</AutoReconnectBehavior></AutoReconnect>"
                                   "<ProxySettings>IgnoreProxy<AutoReconnectBehavior>Reconnect"
                                   "</AutoReconnectBehavior><PublicProxyServerAddress>pp.gw.test"
                                   "</PublicProxyServerAddress></ProxySettings>"
                                   "<AutomaticVPNPolicy>true<AlwaysOn>true<ConnectFailurePolicy>Open"
                                   "<AllowCaptivePortalRemediation>true<CaptivePortalRemediationTimeout>9"
                                   "</CaptivePortalRemediationTimeout></AllowCaptivePortalRemediation>"
                                   "</ConnectFailurePolicy></AlwaysOn></AutomaticVPNPolicy>"));
    EXPECT_EQ(value(*prefs, AutoReconnect), "false");
    EXPECT_EQ(value(*prefs, AutoReconnectBehavior), "DisconnectOnSuspend");  // the second, misplaced, refused
    EXPECT_TRUE(m_capture.Contains("Invalid structure. The allowed structure is AutoReconnect parent of "
                                   "AutoReconnectBehavior"));
    EXPECT_EQ(value(*prefs, ProxySettings), "IgnoreProxy");
    EXPECT_EQ(value(*prefs, PublicProxyServerAddress), "pp.gw.test");  // the rest still loads
    EXPECT_EQ(value(*prefs, CaptivePortalRemediationTimeout), "9");
    EXPECT_EQ(prefs->getControllablePreferences()->countPreferences(), 9u);
}

TEST_F(XmlPrefMgrTest, AnEmptyControllableElementMakesNoPreference)
{
    auto prefs = read(controllable("<AutoReconnect></AutoReconnect>"
                                   "<EnableScripting><TerminateScriptOnNextEvent>true"
                                   "</TerminateScriptOnNextEvent></EnableScripting>"
                                   "<PPPExclusion> <PPPExclusionServerIP>10.1.1.1</PPPExclusionServerIP></PPPExclusion>"
                                   "<NoSuchPreference>1</NoSuchPreference>"));
    EXPECT_EQ(value(*prefs, AutoReconnect), "<absent>");
    EXPECT_EQ(value(*prefs, EnableScripting), "<absent>");
    EXPECT_EQ(value(*prefs, TerminateScriptOnNextEvent), "<absent>");
    EXPECT_TRUE(m_capture.Contains("Parent of TerminateScriptOnNextEvent has not been added"));
    // Blank text is text: the parent exists with its default and takes its child.
    EXPECT_EQ(value(*prefs, PPPExclusion), "Disable");
    EXPECT_EQ(value(*prefs, PPPExclusionServerIP), "10.1.1.1");
    EXPECT_TRUE(m_capture.Contains("preference 'NoSuchPreference'"));
}

// Values split by the parser (around entities, across CDATA sections, in long runs) arrive
// whole, once: no piece is lost and no second piece is refused as a duplicate.
TEST_F(XmlPrefMgrTest, ValuesInPiecesArriveWhole)
{
    const std::string longText = std::string(500, 'a') + " " + std::string(500, 'b');
    auto prefs = read("<DefaultUser> x &amp; y </DefaultUser>"
                      "<DefaultGroup>a<![CDATA[]]]]><![CDATA[>b]]> c</DefaultGroup>"
                      "<DefaultHostName>" + longText + "</DefaultHostName>"
                      "<ProxyHost>&#x6C;&#111;cal &lt;host&gt;</ProxyHost>" +
                      controllable("<PPPExclusion>Override<PPPExclusionServerIP>10.0.0.1<![CDATA[ & ]]>10.0.0.2"
                                   "</PPPExclusionServerIP></PPPExclusion>"));
    EXPECT_EQ(prefs->getDefaultUser(), "x & y");
    EXPECT_EQ(prefs->getDefaultGroup(), "a]]>b c");
    EXPECT_EQ(prefs->getDefaultHostName(), longText);
    EXPECT_EQ(prefs->getProxyHost(), "local <host>");
    EXPECT_EQ(value(*prefs, PPPExclusionServerIP), "10.0.0.1 & 10.0.0.2");
    EXPECT_FALSE(m_capture.Contains("Trying to add an existing preference"));
}

TEST_F(XmlPrefMgrTest, TheSelectionCacheIsTheElementsContent)
{
    const std::string cache = "<SelectionEntry><DNS>a;</DNS><Expiration>1</Expiration></SelectionEntry>"
                              "<SelectionEntry><DNS>b;</DNS></SelectionEntry>";
    // As the writer stores it, a CDATA section; elements inside never reach the setters.
    auto asText = read("<DefaultUser>u</DefaultUser><HeadendSelectionCache><![CDATA[" + cache +
                       "]]></HeadendSelectionCache><DefaultGroup>g</DefaultGroup>");
    EXPECT_EQ(asText->getAHSCacheXML(), cache);
    EXPECT_EQ(asText->getDefaultUser(), "u");
    EXPECT_EQ(asText->getDefaultGroup(), "g");

    // Written as nested elements, the same text comes back; names that mean something
    // elsewhere in the file mean nothing inside the cache.
    auto nested = read("<HeadendSelectionCache>" + cache +
                       "<DefaultUser a=\"1&amp;2\">x&amp;y</DefaultUser></HeadendSelectionCache>");
    EXPECT_EQ(nested->getAHSCacheXML(), cache + "<DefaultUser a=\"1&amp;2\">x&amp;y</DefaultUser>");
    EXPECT_TRUE(nested->getDefaultUser().empty());
    EXPECT_FALSE(m_capture.Contains("Unknown attribute"));

    // The text "SelectionEntry" elsewhere in the file is not the cache.
    auto decoy = read("<DefaultUser>SelectionEntry</DefaultUser><DefaultGroup>SelectionEntry</DefaultGroup>");
    EXPECT_TRUE(decoy->getAHSCacheXML().empty());
    auto empty = read("<HeadendSelectionCache></HeadendSelectionCache>");
    EXPECT_TRUE(empty->getAHSCacheXML().empty());
}

TEST_F(XmlPrefMgrTest, AMalformedDocumentKeepsWhatCameBefore)
{
    auto prefs = std::make_unique<UserPreferences>(PreferenceScopeGlobal, std::vector<bool>{}, "");
    EXPECT_EQ(prefs->loadPreferencesText("<VexalinkPreferences><DefaultUser>first</DefaultUser><DefaultGroup>g"),
              GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(prefs->getDefaultUser(), "first");
    EXPECT_TRUE(prefs->hasUpdates());  // not a saved state
}
