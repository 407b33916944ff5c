// CHostLocator: host text to URL and addresses, from a literal or the system resolver.
// Part of vpn/Common/Utility.
#include "Utility/CHostLocator.h"

#include "IPC/CSocketSupportBase.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CIPAddrList.h"
#include "Utility/sysutils.h"

namespace {

// The warning used when m_family excludes the address's family.
const char* familyWarning(bool ipv6)
{
    return ipv6 ? "CHostLocator not configured to support IPv6 addresses"
                : "CHostLocator not configured to support IPv4 addresses";
}

// The URL text with its host replaced (a host name here, never a literal).
std::string withHost(const URL& url, const std::string& host)
{
    // The scheme text comes first, then the new host, then ":" and the port only when the URL has
    // one, then the location.
    std::string text = URL::MapProtocolToString(url.getProtocol()) + host;
    if (!url.getPort().empty()) text += ":" + url.getPort();
    return text + url.getLocation();
}

}  // namespace

const CIPAddr CHostLocator::sm_zeroAddr;
#if VX_TEST_SEAMS
void (*CHostLocator::sm_afterLookupsForTest)() = nullptr;
#endif

CHostLocator::CHostLocator() = default;

// rc carries the build result; on failure the object keeps whatever buildHostLocator had set
// before it stopped.
CHostLocator::CHostLocator(long& rc, const char* host, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolveNow,
                           IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
{
    rc = buildHostLocator(host, ipv4, ipv6, resolveNow, callback, family, timeLimitMs);
    if (rc != 0) VX_LOG_RC('E', "CHostLocator::buildHostLocator", rc);
}

CHostLocator::CHostLocator(long& rc, const URL& url, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolveNow,
                           IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
{
    // The URL is rendered back to text, with PROTOCOL_HTTPS passed to getURL, and parsed again, so
    // both constructors share one path.
    const std::string text = url.getURL(URL::PROTOCOL_HTTPS);
    rc = buildHostLocator(text.c_str(), ipv4, ipv6, resolveNow, callback, family, timeLimitMs);
    if (rc != 0) VX_LOG_RC('E', "CHostLocator::buildHostLocator", rc);
}

// Every field is copied, m_callback included, although operator== does not compare it.
CHostLocator& CHostLocator::operator=(const CHostLocator& other)
{
    if (this == &other) return *this;
    m_state = other.m_state;
    m_ipv4Addr = other.m_ipv4Addr;
    m_ipv6Addr = other.m_ipv6Addr;
    m_url = other.m_url;
    m_initialUrl = other.m_initialUrl;
    m_locationUrl = other.m_locationUrl;
    m_family = other.m_family;
    m_timeLimitMs = other.m_timeLimitMs;
    m_callback = other.m_callback;
    return *this;
}

long CHostLocator::buildHostLocator(const char* host, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolveNow,
                                    IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
{
    // Both parameter checks run before any member changes, so a rejected host or hint leaves the
    // object unchanged.
    if (host == nullptr || *host == '\0') {
        VX_LOG_ERROR("Invalid URL.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    if ((ipv4 != nullptr && ipv4->isIPv6()) || (ipv6 != nullptr && !ipv6->isIPv6())) {
        VX_LOG_ERROR("Invalid IP address family.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    // These fields are set before the URL is parsed, so a later parse failure leaves them set.
    m_state = STATE_NAME;
    m_family = family;
    m_timeLimitMs = timeLimitMs;
    m_callback = callback;

    long rc = m_url.setURL(host);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "URL::setURL", rc, "Failed to parse URL %s", URL::LoggableText(host).c_str());
        return rc;
    }
    // A host given without a port gets 443.
    if (m_url.getPort().empty()) m_url.setPort(DEFAULT_PORT);

    // Hints apply only to a host name; for a literal host the address comes from the literal and
    // the hints are ignored.
    if (needToResolve(m_url.getHost())) {
        // A zero hint counts as absent; a hint of an excluded family is dropped with a warning
        // instead of failing the build.
        if (ipv4 != nullptr && !ipv4->isZero()) {
            if (admitsIPv4())
                m_ipv4Addr = *ipv4;
            else
                VX_LOG_WARNING("%s", familyWarning(false));
        }
        if (ipv6 != nullptr && !ipv6->isZero()) {
            if (admitsIPv6())
                m_ipv6Addr = *ipv6;
            else
                VX_LOG_WARNING("%s", familyWarning(true));
        }
        // The resolver runs only when no hint was kept; its failure is logged but not returned.
        if (resolveNow && m_ipv4Addr.isZero() && m_ipv6Addr.isZero()) {
            rc = ResolveHostname(nullptr);
            if (rc != 0) VX_LOG_RC('E', "CHostLocator::ResolveHostname", rc);
        }
    } else {
        CIPAddr literal;
        rc = literal.setIPAddress(m_url.getHost().c_str());
        if (rc != 0) {
            VX_LOG_RC('E', "CIPAddr", rc);
            return rc;
        }
        // The state is set before the family check, so a literal of an excluded family returns an
        // error with the state already literal.
        m_state = STATE_ADDRESS_LITERAL;
        const bool isV6 = literal.isIPv6();
        if (isV6 ? !admitsIPv6() : !admitsIPv4()) {
            VX_LOG_ERROR("%s", familyWarning(isV6));
            return HOSTLOCATOR_ERROR_BAD_PARAMETER;
        }
        (isV6 ? m_ipv6Addr : m_ipv4Addr) = literal;
    }
    // Both copies are taken after the parse and the default port, before a reverse lookup can
    // replace the host.
    m_initialUrl = m_url;
    m_locationUrl = m_url;

    // The reverse lookup runs only for a literal host or a host name without a dot, and only when
    // some address is known.
    const bool singleLabel = m_url.getHost().find('.') == std::string::npos;
    if (resolveNow && (m_state == STATE_ADDRESS_LITERAL || singleLabel) &&
        (!m_ipv4Addr.isZero() || !m_ipv6Addr.isZero())) {
        // The IPv4 address is used when present, else the IPv6 one.
        const CIPAddr& address = m_ipv4Addr.isZero() ? m_ipv6Addr : m_ipv4Addr;
        std::string name;
        // A failed reverse lookup is only warned about; the build still returns 0.
        rc = CSocketSupportBase::getHostName(address, getPort(), name);
        if (rc != 0) {
            VX_LOG_RC_MSG('W', "CSocketSupport::getHostName", rc, "failed to resolve IP address %s",
                          CIPAddr(address).getIPAddrStr());
        } else if (m_url.setURL(withHost(m_url, name)) == 0) {
            VX_LOG_INFO("FQDN: %s", LogSafeText::Escape(name).c_str());
            m_state = STATE_REVERSE_RESOLVED;
        } else {
            // The name did not make a URL: keep the host as given.
            m_url = m_initialUrl;
        }
    }
    return 0;
}

long CHostLocator::ResolveHostname(IHostLocatorCB* callback)
{
    const std::string host = m_url.getHost();
    // A literal host needs no lookup: it returns 0 and leaves the callback untouched.
    if (!needToResolve(host)) return 0;
    // A null callback keeps the one already stored.
    if (callback != nullptr) m_callback = callback;
    // Both readings are 32-bit, so the unsigned subtraction below still gives the right elapsed
    // time when the clock wraps between them.
    const std::uint32_t start = GetCurrentTimeMillis();

    bool attempted = false;
    bool ipv4Found = false;
    long lastFailure = 0;
    // An IPv4 success is stored but does not return, so the IPv6 lookup is still tried.
    if (admitsIPv4()) {
        attempted = true;
        CIPAddr found;
        const long rc = resolveHostName(host, false, static_cast<unsigned int>(m_timeLimitMs), found);
        if (rc == 0) {
            m_ipv4Addr = found;
            ipv4Found = true;
        } else {
            VX_LOG_RC_MSG('W', "CHostLocator::resolveHostName", rc, "failed to resolve host name %s to IPv4 address",
                          LogSafeText::Escape(host).c_str());
            lastFailure = rc;
        }
    }
    if (admitsIPv6()) {
        attempted = true;
        CIPAddr found;
        const long rc = resolveHostName(host, true, static_cast<unsigned int>(m_timeLimitMs), found);
        // An IPv6 success returns 0 at once, whatever the IPv4 lookup did.
        if (rc == 0) {
            m_ipv6Addr = found;
            logResolutionResult();
            return 0;
        }
        VX_LOG_RC_MSG('W', "CHostLocator::resolveHostName", rc, "failed to resolve host name %s to IPv6 address",
                      LogSafeText::Escape(host).c_str());
        lastFailure = rc;
    }
    // Reached only when the IPv6 lookup failed or was not admitted: an IPv4 success gives 0, and
    // so does ADDR_FAMILY_NONE, which attempts nothing.
    if (ipv4Found || !attempted) {
        logResolutionResult();
        return 0;
    }
#if VX_TEST_SEAMS
    if (sm_afterLookupsForTest != nullptr) sm_afterLookupsForTest();
#endif
    // Measured after all lookups: start 1000, now 7000 and a limit of 5000 give 6000 > 5000, so
    // the time-limit code replaces the lookup's own code.
    const std::uint32_t elapsed = GetCurrentTimeMillis() - start;
    if (elapsed > m_timeLimitMs) {
        VX_LOG_WARNING("Failed to resolve host %s after more than %u ms", LogSafeText::Escape(host).c_str(),
                       static_cast<unsigned int>(m_timeLimitMs));
        return HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
    }
    // The IPv6 code when an IPv6 lookup was tried, else the IPv4 one.
    return lastFailure;
}

// Only text that is neither an IPv6 nor an IPv4 literal counts as a name to resolve.
bool CHostLocator::needToResolve(const std::string& host) const
{
    return !CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str());
}

// The time limit parameter is unused; the system lookup blocks for as long as it takes.
long CHostLocator::resolveHostName(const std::string& host, bool ipv6, unsigned int, CIPAddr& out)
{
    const long rc = CSocketSupportBase::getHostIPAddrByName(host.c_str(), out, ipv6);
    if (rc != 0) VX_LOG_RC('W', "CSocketSupport::getHostIPAddrByName", rc);
    return rc;
}

long CHostLocator::resolveHostNameAlt(const std::string&, bool, unsigned int, CIPAddr&)
{
    return HOSTLOCATOR_ERROR_NOT_IMPLEMENTED;
}

// Reads leading digits up to the first non-digit: "8443x" gives 8443 and an empty port gives 0;
// the cast keeps the low 16 bits, so "70000" gives 4464.
unsigned short CHostLocator::getPort() const
{
    unsigned long value = 0;
    for (char c : m_url.getPort()) {
        if (c < '0' || c > '9') break;
        value = (value * 10 + static_cast<unsigned long>(c - '0')) & 0xFFFFFFFFul;
    }
    return static_cast<unsigned short>(value);
}

void CHostLocator::logResolutionResult() const
{
    // Nothing was looked up for a literal host, so nothing is logged.
    if (m_state == STATE_ADDRESS_LITERAL) return;
    CIPAddrList found;
    if (!m_ipv4Addr.isZero()) (void)found.AddAddress(m_ipv4Addr);
    if (!m_ipv6Addr.isZero()) (void)found.AddAddress(m_ipv6Addr);
    if (found.empty()) return;
    // "es" is appended only when both an IPv4 and an IPv6 address are listed.
    VX_LOG_INFO("Host %s has been resolved to IP address%s %s", LogSafeText::Escape(m_url.getHost()).c_str(), found.size() == 2 ? "es" : "",
                found.GetAddrListString().c_str());
}

// The initial and location URLs, the family, the time limit and the callback are left as they are.
void CHostLocator::clearAll(unsigned int state)
{
    m_url.clear();
    m_ipv4Addr.clearIPAddress();
    m_ipv6Addr.clearIPAddress();
    m_state = state;
}

long CHostLocator::SetLocation(const CIPAddr& address, unsigned short port)
{
    // Everything is cleared first, so a failure cannot leave the old location in place.
    clearAll(STATE_ADDRESS_LITERAL);
    const bool isV6 = address.isIPv6();
    long rc = HOSTLOCATOR_ERROR_BAD_PARAMETER;
    if (isV6 ? !admitsIPv6() : !admitsIPv4()) {
        VX_LOG_ERROR("%s", familyWarning(isV6));
    } else {
        (isV6 ? m_ipv6Addr : m_ipv4Addr) = address;
        CIPAddr copy(address);
        std::string text = copy.getIPAddrStr();
        // An IPv6 address is bracketed for the URL and anything from "/" on is dropped, so "x/64"
        // becomes "[x]".
        if (isV6) text = "[" + text.substr(0, text.find('/')) + "]";
        rc = m_url.setURL(text);
        if (rc != 0) VX_LOG_RC('E', "URL::setURL", rc);
    }
    if (rc != 0) {
        clearAll(STATE_NAME);
        return rc;
    }
    // The port argument always replaces any port from the address text.
    m_url.setPort(port);
    m_locationUrl = m_url;
    return 0;
}

long CHostLocator::SetLocation(const std::string& location, unsigned short port)
{
    clearAll(STATE_NAME);
    long rc = m_url.setURL(location);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "URL::setURL", rc, "Failed to parse URL %s", URL::LoggableText(location).c_str());
        clearAll(STATE_NAME);
        return rc;
    }
    // A port written in the text wins; the argument fills only an empty port.
    if (m_url.getPort().empty()) m_url.setPort(port);
    m_locationUrl = m_url;
    // For a host name a failed resolution is logged and the call still returns 0, with
    // m_locationUrl holding the name.
    if (needToResolve(m_url.getHost())) {
        rc = ResolveHostname(nullptr);
        if (rc != 0) VX_LOG_RC('E', "CHostLocator::ResolveHostname", rc);
        return 0;
    }
    CIPAddr literal;
    rc = literal.setIPAddress(m_url.getHost().c_str());
    if (rc != 0) {
        VX_LOG_RC('E', "CIPAddr", rc);
        clearAll(STATE_NAME);
        return rc;
    }
    // A literal host goes through the address overload, which clears everything again and rebuilds
    // the URL from the address alone, so a port or path in the text is replaced by the port
    // argument.
    rc = SetLocation(literal, port);
    if (rc != 0) {
        VX_LOG_RC('E', "CHostLocator::SetLocation", rc);
        clearAll(STATE_NAME);
    }
    return rc;
}

void CHostLocator::ClearLocation()
{
    clearAll(STATE_NAME);
}

void CHostLocator::ClearAddr(ADDR_FAMILY family)
{
    // ADDR_FAMILY_ANY clears both addresses; ADDR_FAMILY_NONE clears neither.
    if (family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV4) m_ipv4Addr.clearIPAddress();
    if (family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6) m_ipv6Addr.clearIPAddress();
}

bool CHostLocator::operator==(const CHostLocator& other) const
{
    // m_callback is not compared, so two locators that differ only in their callback are equal.
    return m_state == other.m_state && m_ipv4Addr == other.m_ipv4Addr && m_ipv6Addr == other.m_ipv6Addr &&
           m_url == other.m_url && m_initialUrl == other.m_initialUrl && m_timeLimitMs == other.m_timeLimitMs &&
           m_family == other.m_family && m_locationUrl == other.m_locationUrl;
}
