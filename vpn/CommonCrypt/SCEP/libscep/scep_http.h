// The SCEP client library's HTTP/1.0 transport: the peer record, the server URL, the request
// texts of the operations, blocking sockets and the parsing of the server's answer.
// Part of vpn/CommonCrypt/SCEP/libscep.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "SCEP/libscep/scep_request.h"

inline constexpr unsigned short SCEP_DEFAULT_PORT = 80;
inline constexpr const char* SCEP_DEFAULT_CGI_PATH = "/cgi-bin/pkiclient.exe";
inline constexpr int SCEP_TRANSPORT_HTTP = 0;
inline constexpr int SCEP_TRANSPORT_HTTPS = 1;
// An answer larger than this is cut off and refused.
inline constexpr std::size_t SCEP_MAX_RESPONSE_BYTES = 4 * 1024 * 1024;

// Kinds of answer payload.
inline constexpr int SCEP_REPLY_CA_CERT = 1;
inline constexpr int SCEP_REPLY_CA_RA_CERT = 3;
inline constexpr int SCEP_REPLY_PKI_MESSAGE = 5;
inline constexpr int SCEP_REPLY_CRL = 6;

// Operation names.
inline constexpr const char* SCEP_OP_GETCACAPS = "GetCACaps";
inline constexpr const char* SCEP_OP_GETCACERT = "GetCACert";
inline constexpr const char* SCEP_OP_GETNEXTCACERT = "GetNextCACert";
inline constexpr const char* SCEP_OP_PKIOPERATION = "PKIOperation";
inline constexpr const char* SCEP_OP_GETCRL = "GetCRL";
inline constexpr const char* SCEP_OP_GETCACERTCHAIN = "GetCACertChain";

// Where requests go. Used by one thread.
struct scep_peer
{
    std::string host;
    unsigned short port = 0;
    int transport = SCEP_TRANSPORT_HTTP;
    std::string proxyHost;
    unsigned short proxyPort = 0;
    std::string proxyUser;
    SecureString<std::string> proxyPassword;
    std::string cgiPath;
    int timeoutSeconds = 0;
    unsigned int caps = 0;
};

// One HTTP answer: the raw bytes and the payload's place in them.
struct http_reply
{
    int type = 0;
    int status = -1;
    std::vector<char> raw;
    std::size_t payloadOffset = 0;
    std::size_t payloadLength = 0;

    const unsigned char* payload() const
    {
        return reinterpret_cast<const unsigned char*>(raw.data()) + payloadOffset;
    }
};
void http_reply_cleanup(http_reply* reply);

scep_peer* scep_peer_new();
void scep_peer_destroy(scep_peer* peer);
int scep_peer_host_set(scep_peer* peer, const char* host, unsigned short port);
const char* scep_peer_host_get(const scep_peer* peer, unsigned short* port);
int scep_peer_proxy_set(scep_peer* peer, const char* host, unsigned short port, const char* user,
                        const char* password);
int scep_peer_transport_set(scep_peer* peer, int transport);
int scep_peer_transport_get(const scep_peer* peer);
int scep_peer_timeout_set(scep_peer* peer, int seconds);
int scep_peer_cgi_set(scep_peer* peer, const char* path);
const char* scep_peer_cgi_get(const scep_peer* peer);
int scep_peer_caps_add(scep_peer* peer, unsigned int bits);
unsigned int scep_peer_caps_get(const scep_peer* peer);
// Writes "http://host[:port]path"; the text's length plus one, also when buffer is too small.
int scep_peer_url_get(const scep_peer* peer, char* buffer, std::size_t size);

// The peer of a server URL "http://host[:port][/path]", or null. A URL naming "https:" is
// refused: this transport speaks no TLS and would send the request in the clear.
scep_peer* scep_url_to_peer(const char* url);
int scep_get_dest_info(const scep_peer* peer, std::string& host, unsigned short& port, int& timeoutSeconds);

// The request text of operation with message (the CA identifier, or a PKI message for POST).
std::string make_http_get_string(const scep_peer* peer, const char* operation, const char* message,
                                 std::size_t length);
// The request text of a PKIOperation carrying the DER of a PKI message.
std::string scep_pkcs_create_msg(const scep_peer* peer, const unsigned char* der, std::size_t length);
std::string scep_GetCaCert_create_msg(const scep_peer* peer, const char* caIdentifier);
std::string base64_encode(const unsigned char* bytes, std::size_t length);
std::string url_encode(const std::string& text);

int scep_open_connection(const char* host, unsigned short port, int timeoutSeconds);
void scep_close_connection(int& socket);
std::size_t scep_send_message(int socket, const char* bytes, std::size_t length);
// Reads until the server closes, at most SCEP_MAX_RESPONSE_BYTES (more: -1 and out emptied).
long scep_read_response(int socket, std::vector<char>& out);
int scep_wait_for_data(int socket, int seconds);
void scep_sleep(int seconds);
int scep_socketlib_init();
int scep_socketlib_cleanup();
int scep_send_msg(const scep_peer* peer, const char* bytes, std::size_t length);
int send_msg(const scep_peer* peer, http_reply* reply, const std::string& text);
int scep_send_p7_nonblock(const scep_request_t* record, const scep_peer* peer);

// The payload length of an HTTP answer of the expected kind, or -1.
long scep_analyze_http_response(http_reply* reply, int expectedKind);
