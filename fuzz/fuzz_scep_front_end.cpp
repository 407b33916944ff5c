// Fuzz target of the enrollment front end: the input is an agent SCEP frame as the transport
// delivers it, handed to SCEPIfc::ProcessIpcMessage with a core that asks nothing of anyone and
// an agent link that is not attached (every answer fails to go out, as with a lost agent).
// ctest label: gateway
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AgentIfc.h"
#include "FuzzFrame.h"
#include "IClientIfcBase.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "SCEPIfc.h"

namespace {

// A core with nothing behind it; the front end's calls are answered with neutral values.
class QuietCore final : public IClientIfcBase
{
public:
    VPNState getCurrentVPNState() override { return VPNSTATE_DISCONNECTED; }
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return {}; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void setWMHint(WMHint, WMHintReason) override {}
    void ExitNotice(const std::string&, int) override {}
    void setServiceStatus(const VpnApprovalStatus&) override {}
    bool isOperatingMode(OperatingMode mode) override { return (m_modes & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { m_modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { m_modes &= ~static_cast<std::uint32_t>(mode); }
    bool isConnectRequestActive() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    bool isVXBrowserForCPRemediation() override { return false; }
    bool suppressConnectionErrorPopups() override { return true; }
    void signalDisconnectedToEventNtfctnThread() override {}
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_NO_NETWORK; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_UNDEFINED; }
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    bool handleIpcMessage(CIpcMessage*) override { return false; }
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override { return VPN_TUNNEL_SCOPE_USER; }

private:
    std::uint32_t m_modes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    static QuietCore core;
    static AgentIfc agent(&core);
    SCEPIfc front(core, agent);
    const long rc = front.ProcessIpcMessage(frame.get());
    // Every outcome is success or one of the system's own codes, never an errno or garbage.
    if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
    return 0;
}
