// CProxyServerList: an ordered list of proxy entries walked with a cursor, one connection
// attempt per entry. Part of vpn/Common/Proxy; the base of proxy discovery.
#pragma once

#include <cstdint>
#include <vector>

#include "Proxy/CProxyServer.h"

// Used by one thread at a time; the shared proxy instance relies on its callers for that.
class CProxyServerList
{
public:
    CProxyServerList() = default;
    CProxyServerList(const CProxyServerList& other) = default;
    CProxyServerList& operator=(const CProxyServerList& other) = default;
    virtual ~CProxyServerList() = default;

    // Ends any walk in progress.
    void ClearProxyServerList();
    // Appends a copy; the cursor is not moved.
    void AddProxyServerToList(const CProxyServer& server);
    // With first set: restarts at the first entry and clears first. Otherwise moves on; once a
    // walk has ended it stays ended until restarted. Returns whether an entry is current.
    bool NextProxyServer(bool& first);
    // The current entry, or a cleared entry when none is current.
    const CProxyServer& GetCurProxyServer() const;
    // Removes the entries whose local flag equals local (logged), then puts the cursor on the
    // first remaining entry.
    void ClearLocalOrRemoteProxyServers(bool local);

    std::size_t size() const { return m_entries.size(); }

private:
    std::vector<CProxyServer> m_entries;
    std::uint32_t m_cursor = 0;
    bool m_cursorValid = false;
    CProxyServer m_nullEntry;
};
