// The loopback SCEP server of the enrollment tests and a small HTTP/1.0 client.
// Part of tests/standins/scep.
#include "ScepStandin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vxstandin {

namespace {

// Bounds each wait for more of the answer, not the whole read: every poll may wait up to 60
// seconds, so a server that keeps sending data keeps the loop going.
constexpr int READ_TIMEOUT_MS = 60000;
// python and the first openssl runs start slowly on a busy machine.
constexpr int READY_TIMEOUT_MS = 30000;

}  // namespace

bool ScepServer::Start(const ScepOptions& options)
{
    // Removes the record of an earlier run in this folder, so Requests() lists only what this
    // server receives.
    std::remove(m_dir.file("record").c_str());
    std::vector<std::string> argv = {VX_PYTHON3, "-B", std::string(VX_STANDIN_SCEP_DIR) + "/scep_server.py",
                                     "--record", m_dir.file("record"),
                                     "--ca-cert", CertFile(options.caName + ".pem"),
                                     "--ca-key", CertFile(options.caName + ".key"),
                                     "--mode", options.mode};
    // Without a signer name no signer options are passed, and the server signs CertRep with the CA
    // as ScepOptions describes.
    if (!options.signerName.empty()) {
        argv.insert(argv.end(), {"--signer-cert", CertFile(options.signerName + ".pem"), "--signer-key",
                                 CertFile(options.signerName + ".key")});
    }
    if (!options.caps.empty()) argv.insert(argv.end(), {"--caps", options.caps});
    // Uses the longer bound above instead of the default of 10 seconds.
    return m_process.StartWithReadyLine(argv, READY_TIMEOUT_MS);
}

std::string ScepServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port()) + "/cgi-bin/pkiclient.exe";
}

std::vector<std::string> ScepServer::Requests() const
{
    return ReadRecord(m_dir.file("record"));
}

HttpAnswer HttpGet(unsigned short port, const std::string& path)
{
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL makes a closed peer an error return rather than a SIGPIPE that ends the test; a
    // partial send also counts as failure.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return answer;
    }
    std::string raw;
    // Reads until the server closes: recv returning 0 is the only end that sets ok, while a recv
    // error or a poll timeout leaves ok false.
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, READ_TIMEOUT_MS) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            answer.ok = n == 0;
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // Splits at the first blank line, so headers keep the "\r\n\r\n" and the rest is the body as
    // raw bytes; an answer without a blank line is not ok even after a clean close.
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        answer.ok = false;
        return answer;
    }
    answer.headers = raw.substr(0, end + 4);
    answer.body.assign(raw.begin() + static_cast<std::ptrdiff_t>(end + 4), raw.end());
    return answer;
}

}  // namespace vxstandin
