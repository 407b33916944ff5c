// Tests of GatewayConfig: the profile, thumbprints and modules the gateway's configuration names,
// from the aggregate-auth document and from the configuration cookie.
// ctest label: connect
#include "ConnectMgr/GatewayConfig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Builds a configuration document: a leading newline, the base config with its children, an empty
// opaque element, then a manifest nested inside a second manifest element, with the file entries
// in the inner one.
std::string Manifest(const std::string& files, const std::string& base = "")
{
    return "\n<config>\n<vpn-base-config>" + base + "</vpn-base-config><opaque/>"
           "<vpn-profile-manifest><vpn-profile-manifest>" + files + "</vpn-profile-manifest></vpn-profile-manifest>"
           "</config>";
}

// One manifest file entry: the service type as an attribute, with uri and hash as child elements.
std::string File(const std::string& type, const std::string& uri, const std::string& hash)
{
    return "<file service-type=\"" + type + "\"><uri>" + uri + "</uri><hash>" + hash + "</hash></file>";
}

// One scenario for getProfile. aggAuth selects the document or the cookie as the source. An rc of
// -1 means any nonzero code. logged is a substring that must appear in the captured log.
struct ProfileRow
{
    const char* what;
    bool aggAuth;
    std::string document;
    std::string cookie;
    bool management;
    long rc;
    std::string name, hash, uri;
    const char* logged;
};

}  // namespace

TEST(GatewayConfig, NamesTheProfileFromEitherSource)
{
    // A user entry whose uri has folders, so the expected name is its last segment, "p.xml".
    const std::string user = File("user", "a/b/p.xml", "0123ABCD");
    const std::string mgmt = File("vpn-mgmt", "/Mgmt/m.xml", "99");
    const char* named = "The profile configured on the secure gateway is: ";
    const char* none = "does not have a client profile configured";
    const std::vector<ProfileRow> rows = {
        {"folder path and file", true, Manifest(mgmt + user), "", false, 0, "p.xml", "0123ABCD", "a/b/p.xml",
         "The profile configured on the secure gateway is: p.xml"},
        {"management entry in management mode", true, Manifest(user + mgmt), "", true, 0, "m.xml", "99",
         "/Mgmt/m.xml", named},
        {"management entry ignored outside it", true, Manifest(mgmt), "", false, CONNECTMGR_ERROR_UNEXPECTED, "",
         "", "", "VPN Profile entry not present"},
        {"no manifest", true, "<config><vpn-base-config/></config>", "", false, CONNECTMGR_ERROR_UNEXPECTED, "",
         "", "", "VPN Profile Manifest entry not present"},
        {"document that does not parse", true, "<config><vpn-profile-manifest>", "", false, -1, "", "", "",
         "XmlHierarchicalMgr"},
        {"uri ending in ..", true, Manifest(File("user", "x/..", "1")), "", false, 0, "", "", "", none},
        {"uri of a dot", true, Manifest(File("user", ".", "1")), "", false, 0, "", "", "", none},
        {"uri ending in a slash", true, Manifest(File("user", "dir/", "1")), "", false, 0, "", "", "", none},
        {"control character", false, "", "fu:a%2Fp%01q.xml&fh:1", false, 0, "", "", "", "not a usable file name"},
        {"cookie with a base address", false, "", "bu:https%3A%2F%2Fgw.test%2FProfiles&fu:a%2Fb%2Fp.xml&fh:AB", false,
         0, "p.xml", "AB", "https://gw.test/Profiles/a/b/p.xml", named},
        {"cookie base ending in a slash", false, "", "bu:https%3A%2F%2Fgw.test%2F&fu:p.xml&fh:AB", false, 0,
         "p.xml", "AB", "https://gw.test/p.xml", named},
        {"cookie naming ..", false, "", "bu:https%3A%2F%2Fgw.test%2F&fu:..&fh:AB", false, 0, "", "", "", none},
        {"cookie without a profile", false, "", "sh:AB", false, 0, "", "", "", none},
        {"neither source", false, "", "", false, 0, "", "", "", none},
    };
    for (const ProfileRow& row : rows) {
        SCOPED_TRACE(row.what);
        vxtest::ScopedLogCapture capture;
        // The outputs start as "old", so rows expecting "" show that every outcome clears them,
        // failures included.
        std::string name = "old", hash = "old", uri = "old";
        // Each row builds a temporary config from both sources. Only aggAuth decides which one is
        // read.
        const long rc = GatewayConfig(row.aggAuth, row.document, row.cookie).getProfile(row.management, name, hash, uri);
        // -1 is the sentinel for a parse failure whose exact code is not pinned.
        if (row.rc == -1)
            EXPECT_NE(rc, 0);
        else
            EXPECT_EQ(rc, row.rc);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(hash, row.hash);
        EXPECT_EQ(uri, row.uri);
        EXPECT_TRUE(capture.Contains(row.logged));
    }
}

TEST(GatewayConfig, ReadsThumbprintsAndModules)
{
    // One scenario covering the client hash, getTunnelValues (modules and server hash) and
    // getServerCertHash, each with its own return code.
    struct Row
    {
        const char* what;
        bool aggAuth;
        std::string document, cookie;
        std::string clientHash;
        long tunnelRc;
        std::string modules, serverHash;
        long serverRc;
        const char* logged;
    };
    // Placed inside vpn-base-config through Manifest's second argument. The modules stay one
    // comma-joined text.
    const std::string full = "<server-cert-hash>SH1</server-cert-hash><client-cert-hash>CH1</client-cert-hash>"
                             "<optional-modules>dart,posture</optional-modules>";
    // Without a server hash in the document, the client hash is still read, but getTunnelValues
    // fails with a parsing code while getServerCertHash fails with UNEXPECTED. In the cookie, m,
    // sh and ch hold modules, server hash and client hash. A cookie without sh still passes
    // getTunnelValues with an empty hash, yet getServerCertHash rejects it.
    const std::vector<Row> rows = {
        {"document with all three", true, Manifest("", full), "", "CH1", 0, "dart,posture", "SH1", 0, ""},
        {"document without server hash", true, Manifest("", "<client-cert-hash>CH1</client-cert-hash>"), "", "CH1",
         CONNECTMGR_ERROR_PARSING_CONFIG_XML, "", "", CONNECTMGR_ERROR_UNEXPECTED,
         "No server cert hash in aggregate config xml."},
        {"document without base config", true, "<config><opaque/></config>", "", "", CONNECTMGR_ERROR_UNEXPECTED, "",
         "", CONNECTMGR_ERROR_UNEXPECTED, "Profile manifest not present"},
        {"cookie with all three", false, "", "m:dart&sh:SH2&ch:CH2", "CH2", 0, "dart", "SH2", 0, ""},
        {"cookie with an empty server hash", false, "", "m:dart", "", 0, "dart", "", CONNECTMGR_ERROR_UNEXPECTED,
         "unexpected empty server cert hash"},
        {"neither source", false, "", "", "", 0, "", "", CONNECTMGR_ERROR_UNEXPECTED, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vxtest::ScopedLogCapture capture;
        const GatewayConfig config(row.aggAuth, row.document, row.cookie);
        EXPECT_EQ(config.getClientCertHash(), row.clientHash);
        std::string modules = "old", serverHash = "old";
        const long rc = config.getTunnelValues(modules, serverHash);
        EXPECT_EQ(rc, row.tunnelRc);
        // Modules and hash are compared only on success. These rows do not fix what a failed call
        // leaves in them.
        if (rc == 0) {
            EXPECT_EQ(modules, row.modules);
            EXPECT_EQ(serverHash, row.serverHash);
        }
        std::string hash = "old";
        EXPECT_EQ(config.getServerCertHash(hash), row.serverRc);
        // A failed getServerCertHash empties hash rather than leaving "old".
        EXPECT_EQ(hash, row.serverRc == 0 ? row.serverHash : "");
        // An empty logged text means no particular line is expected, not that the log stays empty.
        if (*row.logged != '\0') EXPECT_TRUE(capture.Contains(row.logged));
    }
}

// A missing client hash gives "" and writes no log line at all, unlike a missing server hash.
TEST(GatewayConfig, ClientHashMissingFromTheDocumentIsEmptyWithoutALogLine)
{
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(GatewayConfig(true, Manifest("", "<server-cert-hash>S</server-cert-hash>"), "").getClientCertHash(), "");
    EXPECT_TRUE(capture.logger().Texts().empty());
}
