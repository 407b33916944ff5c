// Tests of the connection manager's reading of gateway replies: every reply kind through
// processResponseStringFromSG into a prompt and the attempt's record, compared with golden
// files; the gateway's error ids; the posture request; the older form protocol.
// Mirrors vpn/Api/ConnectMgr/ConnectMgrReplies.cpp (and the form translation it drives).
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Gateway/ConnectIfc.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "Utility/CInstanceSmartPtr.h"
#include "RecordingClientIfc.h"
#include "TestSupport.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

// The directory holds each reply as "<name>.xml" beside its golden "<name>.prompt", under the
// source tree named by VX_SOURCE_DIR.
const std::string FORMS = std::string(VX_SOURCE_DIR) + "/tests/Api/data/forms/";

// Reads the whole file in binary. A file that cannot be opened yields an empty string; callers
// catch that with ASSERT_FALSE(reply.empty()) or through a golden mismatch.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string yesNo(bool value) { return value ? "1" : "0"; }

// The prompt, the hidden fields and the record fields a reply can change, one line each, in a
// form a golden file holds.
std::string dump(ConnectMgr& mgr, const ConnectPromptInfo& prompt)
{
    std::ostringstream out;
    out << "prompt type=" << prompt.getConnectPromptType() << " submit=" << prompt.getSubmitButtonName()
        << " error=" << prompt.getAuthenticationError() << " enrollment-ca=" << yesNo(prompt.hasEnrollmentCA())
        << "\n";
    out << "message=" << prompt.getMessage() << "\n";
    out << "error-message=" << prompt.getAuthenticationErrorMessage() << "\n";
    // Writes one line per prompt entry, then one line per option. Group attributes are printed
    // only when getGroupAttributes returns something other than the shared DefaultGroupAttributes
    // object, which the address comparison detects.
    auto entries = [&out](const char* kind, const ConnectPromptInfo& set) {
        for (const PromptEntry* entry : set.getListPromptEntry()) {
            out << kind << " " << entry->getPromptName() << "|" << entry->getPromptLabel() << "|"
                << entry->getPromptType() << "|" << entry->getValue() << "|enabled=" << yesNo(entry->isEnabled())
                << "|visible=" << yesNo(entry->isVisible()) << "|group=" << yesNo(entry->isEntryGroup()) << "\n";
            for (const auto& [label, value] : entry->getOptions()) {
                const PromptEntryBase::GroupAttributes& g = entry->getGroupAttributes(label);
                out << "  option " << label << "=" << value;
                if (&g != &PromptEntryBase::DefaultGroupAttributes)
                    out << " aaa=" << yesNo(g.requiresCredentials) << " sdi=" << yesNo(g.sdiAuthType)
                        << " user=" << g.username << " user-editable=" << yesNo(g.usernameEditable)
                        << " second=" << g.secondaryUsername
                        << " second-editable=" << yesNo(g.secondaryUsernameEditable)
                        << " second-auth=" << yesNo(g.secondaryAuthentication);
                out << "\n";
            }
            const PromptEntryBase::SingleAttributes& s = entry->getSingleAttributes();
            // Single attributes are printed only when secondary authentication or an SSO URL is
            // set, so plain fields stay one line in the golden file.
            if (s.secondaryAuthentication || !s.ssoUrl.empty()) {
                out << "  single second-auth=" << yesNo(s.secondaryAuthentication) << " sso=" << s.ssoUrl
                    << " final=" << s.ssoFinalUrl << " cookies=" << s.ssoTokenCookieName << ","
                    << s.ssoErrorCookieName << " external=" << yesNo(s.externalBrowser) << " hosts=";
                // The hosts are copied and sorted so the golden text does not depend on the
                // container's iteration order.
                std::vector<std::string> hosts(s.ssoHosts.begin(), s.ssoHosts.end());
                std::sort(hosts.begin(), hosts.end());
                for (const std::string& host : hosts) out << host << ";";
                // Only whether a user agent is present is recorded, so the golden file does not
                // hold the agent string itself.
                out << " agent=" << (s.userAgent.empty() ? "none" : "set") << "\n";
            }
        }
    };
    entries("entry", prompt);
    entries("hidden", mgr.getHiddenFieldPromptForTest());
    const ConnectIfcData& data = mgr.getConnectIfcDataForTest();
    out << "record location=" << data.getLocation() << " opcode=" << data.getOpcode()
        << " response=" << data.getResponseType() << " cookie=" << data.getAuthCookie().str()
        << " package=" << data.getBasePackageUri() << " enrollment-ca=" << data.getEnrollmentCAHref() << "\n";
    out << "sso login=" << data.getSsoLoginUrl() << " final=" << data.getSsoLoginFinalUrl()
        << " logout=" << data.getSsoLogoutUrl() << " logout-final=" << data.getSsoLogoutFinalUrl()
        << " cookies=" << data.getSsoTokenCookieName() << "," << data.getSsoErrorCookieName()
        << " hash=" << data.getHashAlgorithm() << "\n";
    out << "banner-after-login=" << mgr.getPostLoginBannerForTest() << "\n";
    return out.str();
}

class ConnectMgrReplies : public ::testing::Test
{
protected:
    ConnectMgrReplies()
    {
        m_mgr.getConnectIfcDataForTest().setHost("https://gw.test");
        ConnectMgr::RepliesTestHooks& hooks = m_mgr.repliesHooksForTest();
        hooks.active = true;
        hooks.aggAuthEnabled = true;
    }

    // Creates the gateway exchange on first use, expects its constructor to report rc 0, and
    // points the hooks at it. m_exchange is declared after m_mgr, so it is destroyed before the
    // manager.
    ConnectIfc& exchange()
    {
        if (!m_exchange) {
            long rc = 0;
            m_exchange = std::make_unique<ConnectIfc>(rc, PROTOCOL_TYPE_SSL, nullptr);
            EXPECT_EQ(rc, 0);
            m_mgr.repliesHooksForTest().connectIfc = m_exchange.get();
        }
        return *m_exchange;
    }

    vxtest::RecordingClientIfc m_client;
    AgentIfc m_agent{&m_client};
    ConnectMgr m_mgr{m_client, m_agent};
    std::unique_ptr<ConnectIfc> m_exchange;
};

}  // namespace

TEST_F(ConnectMgrReplies, RepliesBecomeGoldenPrompts)
{
    // result is what processResponseStringFromSG must return. httpsBarred sets setHttpNotAllowed
    // on the exchange before the reply is read.
    struct Case
    {
        const char* reply;  // in data/forms, with its golden ".prompt" beside it
        bool result;
        bool httpsBarred;
    };
    const Case cases[] = {
        {"auth_pending", true, false},
        {"complete", true, false},
        {"complete_error", true, false},
        {"complete_no_auth", false, false},
        {"complete_no_config", false, false},
        {"select_selected", true, false},
        {"radio_hidden", true, false},
        {"sso_field", true, false},
        {"sso_login_only", false, false},  // a browser login with nothing to show is no valid prompt
        {"sso_no_url", false, false},
        {"ca_enabled", true, false},
        {"ca_enabled_barred", true, true},
        {"syspin", true, false},
        {"password_expiring", true, false},
        {"next_tokencode", true, false},
        {"error_no_id", true, false},
        {"error_with_id", true, false},
        {"bad_method", false, false},
        {"unknown_label", false, false},
    };
    // With VX_REGENERATE_GOLDEN set, each golden file is overwritten with the current output
    // before the comparison, so that run only refreshes the goldens.
    const bool regenerate = std::getenv("VX_REGENERATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case builds its own profile folder, preference singleton, client, manager and
        // exchange, so no reply leaves state for the next. preferenceHold releases the singleton
        // at the end of the iteration.
        vxtest::ProfileFolder folder;  // the gateway exchange needs a preference manager
        PreferenceMgr* preferences = nullptr;
        ASSERT_EQ(PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}),
                  0);
        CInstanceSmartPtr<PreferenceMgr> preferenceHold(preferences);
        vxtest::RecordingClientIfc client;
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        mgr.getConnectIfcDataForTest().setHost("https://gw.test");
        // The record starts as RESPONSE_CONNECTED, so any response type a reply sets shows up in
        // the dumped record line.
        mgr.getConnectIfcDataForTest().setResponseType(RESPONSE_CONNECTED);
        ConnectMgr::RepliesTestHooks& hooks = mgr.repliesHooksForTest();
        hooks.active = true;
        hooks.aggAuthEnabled = true;
        long rc = 0;
        ConnectIfc exchange(rc, PROTOCOL_TYPE_SSL, nullptr);
        ASSERT_EQ(rc, 0);
        exchange.setHttpNotAllowed(c.httpsBarred);
        hooks.connectIfc = &exchange;
        mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);

        std::string file = c.reply;
        // The barred case reads ca_enabled.xml but compares against its own
        // ca_enabled_barred.prompt, because the golden path uses c.reply.
        if (file == "ca_enabled_barred") file = "ca_enabled";
        const std::string reply = readFile(FORMS + file + ".xml");
        ASSERT_FALSE(reply.empty());
        ConnectPromptInfo prompt("");
        // The outputs are pre-filled with "stale" and true. Both flags must come back false for
        // every case, and the reply to send is recorded by its document type, or as "none" when
        // empty.
        std::string replyToSend = "stale";
        bool certificateNeeded = true;
        bool multiCertReplyReady = true;
        EXPECT_EQ(mgr.processResponseStringFromSG(reply, prompt, replyToSend, certificateNeeded, multiCertReplyReady),
                  c.result);
        EXPECT_FALSE(certificateNeeded);
        EXPECT_FALSE(multiCertReplyReady);
        const std::string golden = FORMS + c.reply + ".prompt";
        const std::string got = dump(mgr, prompt) + "reply-to-send=" +
                                (replyToSend.empty() ? "none" : XmlAggAuthMgr(rc, replyToSend, false).getDocType()) +
                                "\n";
        if (regenerate) std::ofstream(golden, std::ios::binary | std::ios::trunc) << got;
        EXPECT_EQ(got, readFile(golden));
    }
}

TEST_F(ConnectMgrReplies, HelloIsAnsweredWithInitDocumentOfTheGatewaysVersion)
{
    struct Case
    {
        const char* reply;
        const char* version;  // of the init document sent back
    };
    // Version 1 documents carry no version attribute.
    const Case cases[] = {{"hello_v2", "2"}, {"hello_v2_0", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ConnectPromptInfo prompt("");
        std::string replyToSend;
        bool certificateNeeded = false;
        bool multiCertReplyReady = false;
        // The prompt must stay empty, because a hello is answered only with the init document.
        ASSERT_TRUE(m_mgr.processResponseStringFromSG(readFile(FORMS + c.reply + ".xml"), prompt, replyToSend,
                                                      certificateNeeded, multiCertReplyReady));
        long rc = -1;
        const XmlAggAuthMgr init(rc, replyToSend, false);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(init.getDocType(), "init");
        EXPECT_EQ(init.getAggAuthVersion(), c.version);
        EXPECT_EQ(prompt.countPromptEntry(), 0u);
    }
}

TEST_F(ConnectMgrReplies, AuthErrorIdsTakeTheirOwnPaths)
{
    struct Case
    {
        // A single call to processAuthError is set up by id, text, aggregate-auth flag, protocol,
        // aggregate-auth version, whether client certificates remain to try, and whether popups
        // are suppressed. The rest is what that call must produce.
        const char* id;
        const char* text;
        bool aggAuth;
        ConnectProtocolType protocol;
        AGGAUTH_VERSION version;
        bool certificatesLeft;
        bool suppressPopups;
        // expected
        bool tokenRetry;
        const char* notice;  // errorNotice text, "" for none
        bool noticeAsWarning;
        const char* message;  // the prompt's message afterwards
        const char* errorMessage;
        ResponseType response;
        bool clientCertKept;
        bool emptyLog;
    };
    const auto SSL = PROTOCOL_TYPE_SSL;
    const auto IPSEC = PROTOCOL_TYPE_IPSEC;
    const auto V1 = AGGAUTH_VERSION_1;
    const auto V2 = AGGAUTH_VERSION_2;
    const auto KEEP = RESPONSE_CONNECTED;
    // The ids are compared as text: "015" and "9 " are not treated as 15 or 9. With text, such an
    // id becomes a notice and the prompt's error message. 15, 16 and 88 ask for a token retry; 88
    // does so even without aggregate authentication. 98 stays silent only for aggregate-auth
    // version 2 over SSL. 86 drops the client certificate and, without aggregate authentication,
    // turns the response into RESPONSE_REQUEST_CLIENT_CERT.
    const Case cases[] = {
        {"15", "bad token", true, SSL, V2, false, false, true, "", false, "before", "", KEEP, true, false},
        {"16", "", true, SSL, V2, false, false, true, "", false, "before", "", KEEP, true, false},
        {"88", "x", false, SSL, V2, false, false, true, "", false, "before", "", KEEP, true, false},
        {"015", "lookalike", true, SSL, V2, false, false, false, "lookalike", false, "before", "lookalike", KEEP, true,
         false},
        {"9", "", true, SSL, V2, false, false, false, "", false, "before", "", KEEP, true, true},
        {"9", "Session ended", true, SSL, V2, false, true, false, "Session ended", true, "Ready to connect", "", KEEP,
         true, false},
        {"9 ", "blank after", true, SSL, V2, false, false, false, "blank after", false, "before", "blank after", KEEP,
         true, false},
        {"112", "", true, SSL, V2, false, false, false, "", false, "before", "", KEEP, true, true},
        {"86", "no cert", true, SSL, V2, true, false, false, "", false, "before", "", KEEP, false, false},
        {"86", "no cert", false, SSL, V2, true, false, false, "", false, "before", "", RESPONSE_REQUEST_CLIENT_CERT,
         false, false},
        {"92", "no cert", true, SSL, V2, false, true, false, "no cert", true, "before", "", KEEP, true, false},
        {"98", "old version", true, SSL, V2, false, false, false, "", false, "before", "", KEEP, true, false},
        {"98", "old version", true, SSL, V1, false, false, false, "old version", false, "before", "old version",
         KEEP, true, false},
        {"98", "old version", true, IPSEC, V2, false, false, false, "old version", false, "before", "old version",
         KEEP, true, false},
        {"98", "old version", false, SSL, V2, false, false, false, "old version", false, "before", "old version",
         KEEP, true, false},
        {"-1", "", true, SSL, V2, false, false, false, "", false, "before", "", KEEP, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.text);
        vxtest::RecordingClientIfc client;
        vxtest::RecordingClientIfc::Answers answers;
        answers.suppressPopups = c.suppressPopups;
        client.SetAnswers(answers);
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        ConnectMgr::RepliesTestHooks& hooks = mgr.repliesHooksForTest();
        hooks.active = true;
        hooks.aggAuthEnabled = c.aggAuth;
        ConnectIfcData& data = mgr.getConnectIfcDataForTest();
        data.setProtocolType(c.protocol);
        data.setResponseType(RESPONSE_CONNECTED);
        mgr.getAggAuthForTest().SetAggAuthVersion(c.version);
        // Afterwards, comparing getClientAuthCert with the marker shows whether the call cleared
        // the client certificate.
        CertObj* const marker = reinterpret_cast<CertObj*>(&data);  // never dereferenced
        data.setClientAuthCert(marker);
        // Putting the marker in the client certificate list makes the manager see another
        // certificate to try.
        if (c.certificatesLeft) mgr.getClientCertListForTest().push_back(marker);

        ConnectPromptInfo prompt("");
        prompt.setMessage("before");
        bool tokenRetry = false;
        vxtest::ScopedLogCapture log;
        mgr.processAuthError(c.id, c.text, "https://gw.test/+PLOQE+/help", tokenRetry, prompt);
        // The list is emptied before the manager goes out of scope, so it no longer holds the
        // marker then.
        mgr.getClientCertListForTest().clear();

        EXPECT_EQ(tokenRetry, c.tokenRetry);
        if (*c.notice == '\0') {
            EXPECT_TRUE(hooks.errorNotices.empty());
        } else {
            ASSERT_EQ(hooks.errorNotices.size(), 1u);
            EXPECT_EQ(hooks.errorNotices[0].first, c.notice);
            EXPECT_EQ(hooks.errorNotices[0].second, c.noticeAsWarning);
        }
        EXPECT_EQ(prompt.getAuthenticationErrorMessage(), c.errorMessage);
        prompt.setAuthenticationError(0);
        EXPECT_EQ(prompt.getMessage(), c.message);
        EXPECT_EQ(data.getResponseType(), c.response);
        EXPECT_EQ(data.getClientAuthCert() == marker, c.clientCertKept);
        // Only ids 9 and 112 with empty text expect the empty-message log line; 16 and -1 with
        // empty text do not.
        EXPECT_EQ(log.Contains("Unexpected empty last error message with error id " + std::string(c.id)), c.emptyLog);
    }
}

// Error id 112 with a URL resets the prompt message to "Ready to connect" and sends one notice
// whose text is a JSON object with a notice member and a url member.
TEST_F(ConnectMgrReplies, UrlErrorNoticeIsJsonThatReadsBack)
{
    const std::string text = R"(Go to "help" at C:\path/now)";
    const std::string uri = "https://gw.test/+PLOQE+/a/b?c=\"d\"";
    ConnectPromptInfo prompt("");
    prompt.setMessage("before");
    bool tokenRetry = false;
    m_mgr.processAuthError("112", text, uri, tokenRetry, prompt);
    EXPECT_EQ(prompt.getMessage(), "Ready to connect");
    std::vector<vxtest::RecordingClientIfc::NoticeRecord> notices;
    for (const auto& notice : m_client.Notices())
        if (notice.type == static_cast<MessageType>(5)) notices.push_back(notice);
    ASSERT_EQ(notices.size(), 1u);
    // Read back by the JSON reader we did not write: the members, in order, with their texts.
    boost::property_tree::ptree tree;
    std::istringstream in(notices[0].text);
    ASSERT_NO_THROW(boost::property_tree::read_json(in, tree));
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.front().first, "notice");
    // The text holds a Windows-style backslash and quotes; getting it back unchanged shows they
    // were escaped in a way read_json undoes.
    EXPECT_EQ(tree.front().second.get_value<std::string>(), text);
    EXPECT_EQ(tree.back().first, "url");
    EXPECT_EQ(tree.back().second.get_value<std::string>(), uri);
    // Quotes and slashes arrive escaped, as the writer escapes them.
    EXPECT_NE(notices[0].text.find(R"(\"help\")"), std::string::npos);
    EXPECT_NE(notices[0].text.find(R"(\/)"), std::string::npos);
}

TEST_F(ConnectMgrReplies, PostureRequest)
{
    // TOKEN, BASE and COMPLETE each occur once, and every case replaces them. Ticket and base URI
    // sit inside a wrap element, so they are found below the top level.
    const std::string reply = R"(<?xml version="1.0"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">
  <scoutra-token>TOKEN</scoutra-token>
  <wrap><scoutra-ticket>TICKET</scoutra-ticket><scoutra-base-uri>BASE</scoutra-base-uri></wrap>
  <scoutra-wait-uri>/+PLOQE+/wait</scoutra-wait-uri>
  COMPLETE
  <auth id="main"><form method="post" action="/+PLOQE+/x"><input type="text" name="username"/></form></auth>
</config-auth>)";
    struct Case
    {
        const char* what;
        const char* token;
        const char* base;
        bool barred;
        bool launches;
        bool complete;  // "authentication-complete" present
        // expected
        bool result;
        unsigned int launched;
        ResponseType response;
        const char* stub;
        const char* start;
        bool processed;
        unsigned int userResponses;
        unsigned int prompts;  // entries of the form translated
    };
    const Case cases[] = {
        {"barred", "TOKEN", "https://gw.test", true, true, false, false, 0, static_cast<ResponseType>(16), "", "", true,
         0, 0},
        {"launched, form goes on", "TOKEN", "https://gw.test", false, true, false, true, 1, RESPONSE_CONNECTED,
         "https://gw.test/pravlet/install/binaries/", "https://gw.test/pravlet/install/result.htm", true, 0, 1},
        {"trailing slash", "TOKEN", "https://gw.test/", false, true, true, true, 1, RESPONSE_CONNECTED,
         "https://gw.test//pravlet/install/binaries/", "https://gw.test//pravlet/install/result.htm", true, 1, 0},
        {"launch fails", "TOKEN", "B", false, false, false, false, 1, RESPONSE_CONNECTED, "B/pravlet/install/binaries/",
         "B/pravlet/install/result.htm", false, 0, 0},
        {"empty token", "", "https://gw.test", false, true, false, true, 0, RESPONSE_CONNECTED, "", "", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::RecordingClientIfc client;
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        ConnectMgr::RepliesTestHooks& hooks = mgr.repliesHooksForTest();
        hooks.active = true;
        hooks.aggAuthEnabled = true;
        // postureResult is what the launch hook reports; postureLaunches counts how often it was
        // called.
        hooks.postureResult = c.launches;
        long rc = 0;
        ConnectIfc exchange(rc, PROTOCOL_TYPE_SSL, nullptr);
        exchange.setHttpNotAllowed(c.barred);
        hooks.connectIfc = &exchange;
        ConnectIfcData& data = mgr.getConnectIfcDataForTest();
        data.setResponseType(RESPONSE_CONNECTED);

        std::string text = reply;
        text.replace(text.find("TOKEN"), 5, c.token);
        text.replace(text.find("BASE"), 4, c.base);
        text.replace(text.find("COMPLETE"), 8, c.complete ? "<authentication-complete/>" : "");
        ConnectPromptInfo prompt("");
        std::string replyToSend;
        bool certificateNeeded = false;
        bool multiCertReplyReady = false;
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(mgr.processResponseStringFromSG(text, prompt, replyToSend, certificateNeeded, multiCertReplyReady),
                  c.result);
        EXPECT_EQ(hooks.postureLaunches, c.launched);
        EXPECT_EQ(data.getResponseType(), c.response);
        EXPECT_EQ(data.getHXTStubUrl(), c.stub);
        EXPECT_EQ(data.getHXTStartUrl(), c.start);
        EXPECT_EQ(data.getProcessedHXTData() != 0, c.processed);
        EXPECT_EQ(hooks.userResponses, c.userResponses);
        EXPECT_EQ(prompt.countPromptEntry(), c.prompts);
        EXPECT_EQ(log.Contains("HTTPS access to the gateway not allowed due to gateway policy - cannot launch HXT"),
                  c.barred);
        // Token, ticket and wait URI are checked only when a launch happened.
        if (c.launched != 0) {
            EXPECT_EQ(data.getHXTToken(), c.token);
            EXPECT_EQ(data.getHXTTicket(), "TICKET");
            EXPECT_EQ(data.getHXTWaitUrl(), "/+PLOQE+/wait");
        }
    }
}

TEST_F(ConnectMgrReplies, PostureRequestWithoutGatewayExchangeLaunchesNothing)
{
    // The fixture's exchange() is never called here, so no gateway exchange is hooked up. The
    // reply is rejected, nothing is launched and no posture data is marked processed.
    m_mgr.repliesHooksForTest().postureResult = true;
    const std::string reply = R"(<config-auth client="vpn" type="auth-request"><scoutra-token>T</scoutra-token>)"
                              R"(<auth id="main"/></config-auth>)";
    ConnectPromptInfo prompt("");
    std::string replyToSend;
    bool certificateNeeded = false;
    bool multiCertReplyReady = false;
    EXPECT_FALSE(m_mgr.processResponseStringFromSG(reply, prompt, replyToSend, certificateNeeded, multiCertReplyReady));
    EXPECT_EQ(m_mgr.repliesHooksForTest().postureLaunches, 0u);
    EXPECT_EQ(m_mgr.getConnectIfcDataForTest().getProcessedHXTData(), 0);
}

TEST_F(ConnectMgrReplies, AuthRequestBookkeeping)
{
    struct Case
    {
        const char* what;
        const char* body;
        ConnectProtocolType protocol;
        bool certNeeded;
        ResponseType responseBefore;
        // expected
        bool result;
        ResponseType response;
        bool resend;
        bool timedOut;
        int idleTimeout;
        bool multiRequired;
    };
    const auto SSL = PROTOCOL_TYPE_SSL;
    const auto OK = RESPONSE_CONNECTED;
    // Idle timeout parsing: 120 gives 120. "abc", " -5" and 2^32+1 (4294967297) give 0. "+90s"
    // gives 90. An empty element keeps the preset 7. Error 86 flags a certificate-auth time-out
    // only when it is the first error element, spelled exactly "86", while the response is
    // RESPONSE_CONNECTED, and with no client-cert request the TLS layer asked for. A client-cert
    // request the TLS layer did not ask for sets the resend request. A multiple-certificate
    // request sets multiRequired; on its own it also changes the response to the value cast from
    // 28.
    const Case cases[] = {
        {"idle timeout", "<auth-idle-timeout>120</auth-idle-timeout>" , SSL, false, OK, false, OK, false, false, 120, false},
        {"idle timeout without digits", "<x><auth-idle-timeout>abc</auth-idle-timeout></x>", SSL, false, OK, false, OK,
         false, false, 0, false},
        {"idle timeout empty", "<auth-idle-timeout/>", SSL, false, OK, false, OK, false, false, 7, false},
        {"idle timeout negative", "<auth-idle-timeout> -5</auth-idle-timeout>", SSL, false, OK, false, OK, false,
         false, 0, false},
        {"idle timeout beyond 32 bits", "<auth-idle-timeout>4294967297</auth-idle-timeout>", SSL, false, OK, false, OK,
         false, false, 0, false},
        {"idle timeout trailing text", "<auth-idle-timeout>+90s</auth-idle-timeout>", SSL, false, OK, false, OK, false,
         false, 90, false},
        {"timed out", "<error id=\"86\">late</error>", SSL, false, OK, false, OK, false, true, 7, false},
        {"timed out only while connected", "<error id=\"86\">late</error>", SSL, false, RESPONSE_FAILED, false,
         RESPONSE_FAILED, false, false, 7, false},
        {"leading zero", "<error id=\"086\">late</error>", SSL, false, OK, false, OK, false, false, 7, false},
        {"86 not first", "<error id=\"1\"/><e><error id=\"86\">late</error></e>", SSL, false, OK, false, OK, false,
         false, 7, false},
        {"certificate wins over time-out", "<error id=\"86\"/><client-cert-request/>", SSL, true, OK, true,
         RESPONSE_REQUEST_CLIENT_CERT, false, false, 7, false},
        {"certificate not asked by TLS", "<client-cert-request/>", SSL, false, OK, true, OK, true, false, 7, false},
        {"both certificate requests", "<client-cert-request/><multiple-client-cert-request/>", SSL, false, OK, true,
         OK, true, false, 7, true},
        {"multiple certificates, not yet accepted", "<multiple-client-cert-request/>", SSL, false, OK, true,
         static_cast<ResponseType>(28), false, false, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::RecordingClientIfc client;
        AgentIfc agent(&client);
        ConnectMgr mgr(client, agent);
        ConnectMgr::RepliesTestHooks& hooks = mgr.repliesHooksForTest();
        hooks.active = true;
        hooks.aggAuthEnabled = true;
        ConnectIfcData& data = mgr.getConnectIfcDataForTest();
        data.setProtocolType(c.protocol);
        data.setClientAuthCertNeeded(c.certNeeded);
        data.setResponseType(c.responseBefore);
        // A preset of 7 separates "left unchanged" from "parsed as 0".
        data.setAuthIdleTimeout(7);
        const std::string reply =
            std::string(R"(<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">)") + c.body +
            "</config-auth>";
        ConnectPromptInfo prompt("");
        std::string replyToSend;
        bool certificateNeeded = false;
        bool multiCertReplyReady = false;
        EXPECT_EQ(mgr.processResponseStringFromSG(reply, prompt, replyToSend, certificateNeeded, multiCertReplyReady),
                  c.result);
        EXPECT_EQ(data.getResponseType(), c.response);
        EXPECT_EQ(data.getResendRequest(), c.resend);
        EXPECT_EQ(data.isCertAuthTimedOut(), c.timedOut);
        EXPECT_EQ(data.getAuthIdleTimeout(), c.idleTimeout);
        EXPECT_EQ(data.getMultiCertAuthRequired(), c.multiRequired);
        EXPECT_TRUE(replyToSend.empty());
    }
}

TEST_F(ConnectMgrReplies, OlderFormProtocol)
{
    // With aggregate authentication off, replies go through the older form path. An empty or
    // malformed reply, or a form field the translation does not know, makes the call return false.
    m_mgr.repliesHooksForTest().aggAuthEnabled = false;
    struct Case
    {
        const char* what;
        std::string reply;
        bool result;
        const char* log;
    };
    const Case cases[] = {
        {"empty", "", false, nullptr},
        {"not XML", "<auth><session-token>secret-tok</session-token>", false,
         "Unable to process response from Gateway."},
        {"form", R"(<auth id="main"><form method="post" action="/+PLOQE+/x">)"
                 R"(<input type="text" name="username">given</input><input type="text" name="answer"/></form></auth>)",
         true, nullptr},
        {"unknown field", R"(<auth><form><input type="text" name="nickname"/></form></auth>)", false,
         "ConnectMgr::setPromptAttributes failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectPromptInfo prompt("");
        std::string replyToSend;
        bool certificateNeeded = false;
        bool multiCertReplyReady = false;
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(m_mgr.processResponseStringFromSG(c.reply, prompt, replyToSend, certificateNeeded,
                                                    multiCertReplyReady),
                  c.result);
        if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log));
        // The reply never reaches the log whole: its session token is masked.
        EXPECT_FALSE(log.Contains("secret-tok"));
        if (c.result) {
            // A field that arrives filled in is read-only outside aggregate authentication.
            ASSERT_NE(prompt.getPromptEntry("username"), nullptr);
            EXPECT_FALSE(prompt.getPromptEntry("username")->isEnabled());
            ASSERT_NE(prompt.getPromptEntry("answer"), nullptr);
            EXPECT_TRUE(prompt.getPromptEntry("answer")->isEnabled());
        }
    }
}
