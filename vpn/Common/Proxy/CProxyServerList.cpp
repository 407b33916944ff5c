// CProxyServerList: an ordered list of proxy entries walked with a cursor.
// Part of vpn/Common/Proxy.
#include "Proxy/CProxyServerList.h"

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"

void CProxyServerList::ClearProxyServerList()
{
    m_entries.clear();
    m_cursorValid = false;
}

void CProxyServerList::AddProxyServerToList(const CProxyServer& server)
{
    m_entries.push_back(server);
}

// Once a walk passes the end, m_cursorValid stays false and later calls return false without
// moving. Only first restarts at index 0.
bool CProxyServerList::NextProxyServer(bool& first)
{
    if (first) {
        m_cursor = 0;
        first = false;
    } else if (!m_cursorValid) {
        return false;
    } else {
        ++m_cursor;
    }
    m_cursorValid = m_cursor < m_entries.size();
    return m_cursorValid;
}

const CProxyServer& CProxyServerList::GetCurProxyServer() const
{
    // Falls back to the cleared m_nullEntry, so callers always receive a reference.
    return m_cursorValid && m_cursor < m_entries.size() ? m_entries[m_cursor] : m_nullEntry;
}

void CProxyServerList::ClearLocalOrRemoteProxyServers(bool local)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->isLocal() == local) {
            VX_LOG_INFO("Delete %s proxy server %s", local ? "local" : "remote",
                        LogSafeText::Escape(it->describe()).c_str());
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    // The cursor is placed on index 0 rather than advanced, so the next call without first moves
    // to the second remaining entry.
    m_cursor = 0;
    m_cursorValid = !m_entries.empty();
}
