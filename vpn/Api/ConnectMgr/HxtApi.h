// HxtApi: the C interface of the gateway's posture library: its state report and the types of
// its five entry points. Part of vpn/Api/ConnectMgr; used by the connection manager's posture launch.
#pragma once

#include <cstdint>

// What the library hands its state callback: two 32-bit integers followed by a NUL-terminated
// text, in the library's memory, valid during the call.
struct hxt_state
{
    std::int32_t code;  // 1 and 10 report progress; the others that the scan is under way
    std::int32_t kind;  // HXT_MESSAGE_*; other kinds carry no message
    char text[1];       // first byte of the text
};

enum HxtMessageKind : std::int32_t
{
    HXT_MESSAGE_ERROR = 1,
    HXT_MESSAGE_WARNING = 2,
    HXT_MESSAGE_INFO = 4,
    HXT_MESSAGE_STATUS = 16,
};

// Parameter identifiers of hxt_setarg.
enum HxtArgument : int
{
    HXT_ARG_STATE_CALLBACK = 30,
    HXT_ARG_GATEWAY_URL = 34,
    HXT_ARG_TICKET = 37,
    HXT_ARG_PROTECTION = 39,
    HXT_ARG_PROXY = 42,
    HXT_ARG_CONTEXT = 45,
    HXT_ARG_LANGUAGE = 48,
    HXT_ARG_STUB = 49,
    HXT_ARG_GROUP = 50,
    HXT_ARG_VPN_CLIENT = 51,
    HXT_ARG_START_URL = 52,
    HXT_ARG_SERVER_HASH = 53,
    HXT_ARG_CLIENT_HASH = 54,
    HXT_ARG_HOST_NAME = 56,
    HXT_ARG_FIPS = 57,
};

extern "C" {
using hxt_state_cb = void (*)(void* context, hxt_state* state);
using hxt_init_fn = int (*)();
using hxt_setarg_fn = void (*)(int identifier, const void* value);
using hxt_prelogin_fn = int (*)();
using hxt_run_fn = int (*)();
using hxt_free_fn = void (*)();
}
