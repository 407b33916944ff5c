// URL: a web address split into protocol, host, port and location, rebuilt in several forms.
// Part of vpn/Common/Utility.
#include "Utility/URL.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <climits>
#include <string_view>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CIPAddr.h"
#include "Utility/CurlOwners.h"
#include "Utility/SecureString.h"

const char* const URL::sm_ptstrProtocol[6] = {"http://", "https://", "ldap://", "file://", "", ""};
const char* const URL::sm_ptstrDefaultPort[6] = {"80", "443", "389", nullptr, nullptr, nullptr};

namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isCanonicalIPv4(const std::string& text)
{
    in_addr address{};
    char canonical[INET_ADDRSTRLEN];
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 &&
           ::inet_ntop(AF_INET, &address, canonical, sizeof(canonical)) != nullptr && text == canonical;
}

// The host libcurl's URL parser reads from text with the given flags, without brackets; false
// when it refuses the text.
bool libcurlHost(const std::string& text, unsigned int flags, std::string& host)
{
    const CurlUrlPtr handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return false;
    char* value = nullptr;
    const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_HOST, &value, 0);
    const CurlStringPtr owned(value);
    if (rc != CURLUE_OK || value == nullptr) return false;
    host = value;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

}  // namespace

// The host checked, pinned and compared here must be the one libcurl connects to. libcurl
// rewrites some host texts on its own: IPv4 in shorthand, decimal, octal or hex forms
// ("10.1", "167837953", "0x7f.1", "010.1.1.1"), percent-encoded names ("g%77.test"), names
// outside ASCII (turned into their ASCII form) and a trailing dot (dropped when connecting).
// Such hosts are refused; IPv6 literals take libcurl's own text of them. A host libcurl refuses
// outright is kept as written: libcurl never connects to it, and such texts still serve as
// patterns (proxy bypass rules such as "*.corp.example"). Logs each refusal.
bool URL::agreesWithLibcurl(const std::string& text, std::string& host)
{
    const bool ipv6 = CIPAddr::IsIPv6Address(host.c_str());
    const auto refuse = [&text](const char* why) {
        VX_LOG_ERROR("Host of URL %s refused: %s", LoggableText(text).c_str(), why);
        return false;
    };
    for (const char c : host)
        if (static_cast<unsigned char>(c) >= 0x80) return refuse("not plain ASCII");
    if (!ipv6 && host.back() == '.') return refuse("trailing dot");
    // What this project reads as an IPv4 literal, libcurl and the resolver must read alike.
    if (CIPAddr::IsIPv4Address(host.c_str()) && !isCanonicalIPv4(host))
        return refuse("IPv4 address not in dotted decimal form");

    std::string libcurl;
    if (libcurlHost("https://" + (ipv6 ? "[" + host + "]" : host) + "/", 0, libcurl)) {
        if (ipv6) {
            // libcurl may print an address in a dotted form that has no plain IPv6 spelling.
            if (!CIPAddr::IsIPv6Address(libcurl.c_str())) return refuse("IPv6 address in an embedded IPv4 form");
            host = libcurl;
        } else if (libcurl != host) {
            return refuse("libcurl reads another host");
        }
    }
    // The whole text as libcurl's transfer reads it, where libcurl accepts it at all.
    std::string whole;
    if (libcurlHost(text, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME, whole) && whole != host)
        return refuse("libcurl reads another host");
    return true;
}

std::string URL::MaskedText(const std::string& text)
{
    // A query or a fragment may carry tokens: each is left out from its first character on.
    // The result is built from the parts shown, so no copy of a hidden part is ever made.
    std::string_view kept(text);
    const std::size_t tail = kept.find_first_of("?#");
    if (tail != std::string_view::npos) kept = kept.substr(0, tail + 1);
    const std::size_t scheme = kept.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = kept.find_first_of("/?#", start);
    const std::size_t at = kept.rfind('@', end);
    std::string shown;
    shown.reserve(kept.size() + 6);
    if (at != std::string_view::npos && at >= start) {
        shown.append(kept.substr(0, start));
        shown += "***";
        shown.append(kept.substr(at));
    } else {
        shown.append(kept);
    }
    if (tail != std::string_view::npos) shown += "...";
    return shown;
}

std::string URL::LoggableText(const std::string& text)
{
    return LogSafeText::Escape(MaskedText(text));
}

URL::URL() : m_location("/") {}

URL::URL(long& rc, const std::string& text)
{
    rc = setURL(text);
    if (rc != 0) VX_LOG_RC_MSG('E', "URL::setURL", rc, "parameter=%s", LoggableText(text).c_str());
}

URL::URL(const std::string& text)
{
    (void)setURL(text);
}

URL& URL::operator=(const std::string& text)
{
    (void)setURL(text);
    return *this;
}

void URL::clear()
{
    m_host.clear();
    m_port.clear();
    SecureString<std::string>::Reset(m_location);
    m_protocol = PROTOCOL_UNKNOWN;
}

long URL::setURL(const std::string& text)
{
    // libcurl reads the text as a C string: whatever follows a NUL would be checked here and
    // never reach the request.
    if (text.find('\0') != std::string::npos) {
        VX_LOG_ERROR("NUL byte in URL %s", LoggableText(text).c_str());
        return URL_ERROR_BAD_URL;
    }
    if (!text.empty() && text[0] == '/') {
        m_location = text;
        return 0;
    }
    clear();
    // The query and the fragment end the host part alike: "https://gw.test#.other.test/" names
    // gw.test to every URL parser.
    const std::string head = text.substr(0, text.find_first_of("?#"));

    std::size_t hostStart = 0;
    const std::size_t separator = head.find("://");
    if (separator != std::string::npos) {
        hostStart = separator + 3;
        m_protocol = MapStringToProtocol(head.substr(0, hostStart));
        if (m_protocol == PROTOCOL_UNKNOWN) {
            VX_LOG_ERROR("Unknown protocol");
            return URL_ERROR_BAD_PROTOCOL;
        }
    } else {
        m_protocol = PROTOCOL_NONE;
    }
    if (hostStart >= text.size()) return URL_ERROR_BAD_URL;

    // Only a '/' of the head starts the location; one inside the query or the fragment is
    // part of them.
    std::string hostPart;
    const std::size_t slash = head.find('/', hostStart);
    if (slash != std::string::npos) {
        m_location = text.substr(slash);
        hostPart = head.substr(hostStart, slash - hostStart);
    } else {
        hostPart = hostStart < head.size() ? head.substr(hostStart) : std::string();
    }

    bool hasPort = false;
    std::size_t portColon = std::string::npos;
    const std::size_t bracket = hostPart.rfind(']');
    if (bracket != std::string::npos) {
        if (bracket + 1 < hostPart.size() && hostPart[bracket + 1] == ':') {
            hasPort = true;
            portColon = bracket + 1;
        }
    } else if (hostPart.find(':') != std::string::npos) {
        if (CIPAddr::IsIPv6Address(hostPart.c_str())) {
            const std::size_t firstDouble = hostPart.find("::");
            const std::size_t lastColon = hostPart.rfind(':');
            if (firstDouble != std::string::npos && lastColon != firstDouble + 1) {
                VX_LOG_ERROR("Ambiguous host part in URL %s", LoggableText(text).c_str());
                return URL_ERROR_BAD_URL;
            }
        } else {
            hasPort = true;
            portColon = hostPart.rfind(':');
        }
    }

    std::string host = hostPart;
    std::string port;
    if (hasPort) {
        port = hostPart.substr(portColon + 1);
        if (!isValidPort(port)) return URL_ERROR_BAD_URL_PORT;
        host = hostPart.substr(0, portColon);
    }
    if (bracket != std::string::npos) {
        if (host.size() < 2 || host.front() != '[' || host.back() != ']') return URL_ERROR_BAD_URL;
        host = host.substr(1, host.size() - 2);
        if (!CIPAddr::IsIPv6Address(host.c_str())) {
            VX_LOG_ERROR("Expected IPv6 address between brackets in URL %s", LoggableText(text).c_str());
            return URL_ERROR_BAD_URL;
        }
    }
    if (host.empty()) return URL_ERROR_BAD_URL;
    // User information has no place here: "gw:443@other" would name gw to this type while a
    // client given the text goes to other, so a host or port that holds '@' is refused.
    if (host.find('@') != std::string::npos || port.find('@') != std::string::npos) {
        VX_LOG_ERROR("User information in URL %s", LoggableText(text).c_str());
        return URL_ERROR_BAD_URL;
    }
    if (!agreesWithLibcurl(text, host)) return URL_ERROR_BAD_URL;
    m_host = host;
    if (hasPort) m_port = port;
    return 0;
}

void URL::setLocation(const std::string& location)
{
    if (!location.empty() && location[0] == '/') {
        m_location = location;
        return;
    }
    const std::size_t slash = m_location.rfind('/');
    if (slash == std::string::npos)
        m_location = "/" + location;
    else
        m_location = m_location.substr(0, slash + 1) + location;
}

void URL::setPort(unsigned short port)
{
    m_port = std::to_string(port);
}

bool URL::isValidPort(const std::string& port) const
{
    if (port == "0") return true;
    // The leading decimal number as atoi reads it, without atoi's overflow.
    std::size_t i = 0;
    while (i < port.size() && std::isspace(static_cast<unsigned char>(port[i]))) ++i;
    bool negative = false;
    if (i < port.size() && (port[i] == '+' || port[i] == '-')) negative = port[i++] == '-';
    long value = 0;
    for (; i < port.size() && std::isdigit(static_cast<unsigned char>(port[i])); ++i) {
        value = value * 10 + (port[i] - '0');
        if (value > 65535) return false;
    }
    return !negative && value >= 1;
}

std::string URL::getHostFragment() const
{
    return CIPAddr::IsIPv6Address(m_host.c_str()) ? "[" + m_host + "]" : m_host;
}

std::string URL::getHostURL(URL_PROTOCOL protocol) const
{
    if (protocol == PROTOCOL_UNKNOWN || m_host.empty()) return std::string();
    std::string text = MapProtocolToString(protocol) + getHostFragment();
    if (!m_port.empty()) text += ":" + m_port;
    return text;
}

std::string URL::getURL(URL_PROTOCOL protocol) const
{
    const std::string hostURL = getHostURL(protocol);
    return hostURL.empty() ? hostURL : hostURL + m_location;
}

std::string URL::getNormalizedURL(URL_PROTOCOL protocol) const
{
    const std::string hostURL = getHostURL(protocol);
    return hostURL.empty() ? hostURL : lowerCase(hostURL) + m_location;
}

std::string URL::getHostAndPort(bool withDefaultPort) const
{
    std::string text = getHostFragment();
    if (!m_port.empty())
        text += ":" + m_port;
    else if (withDefaultPort && m_protocol < 6 && sm_ptstrDefaultPort[m_protocol] != nullptr)
        text += std::string(":") + sm_ptstrDefaultPort[m_protocol];
    return text;
}

bool URL::operator==(const URL& other) const
{
    return m_protocol == other.m_protocol && m_host.size() == other.m_host.size() &&
           ::strncasecmp(m_host.c_str(), other.m_host.c_str(), m_host.size()) == 0 && m_port == other.m_port &&
           m_location == other.m_location;
}

URL::URL_PROTOCOL URL::MapStringToProtocol(std::string text)
{
    for (unsigned int row = 0; row < 6; ++row)
        if (::strcasecmp(text.c_str(), sm_ptstrProtocol[row]) == 0 && text.size() == std::char_traits<char>::length(sm_ptstrProtocol[row]))
            return static_cast<URL_PROTOCOL>(row);
    return PROTOCOL_UNKNOWN;
}

std::string URL::MapProtocolToString(URL_PROTOCOL protocol)
{
    if (protocol >= 6) {
        VX_LOG_ERROR("Invalid protocol %u", static_cast<unsigned int>(protocol));
        return std::string();
    }
    return sm_ptstrProtocol[protocol];
}
