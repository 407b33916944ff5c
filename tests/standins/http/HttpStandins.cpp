// The loopback stand-ins of the HTTP tests: a gateway (HTTP or HTTPS, scripted replies), a
// CONNECT proxy with optional Basic authentication, and tinyproxy. Part of tests/standins/http.
#include "HttpStandins.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vxstandin {

namespace {

// Joins name onto the build-time folder VX_STANDIN_HTTP_DIR with a slash, without checking that
// the script exists there.
std::string Script(const std::string& name)
{
    return std::string(VX_STANDIN_HTTP_DIR) + "/" + name;
}

bool WriteText(const std::string& path, const std::string& text)
{
    // Truncating means a file left by an earlier Start is replaced, not extended. The result is
    // the stream state after the write, so false also covers a file that could not be opened.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

std::string CertDir()
{
    return VX_STANDIN_CERT_DIR;
}

std::string CertFile(const std::string& name)
{
    return CertDir() + "/" + name;
}

// Reads the whole file, then walks it one header at a time. For "=== 5\nhello\n=== 3\nabc\n": end
// is 5, length 5, the entry is "hello" at offset 6, and the next header starts at 6 + 5 + 1 = 12.
std::vector<std::string> ReadRecord(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::string> entries;
    std::size_t at = 0;
    // Stops at the first position that does not begin a header, so a missing or empty file yields
    // no entries.
    while (text.compare(at, 4, "=== ") == 0) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        // strtoul reads the digits after "=== " and stops at the newline; a header with no digits
        // gives length 0.
        const std::size_t length = std::strtoul(text.c_str() + at + 4, nullptr, 10);
        if (length > text.size() - end - 1) break;  // no sum that could wrap
        entries.push_back(text.substr(end + 1, length));
        // Skips the body and the newline written after it.
        at = end + 1 + length + 1;
    }
    return entries;
}

std::vector<std::string> RecordingStandin::Requests() const
{
    return ReadRecord(m_dir.file("record"));
}

bool RecordingStandin::StartScript(const std::string& scriptName,
                                   const std::vector<std::string>& arguments)
{
    // Deleting the old record first means Requests() never returns entries from an earlier run of
    // this object. If there is no file, the failed remove is ignored.
    std::remove(m_dir.file("record").c_str());
    // -B: the stand-ins share a module, and no compiled copy of it belongs in the source tree.
    std::vector<std::string> argv = {VX_PYTHON3, "-B", Script(scriptName), "--record",
                                     m_dir.file("record")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The process is accepted only once the script prints a "READY <port>" line; that port becomes
    // port().
    return m_process.StartWithReadyLine(argv);
}

bool GatewayServer::Start(const GatewayOptions& options)
{
    std::vector<std::string> argv = {"--host", options.bindHost, "--port",
                                     std::to_string(options.port)};
    if (options.tls) {
        // The chain and key come from certName, so "leaf" presents leaf-chain.pem with leaf.key.
        argv.insert(argv.end(), {"--cert", CertFile(options.certName + "-chain.pem"), "--key",
                                 CertFile(options.certName + ".key")});
        if (!options.tlsMax.empty()) argv.insert(argv.end(), {"--tls-max", options.tlsMax});
        if (!options.ciphers.empty()) argv.insert(argv.end(), {"--ciphers", options.ciphers});
        if (options.securityLevel >= 0)
            argv.insert(argv.end(), {"--security-level", std::to_string(options.securityLevel)});
        // With TLS, --client-cert is always passed and root.pem is always trusted. Each
        // clientIssuers entry adds its own --ca; for example, "inter" adds inter.pem.
        argv.insert(argv.end(),
                    {"--client-cert", options.clientCert, "--ca", CertFile("root.pem")});
        for (const std::string& issuer : options.clientIssuers)
            argv.insert(argv.end(), {"--ca", CertFile(issuer + ".pem")});
    }
    if (options.stallMs > 0)
        argv.insert(argv.end(), {"--stall-ms", std::to_string(options.stallMs)});
    if (!options.script.empty()) {
        // The JSON goes into the scratch folder. A failed write ends Start before any process
        // runs.
        if (!WriteText(m_dir.file("script.json"), options.script)) return false;
        argv.insert(argv.end(), {"--script", m_dir.file("script.json")});
    }
    if (!options.aggauth.empty()) {
        if (!WriteText(m_dir.file("aggauth.json"), options.aggauth)) return false;
        argv.insert(argv.end(), {"--aggauth", m_dir.file("aggauth.json")});
    }
    return StartScript("gateway_server.py", argv);
}

bool ConnectProxy::Start(const ProxyOptions& options)
{
    std::vector<std::string> argv = {"--realm", options.realm};
    // The password is passed only together with a user name, so an empty user turns authentication
    // off.
    if (!options.user.empty())
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    if (options.ntlm) argv.push_back("--ntlm");
    // Each hosts entry becomes its own --map argument; the default maps gw.test to 127.0.0.1.
    for (const std::string& host : options.hosts) argv.insert(argv.end(), {"--map", host});
    return StartScript("connect_proxy.py", argv);
}

bool OpensslServer::Start(const std::vector<std::string>& extra, const std::string& stderrFile)
{
    // Set before the loop so that every attempt sends its diagnostics to the same place.
    m_process.SendStderrTo(stderrFile);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // PickFreePort releases the port before s_server binds it. If another process takes it
        // meanwhile, the start fails and a new port is tried, up to three times.
        const unsigned short port = PickFreePort();
        if (port == 0) return false;
        std::vector<std::string> argv = {VX_OPENSSL,    "s_server",
                                         "-quiet",      "-www",
                                         "-accept",     "127.0.0.1:" + std::to_string(port),
                                         "-cert",       CertFile("leaf.pem"),
                                         "-key",        CertFile("leaf.key"),
                                         "-cert_chain", CertFile("inter.pem")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (m_process.StartAndWaitForPort(argv, port)) return true;
    }
    return false;
}

bool TinyProxy::Available()
{
    const std::string program = VX_TINYPROXY;
    // An empty VX_TINYPROXY means no program is configured; otherwise the path must be executable
    // by this process.
    return !program.empty() && ::access(program.c_str(), X_OK) == 0;
}

bool TinyProxy::Start()
{
    if (!Available()) return false;
    // tinyproxy cannot report a port of its own choosing: take a free one, and try again if
    // another process took it in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned short port = PickFreePort();
        // For port 40000, this starts with "Port 40000" and limits listening and clients to
        // 127.0.0.1.
        const std::string config = "Port " + std::to_string(port) +
                                   "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                                   "Allow 127.0.0.1\nLogLevel Critical\n";
        if (port == 0 || !WriteText(m_dir.file("tinyproxy.conf"), config)) return false;
        if (m_process.StartAndWaitForPort({VX_TINYPROXY, "-d", "-c", m_dir.file("tinyproxy.conf")},
                                          port))
            return true;
    }
    return false;
}

StdoutCapture::StdoutCapture()
{
    // Flushing first sends text that stdio buffered before the capture to the real output, not to
    // the file.
    std::fflush(stdout);
    // O_CLOEXEC applies only to this descriptor, which is closed right after. The dup2 copy on
    // STDOUT_FILENO does not carry the flag, so programs started later write into the file too.
    const int fd =
        ::open(m_dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // If the file cannot be opened, m_saved stays -1: nothing is redirected and the destructor
    // restores nothing.
    if (fd < 0) return;
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    if (m_saved < 0) return;
    // Flushes output written during the capture into the file before stdout is pointed back at the
    // saved descriptor.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
}

std::string StdoutCapture::Text()
{
    // Flushes so that buffered output is in the file before it is read; the capture stays in place
    // afterwards.
    std::fflush(stdout);
    std::ifstream in(m_dir.file("stdout"), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace vxstandin
