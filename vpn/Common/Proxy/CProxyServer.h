// CProxyServer: one proxy entry (host, port, address, runs-on-this-machine flag).
// Part of vpn/Common/Proxy; the entries of CProxyServerList.
#pragma once

#include <string>

#include "Utility/CIPAddr.h"

// A plain value, used by one thread at a time.
class CProxyServer
{
public:
    CProxyServer() = default;
    CProxyServer(const std::string& host, unsigned short port, const CIPAddr& address, bool local);
    CProxyServer(const CProxyServer& other) = default;
    CProxyServer& operator=(const CProxyServer& other) = default;
    virtual ~CProxyServer() = default;

    void Clear();
    bool operator==(const CProxyServer& other) const;
    bool operator!=(const CProxyServer& other) const { return !(*this == other); }

    const std::string& getHost() const { return m_host; }
    unsigned short getPort() const { return m_port; }
    const CIPAddr& getAddress() const { return m_address; }
    bool isLocal() const { return m_local; }
    void setHost(const std::string& host) { m_host = host; }
    void setPort(unsigned short port) { m_port = port; }
    void setAddress(const CIPAddr& address) { m_address = address; }
    void setLocal(bool local) { m_local = local; }

    // "host:port" when no address is known, else "[address]:port" (for log lines).
    std::string describe() const;

private:
    std::string m_host;
    unsigned short m_port = 0;
    CIPAddr m_address;
    bool m_local = false;
};
