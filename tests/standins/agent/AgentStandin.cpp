// agent-standin: a scripted loopback stand-in of the VPN agent service, built on the IPC depot.
// Part of the agent stand-in in tests/standins/agent; never installed with the product.
#include <sys/signalfd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AgentScript.h"
#include "AgentService.h"
#include "CDataCrypt.h"
#include "CSingletonObfuscationMgr.h"
#include "IPC/CCEvent.h"
#include "IPC/CIpcDepot.h"
#include "PlatformSettings.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CKeyExchangeTLV.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "TLV/CStateTlv.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

// Set by the stop event: SIGTERM or SIGINT read from the loop's signal descriptor.
bool g_stop = false;
void onStopEvent(void*, int) { g_stop = true; }

constexpr unsigned int KEY_EXCHANGE_TYPE = 12;

// Ids of the messages whose values are protected; sender and receiver agree by id alone.
bool isProtectedId(unsigned int id)
{
    return id == static_cast<unsigned int>(IPC_MESSAGE_ID::CONNECTIFCDATA) ||
           id == static_cast<unsigned int>(IPC_MESSAGE_ID::USER_AUTHENTICATION);
}

// The name of a session state in the transcript.
const char* stateName(STATE state)
{
    static const char* const NAMES[] = {"Connecting", "Connected", "Reconnecting", "Disconnecting", "Disconnected",
                                        "Pausing",    "Paused",    "Authenticating", "SSO polling"};
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(NAMES) ? NAMES[index] : "Undefined";
}

// The stand-in itself: the depot's handler of every message type, on the main thread's loop. It
// sends each principal or management client a key exchange and its state (Disconnected at
// first), takes the session key from the answer, runs the script's rules, answers a state request
// no rule handles with the last state it reported, and records everything it receives.
class CAgentStandin : public IIpcDepotMessageCB
{
public:
    CAgentStandin(CIpcDepot& depot, std::vector<vxstandin::ScriptRule> rules, std::ofstream& transcript,
                  bool service, const std::string& secondaryAddress)
        : m_depot(depot),
          m_rules(std::move(rules)),
          m_transcript(transcript),
          m_withService(service),
          m_service(
              [this](CIpcMessage& frame, const std::string& what) {
                  const long rc = m_depot.writeIpc(frame, CIpcDepot::FILTER_ALL, nullptr, nullptr);
                  if (rc == 0) noteState(frame);
                  record("send " + what + (rc == 0 ? "" : " failed " + std::to_string(rc)));
              },
              secondaryAddress)
    {
    }

    void OnDepotMessageReceived(CIpcMessage* message, bool, bool, bool, bool& respondIncapable) override
    {
        const bool isProtected = isProtectedId(message->GetMessageId());
        record(vxstandin::DescribeMessage(*message, isProtected ? &CDataCrypt::CreateDataCrypt : nullptr,
                                          &CDataCrypt::CreateDataCrypt));
        if (message->GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::KEY_EXCHANGE) &&
            message->IsResponse()) {
            takeSessionKey(*message);
            return;
        }
        const std::string event = "recv:" + std::to_string(message->GetMessageId());
        RunResult result = run(event, message);
        const RunResult counted = run(event + "@" + std::to_string(++m_received[message->GetMessageId()]), message);
        result.matched = result.matched || counted.matched;
        result.incapable = result.incapable || counted.incapable;
        respondIncapable = result.incapable;
        if (!result.matched && m_withService && m_service.Handle(*message)) return;
        // What an idle agent answers without being told: a state request gets the state.
        if (!result.matched && message->GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::STATE) &&
            !message->IsResponse())
            answerState(*message);
    }
    void OnPrincipalApplicationNegotiation(CMessageTypeBitmapTlv& request) override
    {
        negotiated("principal", request, CIpcDepot::FILTER_PRINCIPAL);
    }
    void OnPrincipalApplicationDisconnect() override { record("principal gone"); }
    void OnManagementApplicationNegotiation(CMessageTypeBitmapTlv& request) override
    {
        negotiated("management", request, CIpcDepot::FILTER_MANAGEMENT);
    }
    void OnManagementApplicationDisconnect() override { record("management gone"); }
    void QueryActiveClientPolicy(unsigned int& policy) override { policy = 0; }

private:
    void record(const std::string& line)
    {
        m_transcript << line << '\n';
        m_transcript.flush();
    }

    // Right after a role holding type 12 is granted: the key exchange, what the service has to say
    // of a session it keeps, then the first state.
    void negotiated(const char* role, CMessageTypeBitmapTlv& request, CIpcDepot::APP_FILTER filter)
    {
        unsigned int bitmap = 0;
        std::string name;
        (void)request.GetMessageTypeBitmap(bitmap);
        (void)request.GetApplicationName(name);
        char text[32];
        std::snprintf(text, sizeof(text), "%X", bitmap);
        record(std::string("negotiated ") + role + " name=\"" + name + "\" bitmap=" + text);
        if ((bitmap & (1U << KEY_EXCHANGE_TYPE)) != 0) sendKeyExchange(filter);
        // A session's information and statistics come before the first state, which ends the
        // client's attach: a client that asks for them at once finds them there.
        if (m_withService) m_service.OnClientJoined(m_state);
        sendInitialState(filter);
    }

    void sendKeyExchange(CIpcDepot::APP_FILTER filter)
    {
        CInstanceSmartPtr<CSingletonObfuscationMgr> keys(CSingletonObfuscationMgr::acquireInstance());
        std::vector<unsigned char> publicKey;
        unsigned char* none = nullptr;
        unsigned int length = 0;
        long rc = keys ? keys->GetPublicKey(none, length) : OBFUSCATIONMGR_ERROR_NULL_POINTER;
        if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
            publicKey.resize(length);
            unsigned char* buffer = publicKey.data();
            rc = keys->GetPublicKey(buffer, length);
        }
        CKeyExchangeTLV exchange(rc, IIpcResponseCB::AsIncomingMessage());
        if (rc == 0) rc = exchange.SetPublicKey(publicKey.data(), static_cast<unsigned int>(publicKey.size()));
        // A management connection expects the management tunnel's scope, every other the user's.
        const VPN_TUNNEL_SCOPE scope =
            filter == CIpcDepot::FILTER_MANAGEMENT ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
        if (rc == 0) rc = exchange.SetVpnTunnelScope(scope);
        write(exchange, filter, "key-exchange request", rc);
    }

    void sendInitialState(CIpcDepot::APP_FILTER filter)
    {
        long rc = 0;
        CStateTlv state(rc);
        if (rc == 0) rc = state.setSessionState(m_state);
        write(state, filter, std::string("state ") + stateName(m_state), rc);
    }

    void answerState(const CIpcMessage& request)
    {
        long rc = 0;
        CStateTlv state(rc, request.GetResponseInfo());
        if (rc == 0) rc = state.setSessionState(m_state);
        write(state, CIpcDepot::FILTER_ALL, std::string("state reply ") + stateName(m_state), rc);
    }

    void write(const CIPCTLV& message, CIpcDepot::APP_FILTER filter, const std::string& what, long rc)
    {
        CIpcMessage* raw = nullptr;
        if (rc == 0) rc = message.getIpcMessage(raw);
        CIpcMessagePtr frame(raw);
        if (rc == 0) rc = m_depot.writeIpc(*frame, filter, nullptr, nullptr);
        record("send " + what + (rc == 0 ? "" : " failed " + std::to_string(rc)));
    }

    // A state the script sends becomes the stand-in's own, for the answers that follow.
    void noteState(const CIpcMessage& frame)
    {
        if (frame.GetMessageId() != static_cast<unsigned int>(IPC_MESSAGE_ID::STATE)) return;
        long rc = 0;
        CStateTlv state(rc, frame);
        STATE session = m_state;
        if (rc == 0 && state.getSessionState(session) == 0) m_state = session;
    }

    void takeSessionKey(const CIpcMessage& message)
    {
        long rc = 0;
        CKeyExchangeTLV answer(rc, message);
        unsigned char* none = nullptr;
        unsigned int length = 0;
        if (rc == 0) rc = answer.GetEncryptedKey(none, length);
        std::vector<unsigned char> wrapped(length);
        if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
            unsigned char* buffer = wrapped.data();
            rc = answer.GetEncryptedKey(buffer, length);
        }
        CInstanceSmartPtr<CSingletonObfuscationMgr> keys(CSingletonObfuscationMgr::acquireInstance());
        unsigned int keyRef = 0;
        if (rc == 0) rc = keys ? keys->AddEncrSymmetricKey(wrapped.data(), length, keyRef) : OBFUSCATIONMGR_ERROR_NULL_POINTER;
        record(rc == 0 ? "session key taken" : "session key refused " + std::to_string(rc));
        if (rc == 0) (void)run("keyexchange", nullptr);
    }

    struct RunResult
    {
        bool matched = false;    // some rule handled the event
        bool incapable = false;  // one of them refuses the triggering request
    };

    // Runs the rules of an event; request is the message that triggered it, if any.
    RunResult run(const std::string& event, const CIpcMessage* request)
    {
        RunResult result;
        for (const vxstandin::ScriptRule& rule : m_rules) {
            if (rule.event != event) continue;
            result.matched = true;
            if (rule.action == vxstandin::ScriptRule::INCAPABLE) {
                result.incapable = true;
                record("send incapable (line " + std::to_string(rule.line) + ")");
                continue;
            }
            if (rule.action == vxstandin::ScriptRule::IGNORE) {
                record("ignored (line " + std::to_string(rule.line) + ")");
                continue;
            }
            CIpcMessagePtr frame;
            long rc = vxstandin::BuildMessage(rule, request, rule.isProtected ? &CDataCrypt::CreateDataCrypt : nullptr,
                                              frame);
            const CIpcDepot::APP_FILTER filter =
                rule.action == vxstandin::ScriptRule::REQUEST ? CIpcDepot::FILTER_PRINCIPAL : CIpcDepot::FILTER_ALL;
            if (rc == 0) rc = m_depot.writeIpc(*frame, filter, nullptr, nullptr);
            if (rc == 0) noteState(*frame);
            record("send id=" + std::to_string(rule.id) + " (line " + std::to_string(rule.line) + ")" +
                   (rc == 0 ? "" : " failed " + std::to_string(rc)));
        }
        return result;
    }

    CIpcDepot& m_depot;
    std::vector<vxstandin::ScriptRule> m_rules;
    std::ofstream& m_transcript;
    STATE m_state = STATE_DISCONNECTED;  // the last state reported
    std::map<unsigned int, unsigned int> m_received;  // messages received so far, by id
    bool m_withService;
    vxstandin::AgentService m_service;
};

int usage()
{
    std::fprintf(stderr, "usage: agent-standin [--port N] [--script FILE] [--transcript FILE] [--service]\n"
                         "                     [--secondary-address ADDRESS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string port = "29754";
    std::string scriptPath;
    std::string transcriptPath = "/dev/null";
    std::string secondaryAddress;
    bool service = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--service") {
            service = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (option == "--port")
            port = argv[++i];
        else if (option == "--script")
            scriptPath = argv[++i];
        else if (option == "--transcript")
            transcriptPath = argv[++i];
        else if (option == "--secondary-address")
            secondaryAddress = argv[++i];
        else
            return usage();
    }
    char* end = nullptr;
    const unsigned long portNumber = std::strtoul(port.c_str(), &end, 10);
    if (*end != '\0' || portNumber == 0 || portNumber > 65535) return usage();

    std::vector<vxstandin::ScriptRule> rules;
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !vxstandin::ParseScript(text.str(), rules, error)) {
            std::fprintf(stderr, "agent-standin: %s: %s\n", scriptPath.c_str(), in ? error.c_str() : "unreadable");
            return 2;
        }
    }
    std::ofstream transcript(transcriptPath, std::ios::trunc);
    if (!transcript) {
        std::fprintf(stderr, "agent-standin: cannot write %s\n", transcriptPath.c_str());
        return 2;
    }
    // The stop signals are blocked and read from a descriptor the loop waits on, rather than
    // caught by a handler: the loop wakes at once, and ThreadSanitizer's deferred delivery of
    // handled signals, which can lose one that arrives as the loop enters its wait, plays no part.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    const int stopDescriptor = ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) == 0
                                   ? ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)
                                   : -1;
    if (stopDescriptor < 0) {
        std::fprintf(stderr, "agent-standin: cannot take the stop signals\n");
        return 1;
    }

    // The depot listens at its own port; the stand-in moves it through the test setting.
    vxplatform::SetSetting(vxplatform::SETTING_IPC_PORT, port);
    CSingletonObfuscationMgr* keysRaw = nullptr;
    CExecutionContext* contextRaw = nullptr;
    CIpcDepot* depotRaw = nullptr;
    const long keysRc = CSingletonObfuscationMgr::createSingletonInstance(keysRaw, nullptr, 0);
    CInstanceSmartPtr<CSingletonObfuscationMgr> keys(keysRaw);
    // The agent's pair is made before the stand-in reports ready, so that no attach waits for it.
    if (keysRc != 0 || keys->GenerateNewKeyPair() != 0 ||
        CExecutionContext::CreateMultitonInstance(contextRaw, CExecutionContext::AGENT_IPC_CONTEXT) != 0 ||
        CIpcDepot::CreateSingletonInstance(depotRaw) != 0) {
        std::fprintf(stderr, "agent-standin: set-up failed\n");
        return 1;
    }
    CInstanceSmartPtr<CExecutionContext> context(contextRaw);
    CInstanceSmartPtr<CIpcDepot> depot(depotRaw);
    long eventRc = 0;
    CCEvent stopEvent(eventRc, &context->GetEventList(), CCEvent::EVENT_TYPE_ALWAYS, &onStopEvent, nullptr, 0,
                      stopDescriptor, CCEvent::EVENT_HANDLE_READ, "Stop Event");
    if (eventRc != 0) {
        std::fprintf(stderr, "agent-standin: set-up failed\n");
        return 1;
    }
    unsigned short bound = 0;
    if (depot->initiateIpcListening(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT) != 0 ||
        depot->GetBoundDepotPort(bound) != 0 || bound != portNumber) {
        std::fprintf(stderr, "agent-standin: cannot listen on 127.0.0.1:%s\n", port.c_str());
        return 1;
    }
    CAgentStandin standin(*depot, std::move(rules), transcript, service, secondaryAddress);
    if (depot->registerMessageCBInterface(0xFFFFFFFFU, &standin) != 0) return 1;
    std::printf("READY %u\n", static_cast<unsigned int>(bound));
    std::fflush(stdout);

    while (!g_stop) {
        if (context->WaitOnTimersAndEvents(100UL) != 0) break;
        CIpcDepot::cleanupDepot();
    }
    (void)depot->deregisterMessageCBInterface(&standin, 0xFFFFFFFFU);
    (void)depot->terminateIpcListening();
    return 0;
}
