// IConnectIfcCB: what the gateway exchange asks of the connection manager while a request runs:
// the agent's word on a new host, the acceptable-certificate notice and the captive-portal text.
// Part of the secure-gateway exchange in vpn/Api/Gateway.
#pragma once

#include <string>

#include "Gateway/ITransportCB.h"
#include "Utility/CIPAddr.h"

// Called on the thread that runs the exchange, inside the ConnectIfc operation that needs it.
// The implementation (the connection manager) also serves as the transport's ITransportCB.
class IConnectIfcCB : public ITransportCB
{
public:
    ~IConnectIfcCB() override = default;

    // The exchange is about to contact host (an IPv6 literal in brackets) after a redirect. The
    // implementation tells the agent, applies its answer to the record through
    // ConnectIfc::processNotifyAgentConnectResponse and rebuilds the record's aggregate-auth
    // request (an "init") for the new host. 0: go on; CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT
    // (the agent refused) and CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED (the attempt has moved on by
    // itself too often) end the redirect with that code; any other code is logged and the
    // redirect goes on.
    virtual long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) = 0;
    // The gateway's certificate at address was acceptable; a failure is only logged.
    virtual long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) = 0;
    // The text shown to the user when the agent reports a captive portal.
    virtual std::string GetCaptivePortalDetectedMsg() = 0;
};
