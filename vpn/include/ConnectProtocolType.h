// ConnectProtocolType: the tunnel protocol of a connection, as the agent messages carry it.
// Shared by the message classes (Common) and the API.
#pragma once

#include <cstdint>

enum ConnectProtocolType : std::uint16_t {
    PROTOCOL_TYPE_UNKNOWN = 0,
    PROTOCOL_TYPE_SSL = 1,
    PROTOCOL_TYPE_IPSEC = 2,
};
