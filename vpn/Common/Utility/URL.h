// URL: a web address split into protocol, host, port and location, rebuilt in several forms.
// Part of vpn/Common/Utility; used for gateway, redirect, proxy-configuration and probe URLs.
#pragma once

#include <string>

// A plain value, used by one thread at a time. A failed parse leaves no host, so getHostURL and
// getURL yield empty texts until a later parse succeeds.
class URL
{
public:
    enum URL_PROTOCOL : unsigned int
    {
        PROTOCOL_HTTP = 0,
        PROTOCOL_HTTPS = 1,
        PROTOCOL_LDAP = 2,
        PROTOCOL_FILE = 3,
        PROTOCOL_NONE = 4,     // no scheme given
        PROTOCOL_UNKNOWN = 5,
    };

    URL();
    URL(long& rc, const std::string& text);
    explicit URL(const std::string& text);
    URL(const URL& other) = default;
    URL& operator=(const URL& other) = default;
    URL& operator=(const std::string& text);
    ~URL() = default;

    // 0, URL_ERROR_BAD_URL, URL_ERROR_BAD_URL_PORT or URL_ERROR_BAD_PROTOCOL. A text that
    // begins with '/' replaces only the location. A host is accepted only as libcurl reads it
    // (see agreesWithLibcurl); a text holding NUL is refused.
    [[nodiscard]] long setURL(const std::string& text);
    void clear();
    void setLocation(const std::string& location);
    void setPort(unsigned short port);
    bool isValidPort(const std::string& port) const;

    URL_PROTOCOL getProtocol() const { return m_protocol; }
    const std::string& getHost() const { return m_host; }
    const std::string& getPort() const { return m_port; }
    const std::string& getLocation() const { return m_location; }

    std::string getHostFragment() const;
    std::string getHostURL(URL_PROTOCOL protocol) const;
    std::string getURL(URL_PROTOCOL protocol) const;
    std::string getNetworkLocation() const { return getURL(m_protocol); }
    std::string getStoredURL() const { return getURL(m_protocol); }
    std::string getNormalizedURL(URL_PROTOCOL protocol) const;
    std::string getNormalizedStoredURL() const { return getNormalizedURL(m_protocol); }
    std::string getHostAndPort(bool withDefaultPort) const;

    bool operator==(const URL& other) const;
    bool operator!=(const URL& other) const { return !(*this == other); }

    // text with any user information before '@' masked as "***" and a query or fragment (which
    // may carry tokens) left out after its "?" or "#"; not escaped.
    static std::string MaskedText(const std::string& text);
    // MaskedText escaped and cut: the form in which a URL is logged.
    static std::string LoggableText(const std::string& text);

    static URL_PROTOCOL MapStringToProtocol(std::string text);
    static std::string MapProtocolToString(URL_PROTOCOL protocol);

    static const char* const sm_ptstrProtocol[6];
    static const char* const sm_ptstrDefaultPort[6];  // null where the protocol has none

private:
    // False (logged) when libcurl would read or connect to another host than host, alone or
    // inside text; an IPv6 literal is replaced by libcurl's own text of it.
    static bool agreesWithLibcurl(const std::string& text, std::string& host);

    URL_PROTOCOL m_protocol = PROTOCOL_UNKNOWN;
    std::string m_host;
    std::string m_port;
    std::string m_location;
};
