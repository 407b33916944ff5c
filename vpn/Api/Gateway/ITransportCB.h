// ITransportCB: what the gateway transport asks of its owner while a request runs: the decision
// on a server certificate that is not trusted outright. Part of the gateway exchange in vpn/Api/Gateway.
#pragma once

#include <string>
#include <vector>

// Called on the thread that runs CTransport::SendRequest, inside the TLS handshake; the
// handshake (and its time limit) waits for the answer.
class ITransportCB
{
public:
    virtual ~ITransportCB() = default;

    // 0 when the certificate may be used for this connection (the user accepted it now or
    // earlier); otherwise the failure code that becomes the handshake's verification result.
    virtual long OnPeerCertVerificationError(const std::string& serverName, unsigned int confirmReasons,
                                             const std::vector<unsigned char>& certificateDER) = 0;
};
