// ITransportCB: what the gateway transport asks of its owner while a request runs: the decision
// on a server certificate that is not trusted outright, and whether to give the request up.
// Part of the gateway exchange in vpn/Api/Gateway.
#pragma once

#include <string>
#include <vector>

// Called on the thread that runs CTransport::SendRequest.
class ITransportCB
{
public:
    virtual ~ITransportCB() = default;

    // Inside the TLS handshake; the handshake (and its time limit) waits for the answer. 0 when
    // the certificate may be used for this connection (the user accepted it now or earlier);
    // otherwise the failure code that becomes the handshake's verification result.
    virtual long OnPeerCertVerificationError(const std::string& serverName, unsigned int confirmReasons,
                                             const std::vector<unsigned char>& certificateDER) = 0;

    // Asked before each attempt of a request and repeatedly while one runs (several times a
    // second, also while the server holds its reply), so it must answer at once. true: the
    // request is given up where it stands and fails with CTRANSPORT_ERROR_USER_CANCELED.
    virtual bool ShouldAbortTransfer() { return false; }
};
