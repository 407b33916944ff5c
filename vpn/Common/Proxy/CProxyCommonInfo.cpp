// CProxyCommonInfo: proxy discovery, proxy list building, gateway bypass and the credential cache.
// Part of vpn/Common/Proxy.
#include "Proxy/CProxyCommonInfo.h"

#include <algorithm>
#include <cctype>

#include "IPC/CSocketSupportBase.h"
#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "Proxy/CMacProxyUtility.h"
#include "ResultCodes.h"
#include "Utility/CHostLocator.h"
#include "Utility/CNetInterface.h"
#include "Utility/CStringUtils.h"
#include "Utility/SecureWipe.h"
#include "Utility/TTokenParser.h"
#include "Utility/URL.h"

namespace {

constexpr unsigned long PROXY_RESOLVE_LIMIT_MS = 5000;
constexpr unsigned short DEFAULT_PROXY_PORT = 80;
// As the final bypass entry, this makes gateway names without a dot bypass the proxy;
// determineSGProxyBypass applies it.
constexpr const char* LOCAL_ENTRY = "<local>";
constexpr const char* HTTPS_PREFIX = "https://";

// Proxy texts are logged escaped and with any user information ("user:password@") masked: a
// proxy string from the agent or an override may carry credentials.
std::string escaped(const std::string& text)
{
    // Each '@' masks the text back to the nearest separator, so "http=user:pw@host:8080" becomes
    // "http=***@host:8080". The next search starts just past the '@', which now sits three bytes
    // after start.
    std::string shown = text;
    std::size_t at = shown.find('@');
    while (at != std::string::npos) {
        const std::size_t separator = shown.find_last_of("=;/ \t,", at);
        const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
        shown.replace(start, at - start, "***");
        at = shown.find('@', start + 4);
    }
    return LogSafeText::Escape(shown);
}

// Lower-cases every byte and turns blanks, tabs, carriage returns and line feeds into ';'.
void normalise(std::string& text)
{
    // Turning blanks into ';' lets later splitting on ';' treat blank-separated and ';'-separated
    // lists alike: "A:80 b:81" becomes "a:80;b:81".
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = ';';
    }
}

// Reads leading digits only and stops at the first other byte: "8080" gives 8080, "80x" gives 80
// and "" gives 0. The result is capped at 0xFFFFFFFF.
unsigned long decimalOf(const std::string& text)
{
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), 0xFFFFFFFFul);
    }
    return value;
}

// Prints through a copy because getIPAddrStr fills a cache in the object, so a const address
// cannot be printed directly.
std::string textOf(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

}  // namespace

// Wipes the copied credential bytes before the vector frees them, so both reset() and destruction
// erase them.
CProxyCommonInfo::OwnedCredential::~OwnedCredential()
{
    VxSecureWipe(bytes.data(), bytes.size());
}

CProxyCommonInfo::CProxyCommonInfo(long& rc)
{
    (void)rc;  // nothing here can fail
}

// Wipes any cached credentials before the object goes.
CProxyCommonInfo::~CProxyCommonInfo()
{
    ClearProxyCredentials();
}

// Empties the list and the local and remote flags; the settings obtained by ObtainProxySettings
// are kept.
void CProxyCommonInfo::resetList()
{
    m_state = PROXY_STATE_RESET;
    ClearProxyServerList();
    m_hasLocalProxy = false;
    m_hasRemoteProxy = false;
}

// Every call first clears the previous settings and list. A rejected preference therefore leaves
// the object in the IGNORE state with an empty list.
long CProxyCommonInfo::ObtainProxySettings(const std::string& overrideString, PROXY_PREFERENCE preference, bool)
{
    m_settingsType = PROXY_SETTINGS_NONE;
    m_overrideString.clear();
    m_preference = PROXY_PREFERENCE_IGNORE;
    resetList();
    if (preference > PROXY_PREFERENCE_OVERRIDE) return PROXYCOMMON_ERROR_BAD_PARAMETER;
    m_overrideString = overrideString;
    m_preference = preference;
    // NATIVE, and OVERRIDE without text, both ask the system whether a fixed proxy is set. Only
    // PROXY_SETTINGS_FIXED makes getProxyStrings read system strings later. The query's result
    // code is not checked, so these branches return 0.
    switch (preference) {
        case PROXY_PREFERENCE_NATIVE:
            (void)getNativeProxySetting(m_settingsType, false);
            return 0;
        case PROXY_PREFERENCE_IGNORE:
            m_state = PROXY_STATE_RESET;
            return 0;
        case PROXY_PREFERENCE_OVERRIDE:
        default:
            // An override text later serves as the proxy list as it stands, with no bypass list.
            if (!overrideString.empty())
                m_settingsType = PROXY_SETTINGS_FIXED;
            else
                (void)getNativeProxySetting(m_settingsType, false);
            return 0;
    }
}

void CProxyCommonInfo::ClearCachedProxySettings()
{
    m_settingsType = PROXY_SETTINGS_NONE;
    m_overrideString.clear();
    m_preference = PROXY_PREFERENCE_IGNORE;
}

void CProxyCommonInfo::ResetProxyState()
{
    resetList();
}

// The type becomes FIXED only when the system reports a fixed proxy, else SYSTEM_NO_FIXED; the
// call returns 0 in both cases.
long CProxyCommonInfo::getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool)
{
    type = PROXY_SETTINGS_SYSTEM_NO_FIXED;
    CMacProxyUtility system;
    type = system.IsMacProxySettingFixedLocal() ? PROXY_SETTINGS_FIXED : PROXY_SETTINGS_SYSTEM_NO_FIXED;
    return 0;
}

// Call ObtainProxySettings first, because m_preference and m_settingsType choose the source.
// Failures while adding entries are only logged. When a gateway and a bypass list exist, the
// bypass check's code is what this call returns.
long CProxyCommonInfo::DetermineProxyServers(const CHostLocator* gateway, bool resolve)
{
    resetList();
    // IGNORE leaves the list empty in state RESET.
    if (m_preference == PROXY_PREFERENCE_IGNORE) return 0;

    std::string proxies;
    std::string bypass;
    long stringsRc = 0;
    if (m_preference == PROXY_PREFERENCE_OVERRIDE && !m_overrideString.empty()) {
        proxies = m_overrideString;
    } else {
        stringsRc = getProxyStrings(gateway, proxies, bypass);
        if (stringsRc != 0) {
            VX_LOG_RC('W', "CProxyCommonInfo::getProxyStrings", stringsRc);
            proxies.clear();
        }
    }
    // With no proxies, returns the error from reading the strings if there was one, else
    // PROXYCOMMON_ERROR_NO_PROXY_SERVER.
    if (proxies.empty()) return stringsRc != 0 ? stringsRc : PROXYCOMMON_ERROR_NO_PROXY_SERVER;

    const long addRc = AddProxyServersToList(proxies, resolve);
    if (addRc != 0) VX_LOG_RC('W', "CProxyCommonInfo::AddProxyServersToList", addRc);

    // Bypass rules need a gateway. The override path never fills bypass, so it never reaches this
    // check.
    if (gateway != nullptr && !bypass.empty()) {
        const long rc = determineSGProxyBypass(*gateway, bypass);
        if (rc != 0) VX_LOG_RC('E', "CProxyCommonInfo::determineSGProxyBypass", rc);
        return rc;
    }
    return 0;
}

// Both strings stay empty unless the settings type is FIXED. Each is logged with credentials
// masked before being lower-cased, and the bypass list then has its commas turned into ';'.
long CProxyCommonInfo::getProxyStrings(const CHostLocator*, std::string& proxies, std::string& bypass)
{
    proxies.clear();
    bypass.clear();
    if (m_settingsType == PROXY_SETTINGS_FIXED) {
        CMacProxyUtility system;
        const long rc = system.GetMacSystemProxyStrings(proxies, bypass);
        if (rc != 0) {
            VX_LOG_RC('E', "CMacProxyUtility::GetMacSystemProxyStrings", rc);
            return rc;
        }
    }
    if (!proxies.empty()) {
        CAppLog::LogMessage(MID_MXRAGENT_I_CONNECT_PROXY_CONFIG, escaped(proxies).c_str());
        normalise(proxies);
    }
    if (!bypass.empty()) {
        CAppLog::LogMessage(MID_MXRAGENT_I_CONNECT_PROXY_EXCEPTION, escaped(bypass).c_str());
        normalise(bypass);
        (void)convertNoProxyStringFormat(bypass);
    }
    return 0;
}

// Runs once per appended literal or unresolved entry, or once per resolved name. The state records
// that the list holds at least one entry.
void CProxyCommonInfo::markAppended(bool local)
{
    (local ? m_hasLocalProxy : m_hasRemoteProxy) = true;
    m_state = PROXY_STATE_ENTRIES_FOUND;
}

void CProxyCommonInfo::appendEntry(const std::string& host, unsigned short port, const CIPAddr& address, bool local)
{
    AddProxyServerToList(CProxyServer(host, port, address, local));
}

// Entries are appended in string order, so a walk tries the proxies in their configured order.
long CProxyCommonInfo::AddProxyServersToList(const std::string& proxies, bool resolve)
{
    ADDR_FAMILY primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY secondary = ADDR_FAMILY_NONE;
    const long protocolsRc = GetProxySupportedIPProtocols(primary, secondary);
    if (protocolsRc != 0) {
        VX_LOG_RC('E', "CProxyCommonInfo::GetProxySupportedIPProtocols", protocolsRc);
        return protocolsRc;
    }
    // Both supported families give ANY; IPV4 with NONE gives IPV4; IPV6 with NONE gives IPV6. NONE
    // with NONE leaves NONE, which lets no literal address through. A nonzero result from the hook
    // returns before any entry is added.
    ADDR_FAMILY filter = ADDR_FAMILY_NONE;
    if (primary == ADDR_FAMILY_ANY || secondary == ADDR_FAMILY_ANY ||
        (primary == ADDR_FAMILY_IPV4 && secondary == ADDR_FAMILY_IPV6) ||
        (primary == ADDR_FAMILY_IPV6 && secondary == ADDR_FAMILY_IPV4))
        filter = ADDR_FAMILY_ANY;
    else if (primary == ADDR_FAMILY_IPV4 || secondary == ADDR_FAMILY_IPV4)
        filter = ADDR_FAMILY_IPV4;
    else if (primary == ADDR_FAMILY_IPV6 || secondary == ADDR_FAMILY_IPV6)
        filter = ADDR_FAMILY_IPV6;

    // Splits on ';', and RestOfStr adds the text after the last ';' as the final entry.
    std::vector<std::string> entries;
    TTokenParser<char> parser(proxies);
    std::string token;
    while (parser.NextTokenStr(token, ";")) entries.push_back(token);
    if (parser.RestOfStr(token)) entries.push_back(token);

    for (const std::string& entry : entries) {
        std::string host;
        unsigned short port = 0;
        long rc = getProxyNamePort(entry, host, port);
        if (rc != 0) {
            VX_LOG_RC_MSG('E', "CProxyCommonInfo::getProxyNamePort", rc, "%s", escaped(entry).c_str());
            continue;
        }
        // Three cases. A literal address is checked against the family filter and the feasibility
        // hook. A name with resolve off is added with a zero address and counted as remote. A name
        // with resolve on is looked up and may yield one entry per family.
        CIPAddr literal;
        rc = literal.setIPAddress(host.c_str());
        if (rc == 0) {
            const ADDR_FAMILY family = literal.isIPv6() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4;
            if ((filter != ADDR_FAMILY_ANY && filter != family) || !IsProxyConnectionFeasible(literal)) {
                VX_LOG_INFO("Proxy server %s not supported for current connection, skip", literal.getIPAddrStr());
                continue;
            }
            // Local when the address is loopback or belongs to an interface of this machine.
            const bool local = IsLocalProxy(host, resolve);
            appendEntry(host, port, literal, local);
            markAppended(local);
        } else if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS && !resolve) {
            appendEntry(host, port, CIPAddr(), false);
            markAppended(false);
        } else if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
            long locatorRc = 0;
            // Passes this object as the locator's callback; the lookup is bounded by
            // PROXY_RESOLVE_LIMIT_MS and restricted to the family filter.
            CHostLocator locator(locatorRc, host.c_str(), nullptr, nullptr, true, this, filter, PROXY_RESOLVE_LIMIT_MS);
            if (locatorRc != 0) {
                VX_LOG_RC_MSG('E', "CHostLocator::CHostLocator", locatorRc, "%s", escaped(host).c_str());
                continue;
            }
            bool appended = false;
            bool lastLocal = false;
            // The IPv4 result is added before the IPv6 one, both under the same host and port. A
            // zero address means nothing was found for that family.
            for (const CIPAddr* address : {&locator.m_ipv4Addr, &locator.m_ipv6Addr}) {
                if (address->isZero()) continue;
                const std::string text = textOf(*address);
                if (!IsProxyConnectionFeasible(*address)) {
                    VX_LOG_INFO("Connecting to proxy server %s is not supported, skip", text.c_str());
                    continue;
                }
                lastLocal = IsLocalProxy(text, true);
                appendEntry(host, port, *address, lastLocal);
                appended = true;
            }
            // The flags are marked once for the name, using the local flag of the last address
            // added.
            if (appended) markAppended(lastLocal);
        } else {
            VX_LOG_RC_MSG('E', "CIPAddr::setIPAddress", rc, "%s", escaped(host).c_str());
        }
    }
    return 0;
}

long CProxyCommonInfo::getProxyNamePort(const std::string& entry, std::string& host, unsigned short& port)
{
    host.clear();
    port = 0;
    if (entry.empty()) return PROXYCOMMON_ERROR_BAD_PARAMETER;
    std::size_t start = 0;
    const std::size_t https = entry.find("https=");
    if (https != std::string::npos)
        start = https + 6;
    else if (entry.find('=') != std::string::npos)
        return PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL;
    const std::size_t end = entry.find(';', start);
    std::string text = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) text.erase(0, scheme + 3);
    text = text.substr(0, text.find('/'));

    // URL refuses user information ("user:password@"), so no entry carries a secret into the list.
    long rc = 0;
    const URL url(rc, text);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "URL::URL", rc, "invalid proxy setting %s", escaped(text).c_str());
        return rc;
    }
    if (url.getHost().empty()) return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    host = url.getHost();
    const unsigned long value = decimalOf(url.getPort());
    // A missing, zero or out-of-range port falls back to 80, so both "p.example" and
    // "p.example:70000" give port 80.
    port = value == 0 || value > 0xFFFF ? DEFAULT_PROXY_PORT : static_cast<unsigned short>(value);
    return 0;
}

// A literal address is used as given, and "localhost" is local without a lookup. Other names are
// resolved only when resolve is set, and a failed lookup counts as remote.
bool CProxyCommonInfo::IsLocalProxy(const std::string& host, bool resolve)
{
    CIPAddr address;
    if (address.setIPAddress(host.c_str()) != 0) {
        if (CStringUtils::toLower(host) == "localhost") return true;
        if (!resolve) return false;
        const long rc = CSocketSupportBase::getHostIPAddrByName(host.c_str(), address, false);
        if (rc != 0) {
            VX_LOG_RC('E', "CSocketSupport::getHostIPAddrByName", rc);
            return false;
        }
    }
    if (address.IsLoopbackAddress()) return true;
    long rc = 0;
    CNetInterface interfaces(rc, nullptr);
    if (rc != 0) {
        VX_LOG_RC('E', "CNetInterface::CNetInterface", rc);
        return false;
    }
    // Any address assigned to an interface of this machine counts as local. A failure to list the
    // interfaces counts as remote.
    return interfaces.IsValidInterface(address);
}

// Example: "a.example,.b.example" becomes "a.example;*.b.example", so a leading-dot domain becomes
// a wildcard. The search resumes at the inserted '*', so each comma is visited once. Always
// returns 0.
long CProxyCommonInfo::convertNoProxyStringFormat(std::string& bypass)
{
    std::size_t comma = bypass.find(',');
    while (comma != std::string::npos) {
        bypass[comma] = ';';
        if (comma + 1 < bypass.size() && bypass[comma + 1] == '.') bypass.insert(comma + 1, 1, '*');
        comma = bypass.find(',', comma + 1);
    }
    return 0;
}

// Only m_state changes: it becomes PROXY_STATE_BYPASS on a match and is left alone otherwise. The
// gateway name is lower-cased to match the normalised list.
long CProxyCommonInfo::determineSGProxyBypass(const CHostLocator& gateway, const std::string& bypass)
{
    if (bypass.empty()) return PROXYCOMMON_ERROR_BAD_PARAMETER;
    // The host as the gateway was given, never a name a reverse lookup put in its place: the
    // owner of an address must not be able to choose which exceptions it matches.
    const bool reverseResolved = gateway.getResolutionState() == CHostLocator::STATE_REVERSE_RESOLVED;
    std::string name = reverseResolved ? gateway.getLocationURL().getHost() : gateway.getURL().getHost();
    if (name.empty()) {
        VX_LOG_RC('E', "CHostLocator::getURL", HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT);
        return HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT;
    }
    const bool haveAddress = !gateway.m_ipv4Addr.isZero() || !gateway.m_ipv6Addr.isZero();
    if (!haveAddress) VX_LOG_INFO("No Secure Gateway IP Address.  Checking domain name only for proxy bypass.");
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // A gateway given as an address, or one needing no resolution, never takes the "<local>" rule.
    const bool givenAsLiteral =
        gateway.getResolutionState() == CHostLocator::STATE_ADDRESS_LITERAL || !gateway.needToResolve(name);
    const std::string local = LOCAL_ENTRY;
    const std::size_t lastLocal = bypass.rfind(local);
    // "<local>" counts only as the whole last entry: "a;<local>" and "<local>" qualify, while
    // "a;<local>;b" and "a<local>" do not. With it, a dotless name such as "vpn" bypasses at once.
    const bool localEndsList = lastLocal != std::string::npos && lastLocal + local.size() == bypass.size() &&
                               (lastLocal == 0 || bypass[lastLocal - 1] == ';');
    if (!givenAsLiteral && localEndsList && name.find('.') == std::string::npos) {
        m_state = PROXY_STATE_BYPASS;
        return 0;
    }

    std::size_t start = 0;
    // Walks the ';'-separated entries, and last marks the piece after the final ';'; every path
    // ends the loop on that piece. Empty pieces from ";;" are skipped, and a trailing "<local>"
    // was already handled above.
    while (start <= bypass.size()) {
        std::size_t end = bypass.find(';', start);
        const bool last = end == std::string::npos;
        if (last) end = bypass.size();
        std::string entry = bypass.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            if (last) break;
            continue;
        }
        if (last && entry == local) break;
        if (entry.rfind(HTTPS_PREFIX, 0) == 0) entry.erase(0, std::char_traits<char>::length(HTTPS_PREFIX));

        long rc = 0;
        const URL pattern(rc, entry);
        if (rc != 0 || pattern.getHost().empty()) {
            VX_LOG_RC_MSG('E', "URL::URL", rc, "Invalid proxy exception %s", escaped(entry).c_str());
            if (last) break;
            continue;
        }
        bool matched = false;
        CIPAddr literal;
        // An address pattern is compared with the gateway's addresses when the gateway has any;
        // otherwise the pattern is matched as wildcard text against the name. Example:
        // "*.corp.example:443" matches gateway "vpn.corp.example" on port 443 but not on 8443.
        if (haveAddress && literal.setIPAddress(pattern.getHost().c_str()) == 0)
            matched = literal == gateway.m_ipv4Addr || literal == gateway.m_ipv6Addr;
        else
            matched = CStringUtils::compareWithWildStr(name, pattern.getHost());
        if (matched && !pattern.getPort().empty()) matched = decimalOf(pattern.getPort()) == gateway.getPort();
        if (matched) {
            m_state = PROXY_STATE_BYPASS;
            return 0;
        }
        if (last) break;
    }
    return 0;
}

// Tracks the walk in m_state: CURRENT while an entry is current, PAST_END once the list is used
// up. AreCachedCredsForCurProxy depends on this state.
bool CProxyCommonInfo::NextProxyServer(bool& first)
{
    const bool current = CProxyServerList::NextProxyServer(first);
    m_state = current ? PROXY_STATE_CURRENT : PROXY_STATE_PAST_END;
    return current;
}

// The flag is cleared even when no local entry existed, and the cursor moves back to the first
// remaining entry.
void CProxyCommonInfo::ClearLocalProxyServers()
{
    ClearLocalOrRemoteProxyServers(true);
    m_hasLocalProxy = false;
}

void CProxyCommonInfo::ClearRemoteProxyServers()
{
    ClearLocalOrRemoteProxyServers(false);
    m_hasRemoteProxy = false;
}

std::string CProxyCommonInfo::GetProxyServerList() const
{
    CProxyServerList copy(*this);
    std::string result;
    bool first = true;
    while (copy.NextProxyServer(first)) {
        const CProxyServer& server = copy.GetCurProxyServer();
        std::string host = server.getHost();
        if (!server.getAddress().isZero()) {
            std::string text = textOf(server.getAddress());
            // IPv6 text is cut at any '/' and bracketed so the port separator stays unambiguous.
            if (server.getAddress().isIPv6()) text = "[" + text.substr(0, text.find('/')) + "]";
            long rc = 0;
            const URL url(rc, text);
            if (rc != 0) {
                VX_LOG_ERROR("Invalid proxy host %s", escaped(text).c_str());
                continue;
            }
            host = url.getHostFragment();
        }
        result += host + ":" + std::to_string(server.getPort()) + ";";
    }
    return result;
}

// Binds the credentials to the current entry, so call it while a walk is on that entry. A null
// input, null data or zero length is stored as null.
long CProxyCommonInfo::CacheProxyCredentials(const _ENCRYPTEDDATA* c1, const _ENCRYPTEDDATA* c2,
                                             const _ENCRYPTEDDATA* c3)
{
    ClearProxyCredentials();
    m_credentialServer = GetCurProxyServer();
    auto copy = [](const _ENCRYPTEDDATA* source) -> std::unique_ptr<OwnedCredential> {
        if (source == nullptr || source->data == nullptr || source->length == 0) return nullptr;
        auto owned = std::make_unique<OwnedCredential>();
        owned->bytes.assign(source->data, source->data + source->length);
        return owned;
    };
    m_credential1 = copy(c1);
    m_credential2 = copy(c2);
    m_credential3 = copy(c3);
    return 0;
}

// True only while a walk is on an entry, at least one credential is cached, and that entry equals
// the bound one in host, port, address and local flag.
bool CProxyCommonInfo::AreCachedCredsForCurProxy() const
{
    if (m_state != PROXY_STATE_CURRENT) return false;
    if (!m_credential1 && !m_credential2 && !m_credential3) return false;
    return m_credentialServer == GetCurProxyServer();
}

void CProxyCommonInfo::ClearProxyCredentials()
{
    m_credentialServer.Clear();
    m_credential2.reset();
    m_credential1.reset();
    m_credential3.reset();
}

bool CProxyCommonInfo::IsProxyConnectionFeasible(const CIPAddr&)
{
    return true;
}

// Unless a derived class overrides this, AddProxyServersToList returns this code before adding any
// entry.
long CProxyCommonInfo::GetProxySupportedIPProtocols(ADDR_FAMILY&, ADDR_FAMILY&)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

long CProxyCommonInfo::GetDnsServersForNameResolution(CIPAddrList&)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}
