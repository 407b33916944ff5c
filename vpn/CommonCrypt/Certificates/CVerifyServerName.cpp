// CVerifyServerName: the server-name check with its wildcard rules.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyServerName.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"

namespace {

// An IP address in its binary form: the family's length of bytes (4 or 16).
struct ParsedAddress
{
    unsigned char bytes[16] = {};
    std::size_t length = 0;
    bool operator==(const ParsedAddress& other) const
    {
        return length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
    }
};

// Whether text is an IPv4 or IPv6 address in the strict text forms inet_pton reads (no port,
// prefix, blank or leading zero); every textual form of one address parses to the same bytes.
bool parseAddress(const std::string& text, ParsedAddress& address)
{
    if (text.find('\0') != std::string::npos) return false;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes) == 1) {
        address.length = 4;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) {
        address.length = 16;
        return true;
    }
    return false;
}

void logMismatch(const std::string& serverName, const std::list<std::string>& commonNames,
                 const std::vector<std::string>& candidates)
{
    std::string text = "Server Name:\n" + LogSafeText::Escape(serverName) + "\n";
    text += commonNames.empty() ? "Subject Alternate Name(s):\n" : "Common Name(s):\n";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i != 0) text += ", ";
        text += LogSafeText::Escape(candidates[i]);
    }
    VX_LOG_ERROR("Certificate name verification has failed.\n\n%s", text.c_str());
}

}  // namespace

long CVerifyServerName::VerifyCertName(const std::string& serverName, const CSubjectAltName& names,
                                       const std::list<std::string>& commonNames)
{
    if (serverName.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (names.m_dnsNames.empty() && names.m_ipAddresses.empty() && commonNames.empty())
        return CERTIFICATE_ERROR_BAD_PARAMETER;

    ParsedAddress serverAddress;
    const bool serverIsAddress = parseAddress(serverName, serverAddress);
    std::vector<std::string> candidates;
    if (serverIsAddress) candidates.assign(names.m_ipAddresses.begin(), names.m_ipAddresses.end());
    candidates.insert(candidates.end(), names.m_dnsNames.begin(), names.m_dnsNames.end());
    if (candidates.empty()) candidates.assign(commonNames.begin(), commonNames.end());

    const std::string server = CStringUtils::toLower(serverName);
    std::vector<std::string> wildcards;
    for (const std::string& candidate : candidates) {
        if (serverIsAddress) {
            ParsedAddress address;
            if (parseAddress(candidate, address) && address == serverAddress) return 0;
            continue;
        }
        const std::string name = CStringUtils::toLower(candidate);
        if (name.find('*') != std::string::npos)
            wildcards.push_back(name);
        else if (name == server)
            return 0;
    }
    for (const std::string& pattern : wildcards) {
        const long rc = compareWildcardCertName(server, pattern);
        if (rc == 0) return 0;
        if (rc != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            VX_LOG_RC('E', "CCapiCertUtils::matchCertName", rc);
            return rc;
        }
    }
    logMismatch(serverName, commonNames, candidates);
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

long CVerifyServerName::compareWildcardCertName(const std::string& serverName, const std::string& pattern)
{
    if (pattern.empty() || pattern.find('*') == std::string::npos) return CERTIFICATE_ERROR_BAD_PARAMETER;
    const std::string wild = CStringUtils::toLower(pattern);
    const std::string server = CStringUtils::toLower(serverName);
    if (std::count(wild.begin(), wild.end(), '*') != 1) return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    if (std::count(wild.begin(), wild.end(), '.') < 2) return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    // The wildcard is the whole left-most label, never part of one.
    if (wild.compare(0, 2, "*.") != 0) return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    ParsedAddress address;
    if (parseAddress(server, address)) return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    // It stands for exactly one non-empty label: the rest of the name must equal the rest of
    // the pattern, dot included.
    const std::size_t firstDot = server.find('.');
    if (firstDot == std::string::npos || firstDot == 0) return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    return server.compare(firstDot, std::string::npos, wild, 1, std::string::npos) == 0
               ? 0
               : CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}
