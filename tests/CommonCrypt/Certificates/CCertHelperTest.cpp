// Tests of the certificate helper: gateway verification through real TLS handshakes with
// openssl s_server and the HTTP session (weak chains refused before any request), client
// certificates filtered by the CA names a server sends and put in display order, chains,
// thumbprints, and two verifications with different store masks at once.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CCertHelper.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/CCertNameList.h"
#include "Certificates/CCertPKCS7.h"
#include "Certificates/COpenSSLCertificate.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CHostLocator.h"
#include "Utility/CHttpSessionCurl.h"

namespace {

using vxtest::KeychainFixture;

// Builds a helper with the given store mask (by default every bit set) and an empty string
// argument. rc starts at -1, so a constructor that never writes it fails the check.
std::unique_ptr<CCertHelper> MakeHelper(unsigned int mask = 0xFFFFFFFF)
{
    long rc = -1;
    auto helper = std::make_unique<CCertHelper>(rc, mask, "");
    EXPECT_EQ(rc, 0);
    return helper;
}

// openssl s_server presenting name.pem with its key and the intermediate.
bool StartServer(vxstandin::OpensslServer& server, const std::string& name, std::vector<std::string> extra = {})
{
    // Files are looked up by name, so "leaf" gives leaf.pem and leaf.key. Extra server arguments
    // follow them.
    std::vector<std::string> arguments = {"-cert", vxstandin::CertFile(name + ".pem"), "-key",
                                          vxstandin::CertFile(name + ".key")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return server.Start(arguments);
}

// One row of the handshake table: the certificate the server presents, the pins set on the helper,
// and the session result and confirm-reason bits that are expected.
struct HandshakeCase
{
    const char* name;
    const char* serverCert;
    std::list<std::string> pins;
    long sessionResult;
    unsigned int reasons;
};

// Test: each row gets a fresh server, helper and session, and the send result and confirm reasons
// must match the row. Pinning the root passes; pinning another leaf fails the pin check even
// though the chain is trusted.
TEST(CCertHelper, VerifiesTheGatewayOfARealHandshake)
{
    KeychainFixture fixture;
    const HandshakeCase cases[] = {
        {"trusted", "leaf", {}, 0, 0},
        {"wrong name", "wrongname", {}, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_NAME_MISMATCH},
        {"expired", "expired", {}, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_EXPIRED},
        {"unknown CA", "unknownca", {}, HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_UNTRUSTED},
        {"pinned root", "leaf", {KeychainFixture::PinOf("root")}, 0, 0},
        {"pin mismatch", "leaf", {KeychainFixture::PinOf("leaf2")}, HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
         CONFIRM_REASON_PIN_FAILED},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        vxstandin::OpensslServer server;
        ASSERT_TRUE(StartServer(server, c.serverCert));
        // A new helper per row keeps the pins of one row out of the next.
        auto helper = MakeHelper();
        ASSERT_EQ(helper->SetCertificatePinList(c.pins), 0);
        long rc = -1;
        // The session receives the helper and its static VerifyHttpSessionCert, so the handshake's
        // certificate check runs through the helper with the pins just set.
        CHttpSessionCurl session(rc, "https://gw.test:" + std::to_string(server.port()) + "/", "127.0.0.1", {}, "", "",
                                 "", "vx-test/1.0", 0, true, false, HTTP_CERT_TRUST_VERIFY, "", helper.get(),
                                 &CCertHelper::VerifyHttpSessionCert, 16384, nullptr, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(session.OpenRequest("https://gw.test:" + std::to_string(server.port()) + "/",
                                      HTTP_SESSION_REQUEST_NO_REDIRECT, nullptr, HTTP_SESSION_VERB_GET),
                  0);
        unsigned int curlError = 0;
        // The connect timeout bounds each row if the server never answers.
        ASSERT_EQ(session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_CONNECTTIMEOUT, 5L), 0);
        EXPECT_EQ(session.SendRequest(curlError, false, nullptr, 0, nullptr), c.sessionResult);
        // The reasons are read after this send, so they belong to this handshake only.
        EXPECT_EQ(session.GetConfirmReasons(), c.reasons);
    }
}

// Gateways whose chains fall below the evaluation's security level (a short key, or an MD5 or
// SHA-1 signature, in the leaf or the intermediate: what `openssl verify -auth_level 2` and curl
// refuse) are refused by the session with a reason no user may accept, before any request
// reaches them. The stand-in serves them at security level 0.
TEST(CCertHelper, RefusesWeakGatewaysBeforeAnyRequest)
{
    KeychainFixture fixture;
    struct Case
    {
        const char* cert;
        long result;
        unsigned int reasons;
    } const cases[] = {
        {"leaf", 0, 0},
        {"wk-rsa1024", HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_KEY_SIZE},
        {"wk-md5", HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_SIGNATURE_ALGORITHM},
        {"wk-sha1", HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_SIGNATURE_ALGORITHM},
        {"wk-under1024", HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_KEY_SIZE},
        {"wk-undersha1", HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, CONFIRM_REASON_SIGNATURE_ALGORITHM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        vxstandin::GatewayServer server;
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.certName = c.cert;
        // At security level 0 the server can present these chains at all, so any refusal has to
        // come from the client's verification.
        options.securityLevel = 0;
        ASSERT_TRUE(server.Start(options));
        auto helper = MakeHelper();
        const std::string url = "https://gw.test:" + std::to_string(server.port()) + "/";
        long rc = -1;
        CHttpSessionCurl session(rc, url, "127.0.0.1", {}, "", "", "", "vx-test/1.0", 0, true, false,
                                 HTTP_CERT_TRUST_VERIFY, "", helper.get(), &CCertHelper::VerifyHttpSessionCert, 16384,
                                 nullptr, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(session.OpenRequest(url, HTTP_SESSION_REQUEST_NO_REDIRECT, nullptr, HTTP_SESSION_VERB_GET), 0);
        unsigned int curlError = 0;
        ASSERT_EQ(session.SetOption(nullptr, curlError, HTTP_SESSION_OPTION_CONNECTTIMEOUT, 5L), 0);
        EXPECT_EQ(session.SendRequest(curlError, false, nullptr, 0, nullptr), c.result);
        EXPECT_EQ(session.GetConfirmReasons(), c.reasons);
        // A refused chain leaves the server with no request; the accepted leaf gets exactly one.
        EXPECT_EQ(server.Requests().size(), c.result == 0 ? 1u : 0u);
    }
}

// A TLS client on loopback whose client-certificate callback lists the helper's client
// certificates for the CA names the server asked with.
struct ListingClient
{
    CCertHelper* helper = nullptr;
    // Both results start at -1, so a callback that never ran fails the checks on them.
    long issuerResult = -1;
    long listResult = -1;
    // SHA-1 fingerprints of the offered certificates, in the order SortCertList left them.
    std::vector<std::string> thumbprints;

    // OpenSSL calls this when the server asks for a client certificate. It finds its instance
    // through the SSL's app data, fetches the CA names the server sent, and lists the matching
    // client certificates. It then sorts them for display, records their fingerprints and frees
    // them.
    static int OnCertificateRequest(SSL* ssl, X509**, EVP_PKEY**)
    {
        auto* self = static_cast<ListingClient*>(SSL_get_app_data(ssl));
        CCertNameList* issuers = nullptr;
        self->issuerResult = self->helper->GetAcceptableIssuerList(ssl, issuers);
        // The unique_ptr takes ownership of the issuer list, so the list is freed whatever the
        // listing returns.
        std::unique_ptr<CCertNameList> owner(issuers);
        std::list<CCertificate*> certificates;
        self->listResult = self->helper->GetClientCertificates(nullptr, issuers, certificates, 0xFFFFFFFF);
        CCertHelper::SortCertList(certificates);
        for (CCertificate* certificate : certificates) {
            std::string thumbprint;
            EXPECT_EQ(certificate->GetFingerprint(thumbprint, HASH_ALG_SHA1), 0);
            self->thumbprints.push_back(thumbprint);
        }
        // The listed certificates belong to the caller and go back through FreeCertificates once
        // their fingerprints are taken.
        self->helper->FreeCertificates(certificates);
        return 0;  // no certificate offered
    }

    // Opens a plain TCP connection to loopback and runs a TLS handshake over it. The handshake's
    // outcome is ignored, because only what the callback recorded matters.
    void Connect(unsigned short port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // The context and the SSL are owned; ssl is declared after context, so it is destroyed
        // first.
        vxossl::Owner<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_client_cert_cb(context.get(), &OnCertificateRequest);
        // TLS 1.2 asks for the certificate during the handshake itself.
        SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
        vxossl::Owner<SSL, SSL_free> ssl(SSL_new(context.get()));
        // The app data is how the static callback gets back to this object.
        SSL_set_app_data(ssl.get(), this);
        SSL_set_fd(ssl.get(), fd);
        (void)SSL_connect(ssl.get());
        // The handshake ends with no certificate sent and can leave errors on this thread's
        // OpenSSL queue. Clearing them keeps them out of later checks.
        ERR_clear_error();
        ::close(fd);
    }
};

// Test: five identities are imported, and the server asks for a client certificate under root.pem.
// The helper offers the four that chain to that root, EC first and longer keys first, and leaves
// out the one from unknownroot. A null SSL is refused.
TEST(CCertHelper, ListsClientCertificatesTheServerAcceptsInDisplayOrder)
{
    KeychainFixture fixture;
    for (const char* name : {"leaf", "cm-sha384", "cm-client", "cm-ec384"}) ASSERT_TRUE(fixture.ImportIdentity(name));
    ASSERT_TRUE(fixture.ImportIdentity("unknownca", {"unknownroot"}));
    vxstandin::OpensslServer server;
    // -Verify 1 makes s_server request a client certificate, and -CAfile root.pem decides which CA
    // names it sends with the request.
    ASSERT_TRUE(StartServer(server, "leaf", {"-Verify", "1", "-CAfile", vxstandin::CertFile("root.pem")}));
    auto helper = MakeHelper();
    ListingClient client;
    client.helper = helper.get();
    client.Connect(server.port());
    EXPECT_EQ(client.issuerResult, 0);
    EXPECT_EQ(client.listResult, 0);
    // EC before RSA, longer keys first; the certificate of the unknown root is not offered.
    EXPECT_EQ(client.thumbprints, (std::vector<std::string>{KeychainFixture::Thumbprint("cm-ec384"), KeychainFixture::Thumbprint("cm-client"),
                                                            KeychainFixture::Thumbprint("cm-sha384"), KeychainFixture::Thumbprint("leaf")}));
    CCertNameList* none = nullptr;
    EXPECT_EQ(helper->GetAcceptableIssuerList(nullptr, none), CERTSTORE_ERROR_BAD_PARAMETER);
    // On failure the out pointer stays null.
    EXPECT_EQ(none, nullptr);
}

// Test: a client certificate opens only by its exact thumbprint and with a mask reaching its
// store. Its chain comes out as DER and as a PKCS#7 that decodes back to the same chain and
// thumbprint. Deleting it needs a store mask and makes later opens fail.
TEST(CCertHelper, OpensClientCertificatesAndTheirChains)
{
    KeychainFixture fixture;
    ASSERT_TRUE(fixture.ImportIdentity("cm-client"));
    auto helper = MakeHelper();
    const std::string thumbprint = KeychainFixture::Thumbprint("cm-client");
    CCertificate* opened = nullptr;
    // The identity is in the store that CERT_STORE_MAC reaches, as the delete below shows, so a
    // mask of only CERT_STORE_FILE_USER does not find it.
    EXPECT_EQ(helper->OpenClientCertificate(thumbprint, opened, CERT_STORE_FILE_USER), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    std::string lower = thumbprint;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Thumbprints are matched as written: the lowercase form finds nothing.
    EXPECT_EQ(helper->OpenClientCertificate(lower, opened, 0xFFFFFFFF), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    ASSERT_EQ(helper->OpenClientCertificate(thumbprint, opened, 0xFFFFFFFF), 0);
    // The caller owns the opened certificate.
    delete opened;

    // The chain as DER, twice into one list, and as a PKCS#7 openssl reads back.
    std::list<std::vector<unsigned char>> ders;
    ASSERT_EQ(helper->GetCertDERChain(thumbprint, ders, 0xFFFFFFFF), 0);
    // The second call appends to the list instead of replacing it, so the list holds leaf, inter,
    // root twice.
    ASSERT_EQ(helper->GetCertDERChain(thumbprint, ders, 0xFFFFFFFF), 0);
    const std::list<std::vector<unsigned char>> chain = {KeychainFixture::Der("cm-client"), KeychainFixture::Der("inter"),
                                                         KeychainFixture::Der("root")};
    std::list<std::vector<unsigned char>> twice = chain;
    twice.insert(twice.end(), chain.begin(), chain.end());
    EXPECT_EQ(ders, twice);
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(helper->GetCertPKCS7(thumbprint, pkcs7), 0);
    std::list<std::vector<unsigned char>> fromPkcs7;
    ASSERT_EQ(CCertHelper::GetCertificateChain(pkcs7, fromPkcs7), 0);
    EXPECT_EQ(fromPkcs7, chain);
    std::string fromContainer;
    ASSERT_EQ(helper->GetCertThumbprintPKCS7(pkcs7, fromContainer, HASH_ALG_SHA1), 0);
    EXPECT_EQ(fromContainer, thumbprint);

    // A store mask of 0 is refused before anything is deleted.
    EXPECT_EQ(helper->DeleteCertificate(thumbprint, 0, ""), CERTSTORE_ERROR_BAD_PARAMETER);
    ASSERT_EQ(helper->DeleteCertificate(thumbprint, CERT_STORE_MAC, ""), 0);
    EXPECT_EQ(helper->OpenClientCertificate(thumbprint, opened, 0xFFFFFFFF), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
}

// Test: a PKCS#7 with wrongname and inter is accepted for other.test but gives a name mismatch for
// gw.test, and an empty container is refused. In the list form a null entry is passed over, and a
// later leaf-only call does not reuse the earlier intermediate.
TEST(CCertHelper, VerifiesChainsGivenAsPkcs7StackAndList)
{
    KeychainFixture fixture;
    auto helper = MakeHelper();
    long rc = 0;
    CCertPKCS7 container(rc);
    ASSERT_EQ(rc, 0);
    for (const char* name : {"wrongname", "inter"}) {
        const auto der = KeychainFixture::Der(name);
        ASSERT_EQ(container.AddCertToPKCS7(static_cast<unsigned int>(der.size()), der.data()), 0);
    }
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(container.GetPKCS7(pkcs7), 0);
    unsigned int reasons = 0;
    const auto revocation = static_cast<eCertVerifyRevocationType>(2);
    EXPECT_EQ(helper->VerifyServerCertificate(pkcs7, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons, revocation, true,
                                              CERT_STORE_MAC),
              CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER);
    // The same chain is accepted for other.test below, so the name is its only fault here.
    EXPECT_EQ(reasons, CONFIRM_REASON_NAME_MISMATCH);
    EXPECT_EQ(helper->VerifyServerCertificate(pkcs7, CERT_CONTEXT_TLS_SERVER, "other.test", reasons, revocation, true,
                                              CERT_STORE_MAC),
              0);
    EXPECT_EQ(helper->VerifyServerCertificate(std::vector<unsigned char>{}, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                              revocation, true, CERT_STORE_MAC),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // The intermediates of one verification are gone before the next.
    vxossl::X509Ptr leaf = vxtest::X509FromDer(KeychainFixture::Der("leaf"));
    vxossl::X509Ptr inter = vxtest::X509FromDer(KeychainFixture::Der("inter"));
    // The null entry does not stop verification: leaf and inter still reach a trusted root.
    EXPECT_EQ(helper->VerifyServerCertificate(std::list<const X509*>{leaf.get(), nullptr, inter.get()},
                                              CERT_CONTEXT_TLS_SERVER, "gw.test", reasons, revocation, true,
                                              CERT_STORE_MAC),
              0);
    // Without inter, and with the previous call's inter dropped, the leaf has no path to an
    // anchor.
    EXPECT_EQ(helper->VerifyServerCertificate(std::list<const X509*>{leaf.get()}, CERT_CONTEXT_TLS_SERVER, "gw.test",
                                              reasons, revocation, true, CERT_STORE_MAC),
              CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER);
    EXPECT_EQ(reasons, CONFIRM_REASON_UNTRUSTED);
}

// Verifying the same chain again and again (the certificates then come decoded from before)
// follows the user's anchors as they change: trust goes with the anchor file and comes back with it.
TEST(CCertHelper, RepeatedVerificationsFollowTheAnchors)
{
    KeychainFixture fixture;
    auto helper = MakeHelper();
    vxossl::X509Ptr leaf = vxtest::X509FromDer(KeychainFixture::Der("leaf"));
    vxossl::X509Ptr inter = vxtest::X509FromDer(KeychainFixture::Der("inter"));
    const std::list<const X509*> chain = {leaf.get(), inter.get()};
    // removeAnchors deletes every file in the anchors directory, which takes the root out of
    // trust.
    const std::string anchors = fixture.Open()->AnchorsPath();
    auto removeAnchors = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(anchors)) std::filesystem::remove(entry.path());
    };
    struct Step
    {
        // One step: a label, a change to the anchors made before the checks, and the result and
        // reasons expected afterwards.
        const char* label;
        std::function<void()> change;
        long expected;
        unsigned int reasons;
    };
    const Step steps[] = {
        {"the root an anchor", [] {}, 0, 0},
        {"the anchor file removed", removeAnchors,
         static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER), CONFIRM_REASON_UNTRUSTED},
        {"another root an anchor",
         [&] { ASSERT_EQ(fixture.Open()->AddTrustAnchor(KeychainFixture::Der("unknownroot")), vxplatform::KEYCHAIN_OK); },
         static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER), CONFIRM_REASON_UNTRUSTED},
        {"the root an anchor again",
         [&] { ASSERT_EQ(fixture.Open()->AddTrustAnchor(KeychainFixture::Der("root")), vxplatform::KEYCHAIN_OK); }, 0,
         0},
        {"every anchor removed", removeAnchors,
         static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER), CONFIRM_REASON_UNTRUSTED},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.change();
        // Three rounds per step make the later rounds use certificates decoded earlier, and they
        // must still follow the current anchors.
        for (int i = 0; i < 3; ++i) {
            unsigned int reasons = 0;
            EXPECT_EQ(helper->VerifyServerCertificate(chain, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                                      static_cast<eCertVerifyRevocationType>(2), true, CERT_STORE_MAC),
                      step.expected);
            EXPECT_EQ(reasons, step.reasons);
        }
    }
}

// The intermediates a CRL lookup hands to the stores help build chains until the next server
// verification ends, which carries its own and drops those.
TEST(CCertHelper, AVerificationDropsTheIntermediatesACrlLookupLeft)
{
    KeychainFixture fixture;
    auto helper = MakeHelper();
    vxossl::X509Ptr leaf = vxtest::X509FromDer(KeychainFixture::Der("leaf"));
    vxossl::X509Ptr inter = vxtest::X509FromDer(KeychainFixture::Der("inter"));
    const auto der = KeychainFixture::Der("leaf");
    CCertificate* opened = nullptr;
    // The leaf is opened as a CCertificate whose ownership passes to the unique_ptr below.
    ASSERT_EQ(helper->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened), 0);
    std::unique_ptr<CCertificate> certificate(opened);
    // Counts the chain GetCertChain builds for the leaf and frees its certificates, so every call
    // starts clean.
    auto chainLength = [&] {
        std::list<CCertificate*> chain;
        EXPECT_EQ(helper->GetCertChain(certificate.get(), chain), 0);
        const std::size_t length = chain.size();
        helper->FreeCertificates(chain);
        return length;
    };
    // At first no intermediate is known, so the chain is the leaf alone.
    EXPECT_EQ(chainLength(), 1u);
    std::list<CHostLocator> points;
    (void)helper->GetCertCDPsFromChain(std::list<const X509*>{leaf.get(), inter.get()}, points);
    // With inter now known, the chain grows to leaf, inter and root.
    EXPECT_EQ(chainLength(), 3u);
    unsigned int reasons = 0;
    EXPECT_EQ(helper->VerifyServerCertificate(std::list<const X509*>{leaf.get(), inter.get()}, CERT_CONTEXT_TLS_SERVER,
                                              "gw.test", reasons, static_cast<eCertVerifyRevocationType>(2), true,
                                              CERT_STORE_MAC),
              0);
    // The verification dropped what the lookup left, so the chain is back to the leaf alone.
    EXPECT_EQ(chainLength(), 1u);
}

TEST(CCertHelper, WithoutAStoreEveryStoreOperationFails)
{
    KeychainFixture fixture;
    long rc = 0;
    // With mask 0x1 the constructor reports CERTSTORE_ERROR_NO_STORE. Each call below shows the
    // failure code that the operation gives in this state.
    CCertHelper helper(rc, 0x1, "");
    EXPECT_EQ(rc, CERTSTORE_ERROR_NO_STORE);
    std::list<CCertificate*> certificates;
    EXPECT_EQ(helper.GetClientCertificates(nullptr, nullptr, certificates, 0xFFFFFFFF), CERTSTORE_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(helper.SetCertificatePinList({"A"}), CERTSTORE_ERROR_NOT_INITIALIZED);
    const auto der = KeychainFixture::Der("leaf");
    EXPECT_EQ(helper.AddVerificationCert(static_cast<unsigned int>(der.size()), der.data()), CERTSTORE_ERROR_NOT_INITIALIZED);
    std::string thumbprint;
    EXPECT_EQ(helper.GetCertThumbprint(der, thumbprint, HASH_ALG_SHA1), CERTSTORE_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(helper.Enumerate(CERT_TYPE_CLIENT, certificates, 0xFFFFFFFF), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(helper.FindCertInStore(der, 0xFFFFFFFF, CERT_TYPE_SERVER));
    EXPECT_FALSE(helper.ExternalVerificationNeeded());
}

TEST(CCertHelper, GathersDistinctCrlDistributionPoints)
{
    KeychainFixture fixture;
    auto helper = MakeHelper();
    vxossl::X509Ptr server = vxtest::X509FromPemFile(vxstandin::CertFile("cm-server.pem"));
    vxossl::X509Ptr inter = vxtest::X509FromPemFile(vxstandin::CertFile("inter.pem"));
    std::list<CHostLocator> points;
    // The server certificate appears twice, but its points are gathered only once.
    const long rc = helper->GetCertCDPsFromChain(std::list<const X509*>{server.get(), inter.get(), server.get()}, points);
    EXPECT_EQ(rc, 0);
    // The leaf's HTTP and LDAP points once each, whatever their protocol on port 80.
    std::vector<std::string> seen;
    for (const CHostLocator& point : points) {
        seen.push_back(point.getURL().getHost());
        EXPECT_EQ(point.getURL().getPort(), "80");
    }
    // Hosts keep their case as written, and the order follows the certificate.
    EXPECT_EQ(seen, (std::vector<std::string>{"crl.gw.test", "ldap.gw.test", "CRL2.gw.test"}));
}

// Two threads verify at once, each with its own store mask: each sees its own answer on every
// round, so neither mask nor intermediates leak from one verification into the other.
TEST(CCertHelper, ConcurrentVerificationsKeepTheirOwnMasks)
{
    KeychainFixture fixture;
    auto keychainHelper = MakeHelper();
    auto systemHelper = MakeHelper();
    vxossl::X509Ptr leaf = vxtest::X509FromDer(KeychainFixture::Der("leaf"));
    vxossl::X509Ptr inter = vxtest::X509FromDer(KeychainFixture::Der("inter"));
    const std::list<const X509*> chain = {leaf.get(), inter.get()};
    // 60 rounds per thread make overlapping verifications likely.
    constexpr int ROUNDS = 60;
    std::atomic<int> keychainWrong{0};
    std::atomic<int> systemWrong{0};
    // Mismatches are counted in atomics and checked only after both threads join.
    auto run = [&](CCertHelper* helper, unsigned int stores, long expected, std::atomic<int>& wrong) {
        for (int i = 0; i < ROUNDS; ++i) {
            unsigned int reasons = 0;
            if (helper->VerifyServerCertificate(chain, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                                static_cast<eCertVerifyRevocationType>(2), true, stores) != expected)
                ++wrong;
        }
    };
    // std::thread copies its arguments, so std::ref is needed for the lambda to update the shared
    // counter.
    std::thread first(run, keychainHelper.get(), CERT_STORE_MAC, 0L, std::ref(keychainWrong));
    // The system keychain does not know the user's anchor: its verdict differs from the user's.
    std::thread second(run, systemHelper.get(), CERT_STORE_MAC_SYSTEM,
                       static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER), std::ref(systemWrong));
    first.join();
    second.join();
    EXPECT_EQ(keychainWrong.load(), 0);
    EXPECT_EQ(systemWrong.load(), 0);
}

// Verifications on several threads run side by side, each with only its own chain's
// intermediates: a leaf sent alone stays untrusted while other threads send the intermediate
// that completes it, and one sent with a chain that does not complete it as well.
TEST(CCertHelper, ConcurrentVerificationsKeepTheirOwnIntermediates)
{
    KeychainFixture fixture;
    vxossl::X509Ptr leaf = vxtest::X509FromDer(KeychainFixture::Der("leaf"));
    vxossl::X509Ptr inter = vxtest::X509FromDer(KeychainFixture::Der("inter"));
    vxossl::X509Ptr unknownca = vxtest::X509FromDer(KeychainFixture::Der("unknownca"));
    struct Case
    {
        const char* label;
        std::list<const X509*> chain;
        long expected;
        unsigned int reasons;
    };
    const Case cases[] = {
        {"with its intermediate", {leaf.get(), inter.get()}, 0, 0},
        {"alone", {leaf.get()}, static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER),
         CONFIRM_REASON_UNTRUSTED},
        {"with another CA", {leaf.get(), unknownca.get()},
         static_cast<long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER), CONFIRM_REASON_UNTRUSTED},
    };
    // 3 cases × 3 threads gives 9 threads and 9 × 20 = 180 verifications.
    constexpr int THREADS_PER_CASE = 3;
    constexpr int ROUNDS = 20;
    // One zero-initialised counter per case, indexed like cases.
    std::atomic<int> wrong[std::size(cases)] = {};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        for (int t = 0; t < THREADS_PER_CASE; ++t) {
            // c is captured by value because the loop changes it. Everything else is captured by
            // reference and stays alive until the joins below.
            threads.emplace_back([&, c] {
                // Each thread has its own helper, so any leak between the cases would have to pass
                // through state the helpers share.
                auto helper = MakeHelper();
                for (int i = 0; i < ROUNDS; ++i) {
                    unsigned int reasons = 0;
                    const long rc = helper->VerifyServerCertificate(cases[c].chain, CERT_CONTEXT_TLS_SERVER, "gw.test",
                                                                    reasons, static_cast<eCertVerifyRevocationType>(2),
                                                                    true, CERT_STORE_MAC);
                    // Both the code and the reasons must match; either mismatch counts once for
                    // the round.
                    if (rc != cases[c].expected || reasons != cases[c].reasons) ++wrong[c];
                }
            });
        }
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].label);
        EXPECT_EQ(wrong[c].load(), 0);
    }
}

}  // namespace
