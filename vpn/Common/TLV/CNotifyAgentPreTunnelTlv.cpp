// CNotifyAgentPreTunnelTlv: the pre-tunnel notifications and the MAC-address list encoding.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CNotifyAgentPreTunnelTlv.h"

#include "TLV/TlvAttributeNumbers.h"
#include "Utility/TTokenParser.h"

namespace {

// Attribute numbers; 10 to 12 are not used.
using namespace TlvAttributeNumbers;

// The next token of the MAC-address list: the text up to the next '$', or, with no '$' left,
// the rest of the text; false once nothing is left.
bool nextMacToken(TTokenParser<char>& parser, std::string& token)
{
    return parser.NextToken(token, "$") || parser.RestOfStr(token);
}

}  // namespace

// Exactly six ids pass this check. Every constructor runs it, so a message of this class can only
// be built or accepted for one of these pre-tunnel ids.
long CNotifyAgentPreTunnelTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
        case IPC_MESSAGE_ID::NAPT_CONNECT_FAILURE:
        case IPC_MESSAGE_ID::NAPT_CONNECT_HOST:
        case IPC_MESSAGE_ID::NAPT_CONNECT_CANCELED:
        case IPC_MESSAGE_ID::NAPT_LOCAL_POLICY_UPDATE:
        case IPC_MESSAGE_ID::NAPT_EXTERNAL_SSO_TOKEN:
        case IPC_MESSAGE_ID::NAPT_SERVER_CERT_ACCEPTABLE:
            return 0;
        default:
            return TLV_ERROR_BAD_PARAMETER;
    }
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rc, IPC_MESSAGE_ID id) : CIPCTLV(rc, id, TYPE)
{
    // The check runs only after the base succeeded, so a base failure is reported in preference to
    // a bad id. On a bad id the object still exists, and the caller must check rc before using it.
    if (rc == 0) rc = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester)
    : CIPCTLV(rc, id, TYPE, requester)
{
    if (rc == 0) rc = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(rc, id, TYPE, request)
{
    if (rc == 0) rc = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected)
    : CIPCTLV(rc, message)
{
    // The header id is tested against the class's set before it is compared with expected.
    // Clearing the list means no attribute of a foreign message stays readable. For example, a
    // frame with id IPC_CLOSING fails here even when expected is also IPC_CLOSING, and
    // checkReceived then leaves that failure in rc.
    if (rc == 0 && validateMessageId(GetMessageId()) != 0) {
        rc = TLV_ERROR_BAD_PARAMETER;
        Clear();
    }
    checkReceived(rc, expected, TYPE);
}

CNotifyAgentPreTunnelTlv::~CNotifyAgentPreTunnelTlv() = default;

long CNotifyAgentPreTunnelTlv::SetMacAddresses(const std::map<std::string, bool>& value)
{
    std::string text;
    // Pairs are written in the map's key order. For example, {"aa": true, "bb": false} becomes
    // "aa$true$bb$false$". An empty map gives an empty text, which is sent as a lone zero byte.
    for (const auto& [address, flag] : value) text += address + (flag ? "$true$" : "$false$");
    return MapNoMoreData(addStringValue(ATTR_19, text));
}

long CNotifyAgentPreTunnelTlv::GetMacAddresses(std::map<std::string, bool>& value) const
{
    // The map is emptied first, so a failed read returns an empty map.
    value.clear();
    std::string text;
    const long rc = MapNoMoreData(getStringValue(ATTR_19, text));
    if (rc != 0) return rc;
    // The pairs have no escape: a key holding '$' is split at it.
    TTokenParser<char> parser(text);
    std::string key;
    std::string flag;
    // Tokens are taken in turns as key and then flag. Tracing "aa$true$bb$false$" gives aa→true
    // and then bb→false. An empty key is skipped without consuming a flag. A key with no flag is
    // dropped. Any flag other than "true" reads as false. emplace keeps the first pair when a key
    // repeats.
    while (nextMacToken(parser, key)) {
        if (key.empty()) continue;
        if (!nextMacToken(parser, flag) || flag.empty()) continue;
        value.emplace(key, flag == "true");
    }
    return 0;
}

// As with the other accessors here, each set adds a new occurrence and each get reads occurrence
// 0.
long CNotifyAgentPreTunnelTlv::SetHostAddress(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_1, value)); }
long CNotifyAgentPreTunnelTlv::GetHostAddress(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_1, value)); }

long CNotifyAgentPreTunnelTlv::SetHostProtocol(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_2, value)); }
long CNotifyAgentPreTunnelTlv::GetHostProtocol(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_2, value)); }

// The PID is stored as the host-order bytes of an int, so both ends need the same int size.
long CNotifyAgentPreTunnelTlv::SetUIProcessPID(int value) { return MapNoMoreData(addFixedValue(ATTR_3, value)); }
long CNotifyAgentPreTunnelTlv::GetUIProcessPID(int& value) const { return MapNoMoreData(getFixedValue(ATTR_3, value)); }

// Flags go in as one byte through setFlag. getFlag's code is returned without MapNoMoreData,
// unlike the string and fixed getters here.
long CNotifyAgentPreTunnelTlv::SetConnectContinue(bool value) { return setFlag(ATTR_4, value); }
long CNotifyAgentPreTunnelTlv::GetConnectContinue(bool& value) const { return getFlag(ATTR_4, value); }

long CNotifyAgentPreTunnelTlv::SetProfileName(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_5, value)); }
long CNotifyAgentPreTunnelTlv::GetProfileName(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_5, value)); }

long CNotifyAgentPreTunnelTlv::SetPrimaryHostIPAddress(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_6, value)); }
long CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_6, value)); }

long CNotifyAgentPreTunnelTlv::SetSecondaryHostIPAddress(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_7, value)); }
long CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_7, value)); }

// The enumeration is stored as its own sizeof bytes, so sender and reader must agree on the
// enumeration's size.
long CNotifyAgentPreTunnelTlv::SetConnectStopReason(CONNECT_STOP_REASON value) { return MapNoMoreData(addFixedValue(ATTR_8, value)); }
long CNotifyAgentPreTunnelTlv::GetConnectStopReason(CONNECT_STOP_REASON& value) const { return MapNoMoreData(getFixedValue(ATTR_8, value)); }

long CNotifyAgentPreTunnelTlv::SetDetermineProxy(bool value) { return setFlag(ATTR_9, value); }
long CNotifyAgentPreTunnelTlv::GetDetermineProxy(bool& value) const { return getFlag(ATTR_9, value); }

long CNotifyAgentPreTunnelTlv::SetProxyString(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_13, value)); }
long CNotifyAgentPreTunnelTlv::GetProxyString(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_13, value)); }

long CNotifyAgentPreTunnelTlv::SetHostRequiresProxyWithAlwaysOn(bool value) { return setFlag(ATTR_14, value); }
long CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn(bool& value) const { return getFlag(ATTR_14, value); }

long CNotifyAgentPreTunnelTlv::SetHostMightRequireProxyWithAlwaysOn(bool value) { return setFlag(ATTR_15, value); }
long CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn(bool& value) const { return getFlag(ATTR_15, value); }

long CNotifyAgentPreTunnelTlv::SetDeviceUniqueID(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_16, value)); }
long CNotifyAgentPreTunnelTlv::GetDeviceUniqueID(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_16, value)); }

long CNotifyAgentPreTunnelTlv::SetPlatformVersion(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_17, value)); }
long CNotifyAgentPreTunnelTlv::GetPlatformVersion(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_17, value)); }

long CNotifyAgentPreTunnelTlv::SetDeviceType(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_18, value)); }
long CNotifyAgentPreTunnelTlv::GetDeviceType(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_18, value)); }

long CNotifyAgentPreTunnelTlv::SetDeviceName(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_20, value)); }
long CNotifyAgentPreTunnelTlv::GetDeviceName(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_20, value)); }

long CNotifyAgentPreTunnelTlv::SetDeviceGlobalUniqueID(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_21, value)); }
long CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_21, value)); }

// The scope goes in as fixed enumeration bytes, not the 16-bit basic value that CKeyExchangeTLV
// uses, and it is not range-checked. A reader must use this class's getter for it.
long CNotifyAgentPreTunnelTlv::SetVpnTunnelScope(VPN_TUNNEL_SCOPE value) { return MapNoMoreData(addFixedValue(ATTR_22, value)); }
long CNotifyAgentPreTunnelTlv::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const { return MapNoMoreData(getFixedValue(ATTR_22, value)); }

// The public keys travel as text, so they are read back only up to their first zero character.
long CNotifyAgentPreTunnelTlv::SetStrapPublicKey(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_23, value)); }
long CNotifyAgentPreTunnelTlv::GetStrapPublicKey(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_23, value)); }

long CNotifyAgentPreTunnelTlv::SetStrapDHPublicKey(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_24, value)); }
long CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_24, value)); }

// The encoded and decoded forms of the token sit under separate attributes, 25 and 26, and each is
// read independently of the other.
long CNotifyAgentPreTunnelTlv::SetEncodedSSOToken(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_25, value)); }
long CNotifyAgentPreTunnelTlv::GetEncodedSSOToken(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_25, value)); }

long CNotifyAgentPreTunnelTlv::SetDecodedSSOToken(const std::string& value) { return MapNoMoreData(addStringValue(ATTR_26, value)); }
long CNotifyAgentPreTunnelTlv::GetDecodedSSOToken(std::string& value) const { return MapNoMoreData(getStringValue(ATTR_26, value)); }
