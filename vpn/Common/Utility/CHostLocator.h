// CHostLocator: a server's address text or URL turned into a URL with a port and the host's
// IPv4 and IPv6 addresses, from the literal or the system resolver. Part of vpn/Common/Utility.
#pragma once

#include <string>

#include "Utility/CIPAddr.h"
#include "Utility/IHostLocatorCB.h"
#include "Utility/URL.h"

// A value, owned by one thread at a time. Resolution blocks the calling thread for as long as
// the system resolver takes (up to two lookups in a row); the time limit interrupts nothing and
// only decides whether a failed resolution is reported as a time-limit failure.
class CHostLocator
{
public:
    enum RESOLUTION_STATE : unsigned int
    {
        STATE_ADDRESS_LITERAL = 0,
        STATE_NAME = 1,
        STATE_REVERSE_RESOLVED = 2,  // the URL's host is the name a reverse lookup found
    };

    static constexpr unsigned long DEFAULT_TIME_LIMIT_MS = 5000;
    static constexpr unsigned short DEFAULT_PORT = 443;

    CHostLocator();
    CHostLocator(long& rc, const char* host, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolveNow,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs = DEFAULT_TIME_LIMIT_MS);
    CHostLocator(long& rc, const URL& url, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolveNow,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs = DEFAULT_TIME_LIMIT_MS);
    CHostLocator(const CHostLocator& other) = default;
    CHostLocator& operator=(const CHostLocator& other);
    ~CHostLocator() = default;

    // 0, HOSTLOCATOR_ERROR_BAD_PARAMETER (no host, a hint of the wrong family, a literal of an
    // excluded family) or the URL or address parser's code. Resolution failures do not fail it.
    [[nodiscard]] long buildHostLocator(const char* host, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolveNow,
                                        IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);
    // Looks the host name up for each admitted family (IPv4 first). 0 when a lookup succeeded
    // or none was due; HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED when all failed after the time
    // limit; else the last lookup's code. Addresses found earlier are kept.
    [[nodiscard]] long ResolveHostname(IHostLocatorCB* callback);
    bool needToResolve(const std::string& host) const;
    [[nodiscard]] long resolveHostName(const std::string& host, bool ipv6, unsigned int timeLimit, CIPAddr& out);
    // An alternative resolver this platform does not provide: HOSTLOCATOR_ERROR_NOT_IMPLEMENTED.
    [[nodiscard]] long resolveHostNameAlt(const std::string& host, bool ipv6, unsigned int timeLimit, CIPAddr& out);
    unsigned short getPort() const;
    void logResolutionResult() const;
    [[nodiscard]] long SetLocation(const CIPAddr& address, unsigned short port);
    [[nodiscard]] long SetLocation(const std::string& location, unsigned short port);
    void ClearLocation();
    void ClearAddr(ADDR_FAMILY family);
    bool operator==(const CHostLocator& other) const;

    unsigned int getResolutionState() const { return m_state; }
    const URL& getURL() const { return m_url; }
    const URL& getInitialURL() const { return m_initialUrl; }
    const URL& getLocationURL() const { return m_locationUrl; }
    ADDR_FAMILY getFamily() const { return m_family; }
    unsigned long getTimeLimitMs() const { return m_timeLimitMs; }
    IHostLocatorCB* getCallback() const { return m_callback; }

    static const CIPAddr sm_zeroAddr;
#if VX_TEST_SEAMS
    // Test seam: called after the lookups of ResolveHostname, before the elapsed time is read.
    static void (*sm_afterLookupsForTest)();
#endif

    // Read directly by callers.
    CIPAddr m_ipv4Addr;
    CIPAddr m_ipv6Addr;

private:
    bool admitsIPv4() const { return m_family == ADDR_FAMILY_ANY || m_family == ADDR_FAMILY_IPV4; }
    bool admitsIPv6() const { return m_family == ADDR_FAMILY_ANY || m_family == ADDR_FAMILY_IPV6; }
    void clearAll(unsigned int state);

    unsigned int m_state = STATE_NAME;
    URL m_url;
    URL m_initialUrl;
    URL m_locationUrl;
    ADDR_FAMILY m_family = ADDR_FAMILY_NONE;
    unsigned long m_timeLimitMs = DEFAULT_TIME_LIMIT_MS;
    IHostLocatorCB* m_callback = nullptr;
};
