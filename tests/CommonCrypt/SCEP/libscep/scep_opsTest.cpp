// Tests of SCEP operations and CA bundles: capabilities, bundles from the certificates a CA
// sends (containers made by the openssl command), and sending with polling against the loopback
// SCEP server. Part of tests/CommonCrypt/SCEP/libscep.
// ctest label: crypto
#include "SCEP/libscep/scep_ops.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "SCEP/libscep/scep_pkcs7.h"
#include "ScepStandin.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

// Builds a 200 answer with the given Content-Type and body, in the raw byte form the analysers
// read.
http_reply Answer(const std::string& contentType, const Bytes& body)
{
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType + "\r\n\r\n";
    http_reply reply;
    reply.raw.assign(head.begin(), head.end());
    reply.raw.insert(reply.raw.end(), body.begin(), body.end());
    return reply;
}

// A certificates-only container of the named certificates, made by the openssl command.
Bytes CertsOnly(const std::vector<std::string>& names)
{
    // Makes a DER certs-only PKCS#7 with no CRLs, using one -certfile per name. A failed openssl
    // run returns an empty byte list, which the parsers then refuse.
    std::string arguments = "crl2pkcs7 -nocrl -outform DER";
    for (const std::string& name : names) arguments += " -certfile " + vxstandin::CertFile(name + ".pem");
    vxtest::TempDir dir;
    std::string output;
    if (!vxtest::RunOpenssl(arguments + " -out " + dir.file("p7.der"), output)) return {};
    return vxtest::ReadBytes(dir.file("p7.der"));
}

// Returns the one-line subject such as "/CN=gw.test", or an empty text when no line is produced.
std::string Subject(const X509* certificate)
{
    vxossl::TextPtr text(X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0));
    return certificate != nullptr && text ? text.get() : "";
}

// Each known name sets one bit: POSTPKIOperation with SHA-256 gives 0x24, and the seven names of
// the last case give seven bits, 0x1DE. Spaces and CRLF both separate names. 0x1 appears only
// where no name is known, and "SHA-2560" still counts as SHA-256.
TEST(scep_ops, ParsesCapabilities)
{
    const std::pair<std::string, unsigned int> cases[] = {
        {"POSTPKIOperation\nSHA-256\n", 0x24},
        {"", 0x1},
        {"Unknown\nOther", 0x1},
        {"SHA-2560", 0x20},
        {"GetNextCACert POSTPKIOperation\r\nCertPolicy Renewal SHA-512 SHA-1 DES3", 0x1DE},
    };
    for (const auto& [text, bits] : cases) EXPECT_EQ(scep_GetCaps_parse_caps_str(text.data(), text.size()), bits) << text;
    // Turning bits back into text puts one name per line with a trailing line feed; no bits give
    // an empty text.
    EXPECT_EQ(scep_capsstr_new(0x24), "POSTPKIOperation\nSHA-256\n");
    EXPECT_EQ(scep_capsstr_new(0), "");
}

// Each body is analysed as a GetCACert reply. A single CA certificate serves as CA, encryption and
// signing certificate, while a leaf passes only with allowProxy. A CA-and-RA container must hold
// one CA and an RA it signed, giving kind 1.
TEST(scep_ops, BuildsBundlesFromWhatTheCaSends)
{
    ASSERT_EQ(scep_init(), 3);
    struct Case
    {
        const char* what;
        std::string contentType;
        Bytes body;
        bool allowProxy;
        bool ok;
        int kind;
        std::string ca;
        std::string ra;
    };
    const std::string caCert = "application/x-x509-ca-cert";
    const std::string caRa = "application/x-x509-ca-ra-cert";
    const Case cases[] = {
        {"one CA", caCert, vxtest::PemCertificateToDer(vxstandin::CertFile("root.pem")), false, true, 0,
         "/CN=Stand-in Root CA", "/CN=Stand-in Root CA"},
        {"a leaf as CA", caCert, vxtest::PemCertificateToDer(vxstandin::CertFile("leaf.pem")), false, false, 0, "", ""},
        {"a leaf as proxy", caCert, vxtest::PemCertificateToDer(vxstandin::CertFile("leaf.pem")), true, true, 0, "/CN=gw.test",
         "/CN=gw.test"},
        {"general RA", caRa, CertsOnly({"leaf", "inter"}), false, true, 1, "/CN=Stand-in Intermediate CA", "/CN=gw.test"},
        {"RA from another CA", caRa, CertsOnly({"unknownca", "inter"}), false, false, 0, "", ""},
        {"two CAs", caRa, CertsOnly({"inter", "root"}), false, false, 0, "", ""},
        {"garbage", caRa, Bytes{0x30, 0x03, 0x01, 0x01, 0x00}, false, false, 0, "", ""},
        {"wrong type", "text/plain", vxtest::PemCertificateToDer(vxstandin::CertFile("root.pem")), false, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        http_reply reply = Answer(c.contentType, c.body);
        scep_cert_bundle* bundle = scep_GetCaCert_analyze_response_with_check_policy(&reply, c.allowProxy);
        ASSERT_EQ(bundle != nullptr, c.ok) << c.what;
        if (bundle == nullptr) continue;
        EXPECT_EQ(bundle->kind, c.kind) << c.what;
        EXPECT_EQ(Subject(scep_cacert_get(bundle)), c.ca) << c.what;
        EXPECT_EQ(Subject(scep_enccert_get(bundle)), c.ra) << c.what;
        EXPECT_EQ(Subject(scep_sigcert_get(bundle)), c.ra) << c.what;
        // Every accepted bundle converts to a certificate store.
        vxossl::X509StorePtr store(bundle_to_store(bundle));
        EXPECT_TRUE(store) << c.what;
        // A PEM round trip without allowProxy works for each bundle except the leaf accepted as
        // proxy.
        scep_cert_bundle* again = scep_pem_to_bundle(scep_bundle_to_pem(bundle).c_str(), false);
        EXPECT_EQ(again != nullptr, !c.allowProxy) << c.what;
        scep_cert_bundle_destroy(again);
        scep_cert_bundle_destroy(bundle);
    }
}

// The GetNextCACert answer wraps a certs-only container in a signed one. The root held by the
// current bundle must be the signer, so the same content signed by unknownroot is refused.
TEST(scep_ops, TakesTheNextCaOnlyWhenTheCurrentCaSignedIt)
{
    ASSERT_EQ(scep_init(), 3);
    vxossl::X509Ptr root(vxtest::X509FromPemFile(vxstandin::CertFile("root.pem")));
    scep_cert_bundle* current = scep_cert_bundle_new(root.get(), nullptr, nullptr);
    ASSERT_NE(current, nullptr);
    const Bytes inner = CertsOnly({"leaf", "inter", "root"});
    vxtest::TempDir dir;
    vxtest::WriteBytes(dir.file("inner.der"), inner);
    for (const auto& [signer, ok] : {std::pair{std::string("root"), true}, std::pair{std::string("unknownroot"), false}}) {
        std::string output;
        // -nodetach keeps the inner container inside the signature, and -binary keeps its DER
        // bytes unchanged.
        ASSERT_TRUE(vxtest::RunOpenssl("smime -sign -binary -nodetach -outform DER -in " + dir.file("inner.der") +
                                           " -signer " + vxstandin::CertFile(signer + ".pem") + " -inkey " +
                                           vxstandin::CertFile(signer + ".key") + " -out " + dir.file("outer.der"),
                                       output))
            << output;
        http_reply reply = Answer("application/x-x509-ca-ra-cert", vxtest::ReadBytes(dir.file("outer.der")));
        scep_cert_bundle* next = scep_GetNextCaCert_analyze_response(current, &reply);
        ASSERT_EQ(next != nullptr, ok) << signer;
        if (next == nullptr) continue;
        EXPECT_EQ(Subject(scep_cacert_get(next)), "/CN=Stand-in Intermediate CA");
        EXPECT_EQ(Subject(scep_enccert_get(next)), "/CN=gw.test");
        EXPECT_EQ(find_cert_by_cert(scep_cert_bundle_sk(next), root.get()), nullptr);  // the current CA is left out
        scep_cert_bundle_destroy(next);
    }
    scep_cert_bundle_destroy(current);
}

class ScepPolling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(scep_init(), 3);
        m_ca = vxtest::X509FromPemFile(vxstandin::CertFile("root.pem"));
        m_bundle = scep_cert_bundle_new(m_ca.get(), nullptr, nullptr);
        ASSERT_NE(m_bundle, nullptr);
    }
    void TearDown() override
    {
        scep_request_destroy(m_record);
        scep_peer_destroy(m_peer);
        scep_cert_bundle_destroy(m_bundle);
    }
    void Prepare(const std::string& url)
    {
        m_peer = scep_url_to_peer(url.c_str());
        ASSERT_NE(m_peer, nullptr);
        // An enrollment request for /CN=poll.gw.test with SHA-256 and DES3 against the fixture's
        // bundle.
        m_record = scep_enroll_quick("/CN=poll.gw.test", 2048, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle);
        ASSERT_NE(m_record, nullptr);
    }

    vxossl::X509Ptr m_ca;
    scep_cert_bundle* m_bundle = nullptr;
    scep_peer* m_peer = nullptr;
    scep_request_t* m_record = nullptr;
};

// The server first answers pending, then issues. The client must send one type-19 and one type-20
// message, and the issued certificate must carry the requested subject and verify against the CA.
TEST_F(ScepPolling, PollsUntilTheCaIssues)
{
    vxstandin::ScepServer server;
    vxstandin::ScepOptions options;
    options.mode = "pending-then-success";
    options.caps = "POSTPKIOperation\\nSHA-256";
    ASSERT_TRUE(server.Start(options));
    Prepare(server.Url());
    // The caps text reaches the server with an escaped \n; the two names give POSTPKIOPERATION |
    // SHA256, and the PKI message is then POSTed, as the second request shows.
    EXPECT_EQ(scep_exchange_GetCaps(m_peer, nullptr), SCEP_CAPS_POSTPKIOPERATION | SCEP_CAPS_SHA256);
    ASSERT_EQ(scep_request_send_and_poll(m_record, m_peer, 0, 3, 30), 3);
    X509* issued = scep_enrollment_analyze_response(m_record);
    ASSERT_NE(issued, nullptr);
    EXPECT_EQ(Subject(issued), "/CN=poll.gw.test");
    EXPECT_EQ(scep_verify_cert(m_ca.get(), issued), 3);

    std::vector<std::string> pki;
    for (const std::string& entry : server.Requests())
        if (entry.rfind("PKI ", 0) == 0) pki.push_back(entry);
    // Entries start with "PKI type=NN ", 12 characters, so the comparison from index 12 drops only
    // the type.
    ASSERT_EQ(pki.size(), 2u);
    EXPECT_EQ(pki[0].rfind("PKI type=19 ", 0), 0u);
    EXPECT_EQ(pki[1].rfind("PKI type=20 ", 0), 0u);
    // One transaction: the same identifier and sender nonce both times.
    EXPECT_EQ(pki[0].substr(12), pki[1].substr(12));
    EXPECT_EQ(server.Requests()[0].rfind("GET /cgi-bin/pkiclient.exe?operation=GetCACaps&message=CAIdentifier HTTP/1.0\r\n", 0),
              0u);
    EXPECT_EQ(server.Requests()[1].rfind("POST /cgi-bin/pkiclient.exe?operation=PKIOperation HTTP/1.0\r\n", 0), 0u);
}

// Against a server that stays pending, passing 3 gives one type-19 and two type-20 messages. The
// call returns 1, the log reports waiting 0 secs, and the record holds pkiStatus 3.
TEST_F(ScepPolling, GivesUpAfterTheLastPoll)
{
    vxstandin::ScepServer server;
    vxstandin::ScepOptions options;
    options.mode = "pending";
    ASSERT_TRUE(server.Start(options));
    Prepare(server.Url());
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(scep_request_send_and_poll(m_record, m_peer, 0, 3, 30), 1);
    int pkcsReq = 0, getCertInitial = 0;
    for (const std::string& entry : server.Requests()) {
        pkcsReq += entry.rfind("PKI type=19 ", 0) == 0;
        getCertInitial += entry.rfind("PKI type=20 ", 0) == 0;
    }
    EXPECT_EQ(pkcsReq, 1);
    EXPECT_EQ(getCertInitial, 2);
    EXPECT_TRUE(capture.Contains("waiting for 0 secs"));
    EXPECT_EQ(m_record->reply.pkiStatus, 3);
}

// Both failures return 7: a listener that never answers, with 1 and 1 passed, and a port with no
// listener.
TEST_F(ScepPolling, ReportsAnUnansweredOrUnreachableServer)
{
    // A server that accepts and never answers.
    sockaddr_in address{};
    const int listener = vxtest::LoopbackSocket(SOCK_STREAM, address);
    ASSERT_GE(listener, 0);
    Prepare("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/cgi-bin/pkiclient.exe");
    EXPECT_EQ(scep_request_send_and_poll(m_record, m_peer, 0, 1, 1), 7);
    close(listener);

    scep_peer_destroy(m_peer);
    // FreeLoopbackPort gives a port nothing listens on, so the connection fails and the log names
    // the failure.
    m_peer = scep_url_to_peer(("http://127.0.0.1:" + std::to_string(vxtest::FreeLoopbackPort()) + "/").c_str());
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(scep_request_send_and_poll(m_record, m_peer, 0, 3, 1), 7);
    EXPECT_TRUE(capture.Contains("Could not open connection or send data."));
    EXPECT_EQ(scep_exchange_GetCaps(m_peer, nullptr), 0u);  // asked again next time
}

TEST_F(ScepPolling, FetchesTheCaCertificate)
{
    vxstandin::ScepServer server;
    ASSERT_TRUE(server.Start({}));
    m_peer = scep_url_to_peer(server.Url().c_str());
    scep_cert_bundle* bundle = scep_exchange_GetCaCert(m_peer, "corp");
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(X509_cmp(scep_cacert_get(bundle), m_ca.get()), 0);
    scep_cert_bundle_destroy(bundle);
    EXPECT_EQ(server.Requests()[0].rfind("GET /cgi-bin/pkiclient.exe?operation=GetCACert&message=corp HTTP/1.0\r\n"
                                         "Content-Length: 0\r\n\r\n",
                                         0),
              0u);
}

// After one enrollment, GetCert by the issued serial must return the same certificate, and an
// unknown serial must fail with the server's reason in the log. Both CRL paths must return a CRL
// issued and signed by the CA.
TEST_F(ScepPolling, FetchesIssuedCertificatesAndCrls)
{
    vxstandin::ScepServer server;
    ASSERT_TRUE(server.Start({}));
    Prepare(server.Url());
    ASSERT_EQ(scep_request_send_and_poll(m_record, m_peer, 0, 1, 30), 3);
    X509* issued = scep_enrollment_analyze_response(m_record);
    ASSERT_NE(issued, nullptr);
    EVP_PKEY* key = scep_request_p10_keypair_get(m_record);

    vxossl::X509Ptr again(scep_exchange_GetCert(m_peer, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle, issued, key,
                                                X509_get0_serialNumber(issued)));
    ASSERT_TRUE(again);
    EXPECT_EQ(X509_cmp(again.get(), issued), 0);
    vxossl::Owner<ASN1_INTEGER, ASN1_INTEGER_free> unknown(scep_x509_int_create(12345));
    {
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(scep_exchange_GetCert(m_peer, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle, issued, key, unknown.get()),
                  nullptr);
        EXPECT_TRUE(capture.Contains("Getcert failed: Transaction not permitted or supported"));
    }

    for (bool light : {false, true}) {
        vxossl::Owner<X509_CRL, X509_CRL_free> crl(
            light ? scep_exchange_GetCRL_light(m_peer, nullptr)
                  : scep_exchange_GetCRL(m_peer, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle, issued, key));
        ASSERT_TRUE(crl) << light;
        EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(m_ca.get())), 0);
        EXPECT_EQ(X509_CRL_verify(crl.get(), X509_get0_pubkey(m_ca.get())), 1) << light;
    }
    // Without a certificate the full CRL call gives null.
    EXPECT_EQ(scep_exchange_GetCRL(m_peer, SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle, nullptr, key), nullptr);

    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(scep_exchange_GetNextCaCert(m_bundle, m_peer, nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("CA does not support GetNextCaCert"));
    // Types are counted by the number after "PKI type=", taken mod 23 to stay inside the array.
    // The counts are 19 once for the enrollment and 21 twice for the two GetCert calls. Among the
    // three CRL calls, exactly one type-22 message goes out.
    int types[23] = {};
    for (const std::string& entry : server.Requests())
        if (entry.rfind("PKI type=", 0) == 0) ++types[std::atoi(entry.c_str() + 9) % 23];
    EXPECT_EQ(types[19], 1);
    EXPECT_EQ(types[21], 2);
    EXPECT_EQ(types[22], 1);
}

// Merging skips a certificate already present, so root plus inter into a stack holding root gives
// 2. Union then adds leaf to reach 3 and leaves the source stack at 2.
TEST(scep_ops, CertificateListsAndNames)
{
    vxossl::X509Ptr root(vxtest::X509FromPemFile(vxstandin::CertFile("root.pem")));
    vxossl::X509Ptr inter(vxtest::X509FromPemFile(vxstandin::CertFile("inter.pem")));
    vxossl::X509Ptr leaf(vxtest::X509FromPemFile(vxstandin::CertFile("leaf.pem")));
    vxossl::X509StackPtr to(sk_X509_new_null());
    ASSERT_EQ(sk_X509_dup_push(to.get(), root.get()), 3);
    STACK_OF(X509)* from = sk_X509_new_null();
    sk_X509_dup_push(from, root.get());
    sk_X509_dup_push(from, inter.get());
    x509_stack_merge(from, to.get());
    EXPECT_EQ(sk_X509_num(to.get()), 2);
    vxossl::X509StackPtr more(sk_X509_new_null());
    sk_X509_dup_push(more.get(), leaf.get());
    sk_X509_dup_push(more.get(), inter.get());
    ASSERT_EQ(x509_stack_union(more.get(), to.get()), 3);
    EXPECT_EQ(sk_X509_num(to.get()), 3);
    EXPECT_EQ(sk_X509_num(more.get()), 2);
    EXPECT_NE(find_cert_by_subject(to.get(), X509_get_subject_name(leaf.get())), nullptr);
    EXPECT_NE(find_cert_by_serial(to.get(), X509_get0_serialNumber(inter.get())), nullptr);
    // Verification needs the direct issuer: leaf verifies against inter but not against root.
    EXPECT_EQ(scep_verify_cert(inter.get(), leaf.get()), 3);
    EXPECT_EQ(scep_verify_cert(root.get(), leaf.get()), 0);

    X509_EXTENSION* usage = scep_find_extension(X509_get0_extensions(leaf.get()), NID_key_usage);
    ASSERT_NE(usage, nullptr);
    // Key usage prints as its comma-separated names; an extension the leaf lacks gives null.
    EXPECT_EQ(scep_x509_ext_to_str(usage), "Digital Signature, Key Encipherment");
    EXPECT_EQ(scep_find_extension(X509_get0_extensions(leaf.get()), NID_crl_distribution_points), nullptr);

    // An RA name needs an OU exactly equal to VXRA-SRV, matching case and length; a longer,
    // lower-case or missing OU is not an RA.
    const std::pair<const char*, bool> names[] = {
        {"/CN=ra/OU=VXRA-SRV", true}, {"/CN=ra/OU=VXRA-SRVX", false}, {"/CN=ra/OU=vxra-srv", false}, {"/CN=ra", false}};
    for (const auto& [text, ra] : names) {
        vxossl::X509NamePtr name(scep_x509_name_create(text));
        EXPECT_EQ(scep_name_is_ra(name.get()), ra) << text;
    }
}

}  // namespace
