// Tests of XmlProfMgr: how a profile document's elements, texts and attributes reach the host
// entries and the client settings. Mirrors vpn/Api/Prefs/XmlProfMgr.cpp.
// ctest label: prefs
#include "Prefs/XmlProfMgr.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "ProfileFixture.h"

namespace {

using vxtest::HostEntryText;
using vxtest::ProfileText;

// Steps an iterator from the start of the reader's host list to the wanted position and
// dereferences twice, since the list's elements are pointer-like. Nothing here checks the index,
// so callers assert the list's size first.
const HostProfile& entryAt(const XmlProfMgr& reader, std::size_t index)
{
    return **std::next(reader.getHostProfiles().begin(), static_cast<long>(index));
}

}  // namespace

TEST(XmlProfMgr, HostEntriesComeInDocumentOrderWithTheirDefaults)
{
    // The second entry gets an empty address, yet the test expects its address to read "Second".
    // An entry without an address takes its host name in its place.
    const auto reader = vxtest::ReadProfileText(
        ProfileText(HostEntryText("Main", "gw.test") + HostEntryText("Second", ""), ""));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getHostProfiles().size(), 2u);
    const HostProfile& main = entryAt(*reader, 0);
    EXPECT_EQ(main.getHostName(), "Main");
    EXPECT_EQ(main.getHostAddress(), "gw.test");
    // "Auto", "SSL" and the in-profile mark are what an entry gets when the profile leaves those
    // elements out.
    EXPECT_EQ(main.getCertificatePolicy(), "Auto");
    EXPECT_EQ(main.getPrimaryProtocol(), "SSL");
    EXPECT_TRUE(main.isHostInProfile());
    EXPECT_EQ(entryAt(*reader, 1).getHostAddress(), "Second");
}

TEST(XmlProfMgr, EveryHostEntryElementIsRead)
{
    // Every host-entry element appears once, some in awkward forms: list children under any tag
    // name, a key-exchange list with spaces and a non-number, and an AlwaysConnectDomainList
    // outside MobileHostEntryInfo.
    const std::string more =
        "<UserGroup>staff</UserGroup><AutomaticSCEPHost>gw.test/scep</AutomaticSCEPHost>"
        "<CAURL PromptForChallengePW=\"true\" Thumbprint=\"AB:CD\">http://ca.gw.test</CAURL>"
        "<CertificatePolicy>Manual</CertificatePolicy><ConnectOnDemand>True</ConnectOnDemand>"
        "<ActivateOnImport>true</ActivateOnImport><PrimaryProtocol>IPsec</PrimaryProtocol>"
        "<StandardAuthenticationOnly>true</StandardAuthenticationOnly>"
        "<AdditionalKeyExchange> 2 , x , 9 , 5 </AdditionalKeyExchange>"
        "<AuthMethodDuringIKENegotiation>EAP-MSCHAPv2</AuthMethodDuringIKENegotiation>"
        "<IKEIdentity>id@gw.test</IKEIdentity>"
        "<BackupServerList><HostAddress>a</HostAddress><Other>b</Other></BackupServerList>"
        "<LoadBalancingServerList><HostAddress>lb.gw.test</HostAddress></LoadBalancingServerList>"
        "<CertificatePinList><Pin Subject=\"CN=x\">pin-1</Pin></CertificatePinList>"
        "<AlwaysConnectDomainList><Domain>ignored.gw.test</Domain></AlwaysConnectDomainList>"
        "<MobileHostEntryInfo><AlwaysConnectDomainList><d>always.gw.test</d></AlwaysConnectDomainList>"
        "<NeverConnectDomainList><d>never.gw.test</d></NeverConnectDomainList>"
        "<ConnectIfNeededDomainList><d>maybe1.gw.test</d><d>maybe2.gw.test</d></ConnectIfNeededDomainList>"
        "</MobileHostEntryInfo>";
    const auto reader = vxtest::ReadProfileText(ProfileText(HostEntryText("Main", "gw.test", more), ""));
    ASSERT_NE(reader, nullptr);
    const HostProfile& entry = entryAt(*reader, 0);
    EXPECT_EQ(entry.getUserGroup(), "staff");
    EXPECT_EQ(entry.getAutomaticSCEPHost(), "gw.test/scep");
    EXPECT_EQ(entry.getCAURL(), "http://ca.gw.test");
    EXPECT_EQ(entry.getCAThumbprint(), "AB:CD");
    EXPECT_TRUE(entry.getPromptForChallengePW());
    EXPECT_EQ(entry.getCertificatePolicy(), "Manual");
    // The capitalised "True" leaves connect on demand off, while the lowercase "true" of
    // ActivateOnImport turns that one on.
    EXPECT_FALSE(entry.isConnectOnDemandEnabled());
    EXPECT_TRUE(entry.isActiveOnImportEnabled());
    EXPECT_EQ(entry.getPrimaryProtocol(), "IPsec");
    EXPECT_TRUE(entry.getStandardAuthOnly());
    // From " 2 , x , 9 , 5 " the numbers 2 and 5 read as enabled and 9 does not. The stray "x"
    // does not stop the read.
    EXPECT_TRUE(entry.getAdditionalKeyExchange(2));
    EXPECT_TRUE(entry.getAdditionalKeyExchange(5));
    EXPECT_FALSE(entry.getAdditionalKeyExchange(9));
    EXPECT_EQ(entry.getAuthMethodDuringIKENegotiation(), "EAP-MSCHAPv2");
    EXPECT_EQ(entry.getIKEIdentity(), "id@gw.test");
    // The list takes the text of every child in document order, whatever its tag, so <Other>
    // counts as much as <HostAddress>.
    EXPECT_EQ(entry.getBackupServerList(), (std::list<std::string>{"a", "b"}));
    EXPECT_EQ(entry.getLoadBalancingServerList(), std::list<std::string>{"lb.gw.test"});
    EXPECT_EQ(entry.getCertificatePinList(), std::list<std::string>{"pin-1"});
    // Only the lists inside MobileHostEntryInfo feed these getters. The top-level
    // AlwaysConnectDomainList leaves no trace.
    EXPECT_EQ(entry.getAlwaysConnectDomainList(), std::list<std::string>{"always.gw.test"});
    EXPECT_EQ(entry.getNeverConnectDomainList(), std::list<std::string>{"never.gw.test"});
    EXPECT_EQ(entry.getConnectIfNeededDomainList(), (std::list<std::string>{"maybe1.gw.test", "maybe2.gw.test"}));
}

// Trailing white space goes, leading stays; only the text before the first child counts; text
// split by entities and CDATA arrives whole.
TEST(XmlProfMgr, ElementTextIsJoinedAndLosesOnlyTrailingBlanks)
{
    struct Case
    {
        const char* hostName;
        const char* expected;
    };
    // Worked cases: "  Main  " loses only its two trailing spaces, and an all-blank name becomes
    // empty. The entity and CDATA pieces join to "a&b<c> d", which keeps the CDATA's inner space
    // and drops only the final one. Text after a child element is lost.
    const Case cases[] = {
        {"  Main  ", "  Main"},
        {" \t\r\n ", ""},
        {"\n\tMain\n", "\n\tMain"},
        {"a&amp;b<![CDATA[<c> ]]>d ", "a&b<c> d"},
        {"own<Child>x</Child>after", "own"},
    };
    for (const Case& c : cases) {
        // One loop covers every case, so each failure is labelled with its raw input.
        SCOPED_TRACE(c.hostName);
        const auto reader = vxtest::ReadProfileText(
            ProfileText(std::string("<HostEntry><HostName>") + c.hostName + "</HostName></HostEntry>", ""));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(entryAt(*reader, 0).getHostName(), c.expected);
    }
}

TEST(XmlProfMgr, OnlyHostEntriesAndClientSettingsAreRead)
{
    // The text is passed without ProfileText, so the host name and the setting sit inside an
    // unknown element and neither reaches the results.
    const auto reader = vxtest::ReadProfileText(
        "<Unknown><HostName>stray</HostName><LocalLanAccess>true</LocalLanAccess><Other a=\"b\">x</Other></Unknown>");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->getHostProfiles().empty());
    // A default-constructed HostInitSettings is the reference: what was read must serialise
    // exactly like fresh settings.
    const HostInitSettings fresh;
    EXPECT_EQ(reader->getHostInitSettings().getPreferenceInfo().getString(), fresh.getPreferenceInfo().getString());
}

// A host entry inside the client settings is still a host entry: host routing wins.
TEST(XmlProfMgr, HostRoutingWinsInsideTheClientSettings)
{
    // The host entry sits between two client settings. Both it and the setting after it must still
    // be read, so reading an entry does not end the settings.
    const auto reader = vxtest::ReadProfileText(
        ProfileText("", "<LocalLanAccess>true</LocalLanAccess>" + HostEntryText("Inner", "inner.gw.test") +
                            "<AutoUpdate>false</AutoUpdate>"));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getHostProfiles().size(), 1u);
    EXPECT_EQ(entryAt(*reader, 0).getHostAddress(), "inner.gw.test");
    Preference* preference = nullptr;
    // The found preference comes back through the reference argument. It is dereferenced only
    // after the ASSERT proves it was found.
    ASSERT_TRUE(reader->getHostInitSettings().getPreferenceInfo().getPreference(AutoUpdate, preference));
    EXPECT_EQ(preference->getPreferenceValue(), "false");
}

// The loader owns what the reader made once it takes it.
TEST(XmlProfMgr, TheResultsCanBeTakenOnce)
{
    auto reader = vxtest::ReadProfileText(ProfileText(HostEntryText("Main", "gw.test"), "<AutoUpdate>false</AutoUpdate>"));
    ASSERT_NE(reader, nullptr);
    auto entries = reader->takeHostProfiles();
    auto settings = reader->takeHostInitSettings();
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_NE(settings, nullptr);
    // Once taken, the entries are no longer in the reader: its list is empty.
    EXPECT_TRUE(reader->getHostProfiles().empty());
}
