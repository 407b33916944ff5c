// USER_AUTH_METHOD: the user-authentication method of an IPsec host entry, as the agent
// messages carry it. Shared by the message classes (Common) and the API's profiles.
#pragma once

#include <cstdint>

enum USER_AUTH_METHOD : std::uint16_t {
    USER_AUTH_METHOD_UNKNOWN = 0,
    USER_AUTH_METHOD_IKE_RSA = 3,
    USER_AUTH_METHOD_IKE_ECDSA = 4,
    USER_AUTH_METHOD_EAP_MD5 = 5,
    USER_AUTH_METHOD_EAP_MSCHAPV2 = 6,
    USER_AUTH_METHOD_EAP_GTC = 7,
    USER_AUTH_METHOD_OTHER = 8,  // has no display text
};
