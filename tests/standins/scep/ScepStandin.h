// The loopback SCEP server of the enrollment tests and a small HTTP/1.0 client that fetches a
// path from it the way an enroller's caller would. Part of tests/standins/scep.
#pragma once

#include <string>
#include <vector>

#include "HttpStandins.h"
#include "StandinProcess.h"

namespace vxstandin {

struct ScepOptions
{
    // success, pending, pending-then-success, failure, bad-nonce, bad-transid, no-nonce
    std::string mode = "success";
    // The CA (certificate and key file names in CertDir()); the CertRep signer defaults to it.
    std::string caName = "root";
    std::string signerName;
    // The GetCACaps answer, lines separated by "\n".
    std::string caps;
};

// Records each request head as received and, per PKI message, an entry
// "PKI type=<n> transId=<id> nonce=<hex>". Owned by the test's thread.
class ScepServer
{
public:
    bool Start(const ScepOptions& options);
    void Stop() { m_process.Stop(); }
    unsigned short port() const { return m_process.port(); }
    std::string Url() const;
    std::vector<std::string> Requests() const;

private:
    ScratchDir m_dir;
    StandinProcess m_process;
};

struct HttpAnswer
{
    bool ok = false;
    std::string headers;  // status line and header lines, with the blank line
    std::vector<unsigned char> body;
};

// GET path from 127.0.0.1:port over HTTP/1.0, read until the server closes (bounded wait).
HttpAnswer HttpGet(unsigned short port, const std::string& path);

}  // namespace vxstandin
