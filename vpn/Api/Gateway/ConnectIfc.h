// ConnectIfc: the client's side of the HTTPS conversation with one secure gateway during one
// connection attempt: first request, redirects, cookies, aggregate-auth posts, logout, the
// posture-scan poll and downloads. Part of the secure-gateway exchange in vpn/Api/Gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "Gateway/ConnectIfcData.h"
#include "ProtocolTypes.h"

class CHttpHeaderResponse;
class CTransport;
class IConnectIfcCB;

// Owned by the connection manager and used by one thread at a time (its worker, or the
// application's thread without the event model); no lock. Every operation blocks that thread
// until the transport has finished; callbacks run on it, inside the operation. Each operation
// returns a result code and leaves its outcome in the record (ResponseType, last error, URL,
// cookies, reply text). Queries built from the record's answers never reach a log, are only
// sent over HTTPS and only to the record's host.
class ConnectIfc
{
public:
    enum CookieType : int
    {
        COOKIE_SESSION = 0,                   // "qelvix="
        COOKIE_CONFIG = 1,                    // "qelvixc="
        COOKIE_CLIENT_CERT_AUTH_FAILED = 2,   // "ClientCertAuthFailed"
    };
    static const char* const sm_cookieStrs[3];
    // Poll limits in ms by posture-library state; index 3 when the stub program runs.
    static const std::uint64_t sm_HXTApiStateTimeoutValues[4];

    static constexpr int MAX_REDIRECTS = 10;
    // The package search tries at most this many slot offsets.
    static constexpr int MAX_PACKAGE_OFFSETS = 10;

    // result: 0, or the transport's code (the object may then only be destroyed). callback is
    // borrowed, may be null, and also answers the transport's certificate questions.
    ConnectIfc(long& result, ConnectProtocolType protocol, IConnectIfcCB* callback);
    virtual ~ConnectIfc();
    ConnectIfc(const ConnectIfc&) = delete;
    ConnectIfc& operator=(const ConnectIfc&) = delete;

    // The first exchange (state 0 required): route by proxy, public proxies or directly,
    // redirects, the gateway check, cookies; always leaves a classified outcome in the record.
    [[nodiscard]] long connect(ConnectIfcData& data);
    // Every later exchange (state 1 or 2 required).
    [[nodiscard]] long send(ConnectIfcData& data);

    // One request through the transport, without redirects or classification.
    [[nodiscard]] long sendRequest(ConnectIfcData& data, const std::string& url, int receiveLimitS, bool offerCert,
                                   bool useGet, const std::string& requestString);
    [[nodiscard]] long initTransportData(ConnectIfcData& data, unsigned int& receiveLimitS);
    [[nodiscard]] long changeHttpRequestType(ConnectIfcData& data, bool useGet);
    static std::string getRequestString(const ConnectIfcData& data, const char* separator, int encode);
    static std::string getRequestStringFromCredentials(const ConnectIfcData& data, const char* separator, int encode);
    static void SetAggregateAuthFlag(ConnectIfcData& data, const CHttpHeaderResponse& header);
    [[nodiscard]] long handleRedirects(ConnectIfcData& data);
    // A cookie of the last reply; false when it has none (an empty value does not count).
    bool getCookie(CookieType type, std::string& value) const;
    bool hasCookie(CookieType type) const;
    [[nodiscard]] long AddPersistentHeaders();
    void populateStrapHeader(const std::string& publicKey, const std::string& dhPublicKey);

    // The cookie rules over any reply: the last Set-Cookie value with a matching token wins.
    static bool GetCookieFromHeader(const CHttpHeaderResponse& header, CookieType type, std::string& value);
    // The last Set-Cookie value holding "tg=0", whole; false when none does.
    static bool GetGroupURLCookieFromHeader(const CHttpHeaderResponse& header, std::string& value);

    // English user text of a result code, or null (for 0 and the codes that show nothing).
    static const char* TranslateStatusCode(long code);
    void convertContentTypeToXML(ConnectIfcData& data);
    static std::string getBaseURL(ConnectIfcData& data, int offset, bool addSlot);
    static std::string getBaseURLFromAggConfig(ConnectIfcData& data);
    static std::string getBaseURLFromCfgCookie(const ConnectIfcData& data, int offset, bool addSlot);
    static int GetPackageSlot(std::string path);
    static void TrimWhiteSpace(std::string& text);
    static void TrimSlashes(std::string& text);

    [[nodiscard]] long requestLogout(ConnectIfcData& data);
    // True drops the transport for good: later requests fail with CONNECTIFC_ERROR_NOT_INITIALIZED.
    void setHttpNotAllowed(bool notAllowed);
    bool isHttpNotAllowed() const { return m_httpNotAllowed; }
    [[nodiscard]] long processNotifyAgentConnectResponse(bool connectContinue,
                                                         CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason,
                                                         const std::string& primary, const std::string& secondary,
                                                         const std::string& proxyString, const std::string& strapKey,
                                                         const std::string& strapDhKey, bool requiresProxy,
                                                         bool mightRequireProxy, bool determineProxy,
                                                         ConnectIfcData& data);

    // Posture scan: poll the wait page until the token is accepted, the stub's event fires or
    // the state's limit runs out; and the report that goes on without a scan.
    [[nodiscard]] long checkHXTTokenValidity(ConnectIfcData& data);
    [[nodiscard]] long doHXTBypass(ConnectIfcData& data);

    // Downloads (state 2). Each records its result as the record's last error.
    std::string getPackageURL(ConnectIfcData& data);
    [[nodiscard]] long getDownloader(ConnectIfcData& data);
    [[nodiscard]] long getUpdateFileContent(ConnectIfcData& data);
    [[nodiscard]] long getHXTUpdateFileContent(ConnectIfcData& data);
    [[nodiscard]] long getHxtDllFileContent(ConnectIfcData& data);
    [[nodiscard]] long getHXTStub(ConnectIfcData& data);

    // 0 not connected, 1 connected, 2 authenticated. The connection manager sets 2 itself after
    // an aggregate-auth "complete".
    int getConnectionState() const { return m_connectionState; }
    void setConnectionState(int state) { m_connectionState = state; }
    bool isPollInProgress() const { return m_pollInProgress; }
    // Borrowed; null after setHttpNotAllowed(true) or a failed construction.
    CTransport* getTransport() const { return m_transport.get(); }

#ifdef VX_TEST_SEAMS
    // Replaces the poll's sleeps (ms); null restores real sleeping.
    static void SetSleepForTest(void (*sleeper)(unsigned int ms));
#endif

private:
    void initConnectIfc(long& result, IConnectIfcCB* callback);
    const CIPAddr& selectedAddress(const ConnectIfcData& data) const;
    static bool isDirect(const ConnectIfcData& data);
    void notifyAcceptableCert(const ConnectIfcData& data);
    void applyGroupURLCookie(ConnectIfcData& data) const;
    [[nodiscard]] long sendOnce(ConnectIfcData& data, unsigned int receiveLimitS);
    [[nodiscard]] long sendDirect(ConnectIfcData& data, unsigned int receiveLimitS, bool fallback);
    [[nodiscard]] long sendViaPublicProxies(ConnectIfcData& data, unsigned int receiveLimitS, bool& done);
    [[nodiscard]] long connectRoute(ConnectIfcData& data, unsigned int receiveLimitS);
    [[nodiscard]] long connectSteps(ConnectIfcData& data);
    [[nodiscard]] long connectHXTCheck(ConnectIfcData& data);
    long classifyConnect(ConnectIfcData& data, long result);
    void classifySendFailure(ConnectIfcData& data, long result);
    void applyProxyAuthRules(ConnectIfcData& data);
    void applySuccessRules(ConnectIfcData& data, bool secureBody);
    void logNonGateway();
    [[nodiscard]] long logoutSteps(ConnectIfcData& data);
    [[nodiscard]] long pollPreconditions(ConnectIfcData& data);
    [[nodiscard]] long pollLoop(ConnectIfcData& data, unsigned int stateIndex, bool& timedOut);
    [[nodiscard]] long bypassSteps(ConnectIfcData& data);
    [[nodiscard]] long packageSearch(ConnectIfcData& data, std::string& packageURL);
    // The checks before a package download: toFile for the downloader (a destination path, no
    // HTTPS policy check), else the update file.
    [[nodiscard]] long downloadPreconditions(ConnectIfcData& data, bool toFile);
    [[nodiscard]] long fetchText(ConnectIfcData& data, const std::string& url, int receiveLimitS, bool needOk);
    [[nodiscard]] long addPostureCookie(const ConnectIfcData& data);
    void removeCookieHeader();
    long finishDownload(ConnectIfcData& data, long result);
    static void sleepMs(unsigned int ms);

    std::unique_ptr<CTransport> m_transport;
    int m_connectionState = 0;
    bool m_pollInProgress = false;
    bool m_httpNotAllowed = false;
    IConnectIfcCB* m_callback = nullptr;
};
