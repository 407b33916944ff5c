// Tests of CCertSCEPEnroller: the subject-name builder, the key-usage and alternative-name
// texts, and whole enrollments against the loopback SCEP server, whose PKCS#12 the openssl
// command opens, with tampered answers refused. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
#include "Certificates/CCertSCEPEnroller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "ResultCodes.h"
#include "ScepStandin.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

// The one-line text of the name the enroller holds ("/CN=a/O=b"), or "" without one.
std::string NameText(const CCertSCEPEnroller& enroller)
{
    // Returns "" whenever GetDistNameDER fails, which NameDerRoundTripsAndClears shows happens
    // with NULL_POINTER while no name is held, so a missing name and an empty one read the same
    // here.
    std::vector<unsigned char> der;
    if (enroller.GetDistNameDER(der) != 0) return "";
    // d2i_X509_NAME moves the pointer it is given past the bytes it reads, so it gets a separate
    // cursor rather than the vector's own data pointer.
    const unsigned char* cursor = der.data();
    // With a null first argument d2i allocates a new name, and it returns null on malformed DER;
    // X509NamePtr owns the result.
    vxossl::X509NamePtr name(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())));
    if (!name) return "";
    // With a null buffer X509_NAME_oneline allocates the text, which TextPtr owns; attributes come
    // out in insertion order as "/CN=a/O=b".
    vxossl::TextPtr text(X509_NAME_oneline(name.get(), nullptr, 0));
    return text ? text.get() : "";
}

// The root's fingerprint as the openssl command prints it: the text after "=" in the
// "-fingerprint" line, passed through HexDigits. openssl prints hex in upper case, which matters
// because the thumbprint test expects a lower-case copy to be refused.
std::string OpensslFingerprint(const std::string& digest)
{
    std::string output;
    vxtest::RunOpenssl("x509 -noout -fingerprint -" + digest + " -in " + vxstandin::CertFile("root.pem"), output);
    return vxtest::HexDigits(vxtest::ValueAfterEquals(output));
}

// Attribute keys are case-insensitive on input ("cn", "ou") and aliases map to one type: "sp" and
// "ST" both become ST, and "EA" becomes emailAddress. Only the first "=" splits key from value, so
// "CN=x=y" keeps "x=y". The list is split at commas and blanks around them are trimmed, as "CN=a ,
// O=b" shows; "CN= a" has no comma and keeps its blank.
TEST(CCertSCEPEnroller, BuildsSubjectNamesFromAttributeTexts)
{
    struct Case
    {
        std::vector<std::string> texts;  // each through AddDistNameAttribute
        std::string list;                // then, when not empty, through AddDistNameAttributes
        long rc;
        std::string name;
    };
    const Case cases[] = {
        {{"cn=Alice"}, "", 0, "/CN=Alice"},
        {{}, "CN=a , O=b", 0, "/CN=a/O=b"},
        {{}, "CN= a", 0, "/CN= a"},  // no comma: taken whole, the blank stays
        {{"CN=a", "CN=b"}, "", 0, "/CN=a/CN=b"},
        {{"ou=Sales", "sp=Bavaria", "ST=Bavaria", "gn=Al", "EA=al@gw.test"}, "", 0,
         "/OU=Sales/ST=Bavaria/ST=Bavaria/GN=Al/emailAddress=al@gw.test"},
        {{"CN=x=y"}, "", 0, "/CN=x=y"},
        {{"CNX=1"}, "", CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{"Alice"}, "", CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{""}, "", CERTSCEPENROLLER_ERROR_UNKNOWN, ""},
        {{}, "CN=a, X=b", CERTSCEPENROLLER_ERROR_UNKNOWN, "/CN=a"},
    };
    // A fresh enroller per case, since the name accumulates across calls on one enroller.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list + (c.texts.empty() ? "" : c.texts[0]));
        CCertSCEPEnroller enroller;
        long rc = 0;
        // rc carries the first failure, so texts after a refused one are not tried, and the list
        // is only tried when every single text succeeded.
        for (const std::string& text : c.texts)
            if (rc == 0) rc = enroller.AddDistNameAttribute(text);
        if (rc == 0 && !c.list.empty()) rc = enroller.AddDistNameAttributes(c.list);
        EXPECT_EQ(rc, c.rc);
        // A refused text leaves nothing behind, but in the last case "CN=a" was added before "X=b"
        // failed, so a partly built name stays.
        EXPECT_EQ(NameText(enroller), c.name);
    }
}

// An enroller without a name reports NULL_POINTER, and an empty DER is refused as BAD_PARAMETER. A
// DER taken from one enroller gives the same name in another, and after ClearDistName a new
// attribute starts a new name instead of extending the old one.
TEST(CCertSCEPEnroller, NameDerRoundTripsAndClears)
{
    CCertSCEPEnroller enroller;
    std::vector<unsigned char> der;
    EXPECT_EQ(enroller.GetDistNameDER(der), CERTSCEPENROLLER_ERROR_NULL_POINTER);
    EXPECT_EQ(enroller.SetDistNameDER({}), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    ASSERT_EQ(enroller.AddDistNameAttributes("CN=Alice,O=Tovik,C=DE"), 0);
    ASSERT_EQ(enroller.GetDistNameDER(der), 0);

    CCertSCEPEnroller other;
    ASSERT_EQ(other.SetDistNameDER(der), 0);
    EXPECT_EQ(NameText(other), "/CN=Alice/O=Tovik/C=DE");
    other.ClearDistName();
    EXPECT_EQ(NameText(other), "");
    ASSERT_EQ(other.AddDistNameAttribute("CN=Bob"), 0);
    EXPECT_EQ(NameText(other), "/CN=Bob");
}

TEST(CCertSCEPEnroller, KeyUsageTextFollowsTheBits)
{
    // Each bit adds a fixed word: 0x1 digitalSignature, 0x2 critical, 0x4 keyEncipherment, 0x8
    // nonRepudiation, 0x10 dataEncipherment. The words come in a fixed order whatever the bits,
    // with critical first, so 0x7 gives "critical,digitalSignature,keyEncipherment".
    const std::pair<unsigned int, std::string> cases[] = {
        {0x7, "critical,digitalSignature,keyEncipherment"},
        {0x0, ""},
        {0x2, "critical"},
        {0x18, "nonRepudiation,dataEncipherment"},
        {0x1F, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
    };
    // One enroller for all cases: each SetKeyUsage replaces the bits, so 0x0 after 0x7 yields "".
    CCertSCEPEnroller enroller;
    for (const auto& [bits, text] : cases) {
        enroller.SetKeyUsage(bits);
        EXPECT_EQ(enroller.GetKeyUsage(), text) << bits;
    }
}

TEST(CCertSCEPEnroller, SubjectAltNamesNeedAKnownSchemePerEntry)
{
    // Each comma-separated entry needs a known scheme spelled exactly ("dns:" is refused). Empty
    // entries from ",," or a trailing comma refuse the whole text, and a refused text leaves the
    // getter empty and logs a line naming "Subject Alt Name".
    const std::pair<std::string, long> cases[] = {
        {"DNS:host1,IP:10.0.0.1", 0},
        {"email:a@gw.test,URI:http://gw.test/,RID:1.2.3,dirName:sect,otherName:1.2;UTF8:x", 0},
        {"DNS:host1,,IP:10.0.0.1", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"x:y", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"dnshost", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"dns:host", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"DNS:host,", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
    };
    for (const auto& [text, rc] : cases) {
        CCertSCEPEnroller enroller;
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(enroller.SetSubjectAltName(text), rc) << text;
        EXPECT_EQ(enroller.GetSubjectAltName(), rc == 0 ? text : "") << text;
        if (rc != 0) {
            EXPECT_TRUE(capture.Contains("Subject Alt Name")) << text;
        }
    }
}

TEST(CCertSCEPEnroller, InitializeRefusesUrlsItCannotServe)
{
    // Only plain http URLs are served; https, other schemes and URLs carrying user info all give
    // UNEXPECTED.
    const std::pair<std::string, long> cases[] = {
        {"http://ca.gw.test/cgi-bin/pkiclient.exe", 0},
        {"https://ca.gw.test/cgi-bin/pkiclient.exe", CERTSCEPENROLLER_ERROR_UNEXPECTED},
        {"ftp://ca.gw.test/", CERTSCEPENROLLER_ERROR_UNEXPECTED},
        {"http://user:pw@ca.gw.test/", CERTSCEPENROLLER_ERROR_UNEXPECTED},
    };
    for (const auto& [url, rc] : cases) {
        CCertSCEPEnroller enroller;
        EXPECT_EQ(enroller.Initialize(url), rc) << url;
    }
    // Without a successful Initialize, both the request builder and the proxy setter answer
    // NOT_INITIALIZED.
    CCertSCEPEnroller enroller;
    std::string path;
    EXPECT_EQ(enroller.GetRequestData(path), CERTSCEPENROLLER_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(enroller.SetProxy("proxy.gw.test", 3128, "", ""), CERTSCEPENROLLER_ERROR_NOT_INITIALIZED);
}

// Runs the enrollment against the stand-in step by step, as the enroller's caller would.
class ScepEnrollment : public ::testing::Test
{
protected:
    bool StartServer(const vxstandin::ScepOptions& options) { return m_server.Start(options); }

    // Initialises and fetches the CA certificates; the code of ProcessResponse.
    long FetchCa(const std::string& fingerprint)
    {
        // The expected thumbprint is checked when the GetCACert answer is processed, so it has to
        // be set before that exchange.
        m_enroller.SetCAFingerprint(fingerprint);
        long rc = m_enroller.Initialize(m_server.Url());
        if (rc != 0) return rc;
        return RoundTrip();
    }

    long RoundTrip()
    {
        std::string path;
        const long rc = m_enroller.GetRequestData(path);
        if (rc != 0) return rc;
        // m_paths keeps every path in call order, so index 0 is the GetCACert request and index 1
        // the PKIOperation.
        m_paths.push_back(path);
        const vxstandin::HttpAnswer answer = vxstandin::HttpGet(m_server.port(), path);
        if (!answer.ok) return -1;
        // m_retryDelay is written by ProcessResponse: it stays 0 after the CA step and is -1 once
        // the certificate has been received.
        return m_enroller.ProcessResponse(answer.body.data(), answer.body.size(), answer.headers, m_retryDelay);
    }

    void PrepareRequest()
    {
        // These ASSERTs only end this helper on failure, not the calling test, so a caller may go
        // on with a half-prepared request.
        ASSERT_EQ(m_enroller.AddDistNameAttributes("CN=alice.gw.test,O=Tovik"), 0);
        ASSERT_EQ(m_enroller.SetSubjectAltName("DNS:alice.gw.test"), 0);
        m_enroller.SetChallengePW("otp-123456");
    }

    vxstandin::ScepServer m_server;
    CCertSCEPEnroller m_enroller;
    std::vector<std::string> m_paths;
    int m_retryDelay = 0;
};

TEST_F(ScepEnrollment, EnrollsToAPkcs12TheOpensslCommandOpens)
{
    ASSERT_TRUE(StartServer({}));
    // The CA is accepted against its SHA-256 thumbprint, yet GetCAFingerprint then reports the
    // SHA-1 form, which is why the two fingerprints differ.
    ASSERT_EQ(FetchCa(OpensslFingerprint("sha256")), 0);
    EXPECT_EQ(m_retryDelay, 0);
    EXPECT_EQ(m_paths[0], "/cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier");
    std::string fingerprint;
    ASSERT_EQ(m_enroller.GetCAFingerprint(fingerprint), 0);
    EXPECT_EQ(fingerprint, OpensslFingerprint("sha1"));

    PrepareRequest();
    ASSERT_EQ(RoundTrip(), 0);
    EXPECT_EQ(m_retryDelay, -1);
    EXPECT_EQ(m_enroller.GetState(), CCertSCEPEnroller::STATE_CERT_RECEIVED);
    EXPECT_EQ(m_paths[1].rfind("/cgi-bin/pkiclient.exe?operation=PKIOperation&message=", 0), 0u);

    // The PKCS#12 is checked only through the openssl command: the password opens it, and the leaf
    // carries the requested subject and alternative name. The key is 2048 bits although this test
    // never sets a key size, the leaf verifies against the root, and the key modulus matches the
    // certificate's.
    Bytes p12;
    ASSERT_EQ(m_enroller.GetPKCS12("p12-pass", p12), 0);
    vxtest::TempDir dir;
    vxtest::WriteBytes(dir.file("cert.p12"), p12);
    std::string info;
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs12 -info -in " + dir.file("cert.p12") +
                                       " -passin pass:p12-pass -nodes -out " + dir.file("all.pem"),
                                   info))
        << info;
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs12 -in " + dir.file("cert.p12") + " -passin pass:p12-pass -clcerts -nokeys -out " +
                                       dir.file("leaf.pem"),
                                   info));
    std::string text;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -subject -issuer -ext subjectAltName -text -in " + dir.file("leaf.pem"), text));
    EXPECT_NE(text.find("subject=CN = alice.gw.test, O = Tovik"), std::string::npos) << text;
    EXPECT_NE(text.find("issuer=CN = Stand-in Root CA"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:alice.gw.test"), std::string::npos) << text;
    EXPECT_NE(text.find("(2048 bit)"), std::string::npos) << text;
    std::string verified;
    EXPECT_TRUE(vxtest::RunOpenssl("verify -CAfile " + vxstandin::CertFile("root.pem") + " " + dir.file("leaf.pem"), verified))
        << verified;
    // The key in the container is the one the certificate was issued for.
    std::string keyModulus, certModulus;
    ASSERT_TRUE(vxtest::RunOpenssl("rsa -noout -modulus -in " + dir.file("all.pem"), keyModulus));
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -modulus -in " + dir.file("leaf.pem"), certModulus));
    EXPECT_EQ(keyModulus, certModulus);
    // And the root goes with it.
    std::string cas;
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs12 -in " + dir.file("cert.p12") + " -passin pass:p12-pass -cacerts -nokeys", cas));
    EXPECT_NE(cas.find("Stand-in Root CA"), std::string::npos);

    const std::vector<std::string> requests = m_server.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[2].rfind("PKI type=19 transId=", 0), 0u) << requests[2];
}

struct RefusedAnswer
{
    const char* mode;
    const char* signer;
    long rc;
    const char* logged;
};

class ScepRefusedAnswer : public ::testing::TestWithParam<RefusedAnswer>
{
};

TEST_P(ScepRefusedAnswer, EndsTheEnrollment)
{
    const RefusedAnswer& c = GetParam();
    vxstandin::ScepServer server;
    vxstandin::ScepOptions options;
    options.mode = c.mode;
    options.signerName = c.signer;
    ASSERT_TRUE(server.Start(options));
    CCertSCEPEnroller enroller;
    enroller.SetCAFingerprint(OpensslFingerprint("sha1"));
    ASSERT_EQ(enroller.Initialize(server.Url()), 0);
    ASSERT_EQ(enroller.AddDistNameAttribute("CN=alice.gw.test"), 0);
    int retryDelay = 0;
    // Step 0 is the CA fetch, which must succeed; step 1 sends the request whose answer is
    // tampered with. A capture per step keeps only the logs of that step's ProcessResponse.
    for (int step = 0; step < 2; ++step) {
        std::string path;
        ASSERT_EQ(enroller.GetRequestData(path), 0);
        const vxstandin::HttpAnswer answer = vxstandin::HttpGet(server.port(), path);
        ASSERT_TRUE(answer.ok);
        vxtest::ScopedLogCapture capture;
        const long rc = enroller.ProcessResponse(answer.body.data(), answer.body.size(), answer.headers, retryDelay);
        if (step == 0) {
            ASSERT_EQ(rc, 0);
            continue;
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(capture.Contains(c.logged));
        // A refused answer leaves the enroller waiting for its answer, and no PKCS#12 can be taken
        // afterwards.
        EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_CERT_REQUEST_SENT);
    }
    Bytes p12;
    EXPECT_NE(enroller.GetPKCS12("x", p12), 0);
    EXPECT_TRUE(p12.empty());
}

// An answer signed by the intermediate fails verification just like one from an unknown root, and
// a pending answer ends in POLLING_NOT_SUPPORTED instead of a retry.
INSTANTIATE_TEST_SUITE_P(
    TamperedOrRefusing, ScepRefusedAnswer,
    ::testing::Values(
        RefusedAnswer{"bad-nonce", "", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "corrupted nonce received"},
        RefusedAnswer{"no-nonce", "", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "cannot find recipientNonce"},
        RefusedAnswer{"bad-transid", "", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "transaction id mismatch"},
        RefusedAnswer{"success", "unknownroot", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Could not verify signature."},
        RefusedAnswer{"success", "inter", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Could not verify signature."},
        RefusedAnswer{"failure", "", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, "Failure code returned by CA"},
        RefusedAnswer{"pending", "", CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED, "Unsupported SCEP polling mode detected"}));

TEST_F(ScepEnrollment, TheCaMustMatchTheWholeExpectedThumbprint)
{
    ASSERT_TRUE(StartServer({}));
    const std::string sha1 = OpensslFingerprint("sha1");
    const std::string sha256 = OpensslFingerprint("sha256");
    std::string md5;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -fingerprint -md5 -in " + vxstandin::CertFile("root.pem"), md5));
    md5 = vxtest::HexDigits(vxtest::ValueAfterEquals(md5));
    std::string lower = sha1;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only an exact SHA-1 or SHA-256 thumbprint in upper case passes; a truncated one (20 of 40
    // digits), an extended one, a lower-case one, an MD5 one and an empty one are all refused.
    const std::pair<std::string, long> cases[] = {
        {sha1, 0},
        {sha256, 0},
        {"", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {sha1.substr(0, 20), CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {sha1 + "00", CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {lower, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
        {md5, CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH},
    };
    for (const auto& [expected, rc] : cases) {
        CCertSCEPEnroller enroller;
        enroller.SetCAFingerprint(expected);
        ASSERT_EQ(enroller.Initialize(m_server.Url()), 0);
        std::string path;
        ASSERT_EQ(enroller.GetRequestData(path), 0);
        const vxstandin::HttpAnswer answer = vxstandin::HttpGet(m_server.port(), path);
        // retryDelay starts non-zero so that any value ProcessResponse writes would show up.
        int retryDelay = 5;
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(enroller.ProcessResponse(answer.body.data(), answer.body.size(), answer.headers, retryDelay), rc)
            << expected;
        if (rc != 0) {
            EXPECT_TRUE(capture.Contains("CA certificate thumbprint mismatch")) << expected;
            // After a mismatch the enroller stays in STATE_GETCACERT_SENT and reports no
            // fingerprint.
            EXPECT_EQ(enroller.GetState(), CCertSCEPEnroller::STATE_GETCACERT_SENT);
            std::string fingerprint;
            EXPECT_EQ(enroller.GetCAFingerprint(fingerprint), CERTSCEPENROLLER_ERROR_UNEXPECTED);
        }
    }
}

TEST_F(ScepEnrollment, RefusesShortKeysAndMalformedAnswers)
{
    ASSERT_TRUE(StartServer({}));
    ASSERT_EQ(FetchCa(OpensslFingerprint("sha1")), 0);
    ASSERT_EQ(m_enroller.AddDistNameAttribute("CN=alice"), 0);
    m_enroller.SetKeySize(1024);
    std::string path;
    // A 1024-bit key is refused when the request is built, and the state stays at CACERT_ACCEPTED,
    // so the same enroller can retry with a larger key.
    EXPECT_EQ(m_enroller.GetRequestData(path), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_enroller.GetState(), CCertSCEPEnroller::STATE_CACERT_ACCEPTED);

    const unsigned char body[] = {0x30, 0x00};
    int retryDelay = 0;
    // Input checks come before any state check: a zero length, empty headers, or headers without
    // the blank line that ends them each give BAD_PARAMETER.
    EXPECT_EQ(m_enroller.ProcessResponse(body, 0, "HTTP/1.0 200 OK\r\n\r\n", retryDelay), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_enroller.ProcessResponse(body, sizeof(body), "", retryDelay), CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_enroller.ProcessResponse(body, sizeof(body), "HTTP/1.0 200 OK\r\n", retryDelay),
              CERTSCEPENROLLER_ERROR_BAD_PARAMETER);
    vxtest::ScopedLogCapture capture;
    // Well-formed input with no request pending is refused as CERT_REQUEST_FAILED, and the log
    // names the current state.
    EXPECT_EQ(m_enroller.ProcessResponse(body, sizeof(body), "HTTP/1.0 200 OK\r\n\r\n", retryDelay),
              CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    EXPECT_TRUE(capture.Contains("Invalid SCEP enrollment state: 2"));

    m_enroller.SetKeySize(3072);
    ASSERT_EQ(m_enroller.GetRequestData(path), 0);
    // With a request pending, a wrong Content-Type and a body that is no PKI message both fail,
    // and the enroller keeps waiting in CERT_REQUEST_SENT.
    const std::string wrongType = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    EXPECT_EQ(m_enroller.ProcessResponse(body, sizeof(body), wrongType, retryDelay), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    const std::string pki = "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n";
    EXPECT_EQ(m_enroller.ProcessResponse(body, sizeof(body), pki, retryDelay), CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    EXPECT_EQ(m_enroller.GetState(), CCertSCEPEnroller::STATE_CERT_REQUEST_SENT);
}

}  // namespace
