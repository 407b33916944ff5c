// Tests of the connection manager's answers to the gateway: prompt entries into credentials or a
// query, the checks of new passwords and PINs, the application's error codes, single sign-on
// where it is not supported, the answer document's order, and a certificate password without a
// certificate. The expected query comes from libcurl's escaping.
// ctest label: connect
// ctest needs: seams
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "Public/PromptEntry.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

// Markers that must never reach the log, whatever the answers went through.
const char* const SECRET_MARKERS[] = {"PwMarker", "PinMarker", "StoreMarker", "HiddenMarker"};

// Escapes with no curl handle and turns a null result into an empty string. "al ice&co" becomes
// "al%20ice%26co", which is what the GET query is expected to contain.
std::string CurlEscape(const std::string& text)
{
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return out;
}

struct Entry
{
    std::string name;
    std::string value;
    // Defaults to Prompt_Input, so only special entries need to name their type.
    PromptType type = Prompt_Input;
};

// Adds entries in the given order with empty labels; the GET query keeps that order.
ConnectPromptInfo MakePrompt(ConnectPromptType type, const std::vector<Entry>& entries)
{
    ConnectPromptInfo prompt(std::string{});
    prompt.setConnectPromptType(type);
    for (const Entry& entry : entries) prompt.addPromptEntry(new PromptEntry(entry.name, "", entry.type, entry.value));
    return prompt;
}

// A held prompt with a group list of count groups.
ConnectPromptInfo PromptWithGroups(ConnectPromptType type, std::size_t count)
{
    // A count of 2 gives options g0 and g1, labelled "Group 0" and "Group 1", with g0 selected. An
    // SSO token entry follows the list.
    ConnectPromptInfo prompt = MakePrompt(type, {{"username", "alice"}});
    std::map<std::string, std::string> options;
    std::map<std::string, PromptEntryBase::GroupAttributes> groups;
    for (std::size_t i = 0; i < count; ++i) {
        options["g" + std::to_string(i)] = "Group " + std::to_string(i);
        groups["g" + std::to_string(i)] = PromptEntryBase::GroupAttributes{};
    }
    auto* list = new PromptEntry(PromptEntry::GroupList, "Group:", Prompt_Combo, "g0", options);
    list->setGroupAttributesMap(groups);
    prompt.addPromptEntry(list);
    prompt.addPromptEntry(new PromptEntry("sso-token", "", Prompt_SsoToken, ""));
    return prompt;
}

class ConnectMgrAnswersTest : public ::testing::Test
{
protected:
    ConnectMgrAnswersTest()
    {
        // Defaults for tests that set no URL or method of their own. The location read later is
        // the path part, /+PLOQE+/auth.
        Record().setURL("https://gw.test/+PLOQE+/auth");
        (void)Record().setOpcode(OPERATION_POST);
    }
    ~ConnectMgrAnswersTest() override
    {
        // Runs after the test body, while m_capture is still alive. None of the secret markers
        // used in any test may appear in the log.
        for (const char* marker : SECRET_MARKERS) EXPECT_FALSE(m_capture.Contains(marker)) << marker;
    }

    ConnectIfcData& Record() { return m_mgr.getConnectIfcDataForTest(); }
    // Feeds the aggregate-auth builder a form whose "auth" element has the id.
    void FormWithAuthId(const std::string& id)
    {
        XmlAggAuthMgr tree;
        ASSERT_EQ(m_mgr.getAggAuthBuilderForTest().processXML(
                      "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"" + id +
                          "\"><form><input type=\"text\" name=\"username\"/></form></auth></config-auth>",
                      tree, false),
                  0);
        // Sets the aggregate-auth flag after the form is parsed.
        m_mgr.getAggAuthBuilderForTest().setAggAuthFlag("1");
    }
    std::map<std::string, std::string> Credentials()
    {
        // Maps every stored credential name to its value; an empty map means nothing was stored.
        std::map<std::string, std::string> out;
        std::list<std::string> names;
        Record().getCredentialNames(names);
        for (const std::string& name : names) out[name] = Record().getCredentialValue(name).str();
        return out;
    }
    std::vector<std::string> NoticeTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& notice : m_client.Notices()) texts.push_back(notice.text);
        return texts;
    }
    bool Noticed(const std::string& text) const
    {
        for (const std::string& seen : NoticeTexts())
            if (seen == text) return true;
        return false;
    }

    vxtest::ScopedLogCapture m_capture;
    vxtest::RecordingClientIfc m_client{OM_GUI};
    AgentIfc m_agent{&m_client};
    // Declared last, so it is built last and destroyed first; it refers to m_client and m_agent.
    ConnectMgr m_mgr{m_client, m_agent};
};

}  // namespace

TEST_F(ConnectMgrAnswersTest, ApplicationErrorsMapToCodesAndTexts)
{
    struct Row
    {
        std::uint32_t error;
        int code;
        const char* text;
    };
    // Errors 1 to 8 have their own codes and texts. 9 and 0xFFFFFFFF fall back to 1001 and the
    // unexpected-error text, and 0 gives code 0.
    const Row rows[] = {
        {0, 0, "No error"},
        {1, 1001, "Authentication failed due to unexpected error."},
        {2, 1004, "Authentication failed due to problem verifying server certificate."},
        {3, 1005, "Authentication failed due to problem navigating to the single sign-on URL."},
        {4, 1006, "Authentication failed due to problem retrieving the single sign-on cookie."},
        {5, 1007, "Authentication failed due to navigation timeout."},
        {6, 1008, "You are missing the required libraries for the authentication method you requested."},
        {7, 1010, "Authentication failed due to problem retrieving the client certificate."},
        {8, 1011, "Authentication failed due to aborted connection."},
        {9, 1001, "Authentication failed due to unexpected error."},
        {0xFFFFFFFF, 1001, "Authentication failed due to unexpected error."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // The preset values show that both outputs are overwritten, even for error 0.
        std::string message = "old";
        int code = -1;
        m_mgr.getAuthErrInfoFromUserResponseError(static_cast<UserResponseError>(row.error), message, code);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(message, row.text);
    }
}

TEST_F(ConnectMgrAnswersTest, NewPasswordsAndPinsAreCheckedWithTheirNotice)
{
    struct Row
    {
        const char* id;
        ConnectMgr::CredentialList answers;
        bool valid;
        const char* notice;
    };
    // Length decides the short and long rows. PwMarker has 8 characters against a minimum of 12,
    // PIN 12 has 2 against 4, and 123456789 has 9 against a maximum of 8. With pin_type 0, 12ab is
    // refused for its letters.
    const Row rows[] = {
        {"new_password", {{"new_password", "PwMarker1"}, {"verify_password", "PwMarker1"}}, true, nullptr},
        {"new_password", {{"new_password", "PwMarker1"}, {"verify_password", "PwMarker2"}}, false,
         "Passwords do not match."},
        {"new_password", {{"new_password", "PwMarker"}, {"verify_password", "PwMarker"}, {"password_min", "12"}},
         false, "The new password is too short."},
        {"userpin", {{"pin", "PinMarker1"}, {"verify_pin", "PinMarker2"}, {"pin_max", "20"}}, false,
         "The PINs do not match."},
        {"userpin", {{"pin", "12"}, {"verify_pin", "12"}, {"pin_min", "4"}, {"pin_max", "8"}}, false,
         "The new PIN is too short."},
        {"userpin", {{"pin", "123456789"}, {"verify_pin", "123456789"}, {"pin_min", "4"}, {"pin_max", "8"}}, false,
         "The new PIN is too long."},
        {"userpin", {{"pin", "12ab"}, {"verify_pin", "12ab"}, {"pin_min", "4"}, {"pin_max", "8"}, {"pin_type", "0"}},
         false, "The new PIN contains invalid characters."},
        {"main", {{"username", "alice"}}, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notice != nullptr ? row.notice : row.id);
        // Parses the form again for each row so that its auth id selects the checks.
        FormWithAuthId(row.id);
        const std::size_t before = m_client.Notices().size();
        ConnectMgr::CredentialList answers = row.answers;
        EXPECT_EQ(m_mgr.userInputValid(answers), row.valid);
        const auto notices = m_client.Notices();
        // A valid answer adds no notice; an invalid one adds exactly one, of error type.
        if (row.notice == nullptr) {
            EXPECT_EQ(notices.size(), before);
        } else {
            ASSERT_EQ(notices.size(), before + 1);
            EXPECT_EQ(notices.back().text, row.notice);
            EXPECT_EQ(notices.back().type, MSGTYPE_ERROR);
        }
    }
}

TEST_F(ConnectMgrAnswersTest, EntriesBecomeCredentialsOrTheQuery)
{
    struct Row
    {
        const char* what;
        Operation opcode;
        ConnectPromptType type;
        std::vector<Entry> entries;
        std::vector<Entry> hidden;
        std::map<std::string, std::string> credentials;
        std::string query;  // appended to the location after "?"; empty: location unchanged
    };
    // GET rows expect the entries joined in prompt order as name=escaped value separated by &,
    // with no hidden fields. POST rows expect the entries plus the hidden fields as credentials,
    // an entry winning over a hidden field of the same name.
    const std::vector<Row> rows = {
        {"GET answers in the prompt's order", OPERATION_GET, ConnectPrompt_Credentials,
         {{"username", "al ice&co"}, {"password", "PwMarker &=?/", Prompt_Password}}, {{"h", "HiddenMarker"}}, {},
         "username=" + CurlEscape("al ice&co") + "&password=" + CurlEscape("PwMarker &=?/")},
        {"POST answers and hidden fields", OPERATION_POST, ConnectPrompt_Credentials,
         {{"username", "alice"}, {"password", "PwMarker", Prompt_Password}}, {{"csrf", "HiddenMarker"}},
         {{"username", "alice"}, {"password", "PwMarker"}, {"csrf", "HiddenMarker"}}, ""},
        {"POST keeps the answer over a hidden field of its name", OPERATION_POST, ConnectPrompt_Credentials,
         {{"username", "first"}}, {{"username", "hidden"}}, {{"username", "first"}}, ""},
        {"banner is never sent (GET)", OPERATION_GET, ConnectPrompt_Credentials,
         {{"banner", "Welcome", Prompt_Banner}, {"username", "alice"}}, {}, {}, "username=alice"},
        {"banner is never sent (POST)", OPERATION_POST, ConnectPrompt_SsoCredentials,
         {{"banner", "Welcome", Prompt_Banner}, {"username", "alice"}}, {}, {{"username", "alice"}}, ""},
        {"store password never leaves (POST)", OPERATION_POST, ConnectPrompt_Credentials,
         {{"certstorepswd", "StoreMarker", Prompt_Password}, {"username", "alice"}}, {}, {{"username", "alice"}}, ""},
        {"store password never leaves (GET)", OPERATION_GET, ConnectPrompt_CertPassword,
         {{"username", "alice"}, {"certstorepswd", "StoreMarker", Prompt_Password}}, {}, {}, "username=alice"},
        {"status notice adds only hidden fields", OPERATION_POST, ConnectPrompt_StatusNotice,
         {{"username", "alice"}}, {{"csrf", "HiddenMarker"}}, {{"csrf", "HiddenMarker"}}, ""},
        {"browser login adds only hidden fields", OPERATION_POST, ConnectPrompt_SsoLogin, {{"username", "alice"}},
         {{"csrf", "HiddenMarker"}}, {{"csrf", "HiddenMarker"}}, ""},
        {"GET with nothing to send", OPERATION_GET, ConnectPrompt_StatusNotice, {{"username", "alice"}}, {}, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Resets credentials, URL, method and hidden fields on each row, so no row sees the
        // previous row's values.
        Record().clearCredentialsMap();
        Record().setURL("https://gw.test/+PLOQE+/auth");
        (void)Record().setOpcode(row.opcode);
        m_mgr.getHiddenFieldPromptForTest().reset();
        for (const Entry& hidden : row.hidden)
            m_mgr.getHiddenFieldPromptForTest().addPromptEntry(new PromptEntry(hidden.name, "", Prompt_Hidden, hidden.value));
        ConnectPromptInfo prompt = MakePrompt(row.type, row.entries);

        m_mgr.generateResponse(Record(), prompt);

        EXPECT_EQ(Credentials(), row.credentials);
        // The location is the URL's path, with the query appended after ? only when there is one.
        EXPECT_EQ(Record().getLocation(), row.query.empty() ? "/+PLOQE+/auth" : "/+PLOQE+/auth?" + row.query);
    }
}

TEST_F(ConnectMgrAnswersTest, EnrollmentFormKeepsPasswordsForTheLocalRequest)
{
    // The enrollment authority's form asks for its password in the query; the store password
    // stays on this host.
    (void)Record().setOpcode(OPERATION_GET);
    // With a pending CA-enrollment request, the store password stays in that request rather than
    // going into the query.
    m_mgr.setPendingLocalRequestForTest(std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT));
    ConnectPromptInfo prompt =
        MakePrompt(ConnectPrompt_Credentials, {{"username", "alice"},
                                               {"password", "PwMarker1", Prompt_Password},
                                               {"certstorepswd", "StoreMarker", Prompt_Password}});
    Record().setEnrollmentCAHref("/+PLOQE+/ca");
    prompt.setHasEnrollmentCA(true);
    prompt.setUseEnrollmentCA(true);

    m_mgr.generateResponse(Record(), prompt);

    // The password is sent in the query and also kept in the local request.
    EXPECT_EQ(Record().getLocation(), "/+PLOQE+/auth?username=alice&password=PwMarker1");
    LocalRequest* request = m_mgr.getPendingLocalRequestForTest();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->m_password.str(), "PwMarker1");
    EXPECT_EQ(request->m_certStorePassword.str(), "StoreMarker");
    EXPECT_TRUE(Record().useEnrollmentCA());
    // GET stores no credentials, even with a local request pending.
    EXPECT_TRUE(Credentials().empty());
}

TEST_F(ConnectMgrAnswersTest, ProxyAnswerWithoutAProxyChangesNothing)
{
    ConnectPromptInfo prompt = MakePrompt(ConnectPrompt_Proxy, {{"username", "alice"}});
    // No proxy was asked for, so the answer is only logged and nothing is stored.
    m_mgr.generateResponse(Record(), prompt);
    EXPECT_TRUE(m_capture.Contains("Gateway error: prompt type set as proxy when interface has not requested it."));
    EXPECT_TRUE(Credentials().empty());
}

TEST_F(ConnectMgrAnswersTest, MismatchedPasswordsShowThePromptAgainAndSendNothing)
{
    FormWithAuthId("new_password");
    m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    // This held prompt is the one shown again after the check fails.
    ConnectPromptInfo held = MakePrompt(ConnectPrompt_Credentials, {{"new_password", ""}, {"verify_password", ""}});
    m_client.SetHeldPrompt(held);
    const std::size_t shown = m_client.prompts.size();
    ConnectPromptInfo prompt = MakePrompt(ConnectPrompt_Credentials, {{"new_password", "PwMarker1", Prompt_Password},
                                                                      {"verify_password", "PwMarker2", Prompt_Password}});
    // The two passwords differ, so the check fails before any answer document is built.
    m_mgr.sendResponse(prompt, false);

    EXPECT_TRUE(Noticed("Passwords do not match."));
    EXPECT_TRUE(m_capture.Contains("Invalid user input."));
    EXPECT_TRUE(Credentials().empty());
    EXPECT_TRUE(Record().getAggAuthRequest().empty());
    EXPECT_EQ(m_client.prompts.size(), shown + 1);
}

TEST_F(ConnectMgrAnswersTest, AnswerDocumentListsNamesInOrderAndThePostureTokenLast)
{
    FormWithAuthId("main");
    m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    // Posture data is set, verified and marked processed, so its token goes into the document.
    Record().setHXTData("ScanToken", "ticket", "", "");
    Record().setHXTTokenVerified();
    Record().setProcessedHXTData();
    // The prompt lists username, banner, password and company. The document is checked to list the
    // answers the other way round, with the banner left out.
    ConnectPromptInfo prompt =
        MakePrompt(ConnectPrompt_Credentials, {{"username", "alice"},
                                               {"banner", "Welcome", Prompt_Banner},
                                               {"password", "PwMarker", Prompt_Password},
                                               {"company", "42"}});
    // The document sendResponse hands to the exchange, built into the record.
    ASSERT_TRUE(m_mgr.buildAggAuthAnswerForTest(prompt));
    const std::string document = Record().getAggAuthRequest();
    ASSERT_FALSE(document.empty());
    const std::size_t answer = document.find("<company>42</company>");
    const std::size_t password = document.find("<password>");
    const std::size_t username = document.find("<username>alice</username>");
    const std::size_t authEnd = document.find("</auth>");
    const std::size_t token = document.find("<scoutra-token>ScanToken</scoutra-token>");
    ASSERT_NE(answer, std::string::npos);
    ASSERT_NE(password, std::string::npos);
    ASSERT_NE(username, std::string::npos);
    ASSERT_NE(token, std::string::npos);
    EXPECT_LT(answer, password);
    EXPECT_LT(password, username);
    // The posture token comes after the closing auth element.
    EXPECT_LT(authEnd, token);
    EXPECT_EQ(document.find("banner"), std::string::npos);
    EXPECT_EQ(document.find("Welcome"), std::string::npos);
}

TEST_F(ConnectMgrAnswersTest, ApplicationErrorShowsThePromptAgainOrCancels)
{
    // With one group the attempt is cancelled. With two, the held prompt is shown again carrying
    // the error.
    for (const std::size_t groups : {std::size_t{1}, std::size_t{2}}) {
        for (const std::uint32_t error : {3u, 9u}) {
            SCOPED_TRACE(std::to_string(groups) + " groups, error " + std::to_string(error));
            FormWithAuthId("main");
            m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
            m_client.SetHeldPrompt(PromptWithGroups(ConnectPrompt_Credentials, groups));
            const std::size_t cancels = m_client.cancels;
            const std::size_t shown = m_client.prompts.size();
            ConnectPromptInfo prompt = MakePrompt(ConnectPrompt_Credentials, {{"username", "alice"}});
            prompt.setResponseError(static_cast<UserResponseError>(error));
            std::string text;
            int code = 0;
            // The expected text and code come from the same mapping as the table test: error 3
            // gives 1005, and error 9 gives 1001.
            m_mgr.getAuthErrInfoFromUserResponseError(static_cast<UserResponseError>(error), text, code);

            m_mgr.sendResponse(prompt, false);

            ASSERT_FALSE(m_client.Notices().empty());
            EXPECT_EQ(m_client.Notices().back().text, text);
            EXPECT_EQ(m_client.Notices().back().type, MSGTYPE_ERROR);
            if (groups == 1) {
                EXPECT_EQ(m_client.cancels, cancels + 1);
                EXPECT_EQ(m_client.prompts.size(), shown);
            } else {
                EXPECT_EQ(m_client.cancels, cancels);
                ASSERT_EQ(m_client.prompts.size(), shown + 1);
                EXPECT_EQ(m_client.prompts.back().getAuthenticationError(), code);
                EXPECT_EQ(m_client.prompts.back().getAuthenticationErrorMessage(), text);
                // The prompt shown again carries the code and text, but its response error is
                // reset to none.
                EXPECT_EQ(m_client.prompts.back().getResponseError(), UserResponse_NoError);
                EXPECT_TRUE(Record().getUserPromptDisplayed());
            }
            EXPECT_TRUE(Record().getAggAuthRequest().empty());
        }
    }
}

TEST_F(ConnectMgrAnswersTest, SingleSignOnFormIsRefusedByTheCommandLineClient)
{
    const char* text = "The requested authentication type is not supported in Vexalink CLI.";
    // In command-line mode, single sign-on is refused with the notice text above.
    m_client.setOperatingMode(OM_COMMAND_LINE);
    for (const std::size_t groups : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(groups);
        FormWithAuthId("main");
        m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
        m_client.SetHeldPrompt(PromptWithGroups(ConnectPrompt_SsoCredentials, groups));
        // An SSO URL is set so the test can see it cleared when the prompt is shown again.
        Record().setSsoUrls("https://idp.test/{session}", "", "", "");
        const std::size_t cancels = m_client.cancels;
        const std::size_t shown = m_client.prompts.size();
        ConnectPromptInfo prompt = MakePrompt(ConnectPrompt_SsoCredentials, {{"username", "alice"}});

        m_mgr.sendResponse(prompt, false);

        ASSERT_FALSE(m_client.Notices().empty());
        EXPECT_EQ(m_client.Notices().back().text, text);
        EXPECT_EQ(m_client.Notices().back().type, MSGTYPE_ERROR);
        if (groups == 1) {
            EXPECT_EQ(m_client.cancels, cancels + 1);
        } else {
            ASSERT_EQ(m_client.prompts.size(), shown + 1);
            const ConnectPromptInfo& again = m_client.prompts.back();
            // The prompt shown again carries 1003 and no longer has an SSO token entry.
            EXPECT_EQ(again.getAuthenticationError(), 1003);
            EXPECT_EQ(again.getAuthenticationErrorMessage(), text);
            EXPECT_EQ(again.getFirstPromptEntryOfType(Prompt_SsoToken), nullptr);
            EXPECT_TRUE(Record().getSsoLoginUrl().empty());
        }
        EXPECT_TRUE(Record().getAggAuthRequest().empty());
    }
}

TEST_F(ConnectMgrAnswersTest, CertificatePasswordWithoutACertificateEndsTheAttempt)
{
    m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    // A certificate-password request is pending, but no client certificate is known.
    m_mgr.setPendingLocalRequestForTest(std::make_unique<LocalRequest>(LocalRequest::CERT_STORE_PASSWORD));
    ConnectPromptInfo prompt =
        MakePrompt(ConnectPrompt_Credentials, {{"certstorepswd", "StoreMarker", Prompt_Password}});
    m_mgr.sendResponse(prompt, false);

    // The pending request is dropped and the state goes to disconnected. Nothing is stored or
    // appended to the location.
    EXPECT_EQ(m_mgr.getPendingLocalRequestForTest(), nullptr);
    EXPECT_TRUE(m_capture.Contains("Certificate password received without a client certificate"));
    ASSERT_FALSE(m_client.States().empty());
    EXPECT_EQ(m_client.States().back().state, VPNSTATE_DISCONNECTED);
    EXPECT_TRUE(Credentials().empty());
    EXPECT_EQ(Record().getLocation(), "/+PLOQE+/auth");
}

TEST_F(ConnectMgrAnswersTest, UnknownAttemptKindIsLoggedAndSentAsSsl)
{
    FormWithAuthId("main");
    // ATTEMPT_IDLE is not an attempt kind the answer path handles; the log names its value.
    m_mgr.setAttemptKindForTest(ConnectMgr::ATTEMPT_IDLE);
    ConnectPromptInfo prompt = MakePrompt(ConnectPrompt_Credentials, {{"username", "alice"}});
    m_mgr.sendResponse(prompt, false);
    EXPECT_TRUE(m_capture.Contains("Unknown Connection Type (1)"));
}
