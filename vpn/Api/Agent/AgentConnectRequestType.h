// AgentConnectRequestType: the kind of gateway request the connection manager asks the agent to
// make with the per-connection record. Part of the client API in vpn/Api/Agent.
#pragma once

#include <cstdint>

// Travels as the record message's connect message type (16 bits); the agent link passes every
// value through unchanged. The connection manager gives the other values their meaning.
enum AgentConnectRequestType : std::uint16_t
{
    AgentConnectRequest_Clean = 2,  // tidy up after a connect attempt
};
