// Tests of AgentIfc without a running link: the state record and what the application sees of
// it, the commands each state allows, the connection-failure record, the clearing of the start
// parameters, the agent's connect request and the proxy prompt's wait for the service.
// ctest label: agent
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Public/ConnectPromptInfo.h"
#include "RecordingClientIfc.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

// Each test gets an AgentIfc with no link to an agent, reporting to a recording owner that keeps
// the state notices, completion signals, notices, prompts and connect calls it receives.
class AgentIfcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CreateMultitonInstance writes the new instance into raw, which the smart pointer then
        // holds for the rest of the test.
        CExecutionContext* raw = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
        // The agent keeps the address of m_owner, so the owner must outlive it.
        m_agent = std::make_unique<AgentIfc>(&m_owner);
    }
    // The agent is destroyed first, while the owner it points at and the context still exist.
    void TearDown() override { m_agent.reset(); }

    CInstanceSmartPtr<CExecutionContext> m_context;
    vxtest::RecordingClientIfc m_owner;
    std::unique_ptr<AgentIfc> m_agent;
};

}  // namespace

TEST_F(AgentIfcTest, StartsUndefinedWithoutATunnel)
{
    EXPECT_EQ(m_agent->getCurrentState(), STATE_UNDEFINED);
    EXPECT_EQ(m_agent->getCurrentMgmtTunState(), STATE_UNDEFINED);
    EXPECT_FALSE(m_agent->isTunnelActive());
    EXPECT_FALSE(m_agent->isConnectedToAgent());
    EXPECT_FALSE(m_agent->IsIpcThreadRunning());
}

TEST_F(AgentIfcTest, ForwardsEachAgentStateAsTheApplicationSeesIt)
{
    // forwarded tells whether the owner gets a state notice, seen and seenSubState what that
    // notice carries, endsTunnelWait whether a completion signal is sent. Substates 512 and 1 pass
    // through, while 3 (two bits) and 1024 (no defined bit) become 0. Authenticating is recorded
    // but not forwarded; Connected and Disconnected both send the signal.
    struct Row
    {
        STATE state;
        int substate;
        bool forwarded;
        VPNState seen;
        std::uint32_t seenSubState;
        bool endsTunnelWait;
    };
    const Row rows[] = {
        {STATE_CONNECTING, 0, true, VPNSTATE_CONNECTING, 0, false},
        {STATE_CONNECTED, 512, true, VPNSTATE_CONNECTED, 512, true},
        {STATE_RECONNECTING, 3, true, VPNSTATE_RECONNECTING, 0, false},  // two bits at once
        {STATE_DISCONNECTED, 1024, true, VPNSTATE_DISCONNECTED, 0, true},  // not a defined bit
        {STATE_PAUSED, 1, true, VPNSTATE_PAUSED, 1, false},
        {STATE_AUTHENTICATING, 0, false, VPNSTATE_UNKNOWN, 0, false},
        {STATE_SSOPOLLING, 0, true, VPNSTATE_UNKNOWN, 0, false},
        {STATE_UNDEFINED, 0, true, VPNSTATE_UNKNOWN, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        const std::size_t statesBefore = m_owner.States().size();
        const std::size_t signalsBefore = m_owner.CompletionSignals();
        // The state the owner held before the call must come back in the notice as its previous
        // state.
        const VPNState previous = m_owner.getCurrentVPNState();
        // The third argument false marks the notice as not initial.
        m_agent->setState(row.state, static_cast<VPNCON_SUBSTATE>(row.substate), false);
        EXPECT_EQ(m_agent->getCurrentState(), row.state);  // recorded even when not forwarded
        const auto states = m_owner.States();
        ASSERT_EQ(states.size(), statesBefore + (row.forwarded ? 1 : 0));
        if (row.forwarded) {
            EXPECT_EQ(states.back().state, row.seen);
            EXPECT_EQ(states.back().previous, previous);
            EXPECT_EQ(static_cast<std::uint32_t>(states.back().subState), row.seenSubState);
            EXPECT_FALSE(states.back().initial);
        }
        EXPECT_EQ(m_owner.CompletionSignals(), signalsBefore + (row.endsTunnelWait ? 1 : 0));
    }
    // The substate record keeps the one before the last.
    m_agent->setState(STATE_CONNECTED, static_cast<VPNCON_SUBSTATE>(2), true);
    m_agent->setState(STATE_CONNECTED, static_cast<VPNCON_SUBSTATE>(4), false);
    EXPECT_EQ(m_agent->getPreviousSubState(), 2);
    EXPECT_EQ(m_agent->getCurrentSubState(), 4);
    // The second-to-last notice comes from the call with true and carries the initial flag.
    EXPECT_TRUE(m_owner.States()[m_owner.States().size() - 2].initial);
}

TEST_F(AgentIfcTest, ConvertsStatesAndNamesUnknownOnes)
{
    // Converting Authenticating gives Disconnected, although setState does not forward that state
    // at all.
    EXPECT_EQ(AgentIfc::convertToVPNState(STATE_AUTHENTICATING), VPNSTATE_DISCONNECTED);
    EXPECT_EQ(AgentIfc::convertToVPNState(STATE_SSOPOLLING), VPNSTATE_UNKNOWN);
    EXPECT_EQ(AgentIfc::convertToVPNState(STATE_UNDEFINED), VPNSTATE_UNKNOWN);
    EXPECT_EQ(AgentIfc::convertToVPNState(STATE_PAUSED), VPNSTATE_PAUSED);
    // States without a text of their own are named "Unknown".
    EXPECT_EQ(m_agent->getStateText(STATE_SSOPOLLING, VPNCON_SUBSTATE_NORMAL, NETENV_NETWORK_ACCESSIBLE), "Unknown");
    EXPECT_EQ(m_agent->getStateText(STATE_UNDEFINED, VPNCON_SUBSTATE_NORMAL, NETENV_NETWORK_ACCESSIBLE), "Unknown");
    EXPECT_EQ(m_agent->getStateText(STATE_AUTHENTICATING, VPNCON_SUBSTATE_NORMAL, NETENV_NETWORK_ACCESSIBLE),
              "Authenticating");
    // Connected and Reconnecting take the client core's text.
    EXPECT_EQ(m_agent->getStateText(STATE_CONNECTED, VPNCON_SUBSTATE_NORMAL, NETENV_NETWORK_ACCESSIBLE), "Connected");
}

TEST_F(AgentIfcTest, SendsSessionCommandsOnlyWhileATunnelMayExist)
{
    // The link is down: a command that is sent is refused with "Not connected to Agent.".
    struct Row
    {
        STATE state;
        bool tunnelActive;
        bool disconnectSends;
        bool resetSends;
    };
    // SSO polling counts as a possible tunnel and allows a statistics reset but not a disconnect
    // request; Disconnecting, Disconnected and Undefined allow neither.
    const Row rows[] = {
        {STATE_CONNECTED, true, true, true},         {STATE_AUTHENTICATING, true, true, true},
        {STATE_SSOPOLLING, true, false, true},       {STATE_DISCONNECTING, false, false, false},
        {STATE_DISCONNECTED, false, false, false},   {STATE_UNDEFINED, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        m_agent->setCurrentState(row.state);
        EXPECT_EQ(m_agent->isTunnelActive(), row.tunnelActive);
        vxtest::ScopedLogCapture capture;
        // disconnect returns true when it sends nothing and false when the send fails on the down
        // link.
        EXPECT_EQ(m_agent->disconnect(), !row.disconnectSends);
        EXPECT_EQ(capture.Contains("Not connected to Agent."), row.disconnectSends);
        // Cleared so the reset is judged by its own message alone.
        capture.logger().Clear();
        m_agent->resetStats();
        EXPECT_EQ(capture.Contains("Statistics reset request failed."), row.resetSends);
    }
}

TEST_F(AgentIfcTest, HandsTheConnectionFailureOutOnce)
{
    // Any reason other than NONE will do.
    m_agent->SetConnectionFailure(static_cast<CONNECT_FAILURE_REASON>(5));
    EXPECT_EQ(m_agent->GetConnectionFailure(false), 5);
    // Reading with true returns the reason and clears it, so the next read gives NONE; reading
    // with false leaves it in place.
    EXPECT_EQ(m_agent->GetConnectionFailure(true), 5);
    EXPECT_EQ(m_agent->GetConnectionFailure(true), CONNECT_FAILURE_REASON_NONE);
}

TEST_F(AgentIfcTest, SavingPreferencesWithoutTheAgentTellsTheUser)
{
    vxtest::ScopedLogCapture capture;
    // With no agent to ask, saving fails, is logged, and the owner gets one error notice for the
    // user.
    EXPECT_FALSE(m_agent->saveGlobalPreferences());
    EXPECT_TRUE(capture.Contains("Error requesting the agent to update global preferences."));
    ASSERT_EQ(m_owner.Notices().size(), 1u);
    EXPECT_EQ(m_owner.Notices()[0].text, "Error saving preferences. Please retry, or restart Tovik Solvane.");
    EXPECT_EQ(m_owner.Notices()[0].type, MSGTYPE_ERROR);
}

TEST_F(AgentIfcTest, ClearingStartParametersWipesEveryCredential)
{
    AgentIfc::START_PARAMS params;
    params.profileName = "Office";
    params.vpnType = PROTOCOL_TYPE_IPSEC;
    params.authMethod = USER_AUTH_METHOD_IKE_RSA;
    params.proxyHost = "proxy.test";
    params.proxyType = 1;
    params.sgFriendlyHostName = "gw";
    const unsigned char encrypted[4] = {1, 2, 3, 4};
    // The encrypted password points at bytes the params do not own.
    params.encryptedProxyPassword = encrypted;
    params.encryptedProxyPasswordLength = 4;
    // Long enough to live outside the string object, where the bytes can be looked at again.
    const std::string secret(64, 'S');
    // The four credential fields get the same secret.
    SecureString<std::string>* credentials[] = {&params.sgCookie, &params.proxyUser, &params.proxyPassword,
                                                &params.proxyAuthority};
    std::vector<const char*> buffers;
    for (SecureString<std::string>* credential : credentials) {
        *credential = secret;
        // Each buffer's address is kept so the same storage can be inspected after clearing.
        buffers.push_back(credential->c_str());
    }

    AgentIfc::ClearStartParams(params);

    for (std::size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(credentials[i]->str().empty());
        // Still the string's own storage (emptying keeps it): every character was overwritten.
        ASSERT_EQ(credentials[i]->c_str(), buffers[i]);
        // All 64 bytes at the old address must be zero, not just the first.
        EXPECT_TRUE(std::all_of(buffers[i], buffers[i] + secret.size(), [](char c) { return c == 0; }));
    }
    EXPECT_TRUE(params.profileName.empty());
    EXPECT_TRUE(params.proxyHost.empty());
    // Enumerations go back to UNKNOWN and counts to 0.
    EXPECT_EQ(params.vpnType, PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ(params.authMethod, USER_AUTH_METHOD_UNKNOWN);
    EXPECT_EQ(params.proxyType, 0);
    EXPECT_EQ(params.encryptedProxyPassword, nullptr);
    EXPECT_EQ(params.encryptedProxyPasswordLength, 0);
    EXPECT_EQ(encrypted[3], 4);  // forgotten, not freed or wiped: they belong to the encrypter
    // The friendly host name is left as it was.
    EXPECT_EQ(params.sgFriendlyHostName, "gw");
}

TEST_F(AgentIfcTest, AgentsConnectRequestWaitsUntilItCanBeServed)
{
    using Answers = vxtest::RecordingClientIfc::Answers;
    // ready and ahsRunning set what the owner answers; connects says whether connect is called,
    // stillPending whether the request is kept for later. A request waits while the service is not
    // ready, headend selection is running or the agent is already connecting; from Disconnected it
    // connects, and the request is cleared even when connect fails.
    struct Row
    {
        const char* name;
        bool ready;
        bool ahsRunning;
        STATE state;
        bool connectSucceeds;
        bool connects;
        bool stillPending;
        const char* logged;
    };
    const Row rows[] = {
        {"service not ready", false, false, STATE_DISCONNECTED, true, false, true,
         "The agent requested a connection but service isn't ready."},
        {"headend selection running", true, true, STATE_DISCONNECTED, true, false, true,
         "The agent requested a connection but YBT is running."},
        {"agent connecting", true, false, STATE_CONNECTING, true, false, true, nullptr},
        {"agent disconnected", true, false, STATE_DISCONNECTED, true, true, false, nullptr},
        {"connect fails", true, false, STATE_DISCONNECTED, false, true, false, "ClientIfc::connect"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vxtest::ScopedLogCapture capture;
        // The headend-selection bit is set exactly in the row where selection is running, together
        // with ahsHasRun false.
        vxtest::RecordingClientIfc owner(OM_COMMAND_LINE | (row.ahsRunning ? std::uint32_t{OM_HEADEND_SELECTION} : 0U));
        Answers answers;
        answers.serviceReady = row.ready;
        answers.ahsHasRun = !row.ahsRunning;
        answers.connectSucceeds = row.connectSucceeds;
        owner.SetAnswers(answers);
        AgentIfc agent(&owner);
        agent.setCurrentState(row.state);
        agent.requestConnect();
        EXPECT_EQ(owner.connects, row.connects ? std::vector<std::string>{"gw.test"} : std::vector<std::string>{});
        // A blocked request stays pending for a later try; an attempted one is cleared whatever
        // its outcome.
        EXPECT_EQ(agent.isConnectRequestPending(), row.stillPending);
        if (row.logged != nullptr) EXPECT_TRUE(capture.Contains(row.logged)) << row.logged;
    }
}

TEST_F(AgentIfcTest, ProxyPromptWaitsForTheServiceAndOnlyProxyAnswersCount)
{
    vxtest::RecordingClientIfc::Answers notReady;
    notReady.serviceReady = false;
    m_owner.SetAnswers(notReady);
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(ConnectPrompt_Proxy);
    // While the service is not ready the prompt is held back: the call returns false, the request
    // stays pending and the owner sees no prompt.
    EXPECT_FALSE(m_agent->sendProxyPrompts(prompt));
    EXPECT_TRUE(m_agent->isAgentRequestPending());
    EXPECT_TRUE(m_owner.prompts.empty());
    // With default answers the next call succeeds, sends one prompt and clears the pending
    // request.
    m_owner.SetAnswers({});
    EXPECT_TRUE(m_agent->sendProxyPrompts(prompt));
    EXPECT_FALSE(m_agent->isAgentRequestPending());
    EXPECT_EQ(m_owner.prompts.size(), 1u);
}
