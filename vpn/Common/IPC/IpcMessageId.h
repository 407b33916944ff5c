// IPC_MESSAGE_ID and IPC_MESSAGE_TYPE: the message ids and types of the agent IPC protocol.
// Part of vpn/Common/IPC; the numbers are the agent's and must not change.
#pragma once

#include <cstdint>

// Ids marked "no class" belong to the protocol but are never built or parsed here.
// Scoped, because STATE is also the name of the agent's session-state type.
enum class IPC_MESSAGE_ID : std::uint8_t {
    MESSAGE_TYPE_BITMAP = 0,
    STARTPARMS = 1,
    LAUNCH_CLIENT_APP = 2,  // no class
    ACK_AGENT_PRETUNNEL_RESULT = 3,
    STATISTICS = 4,
    USER_MESSAGE = 5,
    PROXYAUTH = 6,
    LOCALLAN = 7,
    BAD_VPN_CONFIG = 8,
    ACK_DOWNLOADERRESULT = 9,
    CMD_RESETSTATS = 10,
    CMD_DISCONNECT = 11,
    ACK_DEPOT_INCAPABLE = 12,
    IPC_CLOSING = 13,
    CERTIFICATE_AUTH = 14,  // no class
    STATE = 15,
    SESSION_INFO = 16,
    PREFERENCE_UPDATE = 17,
    ACK_AGENT_PREFUPDT_RESULT = 18,
    CONNECTIFCDATA = 19,
    API_CMD_INITIATE_CONNECT = 20,
    NAPT_CONNECT_FAILURE = 21,
    API_CMD_HOST_SELECTION = 22,
    NAPT_CONNECT_HOST = 23,
    USER_AUTHENTICATION = 24,
    REQUEST_DNLDR_ARGS = 25,  // no class
    DOWNLOADER_ARGS = 26,
    SCEP = 27,
    REDIRECT = 28,
    KEY_EXCHANGE = 29,
    CONNECT_FAILURE = 30,
    NAAT_SCEP_INITIATE = 31,
    NAPT_CONNECT_CANCELED = 32,
    DOWNLOADER_PROGRESS = 33,  // no class
    API_CMD_WARN_CERT_EXPIRY = 34,
    RETIRED_001 = 35,
    RETIRED_002 = 36,
    NAPT_LOCAL_POLICY_UPDATE = 37,
    REQUEST_DNLDR_ARGS_MGMT = 38,       // no class
    DOWNLOADER_PROMPT = 39,             // no class
    DOWNLOADER_PROMPT_RESPONSE = 40,    // no class
    MINOR_DOWNLOADER_OP_REQUEST = 41,   // no class
    MINOR_DOWNLOADER_OP_RESPONSE = 42,  // no class
    NAPT_EXTERNAL_SSO_TOKEN = 43,
    NAPT_SERVER_CERT_ACCEPTABLE = 44,
    EVENT_NOTIFICATION = 45,
    // 46 is the service-fault notice; it has no name and prints as "UNKNOWN".
};

// The id of the service-fault notice, which has no name of its own.
inline constexpr IPC_MESSAGE_ID IPC_MESSAGE_ID_SERVICE_FAULT = static_cast<IPC_MESSAGE_ID>(46);

// Largest id the one-byte header field holds.
inline constexpr unsigned int IPC_MESSAGE_ID_MAX = 255;

// A 5-bit message type (bit n of the negotiated bitmap stands for type n); types have no names.
using IPC_MESSAGE_TYPE = std::uint8_t;
inline constexpr unsigned int IPC_MESSAGE_TYPE_MAX = 31;
