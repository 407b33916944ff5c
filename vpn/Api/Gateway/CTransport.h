// CTransport: the HTTP(S) transport of the gateway exchange: what the next request is made of
// and what the last response left behind, with the library-independent rules. Part of vpn/Api/Gateway.
#pragma once

#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Gateway/ITransportCB.h"
#include "Utility/CHttpHeaderResponse.h"
#include "Utility/CIPAddr.h"
#include "Utility/URL.h"

class CCertificate;
class LocalVXPolicyInfo;
class ProxyIfc;

// Used by one thread at a time (the thread that runs the gateway exchange); no lock. A concrete
// transport marks itself initialised once its library handle is ready; the network operations
// belong to it.
class CTransport
{
public:
    CTransport();
    virtual ~CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    // An empty url: CTRANSPORT_ERROR_BAD_PARAMETER. A text starting with "/" replaces only the
    // location. With cache, the original URL (the name the server certificate is checked
    // against) becomes the new peer URL too.
    [[nodiscard]] virtual long SetPeerURL(const std::string& url, bool cache);
    virtual void SetPeerAddress(const CIPAddr& address);
    [[nodiscard]] virtual long SetConnectTimeout(const int& seconds);
    [[nodiscard]] virtual long SetReceiveTimeout(const int& seconds);
    [[nodiscard]] virtual long SetSendTimeout(const int& seconds);
    [[nodiscard]] virtual long SetHttpUserAgent(const std::string& userAgent);
    // The stored request string is overwritten with zeros before it is replaced.
    [[nodiscard]] virtual long SetRequestString(const std::string& request);
    [[nodiscard]] virtual long SetUseHttpGet(bool useGet);
    [[nodiscard]] virtual long SetHttpVersion(const std::string& version);
    // Appends "name: value". CTRANSPORT_ERROR_BAD_PARAMETER for an empty name, a name holding
    // ":", or a name or value holding CR, LF or NUL: no caller can add or split a header line.
    [[nodiscard]] virtual long AddRequestHeader(const std::string& name, const std::string& value, bool persistent);
    // Removes every non-persistent "name: " line; OnRequestHeaderRemoved runs when any went.
    [[nodiscard]] virtual long RemoveRequestHeader(const std::string& name);
    [[nodiscard]] virtual long ReplaceRequestHeader(const std::string& name, const std::string& value);
    // With a peer address and no proxy: the URL's host becomes the address and a Host line
    // names the host (not for an address literal). Host lines are removed first in every case.
    [[nodiscard]] virtual long PreparePeerUrlAndHeaderForRequest();
    // Removes the last non-persistent "name: " line.
    [[nodiscard]] virtual long RemoveLastFromRequestHeader(const std::string& name);
    // Stores a copy of *proxy for the next requests; CTRANSPORT_ERROR_BAD_PARAMETER for null.
    [[nodiscard]] virtual long SetProxy(ProxyIfc* proxy);
    // The next request goes direct (a stored proxy is marked direct).
    [[nodiscard]] virtual long SetNoProxy();
    // Appends "name:" (the library leaves that header out); refused as AddRequestHeader refuses.
    [[nodiscard]] virtual long clearRequestHeader(const std::string& name, bool persistent);
    [[nodiscard]] virtual long SetGroupURLCookie(const std::string& cookie);
    [[nodiscard]] virtual long SendRequest() = 0;
    virtual bool IsInternetConnected();
    virtual bool Disconnect() = 0;
    // Borrowed: the certificate must outlive its use by this transport.
    virtual bool SetClientCert(CCertificate* certificate);
    [[nodiscard]] virtual long SetQelvixCookie(const std::string& value) = 0;
    virtual void SetClientAuthCertNeeded();
    virtual bool IsClientAuthCertNeeded();
    virtual bool GetUserCertSelectPrompt();
    virtual void SetUserCertSelectPrompt(bool prompt);
    // Not implemented by any transport: a pinned address goes through SetPeerAddress.
    [[nodiscard]] virtual long PopulateDNSCache(const std::string& host, unsigned short port, const CIPAddr& address);
    [[nodiscard]] virtual long OnRequestHeaderRemoved() = 0;

    void SetCallback(ITransportCB* callback) { m_callback = callback; }
    ITransportCB* GetCallback() const { return m_callback; }

    void CachePeerURLAsOrigURL() { m_origURL = m_peerURL; }
    // The peer URL with the https prefix.
    std::string GetPeerURL() const;
    const URL& GetOrigURL() const { return m_origURL; }
    std::string GetHost() const { return m_peerURL.getHost(); }
    std::string GetLocation() const { return m_peerURL.getLocation(); }
    const CIPAddr& GetPeerAddress() const { return m_peerAddress; }
    int GetConnectTimeout() const { return m_connectTimeout; }
    int GetReceiveTimeout() const { return m_receiveTimeout; }
    int GetSendTimeout() const { return m_sendTimeout; }
    const std::string& GetHttpUserAgent() const { return m_userAgent; }
    const std::string& GetHttpVersion() const { return m_httpVersion; }
    const std::string& GetRequestString() const { return m_requestString; }
    bool GetUseHttpGet() const { return m_useGet; }

    void setInitialized() { m_initialized = true; }
    void resetInitialized() { m_initialized = false; }
    bool isInitialized() const { return m_initialized; }

    // Connect 8 s, receive 30 s, send 8 s; the first failure is returned, later limits unset.
    [[nodiscard]] long setDefaultTimeouts();
    // A fresh snapshot of the local policy; PREFERENCEMGR_ERROR_NO_INSTANCE without a manager.
    [[nodiscard]] long InitializePolicyInfo();
    // The snapshot, or null before InitializePolicyInfo.
    const LocalVXPolicyInfo* GetLocalPolicy() const { return m_localPolicy.get(); }

    void clearResponseData();
    void clearResponseBuffers();
    const CHttpHeaderResponse& GetResponseHeader() const { return m_responseHeader; }
    const std::string& GetRawResponseHeader() const { return m_rawResponseHeader; }
    // The body of the last response, owned by the transport: wiped and freed by the next
    // request or the transport's end, so a reader that keeps it copies it.
    const unsigned char* GetResponseData(unsigned int& length) const;

    CCertificate* GetClientCert() const { return m_clientCert; }
    void ClearClientCert() { m_clientCert = nullptr; }
    unsigned int getCertConfirmReasons() const { return m_confirmReasons; }
    void setCertConfirmReasons(unsigned int reasons) { m_confirmReasons = reasons; }
    const std::string& GetPeerCertThumbprint() const { return m_peerCertThumbprint; }
    CCertificate* GetPeerCert() const { return m_peerCert.get(); }

    // False when a file is open already; otherwise opens path (truncated) for the bodies.
    bool SetFileDownloader(const std::string& path);
    void CloseFileDownloader();
    bool IsFileDownloaderOpen() const { return m_fileDownloader.is_open(); }

    // True when the preferences AutomaticVPNPolicy and AlwaysOn are both "true".
    bool IsAlwaysOnEnabled() const;
    // "NTLM" when any Proxy-Authenticate challenge of the last response offers it, else
    // "Basic" when one does, else empty.
    std::string PickProxyAuthScheme() const { return PickProxyAuthScheme(m_responseHeader); }
    static std::string PickProxyAuthScheme(const CHttpHeaderResponse& response);
    // The transport result of a server-certificate verification result (logged).
    long TranslateCertificateErrors(long code) const;
    void SetCertificatePins(const std::list<std::string>& pins) { m_certificatePins = pins; }
    const std::list<std::string>& GetCertificatePins() const { return m_certificatePins; }

    // The header lines, in order, as the library is to be given them.
    std::list<std::string> GetRequestHeaderLines() const;

protected:
    // Whether a request header may be given to the library (see AddRequestHeader).
    static bool IsValidHeader(const std::string& name, const std::string& value);
    // The request string overwritten and emptied.
    void wipeRequestString();
    // Replaces the response body; the old one is wiped.
    void setResponseData(std::vector<unsigned char>&& data);
    // Replaces the raw response header; the old one is wiped.
    void setRawResponseHeader(const std::string& raw);
    CHttpHeaderResponse& responseHeader() { return m_responseHeader; }
    void setPeerCert(std::unique_ptr<CCertificate> certificate);
    void setPeerCertThumbprint(const std::string& thumbprint) { m_peerCertThumbprint = thumbprint; }
    std::ofstream& fileDownloader() { return m_fileDownloader; }
    const std::string& fileDownloaderPath() const { return m_fileDownloaderPath; }
    const URL& peerURL() const { return m_peerURL; }
    // Whether the next request goes through a proxy (a stored proxy that is not direct).
    bool proxyInUse() const;
    const ProxyIfc* proxy() const { return m_proxy.get(); }

private:
    struct HeaderEntry
    {
        std::string line;
        bool persistent;
    };

    URL m_peerURL;
    URL m_origURL;
    CIPAddr m_peerAddress;
    int m_connectTimeout = 0;
    int m_receiveTimeout = 0;
    int m_sendTimeout = 0;
    unsigned int m_confirmReasons = 0;
    std::string m_userAgent;
    std::string m_requestString;
    std::string m_httpVersion;
    bool m_initialized = false;
    bool m_useGet = true;
    std::unique_ptr<LocalVXPolicyInfo> m_localPolicy;
    CHttpHeaderResponse m_responseHeader;
    std::string m_rawResponseHeader;
    std::vector<unsigned char> m_responseData;
    std::unique_ptr<CCertificate> m_peerCert;
    CCertificate* m_clientCert = nullptr;
    std::string m_peerCertThumbprint;
    std::ofstream m_fileDownloader;
    std::string m_fileDownloaderPath;
    std::list<HeaderEntry> m_requestHeaders;
    std::unique_ptr<ProxyIfc> m_proxy;
    ITransportCB* m_callback = nullptr;
    std::list<std::string> m_certificatePins;
};
