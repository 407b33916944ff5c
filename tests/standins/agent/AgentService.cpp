// AgentService: the stand-in's service state and the messages it answers with.
// Part of the agent stand-in in tests/standins/agent.
#include "AgentService.h"

#include <vector>

#include "AgentScript.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "Utility/CExtensibleStats.h"

namespace vxstandin {

namespace {

// The fixed statistics of every session: bytes sent and received, seconds connected.
constexpr unsigned long long BYTES_SENT = 4096;
// These fixed values are reported at stat keys 5, 6 and 21 in every statistics message this
// service sends.
constexpr unsigned long long BYTES_RECEIVED = 8192;
constexpr unsigned long long SECONDS_CONNECTED = 42;

bool isRequest(const CIpcMessage& message) { return !message.IsResponse(); }

}  // namespace

// The service handles a message by its id and returns true only when it acted, leaving every other
// message to the caller. Start parameters are always acted on, even in a session that is already
// connected: they send Connecting, session info, statistics and Connected again.
bool AgentService::Handle(const CIpcMessage& message)
{
    switch (static_cast<IPC_MESSAGE_ID>(message.GetMessageId())) {
    case IPC_MESSAGE_ID::NAPT_CONNECT_HOST:
        if (!isRequest(message)) return false;
        answerConnectHost(message);
        return true;
    case IPC_MESSAGE_ID::STARTPARMS:
        sendState(STATE_CONNECTING);
        // The connected flag is set before the session info and statistics go out, so the
        // statistics requests and disconnect commands that follow are accepted.
        m_connected = true;
        sendSessionInfo();
        sendStatistics(nullptr);
        sendState(STATE_CONNECTED);
        return true;
    case IPC_MESSAGE_ID::STATISTICS:
        // Only a statistics request during a session is answered, and the answer reuses the
        // request's response info.
        if (!isRequest(message) || !m_connected) return false;
        sendStatistics(&message);
        return true;
    case IPC_MESSAGE_ID::CMD_DISCONNECT:
        // A disconnect outside a session is left to the caller; otherwise it sends Disconnecting,
        // then Disconnected.
        if (!m_connected) return false;
        m_connected = false;
        sendState(STATE_DISCONNECTING);
        sendState(STATE_DISCONNECTED);
        return true;
    default: return false;
    }
}

void AgentService::OnClientJoined(STATE state)
{
    // Session info and statistics are sent only while this service holds a session and the caller
    // passes the Connected state.
    if (!m_connected || state != STATE_CONNECTED) return;
    sendSessionInfo();
    sendStatistics(nullptr);
}

void AgentService::answerConnectHost(const CIpcMessage& request)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, request, IPC_MESSAGE_ID::NAPT_CONNECT_HOST);
    std::string host;
    if (rc == 0) rc = notification.GetHostAddress(host);
    // The host is spliced into a one-line script. There, whitespace would split it into extra
    // tokens and '%' would start percent-decoding, so such a host, or an empty or unreadable one,
    // gets no answer.
    if (rc != 0 || host.empty() || host.find_first_of(" %\t\r\n") != std::string::npos) {
        // A host the answer cannot carry is left unanswered, as an agent that refuses it.
        return;
    }
    // Go ahead, to the loopback address; no proxy.
    std::string rule = "on recv:23 reply 23 1:str=" + host + " 13:str= 14:bool=0 15:bool=0 4:bool=1 6:str=127.0.0.1";
    // The secondary address travels as attribute 7, after the loopback address in attribute 6.
    if (!m_secondaryAddress.empty()) rule += " 7:str=" + m_secondaryAddress;
    sendScripted(rule, &request, "connect-host reply " + host);
}

void AgentService::sendScripted(const std::string& rule, const CIpcMessage* request, const std::string& what)
{
    std::vector<ScriptRule> rules;
    std::string error;
    // The rule is parsed as a one-line script and must yield exactly one rule. The message is
    // built without a factory, so its values are not protected, and any failure drops it without
    // sending.
    if (!ParseScript(rule + "\n", rules, error) || rules.size() != 1) return;
    CIpcMessagePtr frame;
    if (BuildMessage(rules[0], request, nullptr, frame) != 0 || !frame) return;
    m_send(*frame, what);
}

void AgentService::sendState(STATE state)
{
    // The event "recv:1" only satisfies the parser, because the rule is built directly and never
    // matched. The state goes out as id 15, type 4, with its number in attribute 1 as a u32.
    sendScripted("on recv:1 send 15 4 1:u32=" + std::to_string(static_cast<unsigned int>(state)), nullptr,
                 "state " + std::to_string(static_cast<unsigned int>(state)));
}

void AgentService::sendSessionInfo()
{
    // Each setter runs only if every earlier step succeeded, so the first failure skips the rest
    // and nothing is sent.
    long rc = 0;
    CSessionInfoTlv info(rc);
    if (rc == 0) rc = info.setClientIPv4Addr("10.10.0.2");
    if (rc == 0) rc = info.setSGAddr("127.0.0.1");
    if (rc == 0) rc = info.setSGHostName("gw.test");
    if (rc == 0) rc = info.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE(1));
    CIpcMessage* raw = nullptr;
    if (rc == 0) rc = info.getIpcMessage(raw);
    CIpcMessagePtr frame(raw);
    if (rc == 0 && frame) m_send(*frame, "session info");
}

void AgentService::sendStatistics(const CIpcMessage* request)
{
    long rc = 0;
    CExtensibleStats stats(rc);
    if (rc != 0) return;
    stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, 5, BYTES_SENT);
    stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, 6, BYTES_RECEIVED);
    stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, 21, SECONDS_CONNECTED);
    // The three stats are aggregated before being copied into the message.
    stats.Aggregate();
    // With a request, the statistics answer it through its response info; without one, they go out
    // unsolicited.
    std::unique_ptr<CStatisticsTlv> message = request != nullptr
                                                  ? std::make_unique<CStatisticsTlv>(rc, request->GetResponseInfo())
                                                  : std::make_unique<CStatisticsTlv>(rc);
    if (rc == 0) rc = message->SetStatisticsInfo(stats);
    CIpcMessage* raw = nullptr;
    if (rc == 0) rc = message->getIpcMessage(raw);
    CIpcMessagePtr frame(raw);
    if (rc == 0 && frame) m_send(*frame, "statistics");
}

}  // namespace vxstandin
