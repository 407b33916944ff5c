// Tests of the connection manager's profile synchronisation: the profile the gateway names (from
// its configuration document and cookie), the local copy checked against the digest OpenSSL
// computes, and the preferences reloaded for the connect host.
// ctest label: connect
// ctest needs: seams
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "OpenSslReference.h"
#include "GatewayEnvironment.h"
#include "Prefs/HostProfile.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {


// Fixture: each test gets a fresh connection manager built on a recording client in GUI mode and
// an agent over that client. Members are built in declaration order, so the log capture and
// gateway environment exist before the client, and the client exists before the agent and manager
// that take it.
class ConnectMgrProfileSyncTest : public ::testing::Test
{
protected:
    ConnectIfcData& Record() { return m_mgr.getConnectIfcDataForTest(); }
    // Gives the manager's aggregate-auth builder a "complete" config-auth document with session
    // token T, session id I, server cert hash SH and the given file entries inside the nested
    // vpn-profile-manifest. Later lookups read this parsed state through the manager. It uses
    // ASSERT_EQ inside a void helper, which only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    void Complete(const std::string& files)
    {
        XmlAggAuthMgr tree;
        ASSERT_EQ(m_mgr.getAggAuthBuilderForTest().processXML(
                      "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"complete\"><session-token>T"
                      "</session-token><session-id>I</session-id><config><vpn-base-config><server-cert-hash>SH"
                      "</server-cert-hash></vpn-base-config><vpn-profile-manifest><vpn-profile-manifest>" +
                          files + "</vpn-profile-manifest></vpn-profile-manifest></config></config-auth>",
                      tree, false),
                  0);
    }

    vxtest::ScopedLogCapture m_capture;
    vxtest::GatewayEnvironment m_environment;
    vxtest::RecordingClientIfc m_client{OM_GUI};
    AgentIfc m_agent{&m_client};
    ConnectMgr m_mgr{m_client, m_agent};
};

}  // namespace

TEST_F(ConnectMgrProfileSyncTest, ProfileNamedInTheDocumentOrTheCookie)
{
    // One way the gateway can name a profile. aggAuth chooses the document (flag "1") or the
    // cookie (flag ""), management sets the tunnel mode, and name, hash and uri are what
    // getProfileConfiguredOnSG must return.
    struct Row
    {
        const char* what;
        bool aggAuth;
        std::string files;
        std::string cookie;
        bool management;
        std::string name, hash, uri;
    };
    // In the user-tunnel row the vpn-mgmt entry comes first, and in the management row it comes
    // last; the mode picks the entry. The expected name is the last component of the chosen uri:
    // a/b/p.xml gives p.xml and /m/mgmt.xml gives mgmt.xml.
    const std::string user = "<file service-type=\"user\"><uri>a/b/p.xml</uri><hash>AB12</hash></file>";
    const std::string mgmt = "<file service-type=\"vpn-mgmt\"><uri>/m/mgmt.xml</uri><hash>CD34</hash></file>";
    const std::vector<Row> rows = {
        {"document, user tunnel", true, mgmt + user, "", false, "p.xml", "AB12", "a/b/p.xml"},
        {"document, management tunnel", true, user + mgmt, "", true, "mgmt.xml", "CD34", "/m/mgmt.xml"},
        {"document naming x/..", true, "<file service-type=\"user\"><uri>x/..</uri><hash>1</hash></file>", "", false,
         "", "", ""},
        {"cookie", false, "", "bu:https%3A%2F%2Fgw.test%2Fp&fu:a%2Fp.xml&fh:EF", false, "p.xml", "EF",
         "https://gw.test/p/a/p.xml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The client outlives the loop, so the mode is set or cleared on every pass; otherwise the
        // management row would leak into the cookie row.
        if (row.management)
            m_client.setOperatingMode(OM_MANAGEMENT_TUNNEL);
        else
            m_client.unsetOperatingMode(OM_MANAGEMENT_TUNNEL);
        // The manifest is re-parsed for each row, so the cookie row sees a document with an empty
        // manifest.
        ASSERT_NO_FATAL_FAILURE(Complete(row.files));
        m_mgr.getAggAuthBuilderForTest().setAggAuthFlag(row.aggAuth ? "1" : "");
        Record().setConfigCookie(row.cookie);
        // The outputs start as "old" so each row proves that all three are overwritten, even with
        // empty strings.
        std::string name = "old", hash = "old", uri = "old";
        EXPECT_EQ(m_mgr.getProfileConfiguredOnSG(name, hash, uri), 0);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(hash, row.hash);
        EXPECT_EQ(uri, row.uri);
    }
    // The builder still holds the last row's document, whose vpn-base-config carries SH. The flag
    // is set back to "1" because the cookie row cleared it.
    std::string hash;
    m_mgr.getAggAuthBuilderForTest().setAggAuthFlag("1");
    EXPECT_EQ(m_mgr.getServerCertHashFromSGConfig(hash), 0);
    EXPECT_EQ(hash, "SH");
}

TEST_F(ConnectMgrProfileSyncTest, LocalCopyIsCheckedAgainstTheDigest)
{
    const std::string text = "<?xml version=\"1.0\"?><VexalinkProfile/>\n";
    const std::string path = m_environment.Folder().write("p.xml", text);
    // The lower-case copy must differ from the reference hex for its row to expect a mismatch, so
    // the comparison does not fold case.
    const std::string digest = vxtest::ReferenceDigestHex("SHA1", text);
    std::string lower = digest;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Three decoys hold or point at matching content: a symlink inside the folder to a file
    // outside it, a directory named like a profile, and a name that leaves the folder by .. and
    // comes back in. Every one must still be rejected.
    vxtest::TempDir outside;
    outside.write("q.xml", text);
    std::filesystem::create_symlink(outside.file("q.xml"), m_environment.Folder().dir() + "/link.xml");
    std::filesystem::create_directory(m_environment.Folder().dir() + "/dir.xml");

    struct Row
    {
        const char* what;
        std::string name, hash;
        long rc;
    };
    // The "no digest" row passes only because p.xml exists, since the missing-file row fails even
    // with an empty digest. An empty profile name passes whatever digest is given.
    const std::vector<Row> rows = {
        {"matching digest", "p.xml", digest, 0},
        {"digest in lower case", "p.xml", lower, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"other digest", "p.xml", vxtest::ReferenceDigestHex("SHA1", "other"), CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"no digest", "p.xml", "", 0},
        {"no profile", "", digest, 0},
        {"missing file", "absent.xml", digest, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"missing file, no digest", "absent.xml", "", CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"link to a file outside", "link.xml", digest, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"folder", "dir.xml", "", CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"climbing out", "../" + std::filesystem::path(m_environment.Folder().dir()).filename().string() + "/p.xml",
         digest, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"dot dot", "..", "", CONNECTMGR_ERROR_PROFILE_MISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // verifyAndSync must return the same code as verifyProfileHash for every row; its first
        // argument plays no part in any expectation.
        EXPECT_EQ(m_mgr.verifyProfileHash(row.name, row.hash), row.rc);
        EXPECT_EQ(m_mgr.verifyAndSync("ignored", row.name, row.hash), row.rc);
    }
    EXPECT_TRUE(m_capture.Contains("ConnectMgr::verifyProfileHash"));
    (void)path;
}

TEST_F(ConnectMgrProfileSyncTest, ReloadMakesAKnownHostTheDefault)
{
    HostProfile entry(false);
    // gw.test is treated as a host listed in main.xml, so the reload pushes it onto the client's
    // default hosts.
    EXPECT_EQ(m_mgr.reloadPreferencesAfterUpdates("main.xml", "gw.test", entry), 0);
    ASSERT_FALSE(m_client.defaultHosts.empty());
    EXPECT_EQ(m_client.defaultHosts.back(), "gw.test");

    // For a host the profile does not list, the reload still returns 0 but adds no default host
    // and only logs.
    const std::size_t before = m_client.defaultHosts.size();
    EXPECT_EQ(m_mgr.reloadPreferencesAfterUpdates("main.xml", "other.test", entry), 0);
    EXPECT_EQ(m_client.defaultHosts.size(), before);
    EXPECT_TRUE(m_capture.Contains("Secure gateway (other.test) was not found in profile main.xml."));
}

TEST_F(ConnectMgrProfileSyncTest, SynchronisationIsNotDoneHere)
{
    // The call returns CONNECTMGR_ERROR_NOT_IMPLEMENTED and logs that this manager does not
    // synchronise profiles.
    EXPECT_EQ(m_mgr.synchronizeProfile(), CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    EXPECT_TRUE(m_capture.Contains("Profile synchronization not handled by ConnectMgr on this platform"));
}
