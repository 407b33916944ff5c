// The SCEP client library's HTTP/1.0 transport over blocking sockets. Part of
// vpn/CommonCrypt/SCEP/libscep.
#include "SCEP/libscep/scep_http.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "OpenSSLOwners.h"
#include "SCEP/libscep/scep_ops.h"

namespace {

// The response is read in 1024-byte steps, each appended to the growing buffer, so a reply of N
// bytes needs about N/1024 receive calls.
constexpr std::size_t READ_CHUNK = 1024;
// A receive that returns no bytes before anything has arrived is retried, up to four times in all,
// before the read gives up with an empty result.
constexpr int EMPTY_READ_ATTEMPTS = 4;
// The text of the first line and of header lines reaches the log cut to this length.
constexpr int LOGGED_LINE_CHARS = 200;

// Case-insensitive prefix test over the prefix's whole length; the text may go on after it, so
// "Content-Type-X" matches "Content-Type".
bool startsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A decimal port of 1 to 65535; false for anything else.
bool parsePort(const std::string& text, unsigned short& port)
{
    // At most five digits keeps strtoul within range; "65536" passes this test but is refused by
    // the bound below, and "0" is refused as well.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// Host names are DNS names or IPv4 addresses.
bool isHostName(const std::string& host)
{
    // Only letters, digits, '.', '-' and '_' are accepted, so ':', '@', '/', blanks and control
    // bytes can never reach a Host field or request line through a host name.
    return !host.empty() && host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_") ==
                                std::string::npos;
}

// Text that goes into a request line: no blank or control byte may end the line or the field.
bool fitsRequestLine(const char* text, std::size_t length)
{
    // Space is refused along with control bytes and DEL, because the request line separates
    // method, target and version with blanks.
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Stops adding once the output reaches 200 chars; a final escape may run it up to three chars past
// that. Non-printing bytes become \xHH, so a 0x0D byte is logged as \x0D.
std::string printable(const char* bytes, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length && text.size() < static_cast<std::size_t>(LOGGED_LINE_CHARS); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

}  // namespace

void http_reply_cleanup(http_reply* reply)
{
    // Resets every field to its default, which empties raw and clears the status, type and payload
    // positions left by an earlier reply.
    if (reply != nullptr) *reply = http_reply{};
}

scep_peer* scep_peer_new()
{
    // Returns null when allocation fails instead of throwing, so callers test the result.
    return new (std::nothrow) scep_peer;
}

void scep_peer_destroy(scep_peer* peer)
{
    delete peer;
}

// A zero port stands for the default SCEP port; the host must pass the host-name check or nothing
// is changed.
int scep_peer_host_set(scep_peer* peer, const char* host, unsigned short port)
{
    if (peer == nullptr || host == nullptr || !isHostName(host)) return SCEP_FAIL;
    peer->host = host;
    peer->port = port != 0 ? port : SCEP_DEFAULT_PORT;
    return SCEP_OK;
}

const char* scep_peer_host_get(const scep_peer* peer, unsigned short* port)
{
    if (peer == nullptr) return nullptr;
    // The port is written even when no host has been set, and an empty host is reported as null.
    if (port != nullptr) *port = peer->port;
    return peer->host.empty() ? nullptr : peer->host.c_str();
}

// The proxy port is kept as given, zero included; scep_get_dest_info later turns zero into the
// default port. A null user or password is stored as empty.
int scep_peer_proxy_set(scep_peer* peer, const char* host, unsigned short port, const char* user,
                        const char* password)
{
    if (peer == nullptr || host == nullptr || !isHostName(host)) return SCEP_FAIL;
    peer->proxyHost = host;
    peer->proxyPort = port;
    peer->proxyUser = user != nullptr ? user : "";
    peer->proxyPassword = SecureString<std::string>(password != nullptr ? password : "");
    return SCEP_OK;
}

int scep_peer_transport_set(scep_peer* peer, int transport)
{
    // HTTP is the only transport accepted; any other value leaves the peer unchanged.
    if (peer == nullptr || transport != SCEP_TRANSPORT_HTTP) return SCEP_FAIL;
    peer->transport = transport;
    return SCEP_OK;
}

int scep_peer_transport_get(const scep_peer* peer)
{
    return peer != nullptr ? peer->transport : SCEP_TRANSPORT_HTTP;
}

int scep_peer_timeout_set(scep_peer* peer, int seconds)
{
    // Zero is accepted and means no socket timeouts are set when the connection is opened.
    if (peer == nullptr || seconds < 0) return SCEP_FAIL;
    peer->timeoutSeconds = seconds;
    return SCEP_OK;
}

int scep_peer_cgi_set(scep_peer* peer, const char* path)
{
    if (peer == nullptr) return SCEP_FAIL;
    // A path that is null, lacks a leading '/' or holds blanks or control bytes is ignored, and
    // the result reports whether any path is stored, possibly one set earlier.
    if (path != nullptr && path[0] == '/' && fitsRequestLine(path, std::strlen(path))) peer->cgiPath = path;
    return peer->cgiPath.empty() ? SCEP_FAIL : SCEP_OK;
}

const char* scep_peer_cgi_get(const scep_peer* peer)
{
    if (peer == nullptr) return nullptr;
    // An empty path falls back to the default CGI path, so callers always get a usable target.
    return peer->cgiPath.empty() ? SCEP_DEFAULT_CGI_PATH : peer->cgiPath.c_str();
}

int scep_peer_caps_add(scep_peer* peer, unsigned int bits)
{
    if (peer == nullptr) return SCEP_FAIL;
    // Bits are only ever added; there is no call here that clears them.
    peer->caps |= bits;
    return SCEP_OK;
}

unsigned int scep_peer_caps_get(const scep_peer* peer)
{
    return peer != nullptr ? peer->caps : 0;
}

int scep_peer_url_get(const scep_peer* peer, char* buffer, std::size_t size)
{
    if (peer == nullptr) return 0;
    std::string url = "http://" + peer->host;
    // The default port, or zero, is left out of the URL; any other port is written as ":port".
    if (peer->port != SCEP_DEFAULT_PORT && peer->port != 0) url += ":" + std::to_string(peer->port);
    url += scep_peer_cgi_get(peer);
    if (buffer != nullptr && size > url.size()) std::memcpy(buffer, url.c_str(), url.size() + 1);
    return static_cast<int>(url.size() + 1);
}

scep_peer* scep_url_to_peer(const char* url)
{
    if (url == nullptr) return nullptr;
    const std::string text(url);
    const std::size_t schemeEnd = text.find('/');
    const std::string scheme = text.substr(0, schemeEnd);
    // HTTPS is refused with its own message, since this transport only speaks plain sockets.
    if (startsWithNoCase(scheme, "https:")) {
        scep_log(SCEP_LOG_ERROR, "https is not supported by this transport: %.200s", url);
        return nullptr;
    }
    if (!startsWithNoCase(scheme, "http:") || schemeEnd == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Unknown transport %.200s", url);
        return nullptr;
    }
    std::size_t at = schemeEnd;
    while (at < text.size() && text[at] == '/') ++at;
    const std::size_t hostEnd = text.find('/', at);
    const std::string hostPart = text.substr(at, hostEnd == std::string::npos ? std::string::npos : hostEnd - at);
    if (hostPart.empty()) {
        scep_log(SCEP_LOG_ERROR, "No host in url %.200s", url);
        return nullptr;
    }
    // User information in the authority part is refused rather than passed on as part of the host.
    if (hostPart.find('@') != std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "username and password encoding in the url is not yet supported.");
        return nullptr;
    }
    std::string host = hostPart;
    unsigned short port = SCEP_DEFAULT_PORT;
    const std::size_t colon = hostPart.find(':');
    if (colon != std::string::npos) host = hostPart.substr(0, colon);
    // The host and path go into request lines as they are: only a plain name and a path without
    // blanks or control bytes can stay within their field.
    if (!isHostName(host) || (colon != std::string::npos && !parsePort(hostPart.substr(colon + 1), port)) ||
        (hostEnd != std::string::npos && !fitsRequestLine(text.data() + hostEnd, text.size() - hostEnd))) {
        scep_log(SCEP_LOG_ERROR, "Bad host, port or path in url %.200s", url);
        return nullptr;
    }
    scep_peer* peer = scep_peer_new();
    if (peer == nullptr) return nullptr;
    peer->host = host;
    peer->port = port;
    // A path of just "/" is not stored, so the peer keeps the default CGI path.
    if (hostEnd != std::string::npos && hostEnd + 1 < text.size()) peer->cgiPath = text.substr(hostEnd);
    return peer;
}

// Chooses the proxy as the connection target whenever a proxy host is set; a zero port becomes the
// default only for the HTTP transport.
int scep_get_dest_info(const scep_peer* peer, std::string& host, unsigned short& port, int& timeoutSeconds)
{
    if (peer == nullptr) return SCEP_FAIL;
    const bool proxy = !peer->proxyHost.empty();
    host = proxy ? peer->proxyHost : peer->host;
    port = proxy ? peer->proxyPort : peer->port;
    if (port == 0) {
        if (peer->transport != SCEP_TRANSPORT_HTTP) {
            scep_log(SCEP_LOG_ERROR, "transport is not HTTP");
            return SCEP_FAIL;
        }
        port = SCEP_DEFAULT_PORT;
    }
    timeoutSeconds = peer->timeoutSeconds;
    return host.empty() ? SCEP_FAIL : SCEP_OK;
}

// Through a proxy the target starts with the SCEP host and any non-default port; the CGI path then
// follows in every case.
std::string make_http_get_string(const scep_peer* peer, const char* operation, const char* message,
                                 std::size_t length)
{
    if (peer == nullptr || operation == nullptr) return {};
    std::string prefix;
    if (!peer->proxyHost.empty()) {
        prefix = peer->host;
        if (peer->port != SCEP_DEFAULT_PORT && peer->port != 0) prefix += ":" + std::to_string(peer->port);
    }
    prefix += scep_peer_cgi_get(peer);
    // POST is used only for PKIOperation, only when the server's caps include the POST bit and the
    // caps value differs from SCEP_CAPS_NONE_KNOWN; scep_pkcs_create_msg applies the same test
    // when choosing raw DER over base64.
    const bool post = std::strcmp(operation, SCEP_OP_PKIOPERATION) == 0 && (peer->caps & SCEP_CAPS_POSTPKIOPERATION) != 0 &&
                      peer->caps != SCEP_CAPS_NONE_KNOWN;
    if (post) {
        std::string text = "POST " + prefix + "?operation=" + operation + " HTTP/1.0\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n";
        // The body is written with the given length, so DER bytes containing zeros are carried
        // whole.
        if (message != nullptr) text.append(message, length);
        return text;
    }
    std::string value;
    // PKIOperation takes the message with its explicit length; other operations read it as a C
    // string, ignoring length, and an empty or null message becomes "CAIdentifier".
    if (std::strcmp(operation, SCEP_OP_PKIOPERATION) == 0)
        value.assign(message != nullptr ? message : "", message != nullptr ? length : 0);
    else
        value = message != nullptr && message[0] != '\0' ? message : "CAIdentifier";
    // Refusing blanks and control bytes here keeps the message from splitting the request line; an
    // empty string is returned and no request is built.
    if (!fitsRequestLine(value.data(), value.size())) {
        scep_log(SCEP_LOG_ERROR, "message of operation %s does not fit a request line", operation);
        return {};
    }
    return "GET " + prefix + "?operation=" + operation + "&message=" + value + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
}

// Output is written through a base64 filter into a memory BIO; ownership of the memory BIO passes
// into the chain once pushed, and BIO_next reaches it to collect the text.
std::string base64_encode(const unsigned char* bytes, std::size_t length)
{
    scep_log(SCEP_LOG_INFO, "applying base64 encoding");
    vxossl::BioPtr memory(BIO_new(BIO_s_mem()));
    BIO* base64 = BIO_new(BIO_f_base64());
    if (!memory || base64 == nullptr) {
        BIO_free(base64);
        scep_log(SCEP_LOG_ERROR, "could not malloc");
        return {};
    }
    BIO* chain = BIO_push(base64, memory.release());
    vxossl::BioPtr owner(chain);
    if (length > 0 && BIO_write(chain, bytes, static_cast<int>(length)) != static_cast<int>(length)) return {};
    // Flushing is needed to emit the final base64 block and its padding; without it the last bytes
    // would be missing.
    if (BIO_flush(chain) != 1) {
        scep_log(SCEP_LOG_ERROR, "failed to flush.");
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(BIO_next(chain), &data);
    scep_log(SCEP_LOG_INFO, "base64 encoded size: %ld bytes", size);
    std::string text(data != nullptr && size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string());
    // The whole chain is released together, after the encoded text has been copied out of the
    // memory BIO.
    BIO_free_all(owner.release());
    return text;
}

// The base64 filter breaks its output into lines, so newlines must be escaped along with '+', '-'
// and '='; "a+b\n" becomes "a%2Bb%0A". Other characters are kept.
std::string url_encode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        switch (c) {
        case '\n': out += "%0A"; break;
        case '+': out += "%2B"; break;
        case '-': out += "%2D"; break;
        case '=': out += "%3D"; break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

std::string scep_pkcs_create_msg(const scep_peer* peer, const unsigned char* der, std::size_t length)
{
    if (peer == nullptr || der == nullptr || length == 0) return {};
    // When POST applies, the raw DER is sent as the body with no encoding; otherwise it is base64
    // encoded, escaped and placed in the query string.
    if ((peer->caps & SCEP_CAPS_POSTPKIOPERATION) != 0 && peer->caps != SCEP_CAPS_NONE_KNOWN)
        return make_http_get_string(peer, SCEP_OP_PKIOPERATION, reinterpret_cast<const char*>(der), length);
    const std::string encoded = url_encode(base64_encode(der, length));
    if (encoded.empty()) return {};
    return make_http_get_string(peer, SCEP_OP_PKIOPERATION, encoded.c_str(), encoded.size());
}

std::string scep_GetCaCert_create_msg(const scep_peer* peer, const char* caIdentifier)
{
    return make_http_get_string(peer, SCEP_OP_GETCACERT, caIdentifier, 0);
}

// Resolves IPv4 stream addresses only and tries just the first result. Every failure path closes
// the socket and frees the address list before returning -1.
int scep_open_connection(const char* host, unsigned short port, int timeoutSeconds)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = host != nullptr ? getaddrinfo(host, service.c_str(), &hints, &found) : EAI_NONAME;
    if (rc != 0 || found == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%.200s' getaddrinfo %s", host != nullptr ? host : "", gai_strerror(rc));
        if (found != nullptr) freeaddrinfo(found);
        return -1;
    }
    int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        scep_log(SCEP_LOG_ERROR, "cannot open socket: %s", std::strerror(errno));
        freeaddrinfo(found);
        return -1;
    }
    // The timeouts bound each send and receive call on the socket, not the exchange as a whole.
    if (timeoutSeconds > 0) {
        timeval limit{};
        limit.tv_sec = timeoutSeconds;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) {
            scep_log(SCEP_LOG_ERROR, "Error setting Snd Timeout for Blocking: %s", std::strerror(errno));
            scep_close_connection(fd);
            freeaddrinfo(found);
            return -1;
        }
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
            scep_log(SCEP_LOG_ERROR, "Error setting Timeout for Blocking: %s", std::strerror(errno));
            scep_close_connection(fd);
            freeaddrinfo(found);
            return -1;
        }
    }
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        scep_log(SCEP_LOG_ERROR, "cannot connect socket: %s", std::strerror(errno));
        scep_close_connection(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    return fd;
}

// Setting the descriptor to -1 makes a second call on the same variable do nothing.
void scep_close_connection(int& socket)
{
    if (socket < 0) return;
    if (close(socket) != 0) scep_log(SCEP_LOG_ERROR, "close failed: %s", std::strerror(errno));
    socket = -1;
}

std::size_t scep_send_message(int socket, const char* bytes, std::size_t length)
{
    std::size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; the call fails with an
        // error instead. Interrupted sends are retried.
        const ssize_t n = send(socket, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // A partial send is returned as its count, not logged here; callers compare the count against
    // the length.
    if (sent == 0 && length > 0) scep_log(SCEP_LOG_ERROR, "cannot send: %s", std::strerror(errno));
    return sent;
}

// Reads until the peer closes or a receive fails, such as on timeout; each loop resizes the buffer
// ahead of the call and trims it back to what actually arrived.
long scep_read_response(int socket, std::vector<char>& out)
{
    out.clear();
    int emptyReads = 0;
    for (;;) {
        const std::size_t used = out.size();
        out.resize(used + READ_CHUNK);
        const ssize_t n = recv(socket, out.data() + used, READ_CHUNK, 0);
        if (n < 0 && errno == EINTR) {
            out.resize(used);
            continue;
        }
        out.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) break;
        if (n == 0) {
            // Once data has arrived, a zero-byte receive ends the read; before that it is retried
            // up to EMPTY_READ_ATTEMPTS times.
            if (!out.empty() || ++emptyReads >= EMPTY_READ_ATTEMPTS) break;
            continue;
        }
        // A server that never stops sending cannot fill our memory.
        if (out.size() > SCEP_MAX_RESPONSE_BYTES) {
            scep_log(SCEP_LOG_ERROR, "response larger than %zu bytes refused", SCEP_MAX_RESPONSE_BYTES);
            out.clear();
            return -1;
        }
    }
    return static_cast<long>(out.size());
}

// Returns 0 on timeout, -1 on failure, else the number of ready descriptors; a value below 1
// second waits without limit, and interrupted waits are restarted with the full time.
int scep_wait_for_data(int socket, int seconds)
{
    pollfd entry{socket, POLLIN, 0};
    int rc;
    do {
        rc = poll(&entry, 1, seconds < 1 ? -1 : seconds * 1000);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        scep_log(SCEP_LOG_INFO, "select timed out");
        return 0;
    }
    if (rc < 0) {
        scep_log(SCEP_LOG_ERROR, "select failed: %s", std::strerror(errno));
        return -1;
    }
    return rc;
}

void scep_sleep(int seconds)
{
    if (seconds > 0) sleep(static_cast<unsigned int>(seconds));
}

// Sockets need no setup or teardown here, so both calls report success without doing anything.
int scep_socketlib_init()
{
    return SCEP_OK;
}

int scep_socketlib_cleanup()
{
    return SCEP_OK;
}

// Returns the connected socket after the whole request has been sent; the caller owns it and must
// close it. A short send closes it and gives -1.
int scep_send_msg(const scep_peer* peer, const char* bytes, std::size_t length)
{
    std::string host;
    unsigned short port = 0;
    int timeout = 0;
    if (scep_get_dest_info(peer, host, port, timeout) != SCEP_OK) return -1;
    int fd = scep_open_connection(host.c_str(), port, timeout);
    if (fd < 0) return -1;
    const std::size_t sent = scep_send_message(fd, bytes, length);
    if (sent != length) {
        scep_log(SCEP_LOG_ERROR, "Bytes sent wasn't what we asked to be sent.");
        scep_close_connection(fd);
        return -1;
    }
    scep_log(SCEP_LOG_INFO, "Sent %zu bytes", sent);
    return fd;
}

// The reply is cleared only after the request has been sent, so on SCEP_NOT_SENT it still holds
// its earlier contents.
int send_msg(const scep_peer* peer, http_reply* reply, const std::string& text)
{
    if (reply == nullptr) return SCEP_FAIL;
    int fd = scep_send_msg(peer, text.data(), text.size());
    if (fd < 0) return SCEP_NOT_SENT;
    http_reply_cleanup(reply);
    const long count = scep_read_response(fd, reply->raw);
    scep_close_connection(fd);
    if (count <= 0) {
        scep_log(SCEP_LOG_ERROR, "No reply received.");
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

// Only sends; the open socket is returned and the response is left unread for the caller.
int scep_send_p7_nonblock(const scep_request_t* record, const scep_peer* peer)
{
    if (record == nullptr || record->p7.empty()) return -1;
    const std::string text = scep_pkcs_create_msg(peer, record->p7.data(), record->p7.size());
    if (text.empty()) return -1;
    return scep_send_msg(peer, text.data(), text.size());
}

// Parses the status line, finds the end of the headers, reads Content-Type and Content-Length,
// checks the type against the request kind and records where the payload lies in raw; returns the
// payload length or -1.
long scep_analyze_http_response(http_reply* reply, int expectedKind)
{
    if (reply == nullptr || reply->raw.empty()) return -1;
    const char* data = reply->raw.data();
    const std::size_t size = reply->raw.size();
    const std::string text(data, size);
    const std::size_t lineEnd = text.find('\n');
    std::string firstLine = text.substr(0, lineEnd);
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
    scep_log(SCEP_LOG_DEBUG, "Http response is <%s>", printable(firstLine.data(), firstLine.size()).c_str());
    // For "HTTP/1.0 200 OK" the version is "HTTP/1.0" and the code is "200"; anything other than
    // one to three digits leaves status at -1 and the reply is refused.
    const std::size_t blank = firstLine.find(' ');
    const std::string version = firstLine.substr(0, blank);
    if (version.find("HTTP/") == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no HTTP/ string).");
        return -1;
    }
    reply->status = -1;
    if (blank != std::string::npos) {
        const std::size_t codeStart = firstLine.find_first_not_of(' ', blank);
        const std::size_t codeEnd = firstLine.find(' ', codeStart);
        const std::string code = codeStart == std::string::npos ? "" : firstLine.substr(codeStart, codeEnd - codeStart);
        if (!code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == std::string::npos)
            reply->status = std::atoi(code.c_str());
    }
    if (reply->status < 0) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no return code).");
        return -1;
    }
    // Header ends are tried in this order: CRLF CRLF, then LF LF, then LF CR LF CR; the separator
    // width says how far past the match the payload starts.
    std::size_t headerEnd = text.find("\r\n\r\n");
    std::size_t separator = 4;
    if (headerEnd == std::string::npos) {
        headerEnd = text.find("\n\n");
        separator = 2;
    }
    if (headerEnd == std::string::npos) {
        headerEnd = text.find("\n\r\n\r");
        separator = 4;
    }
    if (headerEnd == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no data).");
        return -1;
    }
    scep_log(SCEP_LOG_DEBUG, "server returned status code %d", reply->status);
    std::string contentType;
    long announced = -1;
    // Header scanning starts at the end of the status line; each pass skips leftover CR and LF
    // bytes and takes text up to the next newline or the header end.
    std::size_t at = std::min(lineEnd, headerEnd);
    while (at < headerEnd) {
        while (at < headerEnd && (text[at] == '\r' || text[at] == '\n')) ++at;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos || end > headerEnd) end = headerEnd;
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end;
        if (line.empty()) continue;
        scep_log(SCEP_LOG_DEBUG, "header info: <%s>", printable(line.data(), line.size()).c_str());
        const std::size_t colon = line.find(':');
        const std::size_t valueStart = colon == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", colon + 1);
        const std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
        if (startsWithNoCase(line, "Content-Type")) contentType = value;
        else if (startsWithNoCase(line, "Content-Length")) announced = std::strtol(value.c_str(), nullptr, 10);
    }
    const std::size_t payloadOffset = headerEnd + separator;
    // The payload runs from the separator to the end of the received data, whatever Content-Length
    // announced.
    const std::size_t payloadLength = size - payloadOffset;
    auto contains = [&contentType](const char* what) { return contentType.find(what) != std::string::npos; };
    switch (expectedKind) {
    // GetCACert accepts either a CA certificate or a CA/RA certificate type; a missing
    // Content-Type is logged and then refused as a wrong type.
    case SCEP_REQUEST_GETCACERT:
        if (contentType.empty()) scep_log(SCEP_LOG_ERROR, "No mime-type found in reply!");
        if (contains("application/x-x509-ca-cert")) {
            reply->type = SCEP_REPLY_CA_CERT;
        } else if (contains("application/x-x509-ca-ra-cert") || contains("application/x-x509-ra-ca-certs")) {
            reply->type = SCEP_REPLY_CA_RA_CERT;
        } else {
            scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
            return -1;
        }
        break;
    case SCEP_REQUEST_GETNEXTCACERT:
        if (!contains("application/x-x509-ca-ra-cert") && !contains("application/x-x509-ra-ca-certs")) {
            scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
            return -1;
        }
        reply->type = SCEP_REPLY_CA_RA_CERT;
        break;
    // A CRL request records the type only when the CRL media type is present; otherwise the type
    // stays as cleared and the reply is still accepted.
    case SCEP_REQUEST_GETCRL:
        if (contains("application/pkix-crl")) reply->type = SCEP_REPLY_CRL;
        break;
    // GetCACaps replies are accepted with any content type.
    case SCEP_REQUEST_GETCAPS:
        break;
    default:
        if (!contains("application/x-pki-message")) {
            scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
            return -1;
        }
        reply->type = SCEP_REPLY_PKI_MESSAGE;
        break;
    }
    if (!contentType.empty())
        scep_log(SCEP_LOG_DEBUG, "MIME header: %s", printable(contentType.data(), contentType.size()).c_str());
    // A mismatched Content-Length is only logged; it never changes the payload bounds.
    if (announced >= 0 && static_cast<std::size_t>(announced) != payloadLength)
        scep_log(SCEP_LOG_INFO, "Header Content-Length lied! (payload is %zu)", payloadLength);
    if (payloadLength == 0) scep_log(SCEP_LOG_INFO, "WARNING: payload len says it is 0 (this may be OK for some exchanges)");
    // Payload positions are offsets into raw, so they stay valid only while raw is unchanged.
    reply->payloadOffset = payloadOffset;
    reply->payloadLength = payloadLength;
    return static_cast<long>(payloadLength);
}
