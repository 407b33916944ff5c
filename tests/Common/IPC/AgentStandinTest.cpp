// End-to-end tests of agent-standin with a client on the project's IPC transport, and of its
// script reader.
// ctest label: ipc
// ctest needs: seams
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "AgentScript.h"
#include "CDataCrypt.h"
#include "CSingletonObfuscationMgr.h"
#include "IPC/CIpcTransport.h"
#include "IpcTestClient.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "StandinProcess.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CKeyExchangeTLV.h"
#include "TLV/CStateTlv.h"
#include "TLV/UserAuthenticationTlv.h"
#include "TestSupport.h"

namespace {

constexpr int AGENT_WAIT_MS = 10000;

long WriteMessage(CIpcTransport& transport, const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    long rc = message.getIpcMessage(raw);
    CIpcMessagePtr frame(raw);
    if (rc == 0) rc = transport.writeIpc(*frame, nullptr);
    return rc;
}

// What the API's agent link does with the agent's key exchange: take its public key, make a
// session key, and answer with that key wrapped for the agent.
long AnswerKeyExchange(CIpcTransport& transport, const CIpcMessage& request,
                       CInstanceSmartPtr<CSingletonObfuscationMgr>& keys)
{
    long rc = 0;
    CKeyExchangeTLV exchange(rc, request);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    if (rc == 0) rc = exchange.GetVpnTunnelScope(scope);
    if (rc != 0 || scope != VPN_TUNNEL_SCOPE_USER) return rc != 0 ? rc : -1;
    unsigned char* none = nullptr;
    unsigned int length = 0;
    if (exchange.GetPublicKey(none, length) != TLV_ERROR_INSUFFICIENT_BUFFER) return -2;
    std::vector<unsigned char> publicKey(length);
    unsigned char* buffer = publicKey.data();
    if ((rc = exchange.GetPublicKey(buffer, length)) != 0) return rc;
    CSingletonObfuscationMgr* raw = nullptr;
    rc = CSingletonObfuscationMgr::createSingletonInstance(raw, publicKey.data(), length);
    keys.reset(raw);
    if (rc != 0) return rc;
    unsigned int keyRef = 0;
    if ((rc = keys->GenerateSymmetricKey(keyRef)) != 0) return rc;
    // As the agent link does: the buffer it holds first, then one of the size reported.
    unsigned int wrappedLength = length;
    if ((rc = keys->GetEncrKeyData(buffer, wrappedLength, CSingletonObfuscationMgr::NEWEST_KEY)) !=
        OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER)
        return rc == 0 ? -3 : rc;
    std::vector<unsigned char> wrapped(wrappedLength);
    if ((rc = keys->GetEncrKeyData(wrapped.data(), wrappedLength, CSingletonObfuscationMgr::NEWEST_KEY)) != 0)
        return rc;
    CKeyExchangeTLV answer(rc, request.GetResponseInfo());
    if (rc == 0) rc = answer.SetEncryptedKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()));
    if (rc == 0) rc = answer.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
    return rc == 0 ? WriteMessage(transport, answer) : rc;
}

// The answer to a STATE request (a STATE response), or null.
const CIpcMessage* FindStateAnswer(const vxtest::IpcTestClient& client)
{
    for (const auto& message : client.messages)
        if (message->GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::STATE) && message->IsResponse())
            return message.get();
    return nullptr;
}

// The session state of a STATE message as the system's CStateTlv reads it; STATE_UNDEFINED when
// it refuses the message.
STATE AnsweredState(const CIpcMessage& message)
{
    long rc = 0;
    CStateTlv state(rc, message);
    STATE session = STATE_UNDEFINED;
    if (rc != 0 || state.getSessionState(session) != 0) return STATE_UNDEFINED;
    return session;
}

// agent-standin run as a child process with a script, and a client of its depot on this
// thread's agent loop.
class StandinClient
{
public:
    // Starts the stand-in with the script text (none when null) and its transcript in the
    // scratch folder, then makes the loop; false on a failure.
    bool Start(const char* script)
    {
        std::vector<std::string> arguments = {VX_AGENT_STANDIN, "--port", std::to_string(port), "--transcript",
                                              dir.file("transcript")};
        if (script != nullptr) {
            std::ofstream(dir.file("script")) << script;
            arguments.insert(arguments.end(), {"--script", dir.file("script")});
        }
        CExecutionContext* raw = nullptr;
        if (client.createResult != 0 || !standin.StartWithReadyLine(arguments) ||
            CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT) != 0)
            return false;
        context.reset(raw);
        return true;
    }
    // Runs the loop until done() holds; a failed link ends the wait at once.
    bool Pump(const std::function<bool()>& done)
    {
        return vxtest::PumpUntil(*context, [&] { return done() || !client.failures.empty(); }, AGENT_WAIT_MS) && done();
    }

    vxstandin::ScratchDir dir;
    unsigned short port = vxtest::FreeLoopbackPort();
    vxstandin::StandinProcess standin;
    vxtest::ScopedSetting owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting portSetting{vxplatform::SETTING_IPC_PORT, std::to_string(port)};
    CInstanceSmartPtr<CExecutionContext> context;
    CInstanceSmartPtr<CSingletonObfuscationMgr> keys;
    vxtest::IpcTestClient client;
};

}  // namespace

TEST(AgentStandin, ExchangesKeysReportsDisconnectedAndFollowsItsScript)
{
    StandinClient link;
    ASSERT_TRUE(link.Start("# asks for credentials once the session key is agreed\n"
                           "on keyexchange request protected 24 12 0:basic=2\n"
                           "on recv:15 reply 15 1:u32=4   # a state request gets Disconnected\n"
                           "on recv:10 incapable\n"));
    EXPECT_EQ(link.standin.port(), link.port);
    vxtest::IpcTestClient& client = link.client;
    CInstanceSmartPtr<CSingletonObfuscationMgr>& keys = link.keys;
    std::unique_ptr<CIpcTransport>& transport = client.transport;
    long rc = -1;
    auto pump = [&](const std::function<bool()>& done) { return link.Pump(done); };

    ASSERT_EQ(client.Connect(), 0);
    ASSERT_EQ(client.Negotiate(5405), 0);
    ASSERT_TRUE(pump([&] { return !client.negotiations.empty() && client.negotiations.back().result == 0; }));
    EXPECT_EQ(client.negotiations.back().bitmap, 5405u);

    ASSERT_TRUE(pump([&] { return client.Find(IPC_MESSAGE_ID::KEY_EXCHANGE) && client.Find(IPC_MESSAGE_ID::STATE); }));
    ASSERT_EQ(AnswerKeyExchange(*transport, *client.Find(IPC_MESSAGE_ID::KEY_EXCHANGE), keys), 0);
    EXPECT_EQ(AnsweredState(*client.Find(IPC_MESSAGE_ID::STATE)), STATE_DISCONNECTED);

    // The stand-in's protected question decrypts with the agreed key; the answer goes back protected.
    ASSERT_TRUE(pump([&] { return client.Find(IPC_MESSAGE_ID::USER_AUTHENTICATION) != nullptr; }));
    const CIpcMessage& question = *client.Find(IPC_MESSAGE_ID::USER_AUTHENTICATION);
    UserAuthenticationTlv request(rc, question, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    UserAuthenticationTlv::USERAUTHTYPE kind = UserAuthenticationTlv::USERAUTHTYPE_AGGAUTH;
    ASSERT_EQ(request.getUserAuthType(kind), 0);
    EXPECT_EQ(kind, UserAuthenticationTlv::USERAUTHTYPE_EAPCREDENTIALS);
    UserAuthenticationTlv answer(rc, question.GetResponseInfo(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetTypeAsEapCredentials(), 0);
    ASSERT_EQ(answer.SetEapCredentialsResponse("alice", "pa55word"), 0);
    ASSERT_EQ(WriteMessage(*transport, answer), 0);

    // A scripted answer, routed back by the depot, and a scripted refusal.
    CStateTlv stateRequest(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(WriteMessage(*transport, stateRequest), 0);
    CIpcMessage* resetRaw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(resetRaw, 0, 10, 6, CIpcResponseInfo(~std::uint64_t{0}, 0, 0), false), 0);
    CIpcMessagePtr reset(resetRaw);
    ASSERT_EQ(transport->writeIpc(*reset, nullptr), 0);
    ASSERT_TRUE(pump([&] { return client.Find(IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE) != nullptr; }));
    ASSERT_TRUE(pump([&] { return FindStateAnswer(client) != nullptr; }));
    // The scripted answer is a STATE message the system's own class reads.
    EXPECT_EQ(AnsweredState(*FindStateAnswer(client)), STATE_DISCONNECTED);
    EXPECT_EQ(transport->GetPendingCount(), 0u);
    ASSERT_EQ(transport->terminateIpcConnection(true, 5000), 0);
    transport.reset();
    link.standin.Stop();

    const std::string transcript = vxtest::ReadFile(link.dir.file("transcript"));
    const char* expected[] = {
        "negotiated principal name=\"vpnapi-test\" bitmap=151D",
        "send key-exchange request",
        "send state Disconnected",
        "recv id=29 type=12 response=1",
        "session key taken",
        "send id=24 (line 2)",
        "recv id=24 type=12 response=1",
        "\"pa55word\"",
        "recv id=15 type=4 response=0",
        "send id=15 (line 3)",
        "recv id=10 type=6 response=0",
        "send incapable (line 4)",
    };
    std::size_t at = 0;
    for (const char* line : expected) {
        const std::size_t found = transcript.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << transcript;
        at = found;
    }
    EXPECT_EQ(transcript.find("undecryptable"), std::string::npos) << transcript;
}

// Without a rule for it, a STATE request gets what an idle agent answers: the last state the
// stand-in reported, Disconnected at first, or what its script reported since.
TEST(AgentStandin, AnswersAStateRequestWithoutAScript)
{
    const struct
    {
        const char* script;
        STATE expected;
    } cases[] = {
        {nullptr, STATE_DISCONNECTED},
        {"on recv:16 incapable\n", STATE_DISCONNECTED},
        {"on keyexchange send 15 4 1:u32=1\n", STATE_CONNECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script != nullptr ? c.script : "no script");
        StandinClient link;
        ASSERT_TRUE(link.Start(c.script));
        vxtest::IpcTestClient& client = link.client;
        CInstanceSmartPtr<CSingletonObfuscationMgr>& keys = link.keys;
        auto pump = [&](const std::function<bool()>& done) { return link.Pump(done); };
        ASSERT_EQ(client.Connect(), 0);
        ASSERT_EQ(client.Negotiate(5405), 0);
        ASSERT_TRUE(pump([&] { return client.Find(IPC_MESSAGE_ID::KEY_EXCHANGE) != nullptr; }));
        ASSERT_EQ(AnswerKeyExchange(*client.transport, *client.Find(IPC_MESSAGE_ID::KEY_EXCHANGE), keys), 0);
        // A state the script sends once it has the key arrives before the request goes out.
        long rc = 0;
        if (c.expected != STATE_DISCONNECTED) {
            ASSERT_TRUE(pump([&] {
                int states = 0;
                for (const auto& message : client.messages) states += message->GetMessageId() == 15 ? 1 : 0;
                return states == 2;
            }));
        }
        CStateTlv request(rc, IIpcResponseCB::AsIncomingMessage());
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(WriteMessage(*client.transport, request), 0);
        ASSERT_TRUE(pump([&] { return FindStateAnswer(client) != nullptr; }));
        EXPECT_EQ(AnsweredState(*FindStateAnswer(client)), c.expected);
        ASSERT_EQ(client.transport->terminateIpcConnection(true, 5000), 0);
        client.transport.reset();
        link.standin.Stop();
    }
}

// A message its script ignores gets nothing, not even the state an idle agent answers with: a
// refusal the stand-in sends for a later message arrives, and no state answer before it.
TEST(AgentStandin, SendsNothingForAMessageItsScriptIgnores)
{
    StandinClient link;
    ASSERT_TRUE(link.Start("on recv:15 ignore\non recv:10 incapable\n"));
    vxtest::IpcTestClient& client = link.client;
    auto pump = [&](const std::function<bool()>& done) { return link.Pump(done); };
    ASSERT_EQ(client.Connect(), 0);
    ASSERT_EQ(client.Negotiate(5405), 0);
    ASSERT_TRUE(pump([&] { return client.Find(IPC_MESSAGE_ID::KEY_EXCHANGE) != nullptr; }));
    ASSERT_EQ(AnswerKeyExchange(*client.transport, *client.Find(IPC_MESSAGE_ID::KEY_EXCHANGE), link.keys), 0);

    long rc = 0;
    CStateTlv request(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(WriteMessage(*client.transport, request), 0);
    CIpcMessage* resetRaw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(resetRaw, 0, 10, 6, CIpcResponseInfo(~std::uint64_t{0}, 0, 0), false), 0);
    CIpcMessagePtr reset(resetRaw);
    ASSERT_EQ(client.transport->writeIpc(*reset, nullptr), 0);
    ASSERT_TRUE(pump([&] { return client.Find(IPC_MESSAGE_ID::ACK_DEPOT_INCAPABLE) != nullptr; }));
    EXPECT_EQ(FindStateAnswer(client), nullptr);
    ASSERT_EQ(client.transport->terminateIpcConnection(true, 5000), 0);
    client.transport.reset();
    link.standin.Stop();

    const std::string transcript = vxtest::ReadFile(link.dir.file("transcript"));
    EXPECT_NE(transcript.find("recv id=15 type=4 response=0"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("ignored (line 1)"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("state reply"), std::string::npos) << transcript;
}

TEST(AgentStandinScript, ReadsRulesAndNamesTheBadLine)
{
    std::vector<vxstandin::ScriptRule> rules;
    std::string error;
    ASSERT_TRUE(vxstandin::ParseScript("on keyexchange send 16 8 1:u16=7 2:str=a%20b 3:hex=00ff 4:basic=9\n"
                                       "\n# nothing\non recv:1 reply protected 1 5:bool=1\n",
                                       rules, error))
        << error;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].attributes.size(), 4u);
    EXPECT_EQ(rules[0].attributes[1].bytes, (std::vector<unsigned char>{'a', ' ', 'b', 0}));
    EXPECT_TRUE(rules[0].attributes[3].basic);
    EXPECT_TRUE(rules[1].isProtected);
    EXPECT_EQ(rules[1].line, 4);

    const struct
    {
        const char* text;
        const char* error;
    } bad[] = {
        {"on keyexchange send 16", "line 1: expected ID TYPE"},
        {"\non never send 1 2", "line 2: unknown event"},
        {"on recv:3 shout", "line 1: unknown action 'shout'"},
        {"on recv:3 send 1 2 1:u8=256", "line 1: bad attribute '1:u8=256'"},
        {"on recv:3 send 1 32", "line 1: expected ID TYPE"},
        {"on recv:3 send 1 2 x:u8=1", "line 1: bad attribute 'x:u8=1'"},
        {"on recv:3 send 1 2 1:hex=abc", "line 1: bad attribute '1:hex=abc'"},
    };
    for (const auto& c : bad) {
        rules.clear();
        EXPECT_FALSE(vxstandin::ParseScript(c.text, rules, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}
