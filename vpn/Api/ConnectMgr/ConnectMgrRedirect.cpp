// ConnectMgr, two small agent messages that act on the attempt without an answer: a redirect to
// another gateway and the warning that the client certificate is about to expire.
// Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "Public/CertObj.h"
#include "IPC/CIpcMessage.h"
#include "IPC/IpcMessageId.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "TLV/CApiCommandTlv.h"
#include "TLV/CRedirectTlv.h"
#include "Utility/URL.h"

bool ConnectMgr::redirectGatewayUrl(const std::string& address, std::string& url)
{
    url.clear();
    // Only a bare host: anything that could carry a path, user information or a second
    // address would let the agent's text decide more than which host is contacted.
    const bool bare = !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '@' || c == '\\' || c == '?' || c == '#' || byte <= 0x20 || byte == 0x7F;
    });
    if (!bare) return false;
    std::string host = address;
    in6_addr v6{};
    if (host.find(':') != std::string::npos) {
        // An IPv6 literal is bracketed; any other colon would be a port, which a redirect does not carry.
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
        host = "[" + host + "]";
    }
    URL parsed;
    if (parsed.setURL("https://" + host + "/") != 0 || parsed.getHost().empty() || !parsed.getPort().empty())
        return false;
    url = parsed.getURL(URL::PROTOCOL_HTTPS);
    return !url.empty();
}

long ConnectMgr::processRedirectIpcMessage(CIpcMessage& message)
{
    long rc = 0;
    CRedirectTlv redirect(rc, message);
    if (rc != 0) {
        VX_LOG_RC('E', "CRedirectTlv::CRedirectTlv", rc);
        return rc;
    }
    std::string address;
    if ((rc = redirect.GetRedirectAddress(address)) != 0) {
        VX_LOG_RC('E', "CRedirectTlv::GetRedirectAddress", rc);
        return rc;
    }
    std::string url;
    if (!redirectGatewayUrl(address, url)) {
        VX_LOG_RC_MSG('E', "ConnectMgr::processRedirectIpcMessage", CONNECTMGR_ERROR_BAD_PARAMETER,
                      "Ignoring a redirect to %s: not a host name or address", LogSafeText::Escape(address).c_str());
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    std::string primary;
    std::string secondary;
    const char* failedRead = nullptr;
    if ((rc = redirect.GetPrimaryIPAddress(primary)) != 0)
        failedRead = "CRedirectTlv::GetPrimaryIPAddress";
    else if ((rc = redirect.GetSecondaryIPAddress(secondary)) != 0)
        failedRead = "CRedirectTlv::GetSecondaryIPAddress";
    {
        // One step for the downloader's arguments: they never show the new URL with the old
        // gateway's addresses. Unreadable addresses still leave the new URL.
        std::lock_guard<std::mutex> guard(m_dnldrArgsLock);
        m_connectIfcData.setURL(url);
        if (failedRead == nullptr) rc = m_connectIfcData.updateHostAddresses(primary, secondary);
    }
    if (failedRead != nullptr) {
        VX_LOG_RC('E', failedRead, rc);
        return rc;
    }
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    // The new gateway is not held to the old one's certificate.
    m_connectIfcData.clearServerCertHash();
    return 0;
}

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& message)
{
    long rc = 0;
    CApiCommandTlv command(rc, message, IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY);
    if (rc != 0) {
        VX_LOG_RC('E', "CApiCommandTlv", rc);
        return rc;
    }
    std::string thumbprint;
    if ((rc = command.GetStringParam(thumbprint)) != 0) {
        VX_LOG_RC('E', "CApiCommandTlv::GetStringParam", rc);
        return rc;
    }
    CertObj certificate(thumbprint, CERTTYPE_CLIENT, false);
    rc = certificate.getLastResult();
    if (rc == 0 && certificate.getClientCertificate() == nullptr) rc = CONNECTMGR_ERROR_INVALID_CERT;
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CertObj", rc, "failed to retrieve client certificate with thumbprint %s",
                      LogSafeText::Escape(thumbprint).c_str());
        return rc;
    }
    warnClientCertExpiry(&certificate);
    return 0;
}
