// CProxyServer: one proxy entry (host, port, address, runs-on-this-machine flag).
// Part of vpn/Common/Proxy.
#include "Proxy/CProxyServer.h"

CProxyServer::CProxyServer(const std::string& host, unsigned short port, const CIPAddr& address, bool local)
    : m_host(host), m_port(port), m_address(address), m_local(local)
{
}

void CProxyServer::Clear()
{
    m_host.clear();
    m_port = 0;
    m_local = false;
    m_address.clearIPAddress();
}

bool CProxyServer::operator==(const CProxyServer& other) const
{
    return m_host == other.m_host && m_port == other.m_port && m_address == other.m_address &&
           m_local == other.m_local;
}

std::string CProxyServer::describe() const
{
    CIPAddr address(m_address);  // getIPAddrStr fills a cache; keep this object const
    const std::string where = address.isZero() ? m_host : "[" + std::string(address.getIPAddrStr()) + "]";
    return where + ":" + std::to_string(m_port);
}
