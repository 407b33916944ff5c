// Tests of the connection manager's decision on gateway certificates: real TLS handshakes with the
// stand-in's certificates through the gateway transport, the rule table called directly, the
// blocked-server question and its preference, imported certificates taken only from the user's
// own files, and the IPsec chain check. Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Certs/ApiCert.h"
#include "Gateway/CTransportCurlStatic.h"
#include "Public/CertObj.h"
#include "CertTestUtil.h"
#include "ConnectMgrCertFixture.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "Prefs/PreferenceBase.h"
#include "PreferenceIds.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CIPAddr.h"

namespace {

using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxtest::ConnectMgrCertFixture;
using vxtest::KeychainFixture;

// The stand-ins of the certificate cases, one per certificate, started when first needed.
class CertificateServers
{
public:
    // Returns the started server for certName, building it on first use. A server that fails all
    // three start attempts is dropped, so the caller's ASSERT_NE reports it, and because the map
    // slot is left holding an empty pointer, a later call for the same name tries again.
    GatewayServer* Get(const std::string& certName)
    {
        // operator[] inserts an empty pointer for a name not seen yet, which the check below
        // treats as "build and start".
        auto& server = m_servers[certName];
        if (!server) {
            GatewayOptions options;
            options.tls = true;
            options.certName = certName;
            server = std::make_unique<GatewayServer>();
            bool started = false;
            // A loaded machine may miss the stand-in's start limit once.
            for (int attempt = 0; attempt < 3 && !started; ++attempt) started = server->Start(options);
            // Resetting makes Get return null instead of a server that never started.
            if (!started) server.reset();
        }
        return server.get();
    }

private:
    // Keyed by certificate name, so rows sharing a certificate (wrongname, unknownca and expired
    // each appear more than once) reuse one running server for the whole loop.
    std::map<std::string, std::unique_ptr<GatewayServer>> m_servers;
};

// One GET of gw.test on port (pinned to the loopback address) by a transport whose certificate
// questions go to the manager.
long GetThroughManager(ConnectMgr& manager, unsigned short port)
{
    // rc receives the construction results of the transport and of the address. A failed EXPECT
    // records the failure, but the request is still sent.
    long rc = -1;
    CTransportCurlStatic transport(rc);
    EXPECT_EQ(rc, 0);
    // Registering the manager is what routes the handshake's certificate failures to it.
    // SendRequest's result therefore reflects the manager's decision, such as
    // CTRANSPORT_ERROR_PEER_CERT_REJECTED in the declined rows.
    transport.SetCallback(&manager);
    // The certificate is checked against the name gw.test, not the address; pinning the address
    // below lets that name reach the local server.
    EXPECT_EQ(transport.SetPeerURL("https://gw.test:" + std::to_string(port) + "/", true), 0);
    CIPAddr loopback(rc, "127.0.0.1");
    transport.SetPeerAddress(loopback);
    return transport.SendRequest();
}

// Reads the stored BlockUntrustedServers value as text, so it can be compared with
// PreferenceEnabled or PreferenceDisabled.
std::string StoredBlockPreference(ConnectMgrCertFixture& fixture)
{
    std::string value;
    EXPECT_EQ(fixture.preferences()->getPreferenceValue(PreferenceId::BlockUntrustedServers, value), 0);
    return value;
}

// Rows that expect the certificate question must turn blocking off first, since the table's block
// field records the profile leaving it "true". An ASSERT failure here returns only from this
// helper, not from the calling test.
void AllowUntrustedServers(ConnectMgrCertFixture& fixture)
{
    ASSERT_EQ(fixture.preferences()->updatePreference(PreferenceId::BlockUntrustedServers,
                                                      PreferenceBase::PreferenceDisabled, false),
              0);
}

// One handshake row: inputs first (certificate, policy, extra modes, blocking, the user's
// answers), then what is expected afterwards.
struct HandshakeCase
{
    const char* name;
    const char* certName;
    const char* policy;
    std::uint32_t modes;  // operating modes beside the command line's
    bool block;           // BlockUntrustedServers as left by the profile ("true")
    // Both answers are given to fixture.Answer before the request, so they are used only if a
    // question is actually asked.
    bool accept;          // the user's answers
    bool import;
    // 0 for a completed request, otherwise the transport error code the request returns.
    long result;  // of the request
    bool warned;  // the certificate question was asked
    bool importOffered;
    bool blockedAsked;  // the blocked-server notice was shown
    bool remembered;    // the thumbprint is the record's accepted one
    bool imported;      // the certificate is in the trusted server store
};

TEST(ConnectMgrServerCerts, HandshakesWithTheStandinsCertificates)
{
    // Passed as the profile policy, it makes the unknown-CA row fail with
    // CTRANSPORT_ERROR_PEER_CERT and no question, although the user would accept and import.
    const char* RESTRICT = "<RestrictServerCertStore>true</RestrictServerCertStore>";
    const HandshakeCase cases[] = {
        {"trusted", "leaf", "", 0, false, false, false, 0, false, false, false, false, false},
        {"unknown CA accepted and imported", "unknownca", "", 0, false, true, true, 0, true, true, false, true, true},
        {"self-signed accepted, not imported", "selfsigned", "", 0, false, true, false, 0, true, true, false, true,
         false},
        {"wrong name accepted", "wrongname", "", 0, false, true, true, 0, true, false, false, true, false},
        {"expired declined", "expired", "", 0, false, false, false, CTRANSPORT_ERROR_PEER_CERT_REJECTED, true, false,
         false, false, false},
        {"blocked, user says no", "wrongname", "", 0, true, false, false, CTRANSPORT_ERROR_PEER_CERT_REJECTED, false,
         false, true, false, false},
        {"blocked, user says yes", "unknownca", "", 0, true, true, false, CTRANSPORT_ERROR_PEER_CERT_REJECTED, false,
         false, true, false, false},
        {"start before logon", "wrongname", "", OM_START_BEFORE_LOGON, false, true, false,
         CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, false, false, false, false, false},
        {"always on", "expired", "", OM_ALWAYS_ON, false, true, false, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED,
         false, false, false, false, false},
        {"restricted server store", "unknownca", RESTRICT, 0, false, true, true, CTRANSPORT_ERROR_PEER_CERT, false,
         false, false, false, false},
    };
    // Shared by all rows so each certificate's server starts once; everything else is rebuilt per
    // row.
    CertificateServers servers;
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per row keeps answers, records, preferences and the client's counters
        // from leaking between rows.
        ConnectMgrCertFixture fixture("", c.policy);
        if (!c.block) AllowUntrustedServers(fixture);
        // Command-line mode is always set, with the row's modes OR'd in; the before-logon and
        // always-on rows then expect UNTRUSTED_CERT_DISALLOWED with no question even though accept
        // is true.
        fixture.client.setOperatingMode(static_cast<OperatingMode>(c.modes | OM_COMMAND_LINE));
        fixture.Answer(c.accept, c.import);
        GatewayServer* server = servers.Get(c.certName);
        ASSERT_NE(server, nullptr);

        EXPECT_EQ(GetThroughManager(*fixture.manager, server->port()), c.result);
        EXPECT_EQ(fixture.client.certWarnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            // Each question adds one entry saying whether importing was offered. The wrongname row
            // answers import=true, yet no import is offered.
            ASSERT_EQ(fixture.client.importOffers.size(), 1u);
            EXPECT_EQ(fixture.client.importOffers[0], c.importOffered);
        }
        EXPECT_EQ(fixture.client.certBlocked.size(), c.blockedAsked ? 1u : 0u);
        const std::string thumbprint = KeychainFixture::Thumbprint(c.certName);
        // Only rows whose certificate was accepted leave its thumbprint as the record's accepted
        // one.
        EXPECT_EQ(fixture.record().getServerCertThumbprint() == thumbprint, c.remembered);
        ApiCert api;
        // Only the unknown-CA row accepted with import lands in the trusted store; self-signed
        // answered no, and the wrongname row was never offered the import.
        EXPECT_EQ(api.FindServerCert(KeychainFixture::Der(c.certName)), c.imported);
        // The blocked notice's answer is written back: yes stores PreferenceDisabled, no stores
        // PreferenceEnabled, while the request itself is rejected in both rows.
        if (c.blockedAsked)
            EXPECT_EQ(StoredBlockPreference(fixture),
                      c.accept ? PreferenceBase::PreferenceDisabled : PreferenceBase::PreferenceEnabled);

        // A second request of the same connection: an accepted certificate is taken silently.
        if (c.result == 0 && c.warned) {
            // Declining any new question means a 0 result with still one warning can only come
            // from the remembered thumbprint being reused.
            fixture.Answer(false);
            EXPECT_EQ(GetThroughManager(*fixture.manager, server->port()), 0);
            EXPECT_EQ(fixture.client.certWarnings.size(), 1u);
        }
    }
}

// The rules themselves, for the masks the stand-ins cannot produce.
TEST(ConnectMgrServerCerts, DecisionTable)
{
    struct Case
    {
        const char* name;
        unsigned int mask;
        std::uint32_t modes;
        bool block;
        bool accept;
        long result;
        bool warned;
        bool importOffered;
    };
    const Case cases[] = {
        {"untrusted alone", 0x10, 0, false, true, 0, true, true},
        {"name mismatch and untrusted", 0x12, 0, false, true, 0, true, false},
        {"no reason at all: accepted, never imported", 0x0, 0, false, true, 0, true, false},
        {"other bit with untrusted", 0x11, 0, false, true, 0, true, false},
        {"invalid date may be accepted here", 0x200, 0, false, true, 0, true, false},
        {"revocation information missing", 0x800, 0, false, true, 0, true, false},
        {"OCSP reason", 0x40000, 0, false, false, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, true,
         false},
        {"pin failure, even when allowed", 0x20000, 0, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false,
         false},
        {"expired and revoked", 0x44, 0, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false, false},
        {"explicitly distrusted", 0x400, 0, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false, false},
        {"malformed", 0x80, 0, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false, false},
        {"key size qualifier", 0x2000, 0, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false, false},
        {"before logon", 0x10, OM_START_BEFORE_LOGON, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false,
         false},
        {"always on", 0x2, OM_ALWAYS_ON, false, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, false, false},
        {"blocked", 0x10, 0, true, true, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, false, false},
    };
    // One certificate serves every row; since OnPeerCertVerificationError is called directly, the
    // mask and modes drive the decision.
    const std::vector<unsigned char> der = KeychainFixture::Der("wrongname");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgrCertFixture fixture;
        if (!c.block) AllowUntrustedServers(fixture);
        fixture.client.setOperatingMode(static_cast<OperatingMode>(c.modes | OM_COMMAND_LINE));
        // The import answer is always no here; only whether importing was offered is checked.
        fixture.Answer(c.accept, false);
        vxtest::ScopedLogCapture capture;
        // The result is either 0 or a CERTIFICATE_ERROR code, unlike the transport codes of the
        // handshake test.
        EXPECT_EQ(fixture.manager->OnPeerCertVerificationError("gw.test", c.mask, der), c.result);
        EXPECT_EQ(fixture.client.certWarnings.size(), c.warned ? 1u : 0u);
        if (c.warned) EXPECT_EQ(fixture.client.importOffers.at(0), c.importOffered);
        // The unrecoverable-error line is checked only for disallowed rows outside special modes;
        // the before-logon and always-on rows are disallowed too but the line is not checked for
        // them.
        if (c.result == CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED && c.modes == 0)
            EXPECT_TRUE(
                capture.Contains("An unrecoverable error has been encountered with "
                                 "the received server certificate"));
        // The untrusted-server line is expected whenever a question is asked or the result is a
        // decline, including the blocked row, which asks nothing.
        if (c.warned || c.result == CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE)
            EXPECT_TRUE(capture.Contains("Untrusted VPN server(gw.test) encountered.")) << c.name;
        // The thumbprint is remembered exactly when the decision returns 0.
        EXPECT_EQ(fixture.record().getServerCertThumbprint().empty(), c.result != 0);
    }
}

// A gateway certificate the user once accepted and imported is taken without a question, but only
// from a file no one else could have planted: one of another user's, or in a folder others may
// write, leaves the question to the user again (declined here), with a log line.
TEST(ConnectMgrServerCerts, AnImportedCertificateCountsOnlyFromTheUsersOwnFile)
{
    const std::vector<unsigned char> der = KeychainFixture::Der("unknownca");
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "planted" : "imported");
        ConnectMgrCertFixture fixture;
        AllowUntrustedServers(fixture);
        // Adding the certificate to the user's keychain is what would let it be taken without a
        // question.
        auto keychain = fixture.keychain().Open();
        ASSERT_EQ(keychain->AddCertificate(der), vxplatform::KEYCHAIN_OK);
        const std::string folder = keychain->Path() + "/certificates";
        // Mode 0777 makes the certificates folder writable by group and others, the condition the
        // log line names as the reason to ignore the file.
        if (planted) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        // Declining means a question, if asked, shows as USER_DECLINED; without a question the
        // result is 0.
        fixture.Answer(false);
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(fixture.manager->OnPeerCertVerificationError("gw.test", CONFIRM_REASON_UNTRUSTED, der),
                  planted ? CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE : 0);
        EXPECT_EQ(fixture.client.certWarnings.size(), planted ? 1u : 0u);
        EXPECT_EQ(capture.Contains("Keychain certificate ignored: " + folder + ": writable by its group or others"),
                  planted);
    }
}

TEST(ConnectMgrServerCerts, QuestionWithoutAnAnswerRefuses)
{
    ConnectMgrCertFixture fixture;
    AllowUntrustedServers(fixture);
    // No event model and no answer given: the wait fails, so does the question.
    bool accepted = true;
    bool import = true;
    // Both flags start true, so seeing them false shows a failed wait clears them rather than
    // leaving stale values.
    EXPECT_NE(fixture.manager->askUserVerifyCert("gw.test", {}, 0x10, true, accepted, import), 0);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(import);
    // The full path fails the same way and remembers no thumbprint.
    EXPECT_NE(fixture.manager->OnPeerCertVerificationError("gw.test", 0x10, KeychainFixture::Der("unknownca")), 0);
    EXPECT_TRUE(fixture.record().getServerCertThumbprint().empty());
}

// The blocked-server "yes" changes nothing where the profile does not leave the preference to
// the user: it stays as the administrator set it.
TEST(ConnectMgrServerCerts, BlockedAnswerKeepsAnAdministratorsValue)
{
    // UserControllable="false" keeps the preference out of the user's hands even when the notice
    // is answered yes.
    ConnectMgrCertFixture fixture("<BlockUntrustedServers UserControllable=\"false\">true</BlockUntrustedServers>");
    fixture.Answer(true);
    // Still refused, with the notice shown once and the stored value left enabled.
    EXPECT_NE(fixture.manager->OnPeerCertVerificationError("gw.test", 0x10, KeychainFixture::Der("unknownca")), 0);
    EXPECT_EQ(fixture.client.certBlocked.size(), 1u);
    EXPECT_EQ(StoredBlockPreference(fixture), PreferenceBase::PreferenceEnabled);
}

// The certificates-only PKCS#7 of a PEM chain, made by the openssl command.
std::vector<unsigned char> Pkcs7Of(const vxtest::TempDir& dir, const std::string& chainName)
{
    std::string output;
    // Named after the chain inside the shared temporary folder, so each row writes its own file.
    const std::string target = dir.file(chainName + ".p7b");
    // crl2pkcs7 with -nocrl packs the chain's PEM certificates into a DER PKCS#7 without a CRL.
    // The command's output is captured to explain a failure.
    EXPECT_TRUE(vxtest::RunOpenssl("crl2pkcs7 -nocrl -certfile '" + vxstandin::CertFile(chainName + "-chain.pem") +
                                       "' -outform DER -out '" + target + "'",
                                   output))
        << output;
    return vxtest::ReadBytes(target);
}

TEST(ConnectMgrServerCerts, IpsecChainCheck)
{
    struct Case
    {
        const char* name;
        const char* chain;
        bool accept;
        long result;
        bool warned;
        bool machineCertsDropped;
        // Reason bits the result must report; rows with 0 expect no such refusal.
        unsigned refusedFor;  // reasons no user is asked about
    };
    const Case cases[] = {
        {"trusted chain", "leaf", true, 0, false, false, 0},
        {"name mismatch accepted", "wrongname", true, 0, true, true, 0},
        {"expired declined", "expired", false, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, true, false,
         0},
        {"unknown issuer accepted", "unknownca", true, 0, true, true, 0},
        // Below the evaluation's security level: refused, whatever the user would answer.
        {"RSA-1024 leaf", "wk-rsa1024", true, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, false, false,
         CONFIRM_REASON_KEY_SIZE},
        {"RSA-1024 intermediate", "wk-under1024", true, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, false, false,
         CONFIRM_REASON_KEY_SIZE},
        {"SHA-1 intermediate", "wk-undersha1", true, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED, false, false,
         CONFIRM_REASON_SIGNATURE_ALGORITHM},
    };
    // Created once and kept for the whole loop, so every row's PKCS#7 file lives in one folder.
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgrCertFixture fixture;
        AllowUntrustedServers(fixture);
        // A machine identity in the machine PEM folder and a user one in the user keychain, both
        // valid from a day ago for thirty days.
        const vxtest::ClientIdentity machine =
            fixture.Make("machine", "ecP-256", -vxtest::DAY, 30 * vxtest::DAY, vxtest::CertHome::MachinePemFolder);
        const vxtest::ClientIdentity user =
            fixture.Make("user", "ecP-256", -vxtest::DAY, 30 * vxtest::DAY, vxtest::CertHome::UserKeychain);
        CertObj machineCert(machine.thumbprint, CERTTYPE_CLIENT, false);
        CertObj userCert(user.thumbprint, CERTTYPE_CLIENT, false);
        // Passed user first, yet the list expected when nothing is dropped puts the machine
        // certificate first.
        fixture.manager->setClientCertList({&userCert, &machineCert});
        fixture.Answer(c.accept);

        vxtest::ScopedLogCapture capture;
        // Starting at 0xFFFF means a call that never writes reasons cannot pass the reasons==0
        // check of the trusted row.
        unsigned reasons = 0xFFFF;
        EXPECT_EQ(
            fixture.manager->verifyServerCert("gw.test", Pkcs7Of(dir, c.chain), CERT_CONTEXT_IPSEC_SERVER, reasons),
            c.result);
        EXPECT_EQ(fixture.client.certWarnings.size(), c.warned ? 1u : 0u);
        // reasons ends as zero only when no question was asked and nothing was refused.
        EXPECT_EQ(reasons == 0, !c.warned && c.refusedFor == 0);
        EXPECT_EQ(reasons & c.refusedFor, c.refusedFor);
        // Accepting an untrusted chain keeps only the user's certificate; the trusted, declined
        // and refused rows keep both.
        const std::list<CertObj*> expected =
            c.machineCertsDropped ? std::list<CertObj*>{&userCert} : std::list<CertObj*>{&machineCert, &userCert};
        EXPECT_EQ(fixture.manager->getClientCertListForTest(), expected);
        EXPECT_EQ(capture.Contains("Removing privileged client certificates from use"), c.machineCertsDropped);
    }
}

TEST(ConnectMgrServerCerts, IpsecChainThatCannotBeReadIsNotAskedAbout)
{
    ConnectMgrCertFixture fixture;
    AllowUntrustedServers(fixture);
    fixture.Answer(true);
    // A short byte string that does not read as a PKCS#7, followed below by an empty one; both
    // must fail without a question.
    const std::vector<unsigned char> garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    unsigned reasons = 0;
    EXPECT_NE(fixture.manager->verifyServerCert("gw.test", garbage, CERT_CONTEXT_IPSEC_SERVER, reasons), 0);
    EXPECT_TRUE(fixture.client.certWarnings.empty());
    EXPECT_NE(fixture.manager->verifyServerCert("gw.test", {}, CERT_CONTEXT_IPSEC_SERVER, reasons), 0);
    EXPECT_TRUE(fixture.client.certWarnings.empty());
}

// The manager's captive-portal message must match the one the client object gives.
TEST(ConnectMgrServerCerts, CaptivePortalTextComesFromTheCore)
{
    ConnectMgrCertFixture fixture;
    EXPECT_EQ(fixture.manager->GetCaptivePortalDetectedMsg(), fixture.client.getCaptivePortalDetectedMsg());
}

}  // namespace
