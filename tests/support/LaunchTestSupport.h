// Helpers of the tests of launched programs (posture components, the downloader): a gateway
// exchange callback that lets every request go, the gateway stand-in's replies carrying any
// bytes, and the files the launched programs leave. Header-only. Part of tests/support.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Gateway/IConnectIfcCB.h"
#include "ResultCodes.h"

namespace vxtest {

// Lets the exchange go on everywhere; a certificate the keychain does not trust is refused.
class AcceptingConnectCB final : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, unsigned int, const std::vector<unsigned char>&) override
    {
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    std::string GetCaptivePortalDetectedMsg() override { return ""; }
};

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// True when anything (a link included) stands at path.
inline bool PathExists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// Bytes as a JSON string that the gateway stand-in turns back into the same bytes (it encodes
// reply bodies as Latin-1).
inline std::string JsonBytes(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
        }
    }
    return out;
}

}  // namespace vxtest
