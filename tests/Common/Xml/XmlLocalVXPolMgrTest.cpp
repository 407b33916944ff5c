// Tests of XmlLocalVXPolMgr and LocalVXPolicyInfo: reading the local policy file, the FIPS
// decision, the generator and the generate-write-read round trip in a temporary install
// directory. Mirrors vpn/Common/Xml/XmlLocalVXPolMgr.cpp.
// ctest label: xml
#include "Xml/XmlLocalVXPolMgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PlatformSettings.h"
#include "ProductVersion.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CStoragePath.h"

namespace {

// The XML declaration, newline included, that load puts before each body; the round-trip test
// expects the written file to begin with these same bytes.
const std::string HEADER = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Each test gets a fresh temporary directory, set as the install directory, and fresh storage-path
// and policy-manager singletons. The policy file is VexalinkLocalPolicy.xml in that directory.
class XmlLocalVXPolMgrTest : public ::testing::Test
{
protected:
    // The storage path is created first because the manager finds its file through it. Without
    // one, the manager sees no policy at all (see the last free test).
    void SetUp() override
    {
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage), 0);
        ASSERT_EQ(XmlLocalVXPolMgr::createSingletonInstance(m_mgr), 0);
    }
    // Releases in the reverse order of SetUp, so the manager is gone before the storage path it
    // uses.
    void TearDown() override
    {
        XmlLocalVXPolMgr::releaseInstance();
        CStoragePath::releaseInstance(m_storage);
    }
    // Writes the body after HEADER, loads it and checks the code. The record is returned even when
    // the load fails, so a test can inspect what was read before the fault.
    LocalVXPolicyInfo load(const std::string& body, long expected = 0)
    {
        m_dir.write("VexalinkLocalPolicy.xml", HEADER + body);
        EXPECT_EQ(m_mgr->LoadLocalVexalinkPolicy(), expected);
        return m_mgr->GetLocalPolicyInfo();
    }
    // Builds an argv-style array for the generator. A null inside the arguments is passed on and
    // counted, as in the round-trip test.
    bool generate(std::vector<const char*> arguments, bool overwrite = true)
    {
        // The count is taken before the terminator is pushed. For example, {"fm=true"} gives count
        // 1 and an array of two pointers.
        const int count = static_cast<int>(arguments.size());
        arguments.push_back(nullptr);  // a real array even when no argument is given
        return m_mgr->GenerateLocalPolicy(const_cast<char**>(arguments.data()), count, overwrite);
    }

    // Declared before m_install so the directory exists when the setting reads its path; members
    // are destroyed in reverse, so the setting is restored before the directory goes.
    vxtest::TempDir m_dir;
    vxtest::ScopedSetting m_install{vxplatform::SETTING_INSTALL_DIR, m_dir.path()};
    CStoragePath* m_storage = nullptr;
    XmlLocalVXPolMgr* m_mgr = nullptr;
};

// Wraps the settings in a root element with no attributes, so no version is recorded.
std::string policy(const std::string& inner)
{
    return "<VexalinkLocalPolicy>" + inner + "</VexalinkLocalPolicy>";
}

}  // namespace

// The defaults a missing file leaves. The cache string is "false" with no option after it, and no
// certificate store is excluded.
TEST_F(XmlLocalVXPolMgrTest, NoFileKeepsDefaults)
{
    EXPECT_FALSE(m_mgr->LocalPolicyFileExists());
    EXPECT_EQ(m_mgr->LoadLocalVexalinkPolicy(), 0);
    const LocalVXPolicyInfo info = m_mgr->GetLocalPolicyInfo();
    EXPECT_FALSE(info.UseFIPSMode());
    EXPECT_FALSE(info.StrictCertTrustMode());
    EXPECT_TRUE(info.IsSoftwareUpdateAllowed());
    EXPECT_TRUE(info.IsLocalizationUpdateAllowed());
    EXPECT_EQ(info.ExcludeCertStores(), 0u);
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false");
    EXPECT_EQ(info.RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_NONE);
}

TEST_F(XmlLocalVXPolMgrTest, ReadsSettingsAndSections)
{
    const LocalVXPolicyInfo info = load(policy(
        "<BypassDownloader>true</BypassDownloader><RestrictWebLaunch>TRUE</RestrictWebLaunch>"
        "<StrictCertificateTrust>false</StrictCertificateTrust><RestrictServerCertStore>true</RestrictServerCertStore>"
        "<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore><ExcludeMacNativeCertStore>false</ExcludeMacNativeCertStore>"
        "<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"
        "<AllowScriptUpdatesFromAnyServer>false</AllowScriptUpdatesFromAnyServer>"
        "<AuthorizedServerList><ServerName>outside</ServerName></AuthorizedServerList>"
        "<UpdatePolicy><AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>"
        "<AuthorizedServerList><ServerName>a.example</ServerName><ServerName>b&amp;c</ServerName><ServerName> </ServerName>"
        "</AuthorizedServerList></UpdatePolicy>"
        "<EnableCRLCheck>tr&#117;e</EnableCRLCheck>"));
    EXPECT_TRUE(info.BypassDownloader());
    EXPECT_FALSE(info.RestrictWebLaunchMode());  // only "true" is true
    EXPECT_TRUE(info.StrictCertTrustMode());
    EXPECT_TRUE(info.ExcludeMacNativeCertStores());
    EXPECT_EQ(info.ExcludeCertStores(), 0x2104u);
    EXPECT_EQ(info.RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_TLS);
    EXPECT_TRUE(info.IsScriptUpdateAllowed());  // ignored outside UpdatePolicy
    EXPECT_FALSE(info.IsHelpUpdateAllowed());
    EXPECT_TRUE(info.IsCRLCheckEnabled());      // a value in pieces is applied whole
    // The list outside UpdatePolicy is dropped, and only the inner names remain. "b&amp;c" arrives
    // decoded, and the blank name is trimmed to "".
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"a.example", "b&c", ""}));
}

// Each value is a comma-separated list of options, and the string is "false" followed by each
// option read. In every shown case, a token that is not exactly an option leaves just "false":
// "All,false,Credentials" loses even its leading All, and a trailing comma's empty token or a
// space before a name does the same.
TEST_F(XmlLocalVXPolMgrTest, RestrictPreferenceCachingStopsAtTheFirstNonOption)
{
    struct Case
    {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"Credentials,Thumbprints", "false,Credentials,Thumbprints"},
        {"All,false,Credentials", "false"},
        {"Credentials, Thumbprints", "false"},
        {"Credentials,", "false"},
        {"All", "false,All"},
    };
    // Each case rewrites the same file and reloads it on the one manager, so each result comes
    // from that case's value alone.
    for (const Case& c : cases) {
        const LocalVXPolicyInfo info =
            load(policy(std::string("<RestrictPreferenceCaching>") + c.value + "</RestrictPreferenceCaching>"));
        EXPECT_EQ(info.RestrictPrefCachingStr(), c.expected) << c.value;
    }
}

// The mode in force stays that of the first successful load; the modified-on-disk flag tells
// whether the latest load found another one, a removed file counting as FIPS mode off.
TEST_F(XmlLocalVXPolMgrTest, FirstSuccessfulLoadFixesFipsMode)
{
    EXPECT_FALSE(m_mgr->IsFipsModeModifiedOnDisk());
    EXPECT_FALSE(load(policy("")).UseFIPSMode());
    EXPECT_FALSE(m_mgr->IsFipsModeModifiedOnDisk());
    EXPECT_FALSE(load(policy("<FipsMode>true</FipsMode>")).UseFIPSMode());  // decided as disabled
    EXPECT_TRUE(m_mgr->IsFipsModeModifiedOnDisk());
    // Releasing the only reference and creating the singleton again gives a manager with no load
    // yet, so the next load decides the mode anew.
    XmlLocalVXPolMgr::releaseInstance();
    ASSERT_EQ(XmlLocalVXPolMgr::createSingletonInstance(m_mgr), 0);
    EXPECT_TRUE(load(policy("<FipsMode>true</FipsMode>")).UseFIPSMode());
    EXPECT_FALSE(m_mgr->IsFipsModeModifiedOnDisk());
    EXPECT_TRUE(load(policy("<FipsMode>false</FipsMode>")).UseFIPSMode());
    EXPECT_TRUE(m_mgr->IsFipsModeModifiedOnDisk());
    EXPECT_TRUE(load(policy("<FipsMode>true</FipsMode>")).UseFIPSMode());
    EXPECT_FALSE(m_mgr->IsFipsModeModifiedOnDisk());
    // With the file removed the load still succeeds, but the mode in force (on) differs from the
    // off a missing file counts as.
    ASSERT_EQ(::unlink(m_dir.file("VexalinkLocalPolicy.xml").c_str()), 0);
    EXPECT_EQ(m_mgr->LoadLocalVexalinkPolicy(), 0);
    EXPECT_TRUE(m_mgr->IsFipsModeModifiedOnDisk());
}

TEST_F(XmlLocalVXPolMgrTest, MalformedFileKeepsPartialRecordAndNewerVersionWarns)
{
    vxtest::ScopedLogCapture capture;
    // The cut-off document fails to parse, yet the version attribute and the setting before the
    // cut are kept. A version above the product's is logged as newer.
    const LocalVXPolicyInfo partial =
        load("<VexalinkLocalPolicy vxversion=\"99.0\"><BypassDownloader>true</BypassDownloader><Cut>",
             GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(partial.BypassDownloader());
    EXPECT_EQ(partial.GetVXVersion(), "99.0");
    EXPECT_TRUE(capture.Contains("newer than the current Tovik Solvane"));
}

TEST_F(XmlLocalVXPolMgrTest, GeneratedFileReadsBackAsWritten)
{
    vxtest::ScopedLogCapture capture;
    // Traced: the first FipsMode wins, so TRUE is written as "true" and the later "fm=false" is
    // dropped. Abbreviations are case-sensitive, so FM is unknown. "rtp=ipsec" is written as
    // IPSec, while ssl is not an allowed value. "sct" has no '=' and is refused. The server list
    // splits at ';' and ',', drops the empty piece and keeps " c.example" with its blank.
    ASSERT_TRUE(generate({"fm=TRUE", "rtp=ipsec", "rpc=Credentials", "upal=a.example;;b.example, c.example",
                          "upscr=false", "fm=false", "FM=true", "rtp=ssl", "sct", "bd=", nullptr, "zz=1"}));
    EXPECT_TRUE(capture.Contains("ignoring duplicate policy arg FipsMode. The first value will be used"));
    EXPECT_TRUE(capture.Contains("ignoring undefined abbreviation FM"));
    EXPECT_TRUE(capture.Contains("ssl is not an allowed value for policy RestrictTunnelProtocols"));
    EXPECT_TRUE(capture.Contains("ignoring invalid argument sct."));
    const std::string expected =
        HEADER.substr(0, HEADER.size() - 1) +
        "\n<VexalinkLocalPolicy xmlns=\"http://schemas.xmlsoap.org/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://schemas.xmlsoap.org/encoding/ VexalinkLocalPolicy.xsd\" vxversion=\"" +
        VX_PRODUCT_VERSION +
        "\">\n<FipsMode>true</FipsMode>\n<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>"
        "\n<RestrictTunnelProtocols>IPSec</RestrictTunnelProtocols>\n<UpdatePolicy>"
        "\n<AllowScriptUpdatesFromAnyServer>false</AllowScriptUpdatesFromAnyServer>\n<AuthorizedServerList>"
        "\n<ServerName>a.example</ServerName>\n<ServerName>b.example</ServerName>\n<ServerName> c.example</ServerName>"
        "</AuthorizedServerList></UpdatePolicy>\n</VexalinkLocalPolicy>\n";
    EXPECT_EQ(vxtest::ReadFile(m_dir.file("VexalinkLocalPolicy.xml")), expected);
    // Only well-formedness is checked; --nonet keeps xmllint from fetching anything the
    // schemaLocation names.
    const std::string lint = "xmllint --noout --nonet '" + m_dir.file("VexalinkLocalPolicy.xml") + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0);
    ASSERT_EQ(m_mgr->LoadLocalVexalinkPolicy(), 0);
    const LocalVXPolicyInfo info = m_mgr->GetLocalPolicyInfo();
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_EQ(info.RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_IPSEC);
    // On reading back, the blank before c.example is trimmed and the cache string gets its
    // "false," prefix.
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false,Credentials");
    EXPECT_FALSE(info.IsScriptUpdateAllowed());
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"a.example", "b.example", "c.example"}));
    EXPECT_EQ(info.GetVXVersion(), VX_PRODUCT_VERSION);
}

TEST_F(XmlLocalVXPolMgrTest, GeneratorKeepsExistingFileAndRefusesBadArrays)
{
    // With no arguments the generator still writes a file, with just the root element.
    ASSERT_TRUE(generate({}));
    EXPECT_EQ(vxtest::ReadFile(m_dir.file("VexalinkLocalPolicy.xml")).find("\n</VexalinkLocalPolicy>\n") != std::string::npos, true);
    m_dir.write("VexalinkLocalPolicy.xml", "keep");
    // With overwrite off, an existing file is left as it is, and the call still reports success.
    EXPECT_TRUE(generate({"fm=true"}, false));
    EXPECT_EQ(vxtest::ReadFile(m_dir.file("VexalinkLocalPolicy.xml")), "keep");
    vxtest::ScopedLogCapture capture;
    // A null array is refused whatever the count, negative included, and "Invalid Arguments" is
    // logged.
    EXPECT_FALSE(m_mgr->GenerateLocalPolicy(nullptr, 1, true));
    EXPECT_FALSE(m_mgr->GenerateLocalPolicy(nullptr, -1, true));
    EXPECT_TRUE(capture.Contains("Invalid Arguments"));
    // A fixed count: adding or removing a translation entry must change this number.
    EXPECT_EQ(m_mgr->GetPolicyTransTable().size(), 29u);
}

// The fixture's creation holds one reference. A second create fails and leaves its out-parameter
// null, acquire adds a reference, and release drops one. TearDown then releases the last.
TEST_F(XmlLocalVXPolMgrTest, InstanceProtocol)
{
    XmlLocalVXPolMgr* second = nullptr;
    EXPECT_EQ(XmlLocalVXPolMgr::createSingletonInstance(second), XMLLOCALVXPOLMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(XmlLocalVXPolMgr::acquireInstance(), m_mgr);
    EXPECT_EQ(XmlLocalVXPolMgr::GetAcquisitionCount(), 2u);
    XmlLocalVXPolMgr::releaseInstance();
    EXPECT_EQ(XmlLocalVXPolMgr::GetAcquisitionCount(), 1u);
}

// No fixture runs here, so no storage path exists. The manager is still created, but it reports no
// file, loads defaults without error, and fails the location query while leaving its
// out-parameters as they were.
TEST(XmlLocalVXPolMgr, WithoutStoragePathThePolicyIsAbsent)
{
    ASSERT_EQ(CStoragePath::acquireInstance(), nullptr);
    XmlLocalVXPolMgr* mgr = nullptr;
    ASSERT_EQ(XmlLocalVXPolMgr::createSingletonInstance(mgr), 0);
    vxtest::ScopedLogCapture capture;
    EXPECT_FALSE(mgr->LocalPolicyFileExists());
    EXPECT_EQ(mgr->LoadLocalVexalinkPolicy(), 0);
    EXPECT_EQ(mgr->GetLocalPolicyInfo().RestrictPrefCachingStr(), "false");
    std::string dir = "x", file = "y";
    EXPECT_EQ(mgr->GetLocalPolicyLocation(dir, file), CSTORAGEPATH_ERROR_NO_INSTANCE);
    EXPECT_EQ(file, "y");
    XmlLocalVXPolMgr::releaseInstance();
}

TEST(LocalVXPolicyInfo, PrefCachingFlagsAndCopies)
{
    LocalVXPolicyInfo info;
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL);
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_THUMBPRINTS);
    // Options are listed in a fixed order, not the order they were set: All was set first yet
    // comes last.
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false,Thumbprints,All");
    info.AddToAuthorizedServerList("s");
    info.ExcludeCertStores(0x400);
    LocalVXPolicyInfo copy;
    // Assignment carries the cache options, the server list and the excluded stores; Reset then
    // returns the cache string and the list to their defaults.
    copy = info;
    EXPECT_EQ(copy.RestrictPrefCachingStr(), "false,Thumbprints,All");
    EXPECT_TRUE(copy.ExcludePemFileCertStores());
    EXPECT_FALSE(copy.ExcludeFirefoxNSSCertStores());
    EXPECT_EQ(copy.GetAuthorizedServerList().size(), 1u);
    copy.Reset();
    EXPECT_EQ(copy.RestrictPrefCachingStr(), "false");
    EXPECT_TRUE(copy.GetAuthorizedServerList().empty());
}
