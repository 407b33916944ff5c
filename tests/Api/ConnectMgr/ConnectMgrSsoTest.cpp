// Tests of the connection manager's single sign-on: the session id and its digest against
// OpenSSL, the login and logout addresses, the browser launch through a recording opener, the
// poll's expiry, a sign-on the gateway stand-in holds ("auth-pending") polled to its limit, the
// logout question and browser, and the logout requests.
// ctest label: connect
// ctest needs: seams
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "Gateway/ConnectIfc.h"
#include "Gateway/ProxyIfc.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "LaunchTestSupport.h"
#include "OpenSslReference.h"
#include "PlatformBrowser.h"
#include "PlatformSettings.h"
#include "Public/PromptEntry.h"
#include "RecordingBrowser.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "ConnectMgr/SsoBrowserUrl.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int SSO_WAIT_MS = 10000;

// True when every character is a digit or an uppercase A to F; an empty string also passes,
// because find_first_not_of then returns npos, so callers check the length on their own, as the
// session-id test does with 65.
bool IsUpperHex(const std::string& text)
{
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Keeps the logout questions it is handed.
class LogoutRecordingClient : public vxtest::RecordingClientIfc
{
public:
    using RecordingClientIfc::RecordingClientIfc;
    // Copies the prompt before handing it on to the base class, so the entries can be read after
    // the call returns; forwarding keeps whatever the base records, such as the ssoLogoutPrompts
    // count that the logout test reads.
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt) override
    {
        logoutPrompts.push_back(prompt);
        RecordingClientIfc::sendSSoLogoutPrompt(prompt);
    }
    // Grows by one for each logout question and is never cleared, so the logout test reads only
    // back() and checks that it is not empty first.
    std::vector<ConnectPromptInfo> logoutPrompts;
};

// Members are built in the order they are declared. The log capture comes first, so it records
// from the manager's construction on. The temp dir comes before the browser that uses its path.
// The client comes before the agent and the manager that are given it.
class ConnectMgrSsoTest : public ::testing::Test
{
protected:
    // Points the browser-opener setting at the recording opener for the whole fixture. EXPECT is
    // used rather than ASSERT because a fatal failure in a constructor would only return from it,
    // not stop the test.
    ConnectMgrSsoTest()
    {
        EXPECT_TRUE(m_browser.ok());
        m_opener = std::make_unique<vxtest::ScopedSetting>(vxplatform::SETTING_BROWSER_OPENER, m_browser.opener());
    }

    // Runs after every test body while the members, the capture among them, are still alive. Empty
    // entries are skipped: a value that was already cleared when KeepSecrets ran leaves nothing to
    // search for.
    ~ConnectMgrSsoTest() override
    {
        // No session id, digest or their base64 forms reached the log.
        for (const std::string& secret : m_secrets)
            if (!secret.empty()) EXPECT_FALSE(m_capture.Contains(secret)) << secret;
    }

    // A reference into the manager's own connection record, so every setter used through it
    // changes the data the manager reads next.
    ConnectIfcData& Record() { return m_mgr.getConnectIfcDataForTest(); }
    // Remembers the record's session values for the log check at the end.
    void KeepSecrets()
    {
        // The id is 65 characters with a trailing NUL (see the first test); only the 64 hex
        // characters are kept, so the search text holds no NUL. Tests call this after each step,
        // because later steps wipe or clear these values.
        m_secrets.push_back(Record().getSsoSessionId().substr(0, 64));
        m_secrets.push_back(Record().getSsoSessionIdBase64());
        m_secrets.push_back(Record().getSsoSessionIdHash());
        m_secrets.push_back(Record().getSsoSessionIdHashBase64());
    }
    // Returns a copy of the addresses recorded so far; a detached opener may still add lines after
    // it returns.
    std::vector<std::string> Opened() const { return m_browser.Opened(); }
    // The opener runs detached: waits until it wrote count lines.
    bool WaitForOpened(std::size_t count) { return m_browser.WaitForOpened(count, SSO_WAIT_MS); }
    // Exact match only, over every notice the client has recorded; a notice that merely contains
    // the text does not count.
    bool Noticed(const std::string& text) const
    {
        for (const auto& notice : m_client.Notices())
            if (notice.text == text) return true;
        return false;
    }

    vxtest::ScopedLogCapture m_capture;
    std::vector<std::string> m_secrets;
    vxtest::TempDir m_dir;
    // Notes each address it is given, one a line.
    vxtest::RecordingBrowser m_browser{m_dir.path()};
    std::unique_ptr<vxtest::ScopedSetting> m_opener;
    LogoutRecordingClient m_client{OM_GUI};
    AgentIfc m_agent{&m_client};
    ConnectMgr m_mgr{m_client, m_agent};
};

}  // namespace

// 64 hex characters encode to 88 base64 characters: 64 = 21*3 + 1, which gives 22 groups of four,
// and the single leftover byte is padded with "==". The base64 is taken over the 64 hex
// characters, not over the NUL.
TEST_F(ConnectMgrSsoTest, SessionIdIsRandomHexWithItsBase64)
{
    ASSERT_EQ(m_mgr.generateSsoSessionId(), 0);
    KeepSecrets();
    const std::string first = Record().getSsoSessionId();
    const std::string firstBase64 = Record().getSsoSessionIdBase64();
    ASSERT_EQ(m_mgr.generateSsoSessionId(), 0);
    const std::string second = Record().getSsoSessionId();

    // Both ids must have the same shape: 64 uppercase hex characters followed by one NUL.
    for (const std::string& id : {first, second}) {
        ASSERT_EQ(id.size(), 65u);
        EXPECT_EQ(id.back(), '\0');
        EXPECT_TRUE(IsUpperHex(id.substr(0, 64))) << id;
    }
    EXPECT_NE(first, second);
    EXPECT_EQ(firstBase64.size(), 88u);
    EXPECT_EQ(firstBase64.substr(86), "==");
    EXPECT_EQ(firstBase64, vxtest::ReferenceBase64(first.substr(0, 64)));
    // A second generation replaces the record's base64 form, which now encodes the second id.
    EXPECT_EQ(Record().getSsoSessionIdBase64(), vxtest::ReferenceBase64(second.substr(0, 64)));
}

// Before each row, cleanupSsoData resets the record, so no id, digest or algorithm carries over
// from the row before. Algorithms 4, 5 and 6 are checked against SHA-256, SHA-384 and SHA-512
// digests from OpenSSL; 0 and 3 must fail and log "Hash algorithm not set".
TEST_F(ConnectMgrSsoTest, DigestFollowsTheGatewaysAlgorithmAndWipesTheId)
{
    struct Row
    {
        std::uint32_t algorithm;
        const char* reference;  // null: no digest
    };
    for (const Row& row : {Row{4, "SHA256"}, Row{5, "SHA384"}, Row{6, "SHA512"}, Row{0, nullptr}, Row{3, nullptr}}) {
        SCOPED_TRACE(row.algorithm);
        m_mgr.cleanupSsoData();
        Record().setHashAlgorithm(row.algorithm);
        ASSERT_EQ(m_mgr.generateSsoSessionId(), 0);
        const std::string id = Record().getSsoSessionId().substr(0, 64);
        KeepSecrets();

        // KeepSecrets runs both before and after the digest: the first call keeps the id, which
        // the digest step wipes, and the second keeps the digest forms it creates.
        const long rc = m_mgr.generateSsoSessionIdHash();
        KeepSecrets();
        if (row.reference == nullptr) {
            EXPECT_NE(rc, 0);
            EXPECT_TRUE(m_capture.Contains("Hash algorithm not set"));
            EXPECT_TRUE(Record().getSsoSessionIdHashBase64().empty());
        } else {
            ASSERT_EQ(rc, 0);
            // The expected digest is hex text over the 64 id characters. The record's base64 form
            // encodes that hex text, not the raw digest bytes.
            const std::string expected = vxtest::ReferenceDigestHex(row.reference, id);
            EXPECT_EQ(Record().getSsoSessionIdHash(), expected);
            EXPECT_EQ(Record().getSsoSessionIdHashBase64(), vxtest::ReferenceBase64(expected));
        }
        // Either way the id is zeros of its own length, the base64 form left alone.
        EXPECT_EQ(Record().getSsoSessionId(), std::string(65, '\0'));
        // The base64 of the id was made before the wipe and still matches the original id.
        EXPECT_EQ(Record().getSsoSessionIdBase64(), vxtest::ReferenceBase64(id));
    }
}

// After the first digest the id is 65 NULs, so a second digest is taken over 64 NUL characters and
// must differ from the first. Once cleanup has removed the id, asking for a digest returns
// CONNECTMGR_ERROR_BAD_PARAMETER.
TEST_F(ConnectMgrSsoTest, SecondDigestIsTakenOverTheWipedId)
{
    Record().setHashAlgorithm(4);
    ASSERT_EQ(m_mgr.generateSsoSessionId(), 0);
    ASSERT_EQ(m_mgr.generateSsoSessionIdHash(), 0);
    const std::string first = Record().getSsoSessionIdHash();
    ASSERT_EQ(m_mgr.generateSsoSessionIdHash(), 0);
    EXPECT_NE(Record().getSsoSessionIdHash(), first);
    EXPECT_EQ(Record().getSsoSessionIdHash(), vxtest::ReferenceDigestHex("SHA256", std::string(64, '\0')));

    m_mgr.cleanupSsoData();
    EXPECT_EQ(m_mgr.generateSsoSessionIdHash(), CONNECTMGR_ERROR_BAD_PARAMETER);
}

// getSsoLoginUrl makes the id and the digest itself: the hash is set even though this test never
// generates one. Only the first {session} in each address is replaced by the base64 digest; the
// second stays as literal text.
TEST_F(ConnectMgrSsoTest, LoginAndLogoutAddressesCarryTheDigestOnce)
{
    Record().setHashAlgorithm(4);
    Record().setSsoUrls("https://idp.test/login?s={session}&again={session}", "https://idp.test/out/{session}/{session}",
                        "", "");
    // A prompt built from an empty string, used only as an argument to getSsoLoginUrl.
    ConnectPromptInfo prompt(std::string{});
    const std::string login = m_mgr.getSsoLoginUrl(prompt);
    const std::string hash = Record().getSsoSessionIdHashBase64();
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(login, "https://idp.test/login?s=" + hash + "&again={session}");
    EXPECT_EQ(m_mgr.getSsoLogoutUrl(), "https://idp.test/out/" + hash + "/{session}");

    // A new login, a new id.
    EXPECT_NE(m_mgr.getSsoLoginUrl(prompt), login);

    // A login address without {session} is refused: the result is empty and an error is logged.
    // The logout address is returned unchanged, because there is nothing to replace.
    Record().setSsoUrls("https://idp.test/login", "https://idp.test/out", "", "");
    EXPECT_EQ(m_mgr.getSsoLoginUrl(prompt), "");
    EXPECT_TRUE(m_capture.Contains("Invalid format of the single sign-on login url."));
    EXPECT_EQ(m_mgr.getSsoLogoutUrl(), "https://idp.test/out");

    // With algorithm 0 no digest can be made, so the login address comes back empty and all
    // sign-on data is cleaned up, as the check on the stored login address shows.
    Record().setHashAlgorithm(0);
    Record().setSsoUrls("https://idp.test/login?s={session}", "", "", "");
    EXPECT_EQ(m_mgr.getSsoLoginUrl(prompt), "");
    EXPECT_TRUE(Record().getSsoLoginUrl().empty());  // the data was cleaned up
}

// The agent's address overwrites both the logout address and the final logout address. The login
// address stays as it was. The browser mode becomes external and the last connect type becomes
// ConnectPrompt_SsoCredentials.
TEST_F(ConnectMgrSsoTest, AgentsLogoutAddressReplacesTheGatewaysForAnExternalBrowser)
{
    Record().setSsoUrls("https://idp.test/login", "https://idp.test/gw-out", "https://idp.test/done",
                        "https://idp.test/gw-final");
    m_mgr.setExternalSSOLogoutUrlFromAgent("https://idp.test/agent-out");
    EXPECT_EQ(Record().getSsoLogoutUrl(), "https://idp.test/agent-out");
    EXPECT_EQ(Record().getSsoLogoutFinalUrl(), "https://idp.test/agent-out");
    EXPECT_EQ(Record().getSsoLoginUrl(), "https://idp.test/login");
    EXPECT_TRUE(Record().isSsoBrowserModeExternal());
    EXPECT_TRUE(m_mgr.isLastConnectType(ConnectPrompt_SsoCredentials));
}

// Accepted rows show that the https scheme is matched case-insensitively and that a port or a
// bracketed IPv6 host is allowed. Refused rows cover other schemes, plain http, scheme-relative
// and relative paths, a missing host, whitespace and control characters, DEL, an embedded newline,
// a leading character before the scheme, and the empty string.
TEST_F(ConnectMgrSsoTest, OnlyHttpsAddressesOfANamedHostReachTheBrowser)
{
    struct Row
    {
        const char* url;
        bool opens;
    };
    const Row rows[] = {
        {"https://idp.test/login?x=1", true},
        {"HTTPS://idp.test:8443/a", true},
        {"https://[::1]/a", true},
        {"javascript:alert(document.cookie)", false},
        {"JavaScript:https://idp.test/", false},
        {"file:///etc/passwd", false},
        {"http://idp.test/login", false},
        {"//idp.test/login", false},
        {"/+PLOQE+/sso", false},
        {"idp.test/login", false},
        {"https://", false},
        {"https:///path", false},
        {"https://idp.test/a b", false},
        {"https://idp.test/a\tb", false},
        {"https://idp.test/\x7f", false},
        {"https://idp.test/\nhttps://evil.test/", false},
        {"-https://idp.test/", false},
        {"", false},
    };
    // Counts the accepted rows so far; because the opener runs detached and its lines pile up,
    // each wait is for the running total, not for one more line from this row.
    std::size_t opened = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(SsoBrowserUrl::IsOpenable(row.url), row.opens);
        const long rc = m_mgr.launchDefaultBrowser(row.url);
        if (row.opens) {
            EXPECT_EQ(rc, 0);
            ASSERT_TRUE(WaitForOpened(++opened));
            EXPECT_EQ(Opened().back(), row.url);
        } else {
            // A refused address returns this code straight away; the checks at the end confirm
            // that no opener ran for it.
            EXPECT_EQ(rc, CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL);
        }
    }
    // A last good address: once it is there, nothing refused was opened before it.
    ASSERT_EQ(m_mgr.launchDefaultBrowser("https://idp.test/last"), 0);
    ASSERT_TRUE(WaitForOpened(opened + 1));
    // The count must be exactly opened + 1, not at least, which is what rules out a late line from
    // a refused row.
    EXPECT_EQ(Opened().size(), opened + 1);
}

// In start-before-logon mode the launch is refused with its own error code, and the same notice
// text is recorded twice for this one refusal.
TEST_F(ConnectMgrSsoTest, BeforeLogonNoBrowserOpens)
{
    m_client.setOperatingMode(OM_START_BEFORE_LOGON);
    EXPECT_EQ(m_mgr.launchDefaultBrowser("https://idp.test/login"), CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN);
    const std::string text = "Web browser is needed for SSO logon but cannot be launched on logon screen. Please "
                             "select a different tunnel group.";
    std::size_t seen = 0;
    for (const auto& notice : m_client.Notices()) seen += notice.text == text ? 1 : 0;
    EXPECT_EQ(seen, 2u);
    m_client.unsetOperatingMode(OM_START_BEFORE_LOGON);
    // After the mode is unset, launching works again. The recorded list holds only the later
    // address, so the refused call opened nothing.
    ASSERT_EQ(m_mgr.launchDefaultBrowser("https://idp.test/after"), 0);
    ASSERT_TRUE(WaitForOpened(1));
    EXPECT_EQ(Opened(), std::vector<std::string>{"https://idp.test/after"});
}

// An expiry time of 0 marks the limit as already passed. The resend still returns 0, but it shows
// the expiry notice instead of the status notice and cancels exactly once.
TEST_F(ConnectMgrSsoTest, PollPastItsLifeCancelsInsteadOfSending)
{
    m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    Record().setSsoAuthPollExpireTime(0);
    EXPECT_EQ(m_mgr.resendAuthPollRequest(), 0);
    EXPECT_TRUE(Noticed("Your browser authentication was not completed in the required time. Please try to connect "
                        "again."));
    EXPECT_FALSE(Noticed("Checking status of browser based authentication..."));
    EXPECT_EQ(m_client.cancels, 1u);
}

// The gateway stand-in holds every sign-in with the right answers ("auth-pending" without end);
// the exchange on it has sent the init document and the manager has shown the form. The
// keychain that trusts the stand-in comes first, before anything reads the local policy.
class ConnectMgrPendingSignOnTest : public ::testing::Test
{
protected:
    // A distinct marker, so searching the requests and the log for it cannot match unrelated text.
    static constexpr const char* PASSWORD = "PwMarker-7";

    // Steps in order: start the TLS gateway with the aggauth settings ("pending": -1 is what the
    // test comments describe as holding every sign-in); connect an SSL exchange to the local port
    // with no proxy and a version 2 init document; give the exchange to the manager; then let it
    // process the reply into the form. Each ASSERT here stops the test if a step fails.
    void SetUp() override
    {
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.aggauth = std::string("{\"username\": \"jdoe\", \"password\": \"") + PASSWORD +
                          "\", \"groups\": [\"Engineering\"], \"profile\": \"" + m_dir.file("profile.xml") +
                          "\", \"pending\": -1}";
        ASSERT_TRUE(m_gateway.Start(options));
        long rc = -1;
        // The constructor reports its result through rc, which must be checked before the exchange
        // is used.
        auto exchange = std::make_unique<ConnectIfc>(rc, PROTOCOL_TYPE_SSL, &m_callback);
        ASSERT_EQ(rc, 0);
        Record().setURL("https://gw.test:" + std::to_string(m_gateway.port()) + "/");
        ASSERT_EQ(Record().updateHostAddresses("127.0.0.1", ""), 0);
        Record().setProxy(new ProxyIfc(ProxyType_None, false));
        Record().setAggAuthFlag("1");
        Record().setAggAuthRequest(m_mgr.getAggAuthBuilderForTest().CreateInitXML(AGGAUTH_VERSION_2).str());
        ASSERT_EQ(exchange->connect(Record()), 0);
        // Moved into the manager only after connect succeeded; from here on, the manager's
        // requests go through this exchange.
        m_mgr.setConnectIfcForTest(std::move(exchange));
        m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
        // Turns the gateway's reply into the login form, which must reach the client as a prompt
        // before SignIn can fill it.
        ASSERT_TRUE(m_mgr.processIfcData());
        ASSERT_FALSE(m_client.prompts.empty());
    }

    ConnectIfcData& Record() { return m_mgr.getConnectIfcDataForTest(); }
    // The form answered as the user would.
    void SignIn()
    {
        // Takes the first prompt, the form from SetUp. Both entries must exist before they are
        // filled; sendResponse then posts one "auth-reply", which the test counts.
        ConnectPromptInfo prompt = m_client.prompts.front();
        ASSERT_NE(prompt.getPromptEntry("username"), nullptr);
        ASSERT_NE(prompt.getPromptEntry("password"), nullptr);
        (void)prompt.getPromptEntry("username")->setValue("jdoe");
        (void)prompt.getPromptEntry("password")->setValue(PASSWORD);
        m_mgr.sendResponse(prompt, false);
    }
    // Picks out recorded requests by a substring match on type="..."; each request is counted at
    // most once for each type.
    std::vector<std::string> Posts(const std::string& type) const
    {
        std::vector<std::string> posts;
        for (const std::string& request : m_gateway.Requests())
            if (request.find("type=\"" + type + "\"") != std::string::npos) posts.push_back(request);
        return posts;
    }

    vxtest::GatewayEnvironment m_environment;
    vxtest::ScopedLogCapture m_capture;
    vxtest::TempDir m_dir;
    vxtest::AcceptingConnectCB m_callback;
    vxstandin::GatewayServer m_gateway;
    vxtest::RecordingClientIfc m_client{OM_GUI};
    AgentIfc m_agent{&m_client};
    ConnectMgr m_mgr{m_client, m_agent};
};

TEST_F(ConnectMgrPendingSignOnTest, TheHeldAnswersArePolledWithoutThemUntilTheLimit)
{
    const std::string expired =
        "Your browser authentication was not completed in the required time. Please try to connect again.";
    // An earlier wait of the attempt that ran out is no limit on the next one.
    Record().setSsoAuthPollExpireTime(0);
    SignIn();
    ASSERT_EQ(Posts("auth-reply").size(), 1U);
    // Even though the expiry was set to 0 before SignIn, the flag is false afterwards, so a new
    // sign-in starts its own limit.
    EXPECT_FALSE(Record().isSsoAuthPollTimeExpired());
    EXPECT_EQ(m_client.cancels, 0U);

    // Each poll posts the session and group only, and the gateway's next "auth-pending" neither
    // ends the attempt nor moves its limit.
    for (std::size_t poll = 1; poll <= 2; ++poll) {
        // Each call posts exactly one more "auth-poll", which is why the count must equal the loop
        // number.
        EXPECT_EQ(m_mgr.resendAuthPollRequest(), 0);
        const std::vector<std::string> polls = Posts("auth-poll");
        ASSERT_EQ(polls.size(), poll);
        // rfind with position 0 succeeds only when the request starts with this line, so the
        // method and the path are checked exactly.
        EXPECT_EQ(polls.back().rfind("POST /+PLOQE+/login HTTP/1.1\r\n", 0), 0U) << polls.back();
        // The session fields are sent empty, and only the chosen group goes with them.
        EXPECT_NE(polls.back().find("<auth>\n<sso-session></sso-session>\n<sso-session-hash></sso-session-hash>\n"
                                    "<sso-hash-method></sso-hash-method></auth>\n"
                                    "<group-select>Engineering</group-select>\n"),
                  std::string::npos)
            << polls.back();
        EXPECT_EQ(polls.back().find(PASSWORD), std::string::npos);
        EXPECT_EQ(polls.back().find("jdoe"), std::string::npos);
    }
    // One status notice per poll, two in all, and neither poll ended the attempt.
    EXPECT_EQ(m_client.CountNotices("Checking status of browser based authentication..."), 2U);
    EXPECT_EQ(m_client.CountNotices(expired), 0U);
    EXPECT_EQ(m_client.cancels, 0U);

    // A wait whose limit has passed: the next poll cancels the attempt and sends nothing.
    {
        // A limit of 1 ms applies only to this SignIn; the scope ends right after, so the setting
        // is restored before any later step.
        vxtest::ScopedSetting limit(vxplatform::SETTING_SSO_POLL_LIFE_MS, "1");
        SignIn();
    }
    ASSERT_EQ(Posts("auth-reply").size(), 2U);
    // Waits up to SSO_WAIT_MS for the short limit to pass instead of assuming a fixed sleep is
    // enough.
    const auto deadline = Clock::now() + std::chrono::milliseconds(SSO_WAIT_MS);
    while (!Record().isSsoAuthPollTimeExpired() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Once the limit has passed, the poll sends nothing (there are still two polls) and instead
    // shows the expiry notice and cancels once.
    EXPECT_EQ(m_mgr.resendAuthPollRequest(), 0);
    EXPECT_EQ(Posts("auth-poll").size(), 2U);
    EXPECT_EQ(m_client.CountNotices(expired), 1U);
    EXPECT_EQ(m_client.cancels, 1U);
    EXPECT_FALSE(m_capture.Contains(PASSWORD));
}

// The manager asks the client only when a final logout address exists, the last prompt was
// ConnectPrompt_SsoCredentials and the user did not disconnect. It opens the browser only with a
// logout address alone, after ConnectPrompt_SsoLogin, with no user disconnect, and with an
// openable address.
TEST_F(ConnectMgrSsoTest, LogoutAsksTheApplicationOrOpensTheBrowser)
{
    struct Row
    {
        const char* what;
        const char* logout;
        const char* logoutFinal;
        ConnectPromptType last;
        VPNDisconnectReason reason;
        bool asks;
        bool opens;
    };
    const Row rows[] = {
        {"final address after a token form", "https://idp.test/out/{session}", "https://idp.test/final",
         ConnectPrompt_SsoCredentials, VPN_DISCONNECT_REASON_NONE, true, false},
        {"final address after a browser login", "https://idp.test/out/{session}", "https://idp.test/final",
         ConnectPrompt_SsoLogin, VPN_DISCONNECT_REASON_NONE, false, false},
        {"logout address only", "https://idp.test/out/{session}", "", ConnectPrompt_SsoLogin,
         VPN_DISCONNECT_REASON_NONE, false, true},
        {"user's own disconnect", "https://idp.test/out/{session}", "https://idp.test/final",
         ConnectPrompt_SsoCredentials, VPN_DISCONNECT_REASON_USER, false, false},
        {"user's own disconnect, browser", "https://idp.test/out/{session}", "", ConnectPrompt_SsoLogin,
         VPN_DISCONNECT_REASON_USER, false, false},
        {"a script as logout address", "javascript:alert(1)", "", ConnectPrompt_SsoLogin, VPN_DISCONNECT_REASON_NONE,
         false, false},
    };
    // The client's canned answers are set once and hold for every row.
    vxtest::RecordingClientIfc::Answers answers;
    answers.usingEventModel = false;
    answers.userResponseSet = true;
    m_client.SetAnswers(answers);
    std::size_t opened = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken before each row, so each row checks only its own change in the question count.
        const std::size_t asked = m_client.ssoLogoutPrompts;
        Record().setHashAlgorithm(4);
        Record().setSsoUrls("https://idp.test/login", row.logout, "", row.logoutFinal);
        Record().setSsoCookieNames("tok", "err");
        ASSERT_EQ(m_mgr.generateSsoSessionId(), 0);
        ASSERT_EQ(m_mgr.generateSsoSessionIdHash(), 0);
        const std::string hash = Record().getSsoSessionIdHashBase64();
        KeepSecrets();
        m_mgr.setLastConnectType(row.last);
        m_mgr.setVpnDisconnectReason(row.reason);

        m_mgr.handleSsoLogout();

        EXPECT_EQ(m_client.ssoLogoutPrompts - asked, row.asks ? 1u : 0u);
        if (row.asks) {
            ASSERT_FALSE(m_client.logoutPrompts.empty());
            const ConnectPromptInfo& prompt = m_client.logoutPrompts.back();
            EXPECT_EQ(prompt.getConnectPromptType(), ConnectPrompt_SsoLogout);
            const PromptEntry* entry = prompt.getPromptEntry("sso-token");
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->getPromptLabel(), "Single Sign-on Token:");
            EXPECT_EQ(entry->getPromptType(), Prompt_SsoToken);
            // The question carries the logout address as configured, with {session} still in it,
            // while the browser gets it with the digest filled in.
            EXPECT_EQ(entry->getSingleAttributes().ssoUrl, row.logout);
            EXPECT_EQ(entry->getSingleAttributes().ssoFinalUrl, row.logoutFinal);
            EXPECT_EQ(entry->getSingleAttributes().ssoTokenCookieName, "tok");
            EXPECT_EQ(entry->getSingleAttributes().ssoErrorCookieName, "err");
            EXPECT_EQ(entry->getSingleAttributes().ssoKind, 5);
        }
        if (row.opens) {
            ASSERT_TRUE(WaitForOpened(++opened));
            // The {session} in the logout address is replaced by the base64 digest made above.
            EXPECT_EQ(Opened().back(), "https://idp.test/out/" + hash);
        }
        // Always cleaned up, and the reason taken.
        EXPECT_TRUE(Record().getSsoLogoutUrl().empty());
        // Because each row clears the record, the next row must set the algorithm, the addresses
        // and the cookie names again.
        EXPECT_TRUE(Record().getSsoSessionIdHashBase64().empty());
        EXPECT_EQ(Record().getHashAlgorithm(), 0u);
        EXPECT_EQ(m_mgr.getVpnDisconnectReason(), VPN_DISCONNECT_REASON_NONE);
    }
    // A last good address: once it is there and the count is exactly opened + 1, no row without
    // "opens" started a browser.
    ASSERT_EQ(m_mgr.launchDefaultBrowser("https://idp.test/last"), 0);
    ASSERT_TRUE(WaitForOpened(opened + 1));
    EXPECT_EQ(Opened().size(), opened + 1);
}

// In both no-network states the logout request is skipped, logged, and still returns 0. No aggauth
// request is left in the record.
TEST_F(ConnectMgrSsoTest, LogoutRequestWithoutNetworkOrExchangeSendsNothing)
{
    m_mgr.getAggAuthBuilderForTest().setAggAuthFlag("1");
    Record().setProtocolType(PROTOCOL_TYPE_SSL);
    for (const NETENV_STATE state : {NETENV_NO_NETWORK, NETENV_NO_NETWORK_2}) {
        m_client.setNetworkStates(state, NETCTRL_AVAILABLE, NETWORK_UNDEFINED, false, false);
        EXPECT_EQ(m_mgr.requestLogout("User canceled authentication."), 0);
    }
    EXPECT_TRUE(m_capture.Contains("No network connectivity, skipping logout request."));
    EXPECT_TRUE(Record().getAggAuthRequest().empty());

    // A captive portal still has a network; without an exchange the document stays unsent.
    m_client.setNetworkStates(NETENV_WEB_AUTH_REQUIRED, NETCTRL_AVAILABLE, NETWORK_UNDEFINED, false, false);
    EXPECT_EQ(m_mgr.requestLogout("User canceled authentication."), 0);
    EXPECT_TRUE(Record().getAggAuthRequest().empty());
}

// Every sign-on field is set first, so that each check below shows cleanup reset that field.
TEST_F(ConnectMgrSsoTest, CleanupForgetsEverySingleSignOnValue)
{
    Record().setHashAlgorithm(6);
    Record().setSsoUrls("https://a.test/{session}", "https://b.test/", "https://c.test/", "https://d.test/");
    Record().setSsoCookieNames("tok", "err");
    Record().setSsoBrowserMode("external");
    ASSERT_EQ(m_mgr.generateSsoSessionId(), 0);
    ASSERT_EQ(m_mgr.generateSsoSessionIdHash(), 0);
    m_mgr.cleanupSsoData();
    EXPECT_TRUE(Record().getSsoLoginUrl().empty());
    EXPECT_TRUE(Record().getSsoLogoutUrl().empty());
    EXPECT_TRUE(Record().getSsoLoginFinalUrl().empty());
    EXPECT_TRUE(Record().getSsoLogoutFinalUrl().empty());
    EXPECT_TRUE(Record().getSsoTokenCookieName().empty());
    EXPECT_TRUE(Record().getSsoErrorCookieName().empty());
    EXPECT_FALSE(Record().isSsoBrowserModeExternal());
    EXPECT_EQ(Record().getHashAlgorithm(), 0u);
    EXPECT_FALSE(Record().hasSsoSessionId());
    EXPECT_FALSE(Record().hasSsoSessionIdBase64());
    EXPECT_FALSE(Record().hasSsoSessionIdHash());
    EXPECT_FALSE(Record().hasSsoSessionIdHashBase64());
}

// For each row the manager gets a new connect event, algorithm 4 with its text, the login address
// and a POST opcode, then an SsoLogin response. There are three outcomes: no algorithm name, an
// unopenable page, or the page opened and one poll queued.
TEST_F(ConnectMgrSsoTest, BrowserLoginOpensThePageAndQueuesOnePoll)
{
    struct Row
    {
        const char* login;
        bool opens;
    };
    for (const Row& row : {Row{"https://idp.test/login?s={session}", true}, Row{"javascript:alert('{session}')", false}}) {
        SCOPED_TRACE(row.login);
        m_mgr.getAggAuthBuilderForTest().setAggAuthFlag("1");
        m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
        (void)m_mgr.createConnectEvent();
        Record().setHashAlgorithm(4);
        Record().setHashAlgorithmText("sha256");
        Record().setSsoUrls(row.login, "", "", "");
        (void)Record().setOpcode(OPERATION_POST);
        const std::size_t cancels = m_client.cancels;
        ConnectPromptInfo prompt(std::string{});
        prompt.setConnectPromptType(ConnectPrompt_SsoLogin);

        m_mgr.sendResponse(prompt, false);
        KeepSecrets();

        // A non-zero result means no digest name, which the manager treats as its own failure,
        // separate from a refused address.
        std::string algorithm;
        if (m_mgr.getHashAlgorithmString(algorithm) != 0) {
            // Without a name for the digest the login ends before any browser.
            EXPECT_TRUE(Noticed("Authentication Failure (Secure Algorithm selection failure). Please contact your "
                                "administrator."));
            EXPECT_EQ(m_client.cancels, cancels + 1);
            continue;
        }
        if (!row.opens) {
            EXPECT_TRUE(Noticed("Browser required for authentication failed to launch properly. Restart or change "
                                "default browser."));
            EXPECT_EQ(m_client.cancels, cancels + 1);
            // A refused page queues no next event, so no poll follows a login that never opened.
            EXPECT_EQ(m_mgr.getNextConnectEventId(), ConnectMgr::CONNECT_EVENT_NONE);
            continue;
        }
        ASSERT_TRUE(WaitForOpened(1));
        EXPECT_EQ(Opened()[0], "https://idp.test/login?s=" + Record().getSsoSessionIdHashBase64());
        ASSERT_FALSE(m_client.States().empty());
        // The last state reported is compared by its raw value 8.
        EXPECT_EQ(static_cast<std::uint32_t>(m_client.States().back().state), 8u);
        // Reading the next event consumes it; the NONE that follows shows that exactly one poll
        // was queued.
        EXPECT_EQ(m_mgr.getNextConnectEventId(), ConnectMgr::CONNECT_EVENT_SSO_POLL);
        EXPECT_EQ(m_mgr.getNextConnectEventId(), ConnectMgr::CONNECT_EVENT_NONE);
        EXPECT_FALSE(Record().isSsoAuthPollTimeExpired());
        const std::string poll = Record().getAggAuthRequest();
        EXPECT_NE(poll.find("auth-poll"), std::string::npos);
        // The queued poll carries the base64 of the session id, not the digest.
        EXPECT_NE(poll.find(Record().getSsoSessionIdBase64()), std::string::npos);
        EXPECT_EQ(m_client.cancels, cancels);
    }
    // Nothing but the good page was opened.
    const std::size_t before = Opened().size();
    ASSERT_EQ(m_mgr.launchDefaultBrowser("https://idp.test/last"), 0);
    ASSERT_TRUE(WaitForOpened(before + 1));
    for (const std::string& url : Opened()) EXPECT_EQ(url.rfind("https://idp.test/", 0), 0u) << url;
}

// No browser to open the page: the login ends at once with the notice and a cancel, instead
// of polling for a login that cannot happen.
TEST_F(ConnectMgrSsoTest, BrowserLoginWithAnOpenerThatCannotRunCancelsAtOnce)
{
    // The second row points the opener at this file. The first row names a file that is never
    // created.
    m_dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    for (const char* name : {"missing", "not-executable"}) {
        SCOPED_TRACE(name);
        // The recording opener's setting goes first: its end restores the default opener.
        m_opener.reset();
        // This replaces the recording opener, so nothing can reach the recording browser during
        // these rows.
        m_opener = std::make_unique<vxtest::ScopedSetting>(vxplatform::SETTING_BROWSER_OPENER, m_dir.file(name));
        m_mgr.getAggAuthBuilderForTest().setAggAuthFlag("1");
        m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
        (void)m_mgr.createConnectEvent();
        Record().setHashAlgorithm(4);
        Record().setHashAlgorithmText("sha256");
        Record().setSsoUrls("https://idp.test/login?s={session}", "", "", "");
        (void)Record().setOpcode(OPERATION_POST);
        const std::size_t cancels = m_client.cancels;
        // Taken before each row, so a state reported for waiting on the login would show up as
        // growth.
        const std::size_t states = m_client.States().size();
        ConnectPromptInfo prompt(std::string{});
        prompt.setConnectPromptType(ConnectPrompt_SsoLogin);

        m_mgr.sendResponse(prompt, false);
        KeepSecrets();

        EXPECT_TRUE(Noticed("Browser required for authentication failed to launch properly. Restart or change "
                            "default browser."));
        EXPECT_EQ(m_client.cancels, cancels + 1);
        EXPECT_EQ(m_mgr.getNextConnectEventId(), ConnectMgr::CONNECT_EVENT_NONE);
        EXPECT_EQ(m_client.States().size(), states);  // never waiting for the login
        EXPECT_TRUE(m_capture.Contains("ConnectMgr::launchDefaultBrowser"));
        // The recording opener was not set for these rows, so its list stays empty whatever the
        // manager tried.
        EXPECT_TRUE(Opened().empty());
    }
}
