// Tests of the libcurl gateway transport against the loopback stand-ins: the server-certificate
// decisions, TLS versions, client certificates signed in the keychain stand-in, retries, the
// pinned address, cookies, body limits and what reaches the log. Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "Gateway/CTransportCurlStatic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CertTestUtil.h"
#include "FreedTextWatch.h"
#include "Certificates/CMacCertificate.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "Gateway/ProxyIfc.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TestSupport.h"
#include "Utility/CIPAddr.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CTimeVal.h"

namespace {

using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxstandin::OpensslServer;
using vxtest::KeychainFixture;

// Answers the transport's question about a certificate and records it.
class RecordingCB final : public ITransportCB
{
public:
    // Called by the transport when the server certificate needs a decision. It keeps the server
    // name, reason mask and DER for later checks and returns answer unchanged. In the certificate
    // tables an answer of 0 lets the request go on, while
    // CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE ends it with
    // CTRANSPORT_ERROR_PEER_CERT_REJECTED.
    long OnPeerCertVerificationError(const std::string& serverName, unsigned int confirmReasons,
                                     const std::vector<unsigned char>& certificateDER) override
    {
        // Counted so a test can tell a question that was never asked (0) from one asked once per
        // request.
        ++calls;
        lastServerName = serverName;
        lastReasons = confirmReasons;
        lastDer = certificateDER;
        return answer;
    }
    // Starts at 0, the answer under which the certificate rows expect the request to proceed.
    long answer = 0;
    int calls = 0;
    std::string lastServerName;
    unsigned int lastReasons = 0;
    std::vector<unsigned char> lastDer;
};

// The surroundings of vxtest::GatewayEnvironment, and a transport made in them.
class GatewayEnvironment : public vxtest::GatewayEnvironment
{
public:
    using vxtest::GatewayEnvironment::GatewayEnvironment;

    // Builds a transport inside this environment and attaches callback, which may be null. The
    // constructor reports through rc; outside an environment it reports
    // PREFERENCEMGR_ERROR_NO_INSTANCE, as NeedsAPreferenceManager checks. The caller owns the
    // transport and keeps callback alive beside it.
    std::unique_ptr<CTransportCurlStatic> Transport(ITransportCB* callback)
    {
        // Starting from -1 means a constructor that never wrote rc fails the expectation instead
        // of passing.
        long rc = -1;
        auto transport = std::make_unique<CTransportCurlStatic>(rc);
        EXPECT_EQ(rc, 0);
        transport->SetCallback(callback);
        return transport;
    }
};

CIPAddr Loopback()
{
    long rc = 0;
    CIPAddr address(rc, "127.0.0.1");
    EXPECT_EQ(rc, 0);
    return address;
}

// One GET of path from gw.test on port, the name pinned to the loopback address.
long Get(CTransportCurlStatic& transport, unsigned short port, const std::string& path = "/", bool pinned = true)
{
    // Only setting the URL is checked here; the result of SendRequest is handed back so each test
    // states what it expects.
    EXPECT_EQ(transport.SetPeerURL("https://gw.test:" + std::to_string(port) + path, true), 0);
    // A default CIPAddr removes the pin. PinnedAddressIsAddedAndTakenOutAgain shows gw.test then
    // fails with CTRANSPORT_ERROR_HOST_RESOLUTION, so unpinned calls suit only hosts that resolve
    // or requests through a proxy.
    transport.SetPeerAddress(pinned ? Loopback() : CIPAddr());
    return transport.SendRequest();
}

// Copies exactly length bytes, so a body holding zero bytes stays whole; a null pointer, as after
// a refused or streamed reply, gives the empty string.
std::string BodyOf(const CTransportCurlStatic& transport)
{
    unsigned int length = 0;
    const unsigned char* data = transport.GetResponseData(length);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

GatewayOptions Tls(const std::string& certName = "leaf", const std::string& script = "")
{
    GatewayOptions options;
    options.tls = true;
    options.certName = certName;
    options.script = script;
    return options;
}

// Starts a gateway stand-in, trying again a bounded number of times: on a loaded machine the
// interpreter may miss the stand-in's start limit once.
bool Started(GatewayServer& server, const GatewayOptions& options)
{
    // At most three attempts; false after the third failure leaves the caller's ASSERT to stop the
    // test.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (server.Start(options)) return true;
    return false;
}

struct CertificateCase
{
    const char* name;
    const char* certName;
    // Passed to SetCertificatePins; an empty list sets no pin.
    std::list<std::string> pins;
    // GatewayEnvironment receives (clientSettings, policy) in that order; the rows put the
    // strict-trust text in policy and the always-on text in clientSettings.
    const char* policy;
    const char* clientSettings;
    bool withCallback;
    long answer;
    long result;
    unsigned int reasons;  // confirm reasons kept, beside 0x1
    // Whether the callback must have been called exactly once; false means not at all.
    bool asked;
};

// The stand-ins of the certificate cases, one per certificate, started when first needed.
class CertificateServers
{
public:
    GatewayServer* Get(const std::string& certName)
    {
        auto& server = m_servers[certName];
        if (!server) {
            server = std::make_unique<GatewayServer>();
            // At security level 0 the stand-in also presents the chains the client must refuse.
            GatewayOptions options = Tls(certName);
            options.securityLevel = 0;
            if (!Started(*server, options)) server.reset();
        }
        return server.get();
    }

private:
    // The servers stop when the table's CertificateServers goes out of scope at the end of its
    // test.
    std::map<std::string, std::unique_ptr<GatewayServer>> m_servers;
};

// One request to a stand-in presenting the case's certificate, the outcome checked.
void CheckCertificateCase(const CertificateCase& c, CertificateServers& servers)
{
    // Names the row in any failure, since all rows of a table run in one test.
    SCOPED_TRACE(c.name);
    // Built per row so the row's settings and policy apply to its transport alone.
    GatewayEnvironment environment(c.clientSettings, c.policy);
    GatewayServer* server = servers.Get(c.certName);
    ASSERT_NE(server, nullptr);
    // Earlier rows with the same certificate used this server too, so only requests past this
    // count belong to this row.
    const std::size_t before = server->Requests().size();
    RecordingCB callback;
    callback.answer = c.answer;
    // A row without callback hands the transport null; the "no callback" row then expects refusal
    // with the reason still recorded.
    auto transport = environment.Transport(c.withCallback ? &callback : nullptr);
    transport->SetCertificatePins(c.pins);
    EXPECT_EQ(Get(*transport, server->port()), c.result);
    // Bit 0x1 is cleared before comparing, so each row states only the remaining reasons; a
    // trusted chain leaves 0.
    EXPECT_EQ(transport->getCertConfirmReasons() & ~0x1u, c.reasons);
    EXPECT_EQ(callback.calls, c.asked ? 1 : 0);
    // The rows expect 0 here whatever the outcome, refused or accepted.
    EXPECT_EQ(transport->GetLastVerificationResult(), 0);
    // Read even after a refusal, so the transport records the presented certificate before it
    // decides.
    EXPECT_EQ(transport->GetPeerCertThumbprint(), KeychainFixture::Thumbprint(c.certName));
    EXPECT_EQ(server->Requests().size() - before, c.result == 0 ? 1u : 0u);
    // Name and DER are compared only when a question was due; otherwise the callback fields stay
    // empty.
    if (c.asked) {
        EXPECT_EQ(callback.lastServerName, "gw.test");
        EXPECT_EQ(callback.lastDer, KeychainFixture::Der(c.certName));
    }
}

TEST(CTransportCurlStatic, ServerCertificateTrustAndTheUsersAnswer)
{
    const CertificateCase cases[] = {
        {"trusted", "leaf", {}, "", "", true, 0, 0, 0, false},
        {"wrong name accepted", "wrongname", {}, "", "", true, 0, 0, 0x2, true},
        {"wrong name declined", "wrongname", {}, "", "", true,
         CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED, 0x2, true},
        {"expired", "expired", {}, "", "", true, 0, 0, 0x4, true},
        {"unknown CA", "unknownca", {}, "", "", true, 0, 0, 0x10, true},
        {"self-signed", "selfsigned", {}, "", "", true, 0, 0, 0x10, true},
    };
    CertificateServers servers;
    for (const CertificateCase& c : cases) CheckCertificateCase(c, servers);
}

// Chains below the evaluation's security level (a short key, or an MD5 or SHA-1 signature, in
// the leaf or the intermediate) are refused without a question to the user, and no request
// reaches the gateway.
TEST(CTransportCurlStatic, WeakServerCertificatesAreRefusedUnasked)
{
    // Every row would answer 0 if asked, yet expects CTRANSPORT_ERROR_PEER_CERT and no question,
    // so the callback's answer cannot rescue a weak chain; the reason names which property is
    // weak.
    const CertificateCase cases[] = {
        {"RSA-1024 leaf", "wk-rsa1024", {}, "", "", true, 0, CTRANSPORT_ERROR_PEER_CERT, CONFIRM_REASON_KEY_SIZE, false},
        {"MD5 signature", "wk-md5", {}, "", "", true, 0, CTRANSPORT_ERROR_PEER_CERT, CONFIRM_REASON_SIGNATURE_ALGORITHM,
         false},
        {"SHA-1 signature", "wk-sha1", {}, "", "", true, 0, CTRANSPORT_ERROR_PEER_CERT,
         CONFIRM_REASON_SIGNATURE_ALGORITHM, false},
        {"RSA-1024 intermediate", "wk-under1024", {}, "", "", true, 0, CTRANSPORT_ERROR_PEER_CERT,
         CONFIRM_REASON_KEY_SIZE, false},
        {"SHA-1 intermediate", "wk-undersha1", {}, "", "", true, 0, CTRANSPORT_ERROR_PEER_CERT,
         CONFIRM_REASON_SIGNATURE_ALGORITHM, false},
    };
    CertificateServers servers;
    for (const CertificateCase& c : cases) CheckCertificateCase(c, servers);
}

TEST(CTransportCurlStatic, ServerCertificatePinsAndPolicies)
{
    // The always-on text goes in as client settings and the strict-trust text as policy, matching
    // the argument order in CheckCertificateCase.
    const char* ALWAYS_ON = "<AutomaticVPNPolicy>true<AlwaysOn>true</AlwaysOn></AutomaticVPNPolicy>";
    const char* STRICT = "<StrictCertificateTrust>true</StrictCertificateTrust>";
    // Where policy forbids a question the rows expect CTRANSPORT_ERROR_PEER_CERT, the reason still
    // reported and the callback untouched. A differing pin fails with its own code and reason
    // 0x20000 even though the chain itself is trusted; always-on with a trusted chain still
    // succeeds.
    const CertificateCase cases[] = {
        {"pin matches", "leaf", {KeychainFixture::PinOf("leaf")}, "", "", true, 0, 0, 0, false},
        {"pin differs", "leaf", {KeychainFixture::PinOf("leaf2")}, "", "", true, 0,
         CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000, false},
        {"strict trust", "wrongname", {}, STRICT, "", true, 0, CTRANSPORT_ERROR_PEER_CERT, 0x2, false},
        {"always-on", "wrongname", {}, "", ALWAYS_ON, true, 0, CTRANSPORT_ERROR_PEER_CERT, 0x2, false},
        {"always-on, trusted", "leaf", {}, "", ALWAYS_ON, true, 0, 0, 0, false},
        {"no callback", "wrongname", {}, "", "", false, 0, CTRANSPORT_ERROR_PEER_CERT, 0x2, false},
    };
    CertificateServers servers;
    for (const CertificateCase& c : cases) CheckCertificateCase(c, servers);
}

TEST(CTransportCurlStatic, AskOrRefuseRule)
{
    struct Case
    {
        long code;
        unsigned int mask;
        long expected;
    };
    // An expected 0 means the user may be asked. Worked rows: CERTIFICATE_ERROR_VERIFY_NAME_FAILED
    // with mask 0x2 gives 0, but with 0x2 | 0x40 it gives
    // CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, so one bit outside the askable set refuses; the
    // same code with mask 0 refuses as well.
    const Case cases[] = {
        {0, 0x2, 0},
        {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0x2, 0},
        {CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, 0x10 | 0x4, 0},
        {CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO, 0x800, 0},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, 0x800000, 0},
        {0, 0x1, 0},
        // Final codes, whatever the mask.
        {CERTIFICATE_ERROR_VERIFY_REVOKED, 0x2, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, 0x100, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {CERTSTORE_ERROR_NO_STORE, 0x10, CERTSTORE_ERROR_NO_STORE},
        // Masks that hold no askable reason, or any unrecoverable one.
        {0, 0x200, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0x2 | 0x40, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {0, 0x10 | 0x80, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {0, 0x10 | 0x400, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {0, 0x4 | 0x1000, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {0, 0x2 | 0x20000, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
    };
    for (const Case& c : cases) {
        // Code and mask are streamed in hex so a failing row can be told apart from rows with the
        // same code.
        EXPECT_EQ(CTransportCurlStatic::CheckUntrustedCertificate(c.code, c.mask), c.expected)
            << std::hex << c.code << " " << c.mask;
    }
}

TEST(CTransportCurlStatic, SpeaksTls12AndTls13)
{
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        GatewayEnvironment environment;
        OpensslServer server;
        ASSERT_TRUE(server.Start({version}));
        RecordingCB callback;
        auto transport = environment.Transport(&callback);
        ASSERT_EQ(Get(*transport, server.port()), 0);
        EXPECT_EQ(transport->GetResponseHeader().getResponseCode(), "200");
        EXPECT_NE(BodyOf(*transport).find(std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3"),
                  std::string::npos);
        EXPECT_EQ(callback.calls, 0);
    }
}

// A keychain identity of the stand-in PKI, opened as the certificate object a transport holds.
template <class Certificate = CMacCertificate>
std::unique_ptr<Certificate> KeychainIdentity(const KeychainFixture& keychain, const std::string& name)
{
    // The identity is imported before the keychain is opened, so the copied list holds it.
    EXPECT_TRUE(keychain.ImportIdentity(name));
    auto opened = keychain.Open();
    std::vector<vxplatform::KeychainIdentityPtr> identities;
    EXPECT_EQ(opened->CopyIdentities(identities), vxplatform::KEYCHAIN_OK);
    const auto der = KeychainFixture::Der(name);
    for (const auto& identity : identities) {
        if (identity->CertificateDer() != der) continue;
        long rc = 0;
        // Certificate is a template parameter so a subclass such as Tls12OnlyCertificate can wrap
        // the same keychain identity; the constructor reports through rc.
        auto certificate = std::make_unique<Certificate>(rc, CERT_STORE_MAC, identity);
        EXPECT_EQ(rc, 0);
        return certificate;
    }
    // Reached only when no identity matched; the null return lets the caller's ASSERT_TRUE end the
    // test.
    ADD_FAILURE() << "no identity " << name;
    return nullptr;
}

// A keychain certificate whose key cannot make the signatures of a TLS 1.3 handshake.
class Tls12OnlyCertificate final : public CMacCertificate
{
public:
    using CMacCertificate::CMacCertificate;
    // Reports only RSA with SHA-256 and no TLS 1.3. ClientCertificateWithheld shows the transport
    // then declines to sign a TLS 1.3 handshake and succeeds once the server is capped at TLS 1.2.
    long GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13) override
    {
        signatureAlgorithms = "RSA+SHA256";
        tls13 = false;
        return 0;
    }
};

TEST(CTransportCurlStatic, ClientCertificateSignsInTheKeychain)
{
    // One RSA and one EC identity, so both key kinds sign through the keychain.
    for (const char* identity : {"tc-client-rsa", "tc-client-ec"}) {
        SCOPED_TRACE(identity);
        GatewayEnvironment environment;
        GatewayOptions options = Tls();
        options.clientCert = "required";
        GatewayServer server;
        ASSERT_TRUE(Started(server, options));
        RecordingCB callback;
        auto transport = environment.Transport(&callback);
        // Without a certificate the server refuses the handshake; the transport notes the request.
        EXPECT_NE(Get(*transport, server.port()), 0);
        // The flag stays set after the failed request, which tells the caller a certificate must
        // be supplied.
        EXPECT_TRUE(transport->IsClientAuthCertNeeded());
        auto certificate = KeychainIdentity(environment.Keychain(), identity);
        ASSERT_TRUE(certificate);
        // SetClientCert must accept the keychain certificate before the retried requests.
        ASSERT_TRUE(transport->SetClientCert(certificate.get()));
        for (int request = 0; request < 2; ++request) {
            // A fresh capture per request, so the log check covers that request alone.
            vxtest::ScopedLogCapture log;
            ASSERT_EQ(Get(*transport, server.port()), 0);
            // The second request goes over the connection the first one opened.
            EXPECT_EQ(log.Contains("Using client cert:"), request == 0);
            // 120 s to connect and max(receive limit, 120) s more, on every request.
            EXPECT_EQ(transport->GetConnectTimeout(), 120);
            EXPECT_EQ(transport->GetReceiveTimeout(), 240);
        }
        // Only the two requests with the certificate reached the gateway; the first handshake
        // failed before any HTTP.
        EXPECT_EQ(server.Requests().size(), 2u);
    }
}

TEST(CTransportCurlStatic, ClientCertificateWithheld)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> serverArguments;  // openssl s_server; empty: the python gateway
        std::string tlsMax;
        bool tls12Only;
        long expected;  // 0, or -1 for any failure
        const char* logged;
    };
    const std::string root = vxstandin::CertFile("root.pem");
    const std::string unknownRoot = vxstandin::CertFile("unknownroot.pem");
    // In the openssl rows "-Verify 1" asks for a client certificate and -CAfile supplies the
    // issuer names sent. The transport withholds its certificate when the issuer is not among
    // them. The last two rows use the same TLS 1.2-only key: failing under the gateway's default
    // versions, succeeding with tlsMax 1.2.
    const Case cases[] = {
        {"CA list names the issuer", {"-Verify", "1", "-CAfile", root}, "", false, 0, "Using client cert:"},
        {"CA list names no issuer", {"-Verify", "1", "-CAfile", unknownRoot}, "", false, -1,
         "Issuer not found in CA Names from server for cert:"},
        {"key cannot sign TLS 1.3", {}, "", true, -1, "Not signing due to TLS 1.3 unsupported for this client cert"},
        {"same key over TLS 1.2", {}, "1.2", true, 0, "Using client cert:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayEnvironment environment;
        GatewayServer gateway;
        OpensslServer openssl;
        unsigned short port = 0;
        if (c.serverArguments.empty()) {
            GatewayOptions options = Tls();
            options.clientCert = "required";
            options.tlsMax = c.tlsMax;
            ASSERT_TRUE(Started(gateway, options));
            port = gateway.port();
        } else {
            ASSERT_TRUE(openssl.Start(c.serverArguments));
            port = openssl.port();
        }
        // Held through the base type so either concrete certificate fits.
        std::unique_ptr<CMacCertificate> certificate;
        if (c.tls12Only)
            certificate = KeychainIdentity<Tls12OnlyCertificate>(environment.Keychain(), "tc-client-rsa");
        else
            certificate = KeychainIdentity(environment.Keychain(), "tc-client-rsa");
        ASSERT_TRUE(certificate);
        RecordingCB callback;
        auto transport = environment.Transport(&callback);
        ASSERT_TRUE(transport->SetClientCert(certificate.get()));
        vxtest::ScopedLogCapture log;
        const long result = Get(*transport, port);
        if (c.expected == 0)
            EXPECT_EQ(result, 0);
        else
            EXPECT_NE(result, 0);
        EXPECT_TRUE(log.Contains(c.logged));
        // Every row, failing or not, leaves the server's certificate request noted.
        EXPECT_TRUE(transport->IsClientAuthCertNeeded());
    }
}

// A clock that moves on by stepMs each time the transport logs a failed attempt.
class SteppingClock
{
public:
    // m_now is declared before m_clock, so it already holds 1000 s when m_clock is built from it;
    // swapping the two fields would hand m_clock an unset value.
    SteppingClock(vxtest::ScopedLogCapture& log, long stepMs) : m_clock(m_now)
    {
        // Every logged line passes through the observer; only lines holding "CURL error", written
        // per failed attempt, move the clock.
        log.logger().SetObserver([this, stepMs](const std::string& text) {
            if (text.find("CURL error") == std::string::npos) return;
            // Only whole seconds move: with stepMs 10000 the clock reads 1010, 1020, 1030 after
            // three failures, and a step under 1000 would not move it.
            m_now = CTimeVal(m_now.Seconds() + stepMs / 1000, 0);
            m_clock.set(m_now);
        });
    }

private:
    CTimeVal m_now{1000, 0};
    vxtest::ScopedTestClock m_clock;
};

TEST(CTransportCurlStatic, RetriesServerErrorsWithinTheirWindow)
{
    const auto reply = [](int status) {
        return "{\"status\": " + std::to_string(status) + ", \"reason\": \"R\", \"body\": \"b" +
               std::to_string(status) + "\"}";
    };
    const auto sequence = [&](std::vector<int> statuses) {
        std::string list;
        for (int status : statuses) list += (list.empty() ? "" : ",") + reply(status);
        return "[" + list + "]";
    };
    struct Case
    {
        const char* name;
        std::string route;    // the replies of the case's own path
        long stepMs;          // how far the clock moves per failed attempt
        long result;
        std::size_t attempts;
        const char* status;
        const char* body;
    };
    // Three 503s then a 200 take four attempts and keep the 200 body. With the clock stepping 10 s
    // per failure, 503 stops after three attempts, 30 s on, past the 24 s the row's name gives.
    // 502 ends after four attempts with its own code; 404 and 302 are not retried, and failed rows
    // and the 302 keep no body.
    const Case cases[] = {
        {"503 three times, then 200", sequence({503, 503, 503, 200}), 0, 0, 4, "200", "b200"},
        {"503 past 24 s", sequence({503}), 10000, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 3, "503", ""},
        {"502 to the end", sequence({502}), 0, CTRANSPORT_ERROR_BAD_GATEWAY, 4, "502", ""},
        {"404 is final", sequence({404, 200}), 0, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 1, "404", ""},
        {"302 is a reply", "{\"status\": 302, \"reason\": \"Found\", \"headers\": "
                           "[[\"Location\", \"https://gw.test/+PLOQE+/next\"]], \"body\": \"moved\"}",
         0, 0, 1, "302", ""},
        {"empty reply", "{\"action\": \"close\"}", 0, CTRANSPORT_ERROR_EMPTY_REPLY, 1, "", ""},
    };
    // One server answers every case, each on a path of its own.
    std::string routes;
    // Each case's index becomes its path, so row 2 answers on /+PLOQE+/2.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        routes += (i == 0 ? "" : ", ") + std::string("\"/+PLOQE+/") + std::to_string(i) + "\": " + cases[i].route;
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls("leaf", "{\"routes\": {" + routes + "}}")));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = "/+PLOQE+/" + std::to_string(i);
        RecordingCB callback;
        // A new transport per row, so no connection or state from an earlier row carries over.
        auto transport = environment.Transport(&callback);
        vxtest::ScopedLogCapture log;
        std::unique_ptr<SteppingClock> clock;
        // Without a stepping clock the transport runs on the real clock; rows with step 0 need
        // none.
        if (c.stepMs != 0) clock = std::make_unique<SteppingClock>(log, c.stepMs);
        EXPECT_EQ(Get(*transport, server.port(), path), c.result);
        std::size_t attempts = 0;
        // Counts only request lines for this row's path, ignoring earlier rows on the same server;
        // the trailing space keeps /+PLOQE+/1 from matching /+PLOQE+/10.
        for (const std::string& request : server.Requests()) attempts += request.rfind("GET " + path + " ", 0) == 0;
        EXPECT_EQ(attempts, c.attempts);
        // For the empty reply no status line arrived, so the expected code is "".
        EXPECT_EQ(transport->GetResponseHeader().getResponseCode(), c.status);
        EXPECT_EQ(BodyOf(*transport), c.body);
        if (std::string(c.status) == "302")
            EXPECT_EQ(transport->GetResponseHeader().getLocation(), "https://gw.test/+PLOQE+/next");
    }
}

// Gives the request up once told to, from any thread, and counts how often it was asked.
class AbortingCB final : public ITransportCB
{
public:
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        return 0;
    }
    // Polled by the transport from the thread running the request; the count lets the test wait
    // for fresh polls before giving up.
    bool ShouldAbortTransfer() override
    {
        ++asked;
        return abort;
    }
    // Atomics because the test thread writes abort and reads asked while the request thread does
    // the reverse.
    std::atomic<bool> abort{false};
    std::atomic<int> asked{0};
};

// A request the owner gives up ends at once with its own code and a log line, whether the server
// holds its reply (libcurl alone would ask only about once a second while nothing arrives) or the
// request has not gone out yet (then nothing reaches the server).
TEST(CTransportCurlStatic, ARequestTheOwnerGivesUpEndsAtOnce)
{
    // Far longer than any bound below: a request that waits for the reply cannot pass.
    constexpr int HOLD_MS = 30000;
    // Well within a second, the rate at which libcurl alone would ask.
    constexpr auto ENDS_WITHIN = std::chrono::milliseconds(500);
    struct Case
    {
        const char* name;
        bool givenUpFirst;  // before the request is sent, else once the server holds it
        const char* logged;
    };
    const Case cases[] = {
        {"while the server holds its reply", false, "The request is given up while it runs."},
        {"before the request is sent", true, "The request is given up before it is sent."},
    };
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls("leaf", "{\"routes\": {\"/+PLOQE+/held\": {\"action\": \"delay\", "
                                            "\"delay_ms\": " + std::to_string(HOLD_MS) + "}}}")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.Requests().size();
        AbortingCB callback;
        // Rows given up first set abort before the transport is made, so the first poll already
        // gives up.
        callback.abort = c.givenUpFirst;
        auto transport = environment.Transport(&callback);
        vxtest::ScopedLogCapture log;
        // launch::async forces a second thread. The future's destructor waits for it, and result
        // is declared after transport and callback, so the references the lambda holds outlive the
        // request even when an ASSERT leaves the loop early.
        auto result = std::async(std::launch::async, [&] { return Get(*transport, server.port(), "/+PLOQE+/held"); });
        // Timing starts here for the given-up-first row; the other row restarts it when abort is
        // set.
        auto givenUp = std::chrono::steady_clock::now();
        if (!c.givenUpFirst) {
            // The server records the request as it reads it, before it starts holding the reply.
            const auto deadline = givenUp + std::chrono::milliseconds(HOLD_MS / 2);
            while (server.Requests().size() == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // One new request means the transfer has sent and now waits for the held reply.
            ASSERT_EQ(server.Requests().size(), before + 1);
            // Given up just after a question, once the transfer only waits: the next question
            // must come soon after. (libcurl asks in a burst as the request goes out, then twice
            // at each wake.)
            const int seen = callback.asked;
            while (callback.asked < seen + 6 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GE(callback.asked, seen + 6);
            givenUp = std::chrono::steady_clock::now();
            callback.abort = true;
        }
        // Bounded by HOLD_MS, so a transport that ignores the abort fails here rather than hanging
        // the test.
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(HOLD_MS)), std::future_status::ready);
        // 500 ms against libcurl's once-a-second polling: the abort must take effect at the next
        // poll, not the next second.
        EXPECT_LT(std::chrono::steady_clock::now() - givenUp, ENDS_WITHIN);
        EXPECT_EQ(result.get(), CTRANSPORT_ERROR_USER_CANCELED);
        EXPECT_TRUE(log.Contains(c.logged));
        // 42 is libcurl's CURLE_ABORTED_BY_CALLBACK, which MapsLibraryResults maps to
        // CTRANSPORT_ERROR_USER_CANCELED.
        EXPECT_TRUE(log.Contains("CURL error '42'"));
        EXPECT_EQ(server.Requests().size(), before + (c.givenUpFirst ? 0 : 1));
    }
}

TEST(CTransportCurlStatic, PinnedAddressIsAddedAndTakenOutAgain)
{
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls()));
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    // Each request on a connection of its own: a kept connection would not resolve again.
    ASSERT_EQ(transport->AddRequestHeader("Connection", "close", true), 0);
    ASSERT_EQ(Get(*transport, server.port(), "/", true), 0);
    // gw.test has no address of its own: without the entry the name cannot be resolved.
    EXPECT_EQ(Get(*transport, server.port(), "/", false), CTRANSPORT_ERROR_HOST_RESOLUTION);
    // Only the pinned request reached the server; the unpinned one failed before connecting, so no
    // pin lingers from the earlier call.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(CTransportCurlStatic, RequestShapeCookiesAndExpect)
{
    GatewayEnvironment environment;
    GatewayServer server;
    GatewayServer other;
    ASSERT_TRUE(Started(server, Tls()));
    ASSERT_TRUE(Started(other, Tls()));
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    // Set once, these headers must appear on every request below, POST and GET alike.
    ASSERT_EQ(transport->SetHttpUserAgent("Vexalink Test 1.0"), 0);
    ASSERT_EQ(transport->AddRequestHeader("X-Pelorin-Version", "1", true), 0);
    ASSERT_EQ(transport->SetPeerURL("https://gw.test:" + std::to_string(server.port()) + "/", true), 0);
    ASSERT_EQ(transport->SetGroupURLCookie("grp=abc"), 0);
    // Set after the group cookie; from here on only the session cookie is sent, as
    // GroupCookieSentUntilSessionCookieSet shows.
    ASSERT_EQ(transport->SetQelvixCookie("SESSIONTOKEN"), 0);

    // A POST to the host the cookies belong to carries the session cookie alone.
    ASSERT_EQ(transport->SetUseHttpGet(false), 0);
    // The request string becomes the POST body, found after the blank line ending the head.
    ASSERT_EQ(transport->SetRequestString("<config-auth/>"), 0);
    ASSERT_EQ(Get(*transport, server.port(), "/+PLOQE+/auth"), 0);
    // A GET appends the request string as the query.
    ASSERT_EQ(transport->SetUseHttpGet(true), 0);
    ASSERT_EQ(transport->SetRequestString("a=1&b=2"), 0);
    ASSERT_EQ(Get(*transport, server.port(), "/+PLOQE+/q"), 0);
    // The URL reported afterwards includes the query the GET appended.
    EXPECT_EQ(transport->GetPeerURL(), "https://gw.test:" + std::to_string(server.port()) + "/+PLOQE+/q?a=1&b=2");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // rfind at position 0 matches only at the start, i.e. the request line.
    EXPECT_EQ(requests[0].rfind("POST /+PLOQE+/auth HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\n\r\n<config-auth/>"), std::string::npos);
    EXPECT_EQ(requests[1].rfind("GET /+PLOQE+/q?a=1&b=2 HTTP/1.1\r\n", 0), 0u) << requests[1];
    for (const std::string& request : requests) {
        EXPECT_NE(request.find("\r\nCookie: qelvix=SESSIONTOKEN\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("grp=abc"), std::string::npos);
        EXPECT_NE(request.find("\r\nUser-Agent: Vexalink Test 1.0\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nX-Pelorin-Version: 1\r\n"), std::string::npos);
        // The empty "Expect:" line keeps libcurl from adding its own Expect header, so no Expect
        // appears in either request.
        EXPECT_EQ(request.find("Expect"), std::string::npos);
    }
    // However many requests were made, one empty Expect line is kept beside the persistent one.
    int expectLines = 0;
    for (const std::string& line : transport->GetRequestHeaderLines())
        expectLines += line.rfind("Expect:", 0) == 0 ? 1 : 0;
    // Two lines: the constructor's "Expect:" (see ConstructionAndTimeLimits) plus one added for
    // requests; a count growing with each request would fail here.
    EXPECT_EQ(expectLines, 2);

    // Another host never receives the session cookie.
    ASSERT_EQ(transport->SetRequestString(""), 0);
    ASSERT_EQ(transport->SetPeerURL("https://127.0.0.1:" + std::to_string(other.port()) + "/", true), 0);
    transport->SetPeerAddress(CIPAddr());
    callback.answer = 0;  // the leaf names 127.0.0.1 too; nothing to decide
    ASSERT_EQ(transport->SendRequest(), 0);
    ASSERT_EQ(other.Requests().size(), 1u);
    // The other host receives no Cookie header at all.
    EXPECT_EQ(other.Requests()[0].find("Cookie"), std::string::npos) << other.Requests()[0];

    // An empty group cookie is refused, with the code CTRANSPORT_ERROR_SET_PROXY.
    EXPECT_EQ(transport->SetGroupURLCookie(""), CTRANSPORT_ERROR_SET_PROXY);
    ASSERT_EQ(transport->SetUseHttpGet(false), 0);
    // A POST with the empty request string set above is refused before sending.
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_BAD_PARAMETER);
}

TEST(CTransportCurlStatic, GroupCookieSentUntilSessionCookieSet)
{
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls()));
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    ASSERT_EQ(transport->SetGroupURLCookie("grp=abc"), 0);  // before any URL: bound at the first request
    ASSERT_EQ(Get(*transport, server.port()), 0);
    ASSERT_EQ(transport->SetQelvixCookie("TOKEN"), 0);
    ASSERT_EQ(Get(*transport, server.port()), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Before the session cookie exists the group cookie travels alone; once it is set, the second
    // request carries only the session cookie.
    EXPECT_NE(requests[0].find("\r\nCookie: grp=abc\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\r\nCookie: qelvix=TOKEN\r\n"), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].find("grp=abc"), std::string::npos);
}

TEST(CTransportCurlStatic, InMemoryBodyStopsAtItsLimitAndDownloadsStreamToTheFile)
{
    // 3000 bytes against the 2048-byte limit set below, so an in-memory reply of it must fail.
    const std::string big(3000, 'x');
    const std::string script = "{\"routes\": {\"/big\": {\"body\": \"" + big + "\"}}}";
    // Set before the environment and transport are made, and restored when limit leaves scope at
    // the end of the test.
    vxtest::ScopedSetting limit(CTransportCurlStatic::SETTING_BODY_LIMIT, "2048");
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls("leaf", script)));
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    // Over the limit the reply ends with CTRANSPORT_ERROR_RECV and no partial body is kept.
    EXPECT_EQ(Get(*transport, server.port(), "/big"), CTRANSPORT_ERROR_RECV);
    EXPECT_EQ(BodyOf(*transport), "");
    ASSERT_EQ(Get(*transport, server.port(), "/small"), 0);
    EXPECT_EQ(BodyOf(*transport), "ok");

    vxtest::TempDir dir;
    // With a file downloader the body goes to the file, and the in-memory limit does not apply:
    // all 3000 bytes arrive.
    ASSERT_TRUE(transport->SetFileDownloader(dir.file("download")));
    ASSERT_EQ(Get(*transport, server.port(), "/big"), 0);
    // Closed before reading, so the file holds everything written.
    transport->CloseFileDownloader();
    EXPECT_EQ(BodyOf(*transport), "");
    EXPECT_EQ(vxtest::ReadFile(dir.file("download")), big);
}

// A body written to the file downloader is counted as it decodes: past the limit the request
// fails, the partial file is removed and the reason logged. The first row is a 261 KB gzip reply
// that decodes to 256 MB, under the default limit.
TEST(CTransportCurlStatic, FileDownloadStopsAtItsLimitAndRemovesThePartialFile)
{
    // Bodies of "x" repeated: /bomb 268435456 times (the 256 MB of the comment above), /plain
    // 5000, /packed 1000000, /exact 3000.
    const std::string script = R"({"routes": {
        "/bomb": {"body": "x", "repeat": 268435456, "gzip": true},
        "/plain": {"body": "x", "repeat": 5000},
        "/packed": {"body": "x", "repeat": 1000000, "gzip": true},
        "/exact": {"body": "x", "repeat": 3000}}})";
    struct Case
    {
        const char* name;
        const char* path;
        const char* limit;  // the setting; null keeps the default
        long result;
        std::size_t kept;  // the bytes of the file kept; 0: no file
    };
    // /plain sends 5000 bytes against 4096 and fails; /exact sends 3000 against 3000 and keeps all
    // of them, so a body equal to the limit passes; /packed decodes to exactly its 1000000 limit;
    // /bomb is expected to fail under the default limit.
    const Case cases[] = {
        {"compressed reply past the default limit", "/bomb", nullptr, CTRANSPORT_ERROR_RECV, 0},
        {"plain reply past a lower limit", "/plain", "4096", CTRANSPORT_ERROR_RECV, 0},
        {"compressed reply within the limit", "/packed", "1000000", 0, 1000000},
        {"reply of exactly the limit", "/exact", "3000", 0, 3000},
    };
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls("leaf", script)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each row's setting is undone before the next; rows with
        // null leave the default in force.
        std::optional<vxtest::ScopedSetting> limit;
        if (c.limit != nullptr) limit.emplace(CTransportCurlStatic::SETTING_FILE_LIMIT, c.limit);
        // Made after the setting so the row's limit is in place for its transport.
        GatewayEnvironment environment;
        RecordingCB callback;
        auto transport = environment.Transport(&callback);
        ASSERT_EQ(transport->SetReceiveTimeout(90), 0);  // the stand-in packs 256 MB first
        vxtest::TempDir dir;
        const std::string file = dir.file("download");
        ASSERT_TRUE(transport->SetFileDownloader(file));
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(Get(*transport, server.port(), c.path), c.result);
        transport->CloseFileDownloader();
        // Kept 0: the file must be gone and the log must name the limit, DEFAULT_FILE_LIMIT when
        // the row sets none.
        if (c.kept == 0) {
            EXPECT_FALSE(std::filesystem::exists(file));
            const std::string limitText =
                c.limit != nullptr ? c.limit : std::to_string(CTransportCurlStatic::DEFAULT_FILE_LIMIT);
            EXPECT_TRUE(log.Contains("Downloaded file larger than " + limitText + " bytes")) << limitText;
        } else {
            EXPECT_EQ(vxtest::ReadFile(file), std::string(c.kept, 'x'));
        }
        // The transport goes on serving requests.
        EXPECT_EQ(Get(*transport, server.port(), "/small"), 0);
        EXPECT_EQ(BodyOf(*transport), "ok");
    }
}

TEST(CTransportCurlStatic, TraceHoldsNoCookieValue)
{
    // The reply sets a session cookie carrying a marker the log must not show.
    const std::string script =
        "{\"default\": {\"status\": 200, \"headers\": [[\"Set-Cookie\", \"qelvix=MARKER7731; path=/; secure\"]],"
        " \"body\": \"ok\"}}";
    GatewayEnvironment environment;
    vxtest::TempDir install;
    // A debug config in the install directory setting "vpn_curl" to 2, which turns on the libcurl
    // trace for this test.
    std::ofstream(install.file("debuglogconfig.json")) << R"({"vpn_curl": 2})";
    // Points the install directory at the temporary one so the config above is read; restored at
    // the end of the test.
    vxtest::ScopedSetting installDir(vxplatform::SETTING_INSTALL_DIR, install.path());
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls("leaf", script)));
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    vxtest::ScopedLogCapture log;
    // A second marker, carried in the GET's query, that must not reach the trace either.
    ASSERT_EQ(transport->SetRequestString("token=QUERYSECRET"), 0);
    ASSERT_EQ(Get(*transport, server.port(), "/+PLOQE+/a"), 0);
    ASSERT_EQ(Get(*transport, server.port(), "/+PLOQE+/b"), 0);  // sends the cookie back
    // The cookie went back on the wire, so its absence from the log is a filter, not a missing
    // cookie.
    EXPECT_NE(server.Requests().back().find("qelvix=MARKER7731"), std::string::npos);
    EXPECT_TRUE(log.Contains("Added cookie"));  // the trace was captured at this level
    EXPECT_FALSE(log.Contains("MARKER7731"));
    EXPECT_FALSE(log.Contains("QUERYSECRET"));
}

TEST(CTransportCurlStatic, ResponseHeadersLeaveNoSessionCookieInFreedMemory)
{
    // Skipped, not passed, where released memory cannot be inspected.
    if (!vxtest::FreedTextWatch::Available()) GTEST_SKIP() << "releases cannot be watched in this build";
    const std::string session = "Sn-0d93e6a1-Token";
    const std::string script = "{\"default\": {\"status\": 200, \"headers\": [[\"Set-Cookie\", \"qelvix=" + session +
                               "; path=/; secure\"], [\"X-Pelorin-Version\", \"1\"]], \"body\": \"ok\"}}";
    GatewayEnvironment environment;
    GatewayServer server;
    ASSERT_TRUE(Started(server, Tls("leaf", script)));
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    {
        // Watches memory released while watch lives for the session text; Found returns the text
        // seen, "" when none.
        vxtest::FreedTextWatch watch({session});
        // The second response replaces the first one's buffers, the end of the transport its own.
        ASSERT_EQ(Get(*transport, server.port(), "/+PLOQE+/a"), 0);
        // The Set-Cookie header was parsed into one cookie, so its text did pass through the
        // header buffers.
        EXPECT_EQ(transport->GetResponseHeader().getCookieCount(), 1u);
        ASSERT_EQ(Get(*transport, server.port(), "/+PLOQE+/b"), 0);
        // Destroying the transport inside the watch's scope brings its final releases under the
        // check.
        transport.reset();
        EXPECT_EQ(watch.Found(), "");
    }
}

// A proxy object for the stand-in proxy on port, with credentials when user is not empty.
ProxyIfc ProxyOn(unsigned short port, ProxyType type, const std::string& user = "", const std::string& password = "",
                 const std::string& authority = "")
{
    ProxyIfc proxy(type, false);
    proxy.setProxyHost("127.0.0.1");
    proxy.setProxyPort(std::to_string(port));
    // Credentials are set only for a non-empty user, so ProxyOn(port, type) gives a proxy without
    // any; each setter returns 0 on success.
    if (!user.empty()) {
        EXPECT_EQ(proxy.setProxyUser(user), 0);
        EXPECT_EQ(proxy.setProxyPswd(password), 0);
        EXPECT_EQ(proxy.setProxyAuthority(authority), 0);
    }
    return proxy;
}

// Returns the Proxy-Authorization value of one request head, "" when absent. E.g. "GET /
// HTTP/1.1\r\nProxy-Authorization: Basic abc\r\nHost: x" gives "Basic abc"; the leading CRLF keeps
// a header whose name merely ends in that text from matching.
std::string ProxyAuthorizationOf(const std::string& head)
{
    const std::string name = "\r\nProxy-Authorization: ";
    const std::size_t at = head.find(name);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + name.size();
    // With no CRLF after the value, find gives npos and substr takes the rest of the head.
    return head.substr(start, head.find("\r\n", start) - start);
}

TEST(CTransportCurlStatic, ProxyCredentialsFollowTheProxyType)
{
    struct Case
    {
        const char* name;
        bool ntlmOffered;
        ProxyType type;
        const char* user;
        long result;
        const char* status;
        const char* authorization;  // the start of the last Proxy-Authorization sent; "" none
        const char* picked;
    };
    // Without credentials the 407 stands and PickProxyAuthScheme names NTLM when offered, else
    // Basic. A Basic proxy with credentials gets through with 200 and picks nothing; an NTLM proxy
    // sends an NTLM header yet the row still expects 407.
    const Case cases[] = {
        {"no credentials, NTLM offered", true, ProxyType_Basic, "", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "407", "",
         "NTLM"},
        {"no credentials, Basic only", false, ProxyType_Basic, "", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "407", "",
         "Basic"},
        {"Basic proxy", false, ProxyType_Basic, "proxyuser", 0, "200", "Basic ", ""},
        {"NTLM proxy", true, ProxyType_Ntlm, "proxyuser", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, "407", "NTLM ",
         "NTLM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayEnvironment environment;
        vxtest::ScopedDataProtection protection;
        // Data protection must be ready before any proxy password is set.
        ASSERT_TRUE(protection.ok());
        GatewayServer gateway;
        ASSERT_TRUE(Started(gateway, Tls()));
        vxstandin::ConnectProxy proxyServer;
        vxstandin::ProxyOptions proxyOptions;
        proxyOptions.user = "proxyuser";
        proxyOptions.password = "pr0xy-secret";
        proxyOptions.ntlm = c.ntlmOffered;
        ASSERT_TRUE(proxyServer.Start(proxyOptions));
        RecordingCB callback;
        auto transport = environment.Transport(&callback);
        // "CORP" is passed as the authority; the password is also the text the log must not
        // contain.
        ProxyIfc proxy = ProxyOn(proxyServer.port(), c.type, c.user, "pr0xy-secret", "CORP");
        ASSERT_EQ(transport->SetProxy(&proxy), 0);
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(Get(*transport, gateway.port(), "/", false), c.result);
        EXPECT_EQ(transport->GetResponseHeader().getResponseCode(), c.status);
        EXPECT_EQ(transport->PickProxyAuthScheme(), c.picked);
        const auto heads = proxyServer.Requests();
        ASSERT_FALSE(heads.empty());
        // Only the last head is checked for the scheme prefix; earlier heads may hold earlier
        // attempts.
        const std::string sent = ProxyAuthorizationOf(heads.back());
        EXPECT_EQ(sent.rfind(c.authorization, 0), 0u) << sent;
        for (const std::string& head : heads) {
            // A password meant for NTLM never travels as Basic.
            if (c.type == ProxyType_Ntlm) EXPECT_EQ(ProxyAuthorizationOf(head).rfind("Basic", 0), std::string::npos);
        }
        if (c.result == 0) {
            // Only the gateway's own header block is kept, not the proxy's CONNECT answer.
            EXPECT_EQ(transport->GetRawResponseHeader().rfind("HTTP/1.1 200 OK\r\n", 0), 0u)
                << transport->GetRawResponseHeader();
            // One GET reached the gateway through the proxy's tunnel.
            EXPECT_EQ(gateway.Requests().size(), 1u);
        }
        // In no row does the proxy password reach the captured log.
        EXPECT_FALSE(log.Contains("pr0xy-secret"));
    }
}

TEST(CTransportCurlStatic, ThroughTinyproxy)
{
    if (!vxstandin::TinyProxy::Available()) GTEST_SKIP() << "tinyproxy is not installed";
    GatewayEnvironment environment;
    GatewayServer gateway;
    ASSERT_TRUE(Started(gateway, Tls()));
    vxstandin::TinyProxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start());
    RecordingCB callback;
    auto transport = environment.Transport(&callback);
    ProxyIfc proxy = ProxyOn(tinyproxy.port(), ProxyType_Basic);
    // A Basic proxy without credentials, which tinyproxy does not ask for.
    ASSERT_EQ(transport->SetProxy(&proxy), 0);
    // tinyproxy resolves the name itself: the request goes to the loopback address.
    ASSERT_EQ(transport->SetPeerURL("https://127.0.0.1:" + std::to_string(gateway.port()) + "/", true), 0);
    ASSERT_EQ(transport->SendRequest(), 0);
    EXPECT_EQ(transport->GetResponseHeader().getResponseCode(), "200");
    EXPECT_EQ(BodyOf(*transport), "ok");
    // Marked direct, the next request leaves the proxy out.
    ASSERT_EQ(transport->SetNoProxy(), 0);
    // Stopping the proxy first means the second success can only come over a direct connection.
    tinyproxy.Stop();
    ASSERT_EQ(transport->SendRequest(), 0);
    // Both requests reached the gateway, the first through tinyproxy, the second directly.
    EXPECT_EQ(gateway.Requests().size(), 2u);
}

TEST(CTransportCurlStatic, ConstructionAndTimeLimits)
{
    GatewayEnvironment environment;
    auto transport = environment.Transport(nullptr);
    // 8 s to connect; 38 reads as 8 plus a 30 s receive limit, in the same form as the
    // client-certificate test's 120 plus 120, so setting 30 leaves it at 38.
    EXPECT_EQ(transport->GetConnectTimeout(), 8);
    EXPECT_EQ(transport->GetReceiveTimeout(), 38);
    ASSERT_EQ(transport->SetReceiveTimeout(30), 0);
    EXPECT_EQ(transport->GetReceiveTimeout(), 38);
    // A new transport already holds the empty Expect line and nothing else.
    EXPECT_EQ(transport->GetRequestHeaderLines(), std::list<std::string>{"Expect:"});
    EXPECT_EQ(transport->SendRequest(), CTRANSPORT_ERROR_PEER_NOT_SPECIFIED);
    // Worked encoding: space to %20, '/' to %2F and '&' to %26; letters stay as they are.
    EXPECT_EQ(transport->URIEncode("a b/&"), "a%20b%2F%26");
    EXPECT_EQ(transport->SetHttpUserAgent(""), CTRANSPORT_ERROR_BAD_PARAMETER);
    // A value holding CR LF would start a header line of its own, so it is refused and, as checked
    // next, nothing is added.
    EXPECT_EQ(transport->AddRequestHeader("X-A", "v\r\nEvil: 1", false), CTRANSPORT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(transport->GetRequestHeaderLines().size(), 1u);
}

TEST(CTransportCurlStatic, NeedsAPreferenceManager)
{
    // Built outside any GatewayEnvironment; the missing preference manager comes back through rc,
    // not as an exception.
    long rc = 0;
    CTransportCurlStatic transport(rc);
    EXPECT_EQ(rc, PREFERENCEMGR_ERROR_NO_INSTANCE);
}

TEST(CTransportCurlStatic, MapsLibraryResults)
{
    struct Case
    {
        CURLcode code;
        long expected;
    };
    // Codes without an entry of their own, such as the last two, map to
    // CTRANSPORT_ERROR_CONN_UNKNOWN.
    const Case cases[] = {
        {CURLE_OK, 0},
        {CURLE_FAILED_INIT, CTRANSPORT_ERROR_INIT},
        {CURLE_URL_MALFORMAT, CTRANSPORT_ERROR_INVALID_URL},
        {CURLE_COULDNT_RESOLVE_HOST, CTRANSPORT_ERROR_HOST_RESOLUTION},
        {CURLE_COULDNT_CONNECT, CTRANSPORT_ERROR_CONNECT_FAILED},
        {CURLE_PARTIAL_FILE, CTRANSPORT_ERROR_PARTIAL_DATA},
        {CURLE_WRITE_ERROR, CTRANSPORT_ERROR_PARSE_RESPONSE},
        {CURLE_OPERATION_TIMEDOUT, CTRANSPORT_ERROR_TIMEOUT},
        {CURLE_SSL_CONNECT_ERROR, CTRANSPORT_ERROR_SSL_HANDSHAKE},
        {CURLE_GOT_NOTHING, CTRANSPORT_ERROR_EMPTY_REPLY},
        {CURLE_SEND_ERROR, CTRANSPORT_ERROR_SEND_FAILED},
        {CURLE_RECV_ERROR, CTRANSPORT_ERROR_RECV},
        {CURLE_SSL_CERTPROBLEM, CTRANSPORT_ERROR_USER_CERT},
        {CURLE_SSL_CIPHER, CTRANSPORT_ERROR_CIPHER_LIST},
        {CURLE_PEER_FAILED_VERIFICATION, CTRANSPORT_ERROR_PEER_CERT},
        {CURLE_ABORTED_BY_CALLBACK, CTRANSPORT_ERROR_USER_CANCELED},
        {CURLE_UNSUPPORTED_PROTOCOL, CTRANSPORT_ERROR_CONN_UNKNOWN},
        {CURLE_SSL_ENGINE_NOTFOUND, CTRANSPORT_ERROR_CONN_UNKNOWN},
    };
    GatewayEnvironment environment;
    auto transport = environment.Transport(nullptr);
    // mapCurlError is called directly; no request is needed to check the mapping.
    for (const Case& c : cases) EXPECT_EQ(transport->mapCurlError(c.code), c.expected) << c.code;
}

}  // namespace
