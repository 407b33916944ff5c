// NullClientIfc: a client core for fuzz targets of the agent link: it takes every call and
// answers with nothing, counting the notices; AgentLink: the agent interface and link over it, as those targets use
// them, and DropQueuedForAgent, which empties the link's send queue after an input. Part of the fuzz targets in
// fuzz/ (the benchmarks use them too).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Public/ConnectPromptInfo.h"
#include "CSingletonObfuscationMgr.h"
#include "Public/IClientIfcBase.h"
#include "Utility/CExecutionContext.h"
#include "Public/VPNStats.h"
#include "FuzzSetup.h"

namespace vxfuzz {

// A client core that takes everything and answers with nothing. It counts the notices it is given
// and keeps the text of the last plain one, so that a target can tell whether an input raised one
// without the record growing over a run; m_noticeLock guards both, since the manager's worker may
// give notices as well as the target's thread.
class NullClientIfc : public IClientIfcBase
{
public:
    unsigned long noticeCount() const
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        return m_noticeCount;
    }
    std::string lastNotice() const
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        return m_lastNotice;
    }

    VPNState getCurrentVPNState() override { return VPNSTATE_UNKNOWN; }
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return ""; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void notice(const std::string& text, MessageType, bool, bool, bool, bool) override
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        ++m_noticeCount;
        m_lastNotice = text;
    }
    void notice(MsgWithArg&, MessageType, bool, bool, bool, bool) override
    {
        std::lock_guard<std::mutex> guard(m_noticeLock);
        ++m_noticeCount;
        m_lastNotice.clear();
    }
    void setWMHint(WMHint, WMHintReason) override {}
    void ExitNotice(const std::string&, int) override {}
    void setServiceStatus(const VpnApprovalStatus&) override {}
    void setStats(const VPNStats&) override {}
    bool facadeIsOperatingMode(OperatingMode) override { return false; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    bool facadeIsConnectRequestActive() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    bool isVXBrowserForCPRemediation() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    void signalDisconnectedToEventNtfctnThread() override {}
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_NETWORK_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_UNDEFINED; }
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    bool handleIpcMessage(CIpcMessage*) override { return false; }
    void startAHS(unsigned int) override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override { return VPN_TUNNEL_SCOPE_USER; }
    bool isVPNServiceReady() override { return true; }
    void setUserPrompt(ConnectPromptInfo&) override {}
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    std::string facadeGetDefaultHostName() override { return "gw.test"; }
    bool connect(const std::string&, int) override { return true; }
    bool isUsingEventModel() override { return false; }
    bool isEventShutdown() override { return false; }
    ConnectPromptInfo getConnectPromptInfo() override { return ConnectPromptInfo(""); }
    void resetConnectPromptPasswordData() override {}
    bool isUserResponseSet() override { return true; }
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override {}
    void setBanner(const std::string&) override {}
    void setCertBlocked(const std::string&) override {}
    void setCertWarning(const std::string&, const std::list<std::string>&, bool) override {}
    bool getUserResponse() override { return false; }
    bool getCertImportResponse() override { return false; }
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override {}
    void insertStateToConnectPrompt(ConnectPromptInfo&) override {}
    std::string getCaptivePortalDetectedMsg() override { return ""; }
    void refreshOperatingModeForCurrentNetStates() override {}
    void facadeSetLastVpnError(VPNError) override {}
    void setStandaloneConnection(bool) override {}
    void facadeCancel() override {}
    void setDefaultHost(const std::string&) override {}
    std::string getMgmtTunnelHostname() override { return ""; }
    std::list<std::string> getAHSHostList() override { return {}; }
    long getLastDisconnectTime() override { return 0; }
    void resetLastDisconnectTime(long) override {}

private:
    mutable std::mutex m_noticeLock;
    unsigned long m_noticeCount = 0;
    std::string m_lastNotice;
};

// Execution context 0, the key manager and an AgentIfc with its link over a NullClientIfc; made
// once per process and kept for its life (a fuzz target's inputs share it). Aborts when a part
// cannot be made.
struct AgentLink
{
    AgentLink()
    {
        CExecutionContext* context = nullptr;
        RequireSetupOk(CExecutionContext::CreateMultitonInstance(context, CExecutionContext::AGENT_IPC_CONTEXT),
                       "CExecutionContext::CreateMultitonInstance");
        CSingletonObfuscationMgr* keys = nullptr;
        RequireSetupOk(CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0),
                       "CSingletonObfuscationMgr::createSingletonInstance");
        agent = new AgentIfc(&client);
    }
    NullClientIfc client;
    AgentIfc* agent = nullptr;  // lives as long as the process
};

// More messages than one input of any target here queues for the agent. A target hands the link or
// the manager at most 16 frames per input, and a frame is answered with one message or none (an
// agent request once: its answer consumes the pending request), so the bound leaves ample room.
constexpr std::size_t MAX_QUEUED_PER_INPUT = 256;

// Frees every message an input left on the link's send queue. No IPC thread runs in a fuzz target
// to write them out, so without this every answer stays queued for the process's life: the queue
// grows by every input, and libFuzzer, which then sees more allocations than frees on input after
// input, turns its per-input leak check off for the rest of the run. Called at the end of each
// input, so that what an input allocated is freed within it and a leak on the answer path is
// reported with the input that made it. The link holds no transport, so its send handler frees
// each message it takes; nothing else queues meanwhile, since no thread of the link or the manager
// runs.
// With the test seams the queue is taken until it is empty, and an input that queued more than
// MAX_QUEUED_PER_INPUT ends the run. Without them the count cannot be read: the handler is called
// MAX_QUEUED_PER_INPUT times (on an empty queue it does nothing). Since every input ends empty, the
// queue holds only what this input queued, so that empties it for every input the seams builds
// (those that fuzz, and replay the corpus under ctest) let pass.
inline void DropQueuedForAgent(AgentLink& link)
{
    ApiIpc& ipc = *link.agent->getApiIpc();
#ifdef VX_TEST_SEAMS
    const std::size_t queued = ipc.GetQueuedCountForTest();
    if (queued > MAX_QUEUED_PER_INPUT) {
        std::fprintf(stderr, "one input queued %zu messages for the agent; a build without the test seams drops %zu\n",
                     queued, MAX_QUEUED_PER_INPUT);
        std::abort();
    }
    while (ipc.GetQueuedCountForTest() != 0) ipc.sendIpcCallbackHandler();
#else
    for (std::size_t taken = 0; taken < MAX_QUEUED_PER_INPUT; ++taken) ipc.sendIpcCallbackHandler();
#endif
}

}  // namespace vxfuzz
