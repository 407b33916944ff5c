// Tests of the SCEP HTTP transport: server URLs, the exact request texts, the encoding of a PKI
// message in a query (decoded again by the openssl command), answer parsing and the cap on an
// answer's size. Part of tests/CommonCrypt/SCEP/libscep.
// ctest label: crypto
#include "SCEP/libscep/scep_http.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "CertTestUtil.h"
#include "SCEP/libscep/scep_ops.h"
#include "TestSupport.h"

namespace {

// Destroys the peer when the owner leaves scope, so an ASSERT that returns early still releases
// it; refused URLs build an owner around a null peer as well.
struct PeerOwner
{
    explicit PeerOwner(scep_peer* p) : peer(p) {}
    ~PeerOwner() { scep_peer_destroy(peer); }
    scep_peer* peer;
};

// Each accepted URL must give the expected host, port and path. The scheme matches without regard
// to case, a missing port becomes 80, and a missing or bare path becomes /cgi-bin/pkiclient.exe.
// Refused inputs include https, other schemes, user info, port 0 or 65536, a non-numeric port, an
// empty host, bracketed hosts, spaces, a query, and CR or LF in host or path.
TEST(scep_http, SplitsServerUrls)
{
    struct Case
    {
        const char* url;
        bool ok;
        const char* host;
        unsigned short port;
        const char* path;
    };
    const Case cases[] = {
        {"http://ca1:8080/scep/pki", true, "ca1", 8080, "/scep/pki"},
        {"HTTP://ca1", true, "ca1", 80, "/cgi-bin/pkiclient.exe"},
        {"http://ca1/", true, "ca1", 80, "/cgi-bin/pkiclient.exe"},
        {"http://ca.gw.test/cgi-bin/pkiclient.exe", true, "ca.gw.test", 80, "/cgi-bin/pkiclient.exe"},
        {"http:///ca1/x", true, "ca1", 80, "/x"},
        {"http://CA_1.gw.test:08080", true, "CA_1.gw.test", 8080, "/cgi-bin/pkiclient.exe"},
        {"HTTPS://ca1", false, "", 0, ""},
        {"https://ca1:443/scep", false, "", 0, ""},
        {"ftp://ca1/", false, "", 0, ""},
        {"http://user:pw@ca1/", false, "", 0, ""},
        {"http://ca1:0/", false, "", 0, ""},
        {"http://ca1:65536/", false, "", 0, ""},
        {"http://ca1:80x/", false, "", 0, ""},
        {"http://:80/", false, "", 0, ""},
        {"http://", false, "", 0, ""},
        {"http://ca1/a b", false, "", 0, ""},
        {"http://ca1?x=1/", false, "", 0, ""},
        {"http://ca1\r\nX-Injected: 1/", false, "", 0, ""},
        {"http://ca1/x\r\nX-Injected: 1", false, "", 0, ""},
        {"http://[::1]/", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        PeerOwner owner(scep_url_to_peer(c.url));
        // ASSERT stops the loop at the first URL whose acceptance differs and names it; refused
        // URLs skip the field checks.
        ASSERT_EQ(owner.peer != nullptr, c.ok) << c.url;
        if (!owner.peer) continue;
        unsigned short port = 0;
        EXPECT_STREQ(scep_peer_host_get(owner.peer, &port), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(scep_peer_cgi_get(owner.peer), c.path) << c.url;
        // Every accepted URL here yields the plain HTTP transport.
        EXPECT_EQ(scep_peer_transport_get(owner.peer), SCEP_TRANSPORT_HTTP);
    }
    // A null URL is refused too.
    EXPECT_EQ(scep_url_to_peer(nullptr), nullptr);
}

// Request texts are compared byte for byte: HTTP/1.0, a Content-Length header even on GET, and an
// empty line ending the head.
TEST(scep_http, WritesTheRequestTextsExactly)
{
    PeerOwner owner(scep_url_to_peer("http://ca1:8080/scep"));
    ASSERT_NE(owner.peer, nullptr);
    // A null CA identifier is sent as the word CAIdentifier.
    EXPECT_EQ(scep_GetCaCert_create_msg(owner.peer, nullptr),
              "GET /scep?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(make_http_get_string(owner.peer, SCEP_OP_GETCACAPS, "corp", 0),
              "GET /scep?operation=GetCACaps&message=corp HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    // A CA identifier that would end the request line is refused.
    EXPECT_EQ(make_http_get_string(owner.peer, SCEP_OP_GETCACERT, "corp HTTP/1.0\r\nX: 1", 0), "");
    // A proxy host holding CR/LF is refused with 0, while a clean one further down is accepted
    // with 3.
    EXPECT_EQ(scep_peer_proxy_set(owner.peer, "proxy\r\n", 3128, nullptr, nullptr), 0);
    EXPECT_EQ(scep_peer_cgi_set(owner.peer, "/a b"), 3);  // refused, the old path stays
    EXPECT_STREQ(scep_peer_cgi_get(owner.peer), "/scep");
    ASSERT_EQ(scep_peer_proxy_set(owner.peer, "proxy.gw.test", 3128, nullptr, nullptr), 3);
    // Once a proxy is set, the request target carries the server's host and port before the path.
    EXPECT_EQ(make_http_get_string(owner.peer, SCEP_OP_GETCRL, nullptr, 0),
              "GET ca1:8080/scep?operation=GetCRL&message=CAIdentifier HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    std::string host;
    unsigned short port = 0;
    int timeout = -1;
    // With a proxy set, the destination to connect to is the proxy's host and port rather than
    // ca1:8080, and the timeout is reported as 0.
    ASSERT_EQ(scep_get_dest_info(owner.peer, host, port, timeout), 3);
    EXPECT_EQ(host, "proxy.gw.test");
    EXPECT_EQ(port, 3128);
    EXPECT_EQ(timeout, 0);

    PeerOwner plain(scep_url_to_peer("http://ca1"));
    // With the POSTPKIOperation capability the PKI message goes in a POST body as raw DER after
    // the head, and Content-Length counts its 5 bytes.
    ASSERT_EQ(scep_peer_caps_add(plain.peer, SCEP_CAPS_POSTPKIOPERATION), 3);
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    const std::string post = scep_pkcs_create_msg(plain.peer, der, sizeof(der));
    EXPECT_EQ(post, std::string("POST /cgi-bin/pkiclient.exe?operation=PKIOperation HTTP/1.0\r\nContent-Length: 5\r\n\r\n") +
                        std::string(reinterpret_cast<const char*>(der), sizeof(der)));
    char url[64];
    EXPECT_EQ(scep_peer_url_get(plain.peer, url, sizeof(url)), 33);
    EXPECT_STREQ(url, "http://ca1/cgi-bin/pkiclient.exe");
    EXPECT_EQ(scep_peer_url_get(plain.peer, url, 4), 33);
    // Switching this peer to HTTPS is refused with 0.
    EXPECT_EQ(scep_peer_transport_set(plain.peer, SCEP_TRANSPORT_HTTPS), 0);
}

// Without POSTPKIOperation the PKI message travels in the GET query as base64 with URL escapes.
// Undoing the escapes here and handing the text to openssl base64 -d must give back the original
// bytes.
TEST(scep_http, GetMessagesDecodeBackWithTheOpensslCommand)
{
    PeerOwner owner(scep_url_to_peer("http://ca1"));
    std::string bytes;
    // Because 37 is odd, i*37 mod 256 runs through all 256 byte values in the first 256 steps, so
    // every byte value occurs in the input.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 37) & 0xFF));
    const std::string request =
        scep_pkcs_create_msg(owner.peer, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const std::string prefix = "GET /cgi-bin/pkiclient.exe?operation=PKIOperation&message=";
    ASSERT_EQ(request.rfind(prefix, 0), 0u);
    const std::size_t end = request.find(" HTTP/1.0\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string query = request.substr(prefix.size(), end - prefix.size());
    // The query must hold no line break, +, -, = or space; url_encode, checked at the end of the
    // test, turns these into %XX escapes.
    EXPECT_EQ(query.find_first_of("\n+-= "), std::string::npos) << query;
    std::string base64;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '%') {
            // Each %XX becomes one character by reading its two hex digits in base 16; the index
            // then skips those digits.
            base64.push_back(static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            base64.push_back(query[i]);
        }
    }
    vxtest::TempDir dir;
    dir.write("b64", base64);
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("base64 -d -in " + dir.file("b64") + " -out " + dir.file("bin"), output)) << output;
    const vxtest::Bytes decoded = vxtest::ReadBytes(dir.file("bin"));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
    // The slash is left as it is, while +, -, = and line feed become upper-case %XX escapes.
    EXPECT_EQ(url_encode("a+b-c=d\n/"), "a%2Bb%2Dc%3Dd%0A/");
}

// The return is the payload length, or -1 when the answer is refused; only accepted answers have
// their type, status and payload checked.
TEST(scep_http, ParsesAnswers)
{
    struct Case
    {
        const char* what;
        std::string raw;
        int kind;
        long length;
        int type;
        int status;
    };
    // Bare line feeds end lines, header names match without regard to case, and a 500 status is
    // kept rather than refused. A GetCACaps answer needs no Content-Type and reports type 0.
    // GetNextCACert accepts only a CA-and-RA type, and a head without a blank line is refused.
    const Case cases[] = {
        {"pki", "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\nContent-Length: 3\r\n\r\nabc",
         SCEP_REQUEST_ENROLL, 3, SCEP_REPLY_PKI_MESSAGE, 200},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Type: application/x-pki-message\n\nabcd", SCEP_REQUEST_ENROLL, 4,
         SCEP_REPLY_PKI_MESSAGE, 200},
        {"no blank line", "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\nabc", SCEP_REQUEST_ENROLL, -1, 0, 200},
        {"ca cert", "HTTP/1.0 200 OK\r\ncontent-type: application/x-x509-ca-cert\r\n\r\nX", SCEP_REQUEST_GETCACERT, 1,
         SCEP_REPLY_CA_CERT, 200},
        {"ca and ra", "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-ra-cert\r\n\r\nXY", SCEP_REQUEST_GETCACERT, 2,
         SCEP_REPLY_CA_RA_CERT, 200},
        {"ra and ca", "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ra-ca-certs\r\n\r\nXY", SCEP_REQUEST_GETNEXTCACERT,
         2, SCEP_REPLY_CA_RA_CERT, 200},
        {"next ca wants ra", "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n\r\nXY",
         SCEP_REQUEST_GETNEXTCACERT, -1, 0, 200},
        {"no type", "HTTP/1.0 200 OK\r\n\r\nX", SCEP_REQUEST_GETCACERT, -1, 0, 200},
        {"wrong type", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nX", SCEP_REQUEST_ENROLL, -1, 0, 200},
        {"caps need no type", "HTTP/1.0 200 OK\r\n\r\nPOSTPKIOperation", SCEP_REQUEST_GETCAPS, 16, 0, 200},
        {"crl", "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\n\r\nC", SCEP_REQUEST_GETCRL, 1, SCEP_REPLY_CRL, 200},
        {"status kept", "HTTP/1.0 500 Error\r\nContent-Type: application/x-pki-message\r\n\r\nE", SCEP_REQUEST_ENROLL, 1,
         SCEP_REPLY_PKI_MESSAGE, 500},
        {"empty payload", "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n", SCEP_REQUEST_ENROLL, 0,
         SCEP_REPLY_PKI_MESSAGE, 200},
        {"no HTTP/", "ICY 200 OK\r\n\r\nX", SCEP_REQUEST_GETCAPS, -1, 0, -1},
        {"no code", "HTTP/1.0\r\n\r\nX", SCEP_REQUEST_GETCAPS, -1, 0, -1},
        {"code not a number", "HTTP/1.0 2x0 OK\r\n\r\nX", SCEP_REQUEST_GETCAPS, -1, 0, -1},
        {"empty", "", SCEP_REQUEST_GETCAPS, -1, 0, -1},
    };
    for (const Case& c : cases) {
        http_reply reply;
        reply.raw.assign(c.raw.begin(), c.raw.end());
        EXPECT_EQ(scep_analyze_http_response(&reply, c.kind), c.length) << c.what;
        if (c.length < 0) continue;
        EXPECT_EQ(reply.type, c.type) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
        // The payload must be the last length bytes of the raw answer, for example "abc" in the
        // first case; an empty payload gives an empty tail.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.payload()), reply.payloadLength),
                  c.raw.substr(c.raw.size() - static_cast<std::size_t>(c.length)))
            << c.what;
    }
}

// The writer pushes 64 KiB chunks until more than the cap plus one chunk has gone out or a send
// fails. Reading must then fail with -1 and leave the buffer empty rather than holding a cut
// answer.
TEST(scep_http, AnswersBeyondTheCapAreRefused)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread writer([fd = fds[1]] {
        const std::string chunk(64 * 1024, 'x');
        std::size_t sent = 0;
        while (sent <= SCEP_MAX_RESPONSE_BYTES + chunk.size()) {
            // MSG_NOSIGNAL makes a send after the reader has closed fail with an error instead of
            // raising SIGPIPE, and the loop ends on that failure.
            const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    std::vector<char> out;
    EXPECT_EQ(scep_read_response(fds[0], out), -1);
    EXPECT_TRUE(out.empty());
    close(fds[0]);
    // The reader's end is closed before the join, so a writer still blocked in send gets an error
    // and ends.
    writer.join();

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // An answer under the cap: 21 bytes, ended by closing the writing side, are read whole and
    // returned with their count.
    ASSERT_EQ(send(fds[1], "HTTP/1.0 200 OK\r\n\r\nok", 21, 0), 21);
    close(fds[1]);
    EXPECT_EQ(scep_read_response(fds[0], out), 21);
    EXPECT_EQ(std::string(out.begin(), out.end()), "HTTP/1.0 200 OK\r\n\r\nok");
    close(fds[0]);
}

}  // namespace
