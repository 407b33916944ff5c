// A client core for the fuzz targets that reach the agent link: it takes every call and
// answers with neutral values. Header-only, shared by the fuzz targets.
#pragma once

#include <string>

#include "IClientIfcBase.h"

namespace vxfuzz {

// A client core that takes everything and answers with nothing.
class NullClient final : public IClientIfcBase
{
public:
    // No state is kept: calls to initState and setState are dropped, so this stays
    // VPNSTATE_UNKNOWN for the object's whole life.
    VPNState getCurrentVPNState() override { return VPNSTATE_UNKNOWN; }
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return ""; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void setWMHint(WMHint, WMHintReason) override {}
    void ExitNotice(const std::string&, int) override {}
    void setServiceStatus(const VpnApprovalStatus&) override {}
    // Returns false for every mode, even one just passed to setOperatingMode, because the set and
    // unset calls store nothing.
    bool isOperatingMode(OperatingMode) override { return false; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    // This and the queries below return false for every argument, so callers always see no active
    // connect request and no standalone connection, and captive-portal remediation is never
    // offered.
    bool isConnectRequestActive() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    bool isVXBrowserForCPRemediation() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    void signalDisconnectedToEventNtfctnThread() override {}
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    // The network state is fixed: accessible, with control available and the type undefined,
    // whatever setNetworkStates was given before.
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_NETWORK_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_UNDEFINED; }
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    // Returns false for every message and leaves the message untouched.
    bool handleIpcMessage(CIpcMessage*) override { return false; }
    // The tunnel scope is always VPN_TUNNEL_SCOPE_USER.
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override { return VPN_TUNNEL_SCOPE_USER; }
};

}  // namespace vxfuzz
