// The loopback stand-ins of the HTTP tests: a gateway (HTTP or HTTPS, scripted replies), a
// CONNECT proxy with optional Basic authentication, and tinyproxy. Part of tests/standins/http.
#pragma once

#include <string>
#include <vector>

#include "StandinProcess.h"

namespace vxstandin {

// The folder of the certificates made at build time: root.pem, inter.pem, and for each of
// leaf, leaf2, expired, wrongname, unknownca and selfsigned a NAME.pem, NAME.key and the
// NAME-chain.pem a server presents. leaf and leaf2 name gw.test, 127.0.0.1 and ::1. Beside them
// future.pem (not yet valid) and the certificate-model leaves cm-*.pem with their keys.
std::string CertDir();
std::string CertFile(const std::string& name);

struct GatewayOptions
{
    bool tls = false;
    std::string certName = "leaf";       // presented as CertDir()/certName-chain.pem
    std::string bindHost = "127.0.0.1";  // or "::1"
    unsigned short port = 0;             // 0: any free port
    std::string tlsMax;                  // "", "1.2" or "1.3"
    std::string ciphers;                 // TLS 1.2 cipher list of the server
    int securityLevel = -1;              // the server's OpenSSL security level; -1: the system's
                                         // (0 lets it present keys and signatures others refuse)
    std::string clientCert = "none";     // "optional" or "required": ask for a client certificate
    // Issuers of client certificates trusted beside root (names of CertFile without ".pem"), so
    // that a certificate sent without its chain verifies too.
    std::vector<std::string> clientIssuers;
    int stallMs = 0;                     // hold each connection this long, then close it
    // JSON: {"routes": {"/path": {"status": 302, "reason": "Found", "headers": [[n, v]],
    // "body": "...", "action": "reply"|"close"|"delay", "delay_ms": 0}}, "default": {...}}
    std::string script;
    // JSON settings of the sign-on dialogue (see gateway_server.py --aggauth); empty: none.
    std::string aggauth;
};

// A python stand-in that appends what it receives to a record file in its scratch folder.
class RecordingStandin
{
public:
    void Stop() { m_process.Stop(); }
    unsigned short port() const { return m_process.port(); }
    // What the current run recorded, oldest first.
    std::vector<std::string> Requests() const;

protected:
    // Runs scriptName with its arguments and "--record <file>", forgetting an earlier record.
    bool StartScript(const std::string& scriptName, const std::vector<std::string>& arguments);

    ScratchDir m_dir;
    StandinProcess m_process;
};

// Each recorded request is its head (request line and header lines, as received) and body.
class GatewayServer : public RecordingStandin
{
public:
    bool Start(const GatewayOptions& options);
};

struct ProxyOptions
{
    std::string user;  // empty: no authentication asked
    std::string password;
    std::string realm = "stand-in";
    bool ntlm = false;  // offer an NTLM challenge before the Basic one
    std::vector<std::string> hosts = {"gw.test=127.0.0.1"};
};

// Records each request head it receives (CONNECT or absolute-form) exactly as received.
class ConnectProxy : public RecordingStandin
{
public:
    bool Start(const ProxyOptions& options);
};

// openssl s_server on a free loopback port, for TLS 1.3 settings python cannot make: answers
// every request with its status page.
class OpensslServer
{
public:
    // Presents leaf-chain.pem; extra arguments go to s_server (e.g. "-ciphersuites", "...").
    // stderrFile: where s_server's diagnostics go (with "-Verify", a "depth=0 CN = ..." line for
    // each client certificate presented); empty: the test's standard error.
    bool Start(const std::vector<std::string>& extra, const std::string& stderrFile = std::string());
    void Stop() { m_process.Stop(); }
    unsigned short port() const { return m_process.port(); }

private:
    StandinProcess m_process;
};

// tinyproxy in the foreground on a free loopback port with a configuration of its own.
class TinyProxy
{
public:
    static bool Available();
    bool Start();
    void Stop() { m_process.Stop(); }
    unsigned short port() const { return m_process.port(); }

private:
    ScratchDir m_dir;
    StandinProcess m_process;
};

// Sends everything written to the process's standard output, for its lifetime, to a file, so a
// test can check that nothing reached it.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Everything written so far.
    std::string Text();

private:
    ScratchDir m_dir;
    int m_saved = -1;
};

// Splits a record file ("=== <length>\n", bytes, "\n" per entry) into its entries.
std::vector<std::string> ReadRecord(const std::string& path);

}  // namespace vxstandin
