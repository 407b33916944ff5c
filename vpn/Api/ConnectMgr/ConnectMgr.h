// ConnectMgr: the connection manager: one connection attempt from the user's connect request to
// the hand-over of the session to the agent, run on a worker thread of its own, plus the agent's
// requests during the attempt. Part of the client API in vpn/Api/ConnectMgr.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentConnectRequestType.h"
#include "Agent/AgentIfc.h"
#include "Certs/ApiCert.h"
#include "Core/ApiRunnable.h"
#include "Public/ApiTypes.h"
#include "CertVerifyTypes.h"
#include "Certificates/CertificateTypes.h"
#include "Gateway/ConnectIfcData.h"
#include "Public/ConnectPromptInfo.h"
#include "Gateway/IConnectIfcCB.h"
#include "ConnectMgr/LocalRequest.h"
#include "Public/PromptTypes.h"
#include "TLV/CConnectFailureTlv.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CManualLock.h"
#include "Utility/ITimerCB.h"
#include "Gateway/xml/AggAuth.h"
#include "Gateway/xml/XmlAggAuthWriter.h"

class CCEvent;
class CCertificateInfoTlv;
class CIpcMessage;
class CPublicProxiesCommon;
class CTimer;
class CertObj;
class CertificateEnrollment;
class ConnectIfc;
class HostProfile;
class IClientIfcBase;
class MsgWithArg;
class NVAttributes;
class ProfileMgr;
class ProxyIfc;
class SDIMgr;
class UserAuthenticationTlv;
class UserPreferences;
class XmlAggAuthMgr;
class XmlElement;
class XmlIfcMgr;
struct hxt_state;

// Gateway-certificate problems as an application sees them (values 0 to 11), derived from the
// confirm-reason bits of a verification.
enum CertConfirmReason : std::uint32_t;

// Threads: the application's thread (connect, submit, cancel, tunnel-group change, attach and
// detach), the agent link's IPC thread (request completion, agent messages, downloader-argument
// requests) and the worker running run(), which carries the attempt and runs the timers of
// execution context 2. m_managerLock (recursive, outermost of the manager's locks) guards the
// event queue, the agent message queue, the connect, user-response and cancel-wait events, the
// request flags, the host strings and the auth idle timer; the prompt-type, thread-start,
// tunnel-initiation and posture locks each guard their own member for one short access.
// Against the core: the core calls in while it holds its connection, prompt or enrollment lock
// (connect and UserSubmit for their whole run), so those come before m_managerLock. Under
// m_managerLock the manager reaches the core only for locks the core never calls out under (the
// standalone mark, the network state, the event queue's shutdown test); a completion without
// the worker runs its cleanup, which publishes through the core, after letting go. Without the
// worker the agent's requests are handled on the agent link's IPC thread, so an IPsec
// tunnel-group change, the user's answer and a cancel on the IPsec path are posted there (the
// change and the cancel under m_managerLock, which comes before the link's own lock: the link
// calls nothing out under it; the answer and the cancel under the core's connection lock when
// UserSubmit asks for them); posted work holds m_postTarget's lock, the outermost of all, for
// its run, as does the part of it run instead when the link stops first.
class ConnectMgr : public ApiRunnable, public IConnectIfcCB, private ITimerCB
{
public:
    // The worker's numbered requests. 5 and 8 are unassigned.
    enum ConnectEventId : std::uint32_t
    {
        CONNECT_EVENT_NEW_CONNECTION = 0,
        CONNECT_EVENT_USER_RESPONSE = 1,
        CONNECT_EVENT_REQUEST_COMPLETE = 2,
        CONNECT_EVENT_STOP = 3,
        CONNECT_EVENT_IPC_MESSAGE = 4,
        CONNECT_EVENT_CANCEL_AUTH = 6,
        CONNECT_EVENT_BACKUP_SERVER = 7,
        CONNECT_EVENT_RECONNECT = 9,
        // Another tunnel group on the IPsec path: the next group queued by setNewTunnelGroup.
        CONNECT_EVENT_TUNNEL_GROUP = 10,
        CONNECT_EVENT_SSO_POLL = 11,
        CONNECT_EVENT_NONE = 12,
    };

    // Kinds of the attempt in progress.
    enum AttemptKind : std::uint32_t
    {
        ATTEMPT_NONE = 0,
        ATTEMPT_IDLE = 1,
        ATTEMPT_SSL = 2,
        ATTEMPT_IPSEC = 3,
    };

    // The agent's authentication-complete request, kept for its downloader-argument requests.
    struct IKE_CONNECTION_INFO
    {
        SecureString<std::string> authToken;
        std::string authId;
        std::string profileUri;
        std::string profileHash;
        std::vector<unsigned char> authData;
    };

    // client and agent are borrowed and outlive the manager. Builds no thread: the core's attach
    // starts one running run() in the event model.
    ConnectMgr(IClientIfcBase& client, AgentIfc& agent);
    // Neither stops nor joins the worker: detach has done so.
    ~ConnectMgr() override;
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // ===================== worker and requests =====================
    void run() override;
    [[nodiscard]] long createConnectEvent();
    // false when no worker runs (logged for every id but 2 and 3).
    bool activateConnectEvent(ConnectEventId id);
    bool hasConnectEvent();
    ConnectEventId getNextConnectEventId();
    // Wakes every wait of the worker, then puts a stop in front of the queue; from now on the
    // manager is giving up (givingUp).
    void stopEventLoop();
    // Any thread: true while what the worker does for the gateway is to be given up: from a
    // cancel queued for the worker (cancelUserAuth with the event model) until the worker begins
    // it, so that the logout the cancel sends still goes out, and for good once stopEventLoop has
    // run. An admitted request ends the cancel's part. A cancel without the event model runs on
    // the caller's thread, where no request of the attempt is still running, or on the agent
    // link's thread, and sets nothing.
    bool givingUp() const;
    // The transport's question while a gateway request runs: whether the manager is giving up.
    bool ShouldAbortTransfer() override;
    void setCancelWaitEvent();
    void activateUserResponseEvent();
    long activateTunnelInitiationCompletionEvent();
    [[nodiscard]] long createTunnelInitiationCompletionEvent();
    void deleteTunnelInitiationCompletionEvent();
    // The event the tunnel initiation waits on (null when none exists).
    CCEvent* getTunnelInitiationCompletionEvent();
    bool isIpcMsgQueueEmpty();
    long processCachedIpcMessages();
    // Attaching thread: 0 once the worker signalled, EVENT_ERROR_WAIT_TIMEOUT after the limit,
    // CONNECTMGR_ERROR_BAD_HANDLE when called a second time.
    [[nodiscard]] long WaitForConnectThreadToStart();
    void OnTimerExpired(void* context, std::uint64_t parameter) override;
    void onUserPromptRequested(ConnectPromptInfo& prompt);
    // The auth idle limit for a prompt: the gateway's limit in seconds (0: none) as ms, capped
    // at the timer's longest wait, else 30 minutes for a single sign-on form and 3 otherwise.
    static std::uint64_t authIdleLimitMs(std::uint32_t gatewayLimitSeconds, ConnectPromptType type);
    static constexpr std::uint64_t MAX_AUTH_IDLE_MS = 0xFFFFFFFEULL;

    bool connectRequest(const std::string& host, bool useWorkerThread, bool isNewConnect);
    bool canConnect();
    bool isConnectRequestActive();
    void setConnectRequestActive(bool active);
    void setConnectRequestCleanup(bool cleanup);
    bool isAuthCancelled();
    void setAuthCancelled(bool cancelled);
    void SetQuarantinedReconnect(bool reconnect);
    bool isLastConnectType(ConnectPromptType type);
    void setLastConnectType(ConnectPromptType type);
    void SetConnectHost(const std::string& host);
    std::string getConnectHost();
    std::string GetConnectHostCurrent();
    std::string getConnectHostFqdn();
    std::string getConnectGroup();
    void setConnectGroup(const std::string& group);
    void setBackupHostList(const std::string& host);
    // For the thread that writes the flag (the worker, or the caller without the event model)
    // or a holder of m_dnldrArgsLock; any other thread asks isAggAuthEnabledGuarded, which takes
    // that lock (never while holding it).
    bool isAggAuthEnabled() const;
    bool isAggAuthEnabledGuarded();
    // Any thread. Marks the attempt cancelled at once (a second cancel does nothing, a posted
    // answer is dropped), then ends it: queued for the worker with useWorkerThread; without the
    // event model, on the IPsec path, posted to the agent link's thread, which handles the
    // agent's requests, unless called there or while this thread handles an agent request;
    // otherwise at once. 0 once queued or posted (a failure there is logged there); else the
    // agent notification's failure.
    long cancelUserAuth(bool useWorkerThread);
    // Application's thread, or a callback on the agent link's thread. On the IPsec path the change
    // is made where the agent's requests are handled, after this returns: queued for the worker
    // in the event model, posted to the agent link's thread without it. 0 once queued or posted;
    // CONNECTMGR_ERROR_UNKNOWN when neither thread takes it. The agent send's failure is logged
    // there.
    long setNewTunnelGroup(const std::string& group);
    long Disconnect(VPNDisconnectReason reason);
    void cleanAfterConnect();
    void resetConnection(bool clearPopupSuppression);

    // The user submitted the held prompt (the count of requests the client sent by itself starts
    // again). Application's thread, or a callback on the agent link's thread: sends the answer of
    // the prompt the core holds, copied when the answer is made. In the event model the worker
    // makes it (event 1). Without it, on the IPsec path, it is made where the agent's requests
    // are handled, after this returns: posted to the agent link's thread, and dropped there
    // (logged) when no request is pending by then, or the one pending at this call has been
    // answered or given up meanwhile. Otherwise it is made at once.
    void userResponse(bool useWorkerThread);
    // The user has answered (or asked to connect): the count of requests the client sends by
    // itself starts again, and the next request of the dialogue is the user's, uncounted. Any
    // thread; userResponse begins with it.
    void noteUserAnswer();
    [[nodiscard]] long createUserResponseEvent();
    void deleteUserResponseEvent();
    long waitForUserResponse();
    void cancelAuthIdleTimer();
    void errorNotice(const std::string& message, bool asWarning, const std::string& detail);
    // Null (logged, with a notice to the user) when the preference manager cannot serve them.
    UserPreferences* getUserPreferences();
    ProfileMgr* getProfileMgr();
    std::string getActiveProfile();
    std::string getInvokedByCode();

    void setConnectRequestComplete(bool useWorkerThread);
    bool isConnectRequestCleanup();
    bool isConnectRequestFailed();
    void setConnectRequestFailed(bool failed);
    long notifyAgentConnectFailed(const std::string& hostAddress, bool cancelled);
    void SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON reason);
    void setVpnDisconnectReason(VPNDisconnectReason reason);
    // Takes the stored reason: a second call returns 0.
    VPNDisconnectReason getVpnDisconnectReason();
    void SetConnectHostFqdn(const std::string& fqdn);
    void setAggAuthCachedConnectGroup(const std::string& group);
    std::string getAggAuthCachedConnectGroup();
    void setProxyCredentials(const ProxyIfc& proxy);

    // ===================== agent messages =====================
    // IPC thread: ids 25 and 38 (and every id without a worker) are handled at once; the others
    // are copied and queued for the worker. The message stays the caller's.
    long SetInboundIpcMessage(CIpcMessage* message, bool useWorkerThread);
    bool shouldSendToThread(CIpcMessage& message);
    [[nodiscard]] long addIpcMessage(CIpcMessage& message);
    // The oldest queued message (null when none), now the caller's; always 0.
    long getAndClearIpcMessage(CIpcMessage*& message);
    long processIpcMessage(CIpcMessage& message);
    long processUserAuthenticationIpcMessage(CIpcMessage& message);
    long processAggAuthRequest(UserAuthenticationTlv& request);
    // The agent's pending authentication request cannot be used (it does not decode, its kind is
    // unknown, its document asks nothing or cannot be read): the IPsec attempt ends with the
    // failure notice and a cancel, which tells the agent too.
    // resendLimit: the attempt ends because the client answered too often by itself, and the
    // notice says so (showAutomaticResendLimit).
    void giveUpAgentRequest(bool resendLimit = false);
    long processEapCredentials(UserAuthenticationTlv& request);
    long processCertThumbprintRequest(UserAuthenticationTlv& request);
    long processAggAuthCertThumbprintRequest(UserAuthenticationTlv& request);
    long processCertSigningRequest(UserAuthenticationTlv& request);
    long processAuthCompleteRequest(UserAuthenticationTlv& request);
    bool processResponseStringFromSGIkev2(const std::string& xml, std::string& response, bool& clientCertInUse,
                                          bool& bannerAccepted, bool& aggAuthCertInUse);
    long processDnldrArgsRequest(const CIpcMessage& request);
    long processRedirectIpcMessage(CIpcMessage& message);
    long processWarnCertExpiryIpcMessage(CIpcMessage& message);

    // ===================== IKEv2 answers =====================
    // Each answers the pending agent request at most once: the request is dropped as soon as
    // its answer is built. Without one: "No Response Info for response", not-initialized code.
    long sendAggAuthResponseToAgent(const std::string& xml, bool emptyCertThumbprint, bool bannerAccepted,
                                    bool emptyAggAuthCertThumbprint);
    long sendCertThumbprintResponseToAgent(const CCertificateInfoTlv& info, bool aggAuth);
    long sendCertThumbprintFailureResponseToAgent(long status, bool aggAuth);
    long sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature, const CCertificateInfoTlv& info);
    long sendCertSigningFailureResponseToAgent(long status);
    long sendAuthCompleteResponseToAgent(long status);
    long sendServerCertResponseToAgent(long status);
    long sendEapCredentialsResponseToAgent(std::string identity, std::string password);
    long sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& message);

    // ===================== SSL initiation =====================
    // What connectViaAgent asks the agent to do: the first request of an exchange, or a later one.
    static constexpr AgentConnectRequestType AgentConnectRequestConnect = static_cast<AgentConnectRequestType>(0);
    static constexpr AgentConnectRequestType AgentConnectRequestSend = static_cast<AgentConnectRequestType>(1);
    long initiateConnect(const std::string& host, bool forceAgentNotify);
    bool connectNeedsDelay(const std::string& host);
    bool connect(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version);
    long doConnectIfcConnect(bool send);
    // Made on first use for the attempt's protocol; null when it cannot be made.
    ConnectIfc* getConnectIfc();
    long HandleConnectFailures(const std::string& hostAddress);
    void showConnectError(const std::string& message, bool critical);
    void showPreConnectMessage();
    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override;
    long processNotifyAgentConnectResponse(bool determineProxy);
    long connectViaAgent(AgentConnectRequestType type);
    bool certNeedsAgentConnect(CertObj* certificate);
    bool certAgentConnectAllowed();
    bool processIfcData();
    long setConnectionData(const std::string& host);
    void getConvertedHost(std::string& host);
    void getGroupInfo(std::string& group, std::string& groupUrl, bool useCached);
    void setProtocolSettings(const std::string& host);
    void setConnectionDataCertificatePins(const HostProfile& host);
#ifdef VX_TEST_SEAMS
    // Test seams of the SSL initiation: the clock of the delay rule (seconds since the epoch),
    // the pauses (ms), and the agent's cached connect-host answer.
    static void SetClockForTest(std::int64_t (*clock)());
    static void SetSleepForTest(void (*sleeper)(unsigned int ms));
    void setAgentNotifyConnectResponseForTest(const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer)
    {
        m_agentNotifyConnectResponse = answer;
    }
    int getFailureReportForTest() const { return m_failureReport; }
    void setNewConnectionForTest(bool fresh) { m_newConnection = fresh; }
    std::list<CertObj*>& getClientCertListForTest() { return m_clientCertList; }
#endif

    // ===================== replies and forms =====================
    // documentType, when given, receives the reply's document type ("hello", "auth-request"...;
    // empty when the reply was not read).
    bool processResponseStringFromSG(const std::string& reply, ConnectPromptInfo& prompt, std::string& replyToSend,
                                     bool& certificateNeeded, bool& multiCertReplyReady,
                                     std::string* documentType = nullptr);
    long processXml(XmlIfcMgr& list, const std::string& reply);
    void processAuthError(const std::string& errorId, const std::string& errorText, const std::string& errorUri,
                          bool& tokenRetry, ConnectPromptInfo& prompt);
    bool setPromptAttributes(XmlIfcMgr& list, ConnectPromptInfo& prompt);
    void copySDIAttributes(ConnectPromptInfo& source, ConnectPromptInfo& destination, bool addMissing);
    void getAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt);
    void setAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt);
    std::string& getAttribute(NVAttributes& attributes, XmlElement* element, std::string& value,
                              const std::string& name);
    std::string& getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& value);
    std::string& getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& value);
    std::string translateElement(XmlElement* element);
    std::string translateElement(XmlElement* element, MsgWithArg& message);
    [[nodiscard]] long getHashAlgorithmType(const std::string& name, eHashAlg& algorithm);
    [[nodiscard]] long getHashAlgorithmString(std::string& name);
    // Fills the field-label table; called once by the constructor.
    void initFieldLabels();

    // The form vocabulary: names of the gateway's form elements, attributes and values, and of
    // the manager's own prompt entries. Built once at program start and never written again, so
    // read without a lock. Compared exactly; only the three hash-algorithm names ignore case.
    static const std::string Pin;  // "pin"
    static const std::string PasswordTag;  // "password"
    static const std::string SecondaryPasswordTag;  // "secondary_password"
    static const std::string HiddenTag;  // "hidden"
    static const std::string CertStorePswdTag;  // "certstorepswd"
    static const std::string TextTag;  // "text"
    static const std::string MessageTag;  // "message"
    static const std::string OptionTag;  // "option"
    static const std::string InputTag;  // "input"
    static const std::string RadioTag;  // "radio"
    static const std::string SelectTag;  // "select"
    static const std::string SSOTokenTag;  // "sso"
    static const std::string ErrorTag;  // "error"
    static const std::string CaTag;  // "ca"
    static const std::string EnabledTag;  // "enabled"
    static const std::string AuthTag;  // "auth"
    static const std::string SuccessTag;  // "success"
    static const std::string FormTag;  // "form"
    static const std::string GetTag;  // "get"
    static const std::string PostTag;  // "post"
    static const std::string HXTTag;  // "hxt"
    static const std::string HXTLinuxTag;  // "hxtLinux"
    static const std::string HXTMacTag;  // "hxtMac"
    static const std::string HXTWinCETag;  // "hxtWinCE"
    static const std::string HxtTokenTag;  // "#hxttoken="
    static const std::string ContinueTag;  // "Continue"
    static const std::string SubmitTag;  // "submit"
    static const std::string ChallengeTag;  // "challenge"
    static const std::string NextPasscodeTag;  // "next_passcode"
    static const std::string NextTokenCodeTag;  // "next_tokencode"
    static const std::string UserPinTag;  // "userpin"
    static const std::string SyspinTag;  // "syspin"
    static const std::string PswdNewTag;  // "password_new"
    static const std::string PswdExpTag;  // "password_expiring"
    static const std::string CertEnrollTag;  // "certenroll"
    static const std::string ChallengePWTag;  // "challengepw"
    static const std::string EmptyString;  // ""
    static const std::string ActionTag;  // "action"
    static const std::string MethodTag;  // "method"
    static const std::string IdTag;  // "id"
    static const std::string TypeTag;  // "type"
    static const std::string LabelTag;  // "label"
    static const std::string ValueTag;  // "value"
    static const std::string NameTag;  // "name"
    static const std::string StatusTag;  // "status"
    static const std::string HrefTag;  // "href"
    static const std::string TokenTag;  // "token"
    static const std::string TicketTag;  // "ticket"
    static const std::string StubUrlTag;  // "stuburl"
    static const std::string StartUrlTag;  // "starturl"
    static const std::string UriTag;  // "uri"
    static const std::string SsoLoginTag;  // "sso-login"
    static const std::string SsoLogoutTag;  // "sso-logout"
    static const std::string SsoSessionTag;  // "{session}"
    static const std::string SsoHashAlgorithmTag;  // "sso-hash-algorithm"
    static const std::string SsoV2LoginTag;  // "sso-v2-login"
    static const std::string SsoV2LoginFinalTag;  // "sso-v2-login-final"
    static const std::string SsoV2LogoutTag;  // "sso-v2-logout"
    static const std::string SsoV2LogoutFinalTag;  // "sso-v2-logout-final"
    static const std::string SsoV2TokenCookieNameTag;  // "sso-v2-token-cookie-name"
    static const std::string SsoV2ErrorCookieNameTag;  // "sso-v2-error-cookie-name"
    static const std::string SsoV2BrowserModeTag;  // "sso-v2-browser-mode"
    static const std::string HashAlgorithmSha256Element;  // "sha256"
    static const std::string HashAlgorithmSha384Element;  // "sha384"
    static const std::string HashAlgorithmSha512Element;  // "sha512"

#ifdef VX_TEST_SEAMS
    // Test seams of the reply handling. While active, each field stands in for the collaborator
    // it names (the aggregate-auth flag, the user preferences, the gateway exchange, the
    // posture launch, the answer path) and errorNotice calls are recorded as well as made.
    struct RepliesTestHooks
    {
        bool active = false;
        bool aggAuthEnabled = false;
        UserPreferences* userPreferences = nullptr;
        ConnectIfc* connectIfc = nullptr;
        bool postureResult = false;
        unsigned int postureLaunches = 0;
        unsigned int userResponses = 0;
        std::vector<std::pair<std::string, bool>> errorNotices;  // (text, as warning)
    };
    RepliesTestHooks& repliesHooksForTest() { return m_repliesHooks; }
    ConnectPromptInfo& getHiddenFieldPromptForTest() { return m_hiddenFieldPrompt; }
    const std::string& getPostLoginBannerForTest() const { return m_postLoginBanner; }
#endif

    // ===================== answers and hand-over =====================
    // The answers of one reply in order, (name, value); every value is overwritten before the
    // list lets it go (names are not secret).
    class CredentialList : public AggAuth::CredentialList
    {
    public:
        using AggAuth::CredentialList::CredentialList;
        virtual ~CredentialList();
    };
    void sendResponse(ConnectPromptInfo& prompt, bool automaticAnswer);
    void generateResponse(ConnectIfcData& data, ConnectPromptInfo& prompt);
    bool userInputValid(CredentialList& answers);
    void getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message, int& code);
    long initiateTunnel();
    std::string getClientAuthCertHash();
    long getProfileConfiguredOnSG(std::string& name, std::string& hash, std::string& uri);
    long verifyProfileHash(const std::string& profileFile, const std::string& hash);
    long verifyAndSync(const std::string& uri, const std::string& profileFile, const std::string& hash);
    long reloadPreferencesAfterUpdates(const std::string& profileFile, const std::string& host, HostProfile& entry);
    long getServerCertHashFromSGConfig(std::string& hash);
    long synchronizeProfile();
#ifdef VX_TEST_SEAMS
    // Test seams of the answers, the tunnel start and single sign-on: the aggregate-auth builder,
    // the hidden fields, the pending local request and the tunnel wait's limit (0: the normal one).
    AggAuth& getAggAuthBuilderForTest() { return m_aggAuth; }
    void setPendingLocalRequestForTest(std::unique_ptr<LocalRequest> request)
    {
        m_pendingLocalRequest = std::move(request);
    }
    LocalRequest* getPendingLocalRequestForTest() { return m_pendingLocalRequest.get(); }
    static void setTunnelWaitMsForTest(unsigned int ms) { s_tunnelWaitMsForTest = ms; }
    // Takes the prompt's answers and builds their aggregate-auth document into the record, as
    // sendResponse does before sending.
    bool buildAggAuthAnswerForTest(ConnectPromptInfo& prompt)
    {
        generateResponse(m_connectIfcData, prompt);
        return buildAggAuthAnswer(prompt, false);
    }
#endif

    // ===================== single sign-on =====================
    std::string getSsoLoginUrl(ConnectPromptInfo& prompt);
    long launchDefaultBrowser(const std::string& url);
    long resendAuthPollRequest();
    void handleSsoLogout();
    void cleanupSsoData();
    long requestLogout(const std::string& reason);
    long sendAggAuthLogout(const std::string& reason);
    long generateSsoSessionId();
    long generateSsoSessionIdHash();
    std::string getSsoLogoutUrl();
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);

    // ===================== certificates =====================
    void setClientCertList(const std::list<CertObj*>& certificates);
    CertObj* nextClientCert(bool remove);
    CertObj* getNextClientCert();
    CertObj* peekNextClientCert();
    void resetCertRegistration(const std::string& host);
    void getCertForSslProtocol(ConnectPromptInfo& prompt);
    CertObj* getNextAggAuthClientCert();
    long createMultiCertAuthReplyXML(CertObj* second, std::string& xml);
    void certAuthHasFailed(ConnectPromptInfo& prompt);
    void certAuthHasFailed(ConnectPromptInfo& prompt, std::string& document);
    long handleCertSigningRequest();
    long showServerCertBlockedError(const std::string& host);
    static const std::map<unsigned int, CertConfirmReason>& createCertConfirmEnumMap();
    std::list<CertConfirmReason> GetCertConfirmReasonEnums(unsigned int mask);
    void processCertImport(bool interactive);
    void promptForCertPassword();
    void warnClientCertExpiry(CertObj* certificate);
    bool displayGetCertFromExpirationThreshold();
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt);
    bool ShouldAutoSCEPEnroll(bool fromCore);
    ConnectPromptInfo getCertPasswordRequestPrompts(bool forImport);
    bool isConnectHostAGroupURL();
    bool needsCertEnrollment();
    bool isCertExpiringWithinThreshold(CertObj* certificate, long& days);
    void setEnrollClientCert(CertObj* certificate);
    void getCertForIpsecProtocol();
    bool setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& parsed);
    std::string getMultiClientCertStoreId(unsigned int storeKind);
    void handleClientServicesPort(const std::string& port);
    bool showLinuxCertWarning();
    void ShowUserLinuxCertWarning(bool accepted);
    long OnPeerCertVerificationError(const std::string& serverName, unsigned int confirmReasons,
                                     const std::vector<unsigned char>& certificateDER) override;
    long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) override;
    std::string GetCaptivePortalDetectedMsg() override;
    long importServerCert(std::vector<unsigned char> certificateDER);
    long processServerCertRequest(UserAuthenticationTlv& request);
    long verifyServerCert(const std::string& serverName, const std::vector<unsigned char>& certificate,
                          eCertContextID context, unsigned& reasons);
    long askUserVerifyCert(const std::string& serverName, const std::vector<unsigned char>& certificate,
                           unsigned reasons, bool importAllowed, bool& accepted, bool& import);
    // The agent's signing request, kept until a signature or a failure is reported: the
    // record's client certificate (borrowed), the data and the hash algorithm (eHashAlg).
    void setCertSigningRequest(CertObj* certificate, const std::vector<unsigned char>& data,
                               std::uint32_t hashAlgorithm);
#ifdef VX_TEST_SEAMS
    bool isCertAuthFailedForTest() const { return m_certAuthFailed; }
    bool hasCertSigningRequestForTest() const { return m_certSigningCert != nullptr; }
#endif
    // Any thread: whether the pending local request is an enrollment-CA request.
    bool isEnrollmentCaRequestPending();
    // The worker: replaces the pending local request (null: none), under its own lock.
    void replacePendingLocalRequest(std::unique_ptr<LocalRequest> request);
    // Guards swapping m_pendingLocalRequest against readers on other threads; a leaf lock.
    std::mutex m_pendingLocalRequestLock;

    // ===================== posture and downloader =====================
    bool processHXTData();
    bool launchHXTStub();
    long getHXTAvailableVersion(std::string& version);
    std::string getHxtDllFileInformation();
    std::string getHXTCacheDir();
    std::string getHxtUpdateTextPath();
    std::string getHXTInstalledVersion();
    bool useCachedHXTStub(const std::string& availableVersion, const std::string& fileName);
    bool launchCachedHXTStub(const std::string& fileName);
    bool launchRemoteHXTStub(const std::string& availableVersion, const std::string& fileName);
    bool doHxtLaunch(const std::string& path);
    bool doHxtApiLaunch(const std::string& path);
    bool doHXTStubLaunch(const std::string& path);
    // Releases the posture state; the library stays loaded.
    void freeHxtApi(const std::string& reason);
    std::string logAndRetreiveHXTOrScoutraErrorText();
    bool bypassHXTVerification();
    static void handleHxtApiStateCB(void* context, hxt_state* state);
    std::string buildHXTStubCmdLine();
    static void Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens);
    long launchDownloader();
    bool useCachedDownloader();
    unsigned int launchCachedDownloader();
    long launchRemoteDownloader(unsigned int& exitStatus);
    std::string buildDownloaderCmdLine(bool cached);
    // A fresh cancel-wait event (null when it cannot be made); stopEventLoop signals it.
    CCEvent* getCancelWaitEvent();
    void deleteCancelWaitEvent();
#ifdef VX_TEST_SEAMS
    // Hands the manager a gateway exchange already on a stand-in.
    void setConnectIfcForTest(std::unique_ptr<ConnectIfc> exchange);
    // Unloads the posture library (without releasing its state) so that a test starts afresh.
    static void unloadHxtApiForTest();
    // Called with the verified private copy of the posture library before it is loaded.
    static void SetHxtAfterVerifyHookForTest(void (*hook)(const std::string& copy));
    // Replaces the posture stub's signature check (null restores it); benchmarks only.
    static void SetStubVerifierForTest(class IVerifyFileSignature* verifier);
#endif
    // Whether the gateway accepted the attempt's posture token (the record's mark).
    bool isHXTTokenVerified() const;

    // ===================== IPsec =====================
    long connectIkev2(const std::string& host, bool backup, bool notifyAgent);
    long AttemptBackupServers(bool useEventModel);
    long connectToNextIkev2BackupHost();
    std::string getNextBackupServer();
    void showBackupServerAttemptMsg(const std::string& failedHost, const std::string& nextHost);
    void setConnectHostCurrent(const std::string& host);
    void setPromptAttributeEap(const std::string& message, const std::string& identityLabel,
                               const std::string& passwordLabel, const std::string& verifyPasswordLabel,
                               ConnectPromptInfo& prompt);
    void sendResponseIkev2(ConnectPromptInfo& prompt);
    bool userInputValidEap(ConnectPromptInfo& prompt);
    void generateResponseIkev2(ConnectPromptInfo& prompt);
    // The text of a gateway address as the agent takes it: empty for an all-zero address.
    static std::string peerAddressText(const CIPAddr& address);
    // The profile file an agent's profile location names: the part after its last "/", empty
    // (logged) when that cannot be a file of the profile folder.
    static std::string profileFileFromUri(const std::string& uri);
    // "https://" + address + "/" for a redirect address that is a bare host name or IP address;
    // false (url empty) for anything else.
    static bool redirectGatewayUrl(const std::string& address, std::string& url);

#ifdef VX_TEST_SEAMS
    // Test seams: the pending agent request, the start wait's limit, the attempt kind, the
    // backup list, the queued tunnel groups, the timers and the worker's agent state.
    void setPendingUserAuthForTest(std::unique_ptr<UserAuthenticationTlv> request);
    bool hasPendingUserAuthForTest();
    static void setThreadStartWaitMsForTest(unsigned int ms);
    void setAttemptKindForTest(AttemptKind kind) { m_attemptKind = kind; }
    AttemptKind getAttemptKindForTest() const { return m_attemptKind; }
    std::list<std::string> getBackupServersForTest();
    void setBackupServersForTest(const std::list<std::string>& servers);
    // The IPsec tunnel groups asked for that no change has taken yet.
    std::size_t tunnelGroupRequestCountForTest();
    bool isNewConnectionForTest() const { return m_newConnection; }
    bool isUsePrimaryAddressForTest() const { return m_usePrimaryAddress; }
    CTimer* getAuthIdleTimerForTest() { return m_authIdleTimer.get(); }
    CTimer* getSsoPollTimerForTest() { return m_ssoPollTimer.get(); }
    AggAuth& getAggAuthForTest() { return m_aggAuth; }
    bool hasUserResponseEventForTest();
    void setConnectViaAgentForTest(bool value) { m_connectViaAgent = value; }
    // From now on the handlers of other concerns that the worker's and the agent-message
    // dispatch call are reported to observer by name instead of run (empty: run them).
    void setHandlerObserverForTest(std::function<void(const std::string&)> observer);
    ConnectIfcData& getConnectIfcDataForTest() { return m_connectIfcData; }
    // The reply to an answer handled as if prompt had just been sent.
    void handleAnswerReplyForTest(ConnectPromptInfo& prompt) { handleAnswerReply(prompt); }
#endif

private:
    // ===================== worker and requests: helpers and data =====================
    // One dispatched id; state is the agent's session state read before it was taken.
    void dispatchConnectEvent(ConnectEventId id, STATE state);
    // The worker's cancellation sequence (event 6).
    long cancelAuthOnWorker();
    // The single sign-on data of an attempt that is not authenticated yet are dropped, on the
    // thread that makes the cancel.
    void dropSsoDataUnlessAuthenticated();
    // The cancellation on the calling thread.
    long cancelAuthOnCaller();
    // The cancel of an attempt marked cancelled, on this thread: queued for the worker with
    // useWorkerThread, otherwise made here.
    long cancelMarkedAuth(bool useWorkerThread);
    // Whether the caller is where the agent's requests are handled without the worker: the agent
    // link's thread, or a thread inside processUserAuthenticationIpcMessage.
    bool onAgentRequestThread() const;
    // Posts work for this manager to the agent link's thread, with the part made instead when the
    // link stops before it runs (AgentIfc::postToIpcThread); each runs under m_postTarget's lock,
    // and not at all once the manager is gone. false when the link takes no work.
    bool postToAgentLink(std::function<void(ConnectMgr&)> work, std::function<void(ConnectMgr&)> onDropped);
    // Under the manager lock: posts the cancel to the agent link's thread, which makes it even
    // when the link stops before it runs; false when it takes no work.
    bool postCancelLocked();
    // The posted cancel, on the agent link's thread, whether run or dropped there: made unless an
    // attempt admitted since has taken its place (logged).
    void runPostedCancel();
    // Both cancellations end by telling the agent (message 21 or 32) and clearing the session.
    long notifyAgentAuthCancelled();
    // Builds the answer to the pending agent request with fill (setterName names it in logs) and
    // sends it; the request is consumed first.
    long answerPendingUserAuth(const char* setterName, const std::function<long(UserAuthenticationTlv&)>& fill);
    // Replaces slot with a new stand-alone event (null, logged, on failure); 0 or the failure.
    static long makeStandAloneEvent(std::unique_ptr<CCEvent>& slot, const char* name);
    // Stops the SSO poll timer under the manager lock (the worker services its list).
    void stopSsoPollTimer();
    // Sends a copy of the prompt the core holds after wiping the held prompt's passwords.
    void sendHeldPromptResponse();
    // Sends the held prompt as userResponse does, for an answer the client gives by itself (the
    // second certificate, a finished posture run): it is not the user's, and starts no new count
    // of automatic resends.
    void answerHeldPrompt(bool useWorkerThread);
    // Posts one user answer to the agent link's thread, for the agent's request pending now;
    // false when the link takes no work.
    bool postUserResponse();
    // The posted answer, on the agent link's thread: sends the held prompt's answer while a
    // request is pending, it is the one of generation (see m_userAuthGeneration) and the attempt
    // goes on; else drops it (logged), wiping the held prompt's passwords.
    void sendPostedUserResponse(std::uint64_t generation);
    // The posted answer dropped as the agent link stops, on its thread: not sent (logged), and
    // the held prompt's passwords are wiped.
    void dropPostedUserResponse();
    // The thread that handles the agent's requests: request (null: none) becomes the pending one.
    void setPendingUserAuth(std::unique_ptr<UserAuthenticationTlv> request);
    // An IPsec tunnel-group change where the agent's requests are handled (the worker's event 10,
    // or the work setNewTunnelGroup posts to the agent link's thread): takes the next queued group
    // and starts its dialogue, or defers it to the agent's next request when none is pending.
    long changeTunnelGroup();
    // Posts one changeTunnelGroup to the agent link's thread; false when it takes no work.
    bool postTunnelGroupChange();
    // The posted change dropped as the agent link stops, on its thread: its group leaves the
    // queue untaken (logged), so that no later change takes it for its own.
    void dropTunnelGroupChange();
    // Starts the aggregate-auth dialogue again with group: drops the earlier wait, the single
    // sign-on and token state, and answers the agent's pending request with the init document.
    // The send's failure is returned.
    long restartDialogueWithGroup(const std::string& group);
    // True when the named handler of another concern is to run (a test may observe instead).
    bool runHandler(const char* name);
    // Reads and clears the quarantined-reconnect flag.
    bool takeQuarantinedReconnect();
    void logWorkerFailureOnce(const char* function, const char* text);
    // Under the manager lock: whether another thread is running a completion's cleanup, or the
    // worker has one queued or running and this is not the worker.
    bool completingOnAnotherThreadLocked() const;
    // Under the manager lock: the cleanup flag is set while any completion's cleanup runs or
    // waits for the worker, whichever thread ends first.
    void updateCleanupFlagLocked();
    // The worker took count completions (event 2) in the pass that just ended.
    void endWorkerCompletions(unsigned int count);

    IClientIfcBase& m_client;
    AgentIfc& m_agent;

    // Members of other concerns, built first (see the constructor).
    ConnectIfcData m_connectIfcData;
    AggAuth m_aggAuth;
    ApiCert m_apiCert;
    ConnectPromptInfo m_hiddenFieldPrompt{""};
    std::multimap<std::string, std::string> m_fieldLabels;

    CManualLock m_managerLock{500};
    CManualLock m_promptTypeLock{500};
    CManualLock m_threadStartLock{500};
    CManualLock m_tunnelInitiationLock{500};
    CManualLock m_postureLock{500};
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE m_agentNotifyConnectResponse;
    CInstanceSmartPtr<CExecutionContext> m_executionContext;
    std::mutex m_disconnectReasonMutex;

    std::unique_ptr<SDIMgr> m_sdiMgr;
    std::unique_ptr<ConnectIfc> m_connectIfc;

    std::list<ConnectEventId> m_eventQueue;                      // manager lock
    std::unique_ptr<CCEvent> m_connectEvent;                     // manager lock
    std::unique_ptr<CCEvent> m_threadStartEvent;                 // thread-start lock
    std::unique_ptr<CCEvent> m_userResponseEvent;                // manager lock
    std::unique_ptr<CCEvent> m_tunnelInitiationCompletionEvent;  // tunnel-initiation lock
    std::unique_ptr<CCEvent> m_cancelWaitEvent;                  // manager lock
    // Serviced by the worker only; both timers are started and stopped under the manager lock,
    // and the worker runs the timer list under it too.
    std::unique_ptr<CTimer> m_ssoPollTimer;
    std::unique_ptr<CTimer> m_authIdleTimer;
    std::deque<CIpcMessage*> m_ipcMessageQueue;                  // manager lock; owns its entries
    // Tunnel groups asked for on the IPsec path, one per queued event 10 or posted change
    // (manager lock).
    std::deque<std::string> m_tunnelGroupRequests;
    // A tunnel group taken while none of the agent's requests was pending: the agent's next
    // aggregate-auth request is answered with its init document (the thread that handles the
    // agent's requests: the worker, or the agent link's thread without it; cleared by the next
    // IPsec attempt).
    std::optional<std::string> m_deferredTunnelGroup;
    // What work posted to the agent link's thread holds of this manager: the manager, until its
    // destructor clears it under the lock. The work holds the lock while it runs, so the manager
    // is not destroyed under it; nothing else takes it.
    struct PostTarget
    {
        std::mutex lock;
        ConnectMgr* manager = nullptr;
    };
    std::shared_ptr<PostTarget> m_postTarget;

    bool m_workerStopped = false;             // worker thread only
    // The two parts of givingUp, atomic so that any thread reads them at once: a queued cancel
    // the worker has not begun, and the stop, never cleared.
    std::atomic<bool> m_cancelQueued{false};
    std::atomic<bool> m_stopping{false};
    bool m_connectRequestActive = false;      // manager lock
    bool m_connectRequestCleanup = false;     // manager lock; see updateCleanupFlagLocked
    bool m_connectRequestFailed = false;      // manager lock; never cleared again
    bool m_authCancelled = false;             // manager lock
    // A cancel posted to the agent link's thread that has not run; an admission clears it, so that
    // the cancel does not end the next attempt (manager lock).
    bool m_cancelPosted = false;
    bool m_quarantinedReconnect = false;      // manager lock
    // The thread running a completion's cleanup without the worker, and how deeply it nests
    // (manager lock). Meanwhile other threads admit no request and start no second cleanup.
    std::thread::id m_completingThread;
    unsigned int m_completionDepth = 0;
    // Completions handed to the worker whose pass has not ended yet, and the worker's thread
    // while it runs (manager lock). Meanwhile other threads admit no request and start no
    // cleanup of their own: either would be cancelled or undone by the worker's cleanup.
    unsigned int m_workerCompletionsPending = 0;
    std::thread::id m_workerThread;
    // Written without the manager lock by the thread that starts or ends a request; atomic so
    // that a reader on another thread sees a whole value.
    std::atomic<bool> m_newConnection{true};
    std::atomic<bool> m_usePrimaryAddress{true};
    ConnectPromptType m_lastConnectType = ConnectPrompt_Credentials;  // prompt-type lock
    std::atomic<AttemptKind> m_attemptKind{ATTEMPT_NONE};
    std::atomic<CONNECT_FAILURE_REASON> m_agentFailureReason{};
    VPNDisconnectReason m_disconnectReason = VPN_DISCONNECT_REASON_NONE;  // disconnect-reason mutex
    std::string m_connectHost;         // manager lock
    std::string m_connectHostCurrent;  // manager lock
    std::string m_connectHostFqdn;     // manager lock
    std::string m_connectGroup;        // manager lock
    std::string m_aggAuthCachedConnectGroup;  // manager lock
    std::list<std::string> m_backupServers;   // manager lock
    std::unique_ptr<LocalRequest> m_pendingLocalRequest;
    // The agent's USER_AUTHENTICATION request still to be answered; each is answered once.
    // Changed only through setPendingUserAuth.
    std::unique_ptr<UserAuthenticationTlv> m_pendingUserAuth;
    // Counts every change of m_pendingUserAuth (a request taken, answered or replaced): an answer
    // posted without the worker carries the count at its submit, and tells by it whether the
    // request it was given for is still the one pending. Written by the thread that handles the
    // agent's requests, read by the submitting thread.
    std::atomic<std::uint64_t> m_userAuthGeneration{0};
    // The thread inside processUserAuthenticationIpcMessage, none outside it: a cancel made
    // there, by a handler or a callback it calls, is made at once (atomic: any thread asks).
    std::atomic<std::thread::id> m_agentRequestThread{};
    IKE_CONNECTION_INFO m_ikeConnectionInfo;
    // Acquired by the connect-host notification, released by the tunnel start.
    CPublicProxiesCommon* m_publicProxies = nullptr;
    // The failure that initiateConnect reports, and the last failed host and its time (s).
    bool m_pendingFailureReport = false;
    std::string m_lastFailedHost;
    long m_lastFailedTime = 0;
    std::string m_postLoginBanner;
    std::string m_alternativeProfileName;
    // The attempt's gateway requests were made by the agent; the request's end tells it so.
    bool m_connectViaAgent = false;

#ifdef VX_TEST_SEAMS
    std::function<void(const std::string&)> m_handlerObserver;  // manager lock
#endif

    // ===================== agent messages: data =====================

    // ===================== IKEv2 answers: data =====================

    // ===================== SSL initiation: data =====================
    // The outcome of one reply while processIfcData works through it.
    struct ReplyDispatch;
    // The pending failure report that HandleConnectFailures consumes.
    enum FailureReport : int
    {
        FAILURE_REPORT_NONE = 0,
        FAILURE_REPORT_FAILED = 1,
        FAILURE_REPORT_GIVEN_UP = 2,
    };
    long failInitiation(const std::string& host);
    void setFailureReport(int report);
    bool failIdleResends();
    void chooseClientCertificates();
    std::string hostAddressFromName(const std::string& host);
    void copyAgentOutcome(const ConnectIfcData& copy);
    bool finishDispatch(ReplyDispatch& dispatch);
    void startSsoPollTimer();
    bool proxyHasCredentials();
    void dispatchUnreachable(ReplyDispatch& dispatch);
    bool dispatchRequestFailed(ReplyDispatch& dispatch);
    bool dispatchAuthenticated(ReplyDispatch& dispatch);
    void afterTunnelStarted();
    void dispatchMultiCert(ReplyDispatch& dispatch);
    void dispatchFinalPrompt(ReplyDispatch& dispatch);
    static std::int64_t nowSeconds();
    static void pauseMs(unsigned int ms);

    // Counts one request (SSL) or answer to the agent (IPsec) that the client sends by itself and
    // that offers the gateway nothing new; false once more than MAX_IDLE_RESENDS have gone out
    // since the user last answered or the attempt began, when the attempt is to end
    // (showAutomaticResendLimit says why).
    [[nodiscard]] bool countAutomaticResend();
    // Why an attempt ends at that limit: the certificate the gateway kept asking for, or the
    // failure notice.
    void showAutomaticResendLimit();
    // What a request about to leave is, where the count does not decide it: a poll of a running
    // wait (bounded by the wait's limit and spaced by its interval) or a logout (the attempt's last
    // word) are never counted.
    enum RequestKind : std::uint32_t
    {
        REQUEST_DIALOGUE = 0,
        REQUEST_POLL = 1,
        REQUEST_LOGOUT = 2,
    };
    // Names the kind of every request this thread sends while the scope lives.
    class RequestKindScope
    {
    public:
        explicit RequestKindScope(RequestKind kind);
        ~RequestKindScope();
        RequestKindScope(const RequestKindScope&) = delete;
        RequestKindScope& operator=(const RequestKindScope&) = delete;

    private:
        RequestKind m_outer;
    };
    // Per thread: a scope names the requests of one call chain, which runs on one thread.
    static thread_local RequestKind s_requestKind;
    // The one place every request of the gateway dialogue passes before it leaves
    // (doConnectIfcConnect on SSL, sendAggAuthResponseToAgent on IPsec; the browser opened for a
    // sign-on page too), whatever decided to send it. It goes uncounted when it carries the user's
    // answer or is the attempt's first (m_userTurn, taken), when it offers the next item of a
    // finite list (noteResendOffersNext, taken), or when it is a poll or a logout; any other is
    // counted, and false once past MAX_IDLE_RESENDS: nothing is sent and the caller ends the
    // attempt with its reason.
    [[nodiscard]] bool admitRequest();
    // The exchange is about to follow a redirect to another host by itself: counted like any
    // request the client sends unasked (a logout's redirect excepted).
    [[nodiscard]] bool admitRedirect();
    // Whether a reply that asks the client to send its request again may be followed: not once
    // the attempt is being given up. The resend itself passes admitRequest as it leaves.
    // otherHost: the record now names another host than requestedHost, so the agent is to learn
    // of it first.
    [[nodiscard]] bool mayResend(const std::string& requestedHost, bool& otherHost);
    // The reply just handled moved the attempt on to the next item of a finite list: the next
    // client-certificate candidate (first or second certificate), the next backup server, a
    // host's other address (once per host and attempt).
    void noteResendOffersNext() { m_resendOffersNext = true; }
    // Tells the agent the host about to be contacted and applies its answer (the attempt's own
    // notifications; NotifyAgentOfConnectHostCB is the exchange's, on a redirect).
    long notifyAgentOfConnectHost(const std::string& hostAddress, bool determineProxy);
    // Whether the prompt is a page that only asks to go on: no entries, a submit named Continue.
    static bool isContinuePage(const ConnectPromptInfo& prompt);

    // Worker thread only (or the caller's thread without the event model).
    // The pending failure report with its three values (m_pendingFailureReport cannot hold the
    // given-up report); kept in step with it.
    int m_failureReport = FAILURE_REPORT_NONE;
    // Re-queues of one attempt while the management tunnel is going down.
    unsigned int m_mgmtTerminatingRequeues = 0;
    // Requests and answers the client sends by itself (a resend after a hello, a certificate
    // request, an empty reply; an answer it gives itself, to a token page or the multiple-
    // certificate step; a sign-on page's browser; a redirect to another host; a re-queue while
    // the management tunnel goes down) go out at most this often between two answers of the
    // user's, unless they offer the next item of a finite list or poll a running wait.
    static constexpr unsigned int MAX_IDLE_RESENDS = 8;
    // Those sent since the user last answered or the attempt began, wherever they went: a
    // gateway that hands the attempt to another, or back, makes no progress by that alone.
    // Reset by the application's thread when the user submits.
    std::atomic<unsigned int> m_automaticResends{0};
    // The next request of the dialogue is the user's: it carries the user's answer (set by the
    // application's thread as the user submits), or it is the attempt's first. Taken by the
    // request that leaves first; on IPsec the start parameters take the attempt's.
    std::atomic<bool> m_userTurn{false};
    // Set by the reply that takes the next item of a finite list, taken by the resend it asks
    // for: that list, which offers each item once, bounds such resends instead of the count.
    bool m_resendOffersNext = false;
    // The hosts (host and port) whose other address this attempt has moved to already: the move
    // is an item of the host's list of addresses once, and counted after that, however often a
    // redirect's notice of the agent sets the host back to its first address.
    std::set<std::string> m_otherAddressTried;
    // The last reply of the gateway asked for a client certificate (single or multiple).
    bool m_certificateAsked = false;
#ifdef VX_TEST_SEAMS
    static std::int64_t (*sm_clockForTest)();
    static void (*sm_sleepForTest)(unsigned int ms);
#endif

    // ===================== replies and forms: data =====================
    // One reply kind each, for processResponseStringFromSG.
    bool processCompleteReply(XmlAggAuthMgr& tree, XmlIfcMgr& list, ConnectPromptInfo& prompt,
                              std::string& replyToSend);
    bool processAuthRequestReply(const std::string& reply, XmlAggAuthMgr& tree, XmlIfcMgr& list,
                                 ConnectPromptInfo& prompt, std::string& replyToSend, bool& certificateNeeded,
                                 bool& multiCertReplyReady);
    // finished: false when the reply goes on to its certificate requests and form.
    bool processScoutraRequest(XmlAggAuthMgr& tree, bool& finished);
    bool processCertRequest(XmlAggAuthMgr& tree, std::string& replyToSend, bool& certificateNeeded);
    bool processMultiCertRequest(const std::string& reply, XmlAggAuthMgr& tree, ConnectPromptInfo& prompt,
                                 std::string& replyToSend, bool& certificateNeeded, bool& multiCertReplyReady);
    // The single sign-on elements of a form, stored raw in the record.
    void storeSsoElement(const std::string& name, const std::string& text, ConnectPromptInfo& prompt);
    void fillSsoAttributes(PromptEntryBase::SingleAttributes& single);
    // The collaborators of the reply handling, each reached through one place (see the seams).
    bool replyAggAuthEnabled() const;
    UserPreferences* replyUserPreferences();
    ConnectIfc* replyConnectIfc();
    bool replyProcessHXTData();
    void replyUserResponse();
    void replyErrorNotice(const std::string& text, bool asWarning);
    // A gateway's decimal text: blanks and a sign, then digits up to the first other character;
    // 0 without digits or beyond 32 bits.
    static int readGatewayDecimal(const std::string& text);
    static std::string translatedText(const char* english);
#ifdef VX_TEST_SEAMS
    RepliesTestHooks m_repliesHooks;
#endif

    // ===================== answers and hand-over: data =====================
    // Steps of sendResponse: the disconnected outcome; the prompt shown again when the user can
    // choose another group, else the attempt cancelled (false); the aggregate-auth answer
    // (false: nothing is to be sent); the browser login; the reply to a sent answer.
    void disconnectedOutcome();
    bool offerPromptAgain(const std::string& message, int code);
    bool buildAggAuthAnswer(ConnectPromptInfo& prompt, bool osTooOld);
    void startBrowserLogin(const CredentialList& answers);
    void handleAnswerReply(ConnectPromptInfo& prompt);
    // An attempt that failed after an answer or a poll: the agent is told, the exchange and the
    // record are reset and Disconnected is published.
    void endAnsweredAttempt();
    // A reply that asked for the request again (the next address or backup server, a dropped
    // client certificate, the version-1 init, a hello, an empty reply, posture): sends it on a
    // fresh exchange and follows the replies; the attempt ends with the disconnected outcome when
    // that fails. requestedHost: the host and port the request that brought the reply went to
    // (recordHostAndPort before the dispatch); the agent is told of another host first.
    void sendRequestAgain(const std::string& requestedHost);
    // The host and port of the record's URL, as a resend names it.
    std::string recordHostAndPort() const;
    // Whether the record's URL names another host than requested (a host, or host and port, that
    // the last request went to); the port alone makes no other host.
    bool recordHostDiffers(const std::string& requested) const;
    // The start parameters from the record, the gateway's configuration and the certificates.
    [[nodiscard]] long fillStartParams(AgentIfc::START_PARAMS& params, const std::string& profileName,
                                       const std::string& host);
#ifdef VX_TEST_SEAMS
    static unsigned int s_tunnelWaitMsForTest;
#endif

    // ===================== single sign-on: data =====================
    // Sends the record's request by the attempt kind: the gateway exchange (SSL), the agent
    // (IPsec, viaAgent set) or nothing (logged). The exchange's failure is returned.
    long sendRecordRequest(bool& viaAgent);
    // The gateway answered "auth-pending": starts the poll timer, and when no wait has set the
    // record's poll expiry yet, starts one (the expiry from now and the poll document).
    void pollPendingAuthentication();
    // An attempt, or a dialogue started again with another tunnel group, begins: the wait of an
    // earlier one neither limits its first wait nor polls into it (its poll timer is stopped).
    // Called wherever one begins: setConnectionData, the next backup server or address (SSL and
    // IPsec), the tunnel-group change.
    void dropEarlierWait();
    // How long a wait for the gateway's authentication result lasts, in ms.
    static unsigned int ssoPollLifeMs();

    // ===================== certificates: data =====================
    std::list<CertObj*> m_clientCertList;
    // Set when no usable client certificate was left; cleared with a new candidate list.
    bool m_certAuthFailed = false;
    // The agent's pending signing request (setCertSigningRequest).
    CertObj* m_certSigningCert = nullptr;
    std::vector<unsigned char> m_certSigningData;
    std::uint32_t m_certSigningHashAlg = 0;
    // Certificates imported from an enrollment answer, owned here until neither the record nor
    // the signing request refers to them.
    struct ImportedCertDeleter
    {
        void operator()(CertObj* certificate) const;  // defined beside the import
    };
    std::list<std::unique_ptr<CertObj, ImportedCertDeleter>> m_importedCerts;
    // The enrollment settings of host's profile; null without them.
    const CertificateEnrollment* getCertificateEnrollment(const std::string& host);
    void releaseDroppedImportedCerts();

    // ===================== posture and downloader: data =====================
    // The exchange this attempt already holds, else the one getConnectIfc makes.
    ConnectIfc* launchExchange();
    // The system shell with its links resolved, as a verified launch needs it.
    static std::string ShellPath();
    void postHxtNotice(const std::string& text);
    // Loaded means held with all five entry points resolved.
    static bool isHxtApiLoaded();
    static long unloadHxtApi();
    bool unloadHxtApiForUpdate();
    // What the manager's destruction does with a loaded posture library.
    void unloadHxtApiForDealloc();
    long downloadHxtFile(const std::string& destination);
    bool gunzipHxtLibrary(std::string& destination);
    bool loadHxtApi(const std::string& path);
    // The posture-token poll, with the flag the library's state callback reads.
    long checkHXTTokenValidityTracked();

    // The posture library and its entry points: class-wide, changed only on the attempt's
    // thread and at destruction.
    static class CHModuleMgr sm_HXTMod;
    static void* sm_hxt_init;
    static void* sm_hxt_setarg;
    static void* sm_hxt_prelogin;
    static void* sm_hxt_run;
    static void* sm_hxt_free;
    // Set while the posture token is polled; read by the library's callback on any thread.
    std::atomic<bool> m_hxtTokenPollRunning{false};

    // ===================== IPsec: data =====================
    bool getBackupServersEmpty();
    // Shows the gateway's post-authentication banner and waits for the user: rejection is empty
    // when it was accepted, else the logout reason. The wait's result.
    long askPostLoginBanner(std::string& rejection);
    // Answers a thumbprint request with certificate's information, or a failure without one.
    long answerCertThumbprint(CertObj* certificate, bool aggAuth);
    // An EAP label as shown: the translated field label of that name, else the label itself.
    std::string eapFieldLabel(const std::string& label) const;
    // The auth-complete steps up to the status that answers the agent.
    long finishAuthComplete(UserAuthenticationTlv& request, class PreferenceMgr* preferences,
                            class CScriptingMgr* scripting, const std::string& host, HostProfile& hostEntry);
    // Fills the downloader's arguments from the record, the connect host and the agent state;
    // called under m_dnldrArgsLock.
    long fillDnldrArgs(class CDnldrArgsTlv& args, const std::string& host, STATE state);
    // Guards what the downloader-argument answer reads on the IPC thread while the worker may
    // write it: the aggregate-auth flag (which the application's thread reads too, through
    // isAggAuthEnabledGuarded), the IKEv2 completion values, the alternative profile name and
    // the record's host, URL and gateway addresses. Never held while the manager lock is taken.
    std::mutex m_dnldrArgsLock;
};
