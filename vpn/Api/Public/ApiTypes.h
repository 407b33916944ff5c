// The values the agent interface hands to the application side: VPN states and substates, notice
// kinds, window-management hints, operating-mode bits, network states and the service's approval
// status. Part of the client API in vpn/Api/Public.
#pragma once

#include <cstdint>
#include <map>

// The application's view of the tunnel state; 0xFFFFFFFF when there is none to show (the agent
// has reported nothing yet, or is polling for a single sign-on result).
enum VPNState : std::uint32_t
{
    VPNSTATE_CONNECTING = 0,
    VPNSTATE_CONNECTED = 1,
    VPNSTATE_RECONNECTING = 2,
    VPNSTATE_DISCONNECTING = 3,
    VPNSTATE_DISCONNECTED = 4,
    VPNSTATE_PAUSING = 5,
    VPNSTATE_PAUSED = 6,
    VPNSTATE_UNKNOWN = 0xFFFFFFFFU,
};

// The agent's single-bit substates, passed through unchanged; 0 for anything else.
enum VPNSubState : std::uint32_t
{
    VPNSUBSTATE_NORMAL = 0,
};

enum MessageType : std::uint32_t
{
    MSGTYPE_ERROR = 0,
    MSGTYPE_WARN = 1,
    MSGTYPE_WARNING = 2,
    MSGTYPE_INFO = 3,
    MSGTYPE_STATUS = 4,
    MSGTYPE_EPHEMERAL_ALERT = 7,
    MSGTYPE_CRITICAL = 8,
};

enum WMHint : std::uint32_t
{
    WMHINT_NONE = 0,
    WMHINT_SHOW = 1,
    WMHINT_HIDE = 2,
};

enum WMHintReason : std::uint32_t
{
    WMHINT_REASON_NONE = 0,
    WMHINT_REASON_INFORMATION = 1,  // a failure shown as information only
    WMHINT_REASON_SERVICE_NOT_READY = 2,
    WMHINT_REASON_DISCONNECT = 3,
};

// Bits of the API's operating mode, kept by the client core.
enum OperatingMode : std::uint32_t
{
    OM_FIPS = 0x1,
    OM_START_BEFORE_LOGON = 0x2,
    OM_GUI = 0x4,
    // 0x8: set from the agent's trusted-network-detection policy bit; the API never reads it.
    OM_ALWAYS_ON = 0x10,
    OM_NETWORK_RESTRICTED = 0x20,
    OM_QUARANTINED = 0x40,
    OM_HEADEND_SELECTION = 0x80,
    OM_DISCONNECT_ALLOWED = 0x100,
    OM_SERVICE_DISABLED = 0x200,
    OM_SCEP_ENROLLING = 0x400,
    OM_TRUSTED_NETWORK = 0x800,
    OM_MANUAL_HOST_INPUT = 0x1000,
    OM_ERROR_NOTICE_SHOWN = 0x2000,
    OM_STRICT_CERT_TRUST = 0x4000,
    OM_COMMAND_LINE = 0x8000,
    OM_MANAGEMENT_TUNNEL = 0x10000,
};

// The network environment the agent reports.
enum NETENV_STATE : std::uint32_t
{
    NETENV_NO_NETWORK = 1,
    NETENV_NO_NETWORK_2 = 2,
    NETENV_LIMITED_ACCESS = 4,
    NETENV_WEB_AUTH_REQUIRED = 8,
    NETENV_AUTH_PROXY_DETECTED = 16,
    NETENV_NETWORK_ACCESSIBLE = 32,
    NETENV_NETWORK_ACCESSIBLE_2 = 64,
};

enum NETCTRL_STATE : std::uint32_t
{
    NETCTRL_RESTRICTED = 0,
    NETCTRL_BLOCKED = 1,
    NETCTRL_AVAILABLE = 2,
};

enum NETWORK_TYPE : std::uint32_t
{
    NETWORK_TRUSTED = 0,
    NETWORK_UNTRUSTED = 1,
    NETWORK_UNDEFINED = 2,
};

// Fault kind to flag: 1 the service needs the user's approval; 2 to 4 service faults the agent
// reports.
using VpnApprovalStatus = std::map<std::uint32_t, bool>;
inline constexpr std::uint32_t VPN_APPROVAL_NEEDED = 1;

// Why the application asked for a disconnect; 1 comes from its own disconnect call. Other
// values are stored and forwarded unchanged.
enum VPNDisconnectReason : std::uint32_t
{
    VPN_DISCONNECT_REASON_NONE = 0,
    VPN_DISCONNECT_REASON_USER = 1,
};

// The last error of a connection attempt that the application may ask for.
enum VPNError : std::uint32_t
{
    VPNERROR_NONE = 0,
    VPNERROR_UNAVAILABLE = 1,             // the answer when the error could not be read
    VPNERROR_GATEWAY_AUTH_REFUSED = 101,  // the gateway's authentication error 91
    VPNERROR_CERT_UNREADABLE = 400,       // the client certificate's properties could not be read
    VPNERROR_NO_CLIENT_CERT = 401,
    VPNERROR_CERT_EXPIRED = 402,
    VPNERROR_CERT_NOT_YET_VALID = 403,
};
