// CNotifyAgentPreTunnelTlv: the pre-tunnel notifications between the API and the agent (type 1):
// NAPT_CONNECT_FAILURE, NAPT_CONNECT_HOST, NAPT_CONNECT_CANCELED, NAPT_LOCAL_POLICY_UPDATE,
// NAPT_EXTERNAL_SSO_TOKEN and NAPT_SERVER_CERT_ACCEPTABLE. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "IPC/VpnTunnelScope.h"
#include "TLV/CIPCTLV.h"

// Never protected. Strings carry their zero byte; numbers are 4 host-order bytes; flags one byte.
// Every accessor returns its underlying code with 0 in place of TLV_ERROR_NO_MORE_DATA; a getter
// leaves its output unchanged on failure. Nothing here logs. Not locked.
class CNotifyAgentPreTunnelTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 1;

    // The agent's numbers for why it stops a connect attempt.
    enum CONNECT_STOP_REASON : std::uint32_t {};

    // A notification (no response expected) of one of the six ids; any other id gives
    // TLV_ERROR_BAD_PARAMETER.
    CNotifyAgentPreTunnelTlv(long& rc, IPC_MESSAGE_ID id);
    CNotifyAgentPreTunnelTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester);
    CNotifyAgentPreTunnelTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless its id is one of the six, equals expected, and its
    // type is 1.
    CNotifyAgentPreTunnelTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CNotifyAgentPreTunnelTlv() override;

    [[nodiscard]] static long validateMessageId(IPC_MESSAGE_ID id);

    // 1: address or name of the gateway host
    [[nodiscard]] long SetHostAddress(const std::string& value);
    [[nodiscard]] long GetHostAddress(std::string& value) const;
    // 2: protocol by which the host is reached
    [[nodiscard]] long SetHostProtocol(const std::string& value);
    [[nodiscard]] long GetHostProtocol(std::string& value) const;
    // 3: process id of the user-interface process
    [[nodiscard]] long SetUIProcessPID(int value);
    [[nodiscard]] long GetUIProcessPID(int& value) const;
    // 4: the agent lets the connect attempt go on
    [[nodiscard]] long SetConnectContinue(bool value);
    [[nodiscard]] long GetConnectContinue(bool& value) const;
    // 5: name of the VPN profile in use
    [[nodiscard]] long SetProfileName(const std::string& value);
    [[nodiscard]] long GetProfileName(std::string& value) const;
    // 6: primary IP address of the host, as text
    [[nodiscard]] long SetPrimaryHostIPAddress(const std::string& value);
    [[nodiscard]] long GetPrimaryHostIPAddress(std::string& value) const;
    // 7: secondary IP address of the host, as text
    [[nodiscard]] long SetSecondaryHostIPAddress(const std::string& value);
    [[nodiscard]] long GetSecondaryHostIPAddress(std::string& value) const;
    // 8: why the agent stops the attempt
    [[nodiscard]] long SetConnectStopReason(CONNECT_STOP_REASON value);
    [[nodiscard]] long GetConnectStopReason(CONNECT_STOP_REASON& value) const;
    // 9: the agent is to determine the proxy
    [[nodiscard]] long SetDetermineProxy(bool value);
    [[nodiscard]] long GetDetermineProxy(bool& value) const;
    // 13: proxy setting as text
    [[nodiscard]] long SetProxyString(const std::string& value);
    [[nodiscard]] long GetProxyString(std::string& value) const;
    // 14: the host is reachable only through a proxy under always-on
    [[nodiscard]] long SetHostRequiresProxyWithAlwaysOn(bool value);
    [[nodiscard]] long GetHostRequiresProxyWithAlwaysOn(bool& value) const;
    // 15: the host may need a proxy under always-on
    [[nodiscard]] long SetHostMightRequireProxyWithAlwaysOn(bool value);
    [[nodiscard]] long GetHostMightRequireProxyWithAlwaysOn(bool& value) const;
    // 16: unique id of the device
    [[nodiscard]] long SetDeviceUniqueID(const std::string& value);
    [[nodiscard]] long GetDeviceUniqueID(std::string& value) const;
    // 17: version of the operating system
    [[nodiscard]] long SetPlatformVersion(const std::string& value);
    [[nodiscard]] long GetPlatformVersion(std::string& value) const;
    // 18: type of the device
    [[nodiscard]] long SetDeviceType(const std::string& value);
    [[nodiscard]] long GetDeviceType(std::string& value) const;
    // 19: the device's MAC addresses, each with a flag
    [[nodiscard]] long SetMacAddresses(const std::map<std::string, bool>& value);
    [[nodiscard]] long GetMacAddresses(std::map<std::string, bool>& value) const;
    // 20: name of the device
    [[nodiscard]] long SetDeviceName(const std::string& value);
    [[nodiscard]] long GetDeviceName(std::string& value) const;
    // 21: globally unique id of the device
    [[nodiscard]] long SetDeviceGlobalUniqueID(const std::string& value);
    [[nodiscard]] long GetDeviceGlobalUniqueID(std::string& value) const;
    // 22: scope of the tunnel being prepared
    [[nodiscard]] long SetVpnTunnelScope(VPN_TUNNEL_SCOPE value);
    [[nodiscard]] long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const;
    // 23: STRAP public key
    [[nodiscard]] long SetStrapPublicKey(const std::string& value);
    [[nodiscard]] long GetStrapPublicKey(std::string& value) const;
    // 24: STRAP Diffie-Hellman public key
    [[nodiscard]] long SetStrapDHPublicKey(const std::string& value);
    [[nodiscard]] long GetStrapDHPublicKey(std::string& value) const;
    // 25: single-sign-on token as received, encoded
    [[nodiscard]] long SetEncodedSSOToken(const std::string& value);
    [[nodiscard]] long GetEncodedSSOToken(std::string& value) const;
    // 26: the same token decoded by the agent
    [[nodiscard]] long SetDecodedSSOToken(const std::string& value);
    [[nodiscard]] long GetDecodedSSOToken(std::string& value) const;
};
