// CHttpHeaderResponse: a parsed HTTP response header with the tests that gateway exchanges and
// headend selection ask of a reply. Part of the network library in vpn/Common/Utility.
#include "Utility/CHttpHeaderResponse.h"

#include <algorithm>

namespace {

// The first blank-delimited token of a challenge, and the text after that blank.
void SplitChallenge(const std::string& value, std::string& scheme, std::string& params)
{
    const std::size_t blank = value.find(' ');
    scheme = value.substr(0, blank);
    params = blank == std::string::npos ? std::string() : value.substr(blank + 1);
}

}  // namespace

bool CHttpHeaderResponse::set(const std::string& raw)
{
    if (raw.empty()) return false;
    const std::vector<std::string_view> lines = SplitLines(raw);
    // One transfer may hold several header blocks: a proxy's answer to CONNECT, interim 1xx
    // replies, then the reply itself, perhaps followed by trailer fields. The reply is the last
    // block that starts with an HTTP status line; without any such block, the first block.
    std::size_t first = lines.size();
    std::size_t chosen = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool starts = !IsBlankLine(lines[i]) && (i == 0 || IsBlankLine(lines[i - 1]));
        if (!starts) continue;
        if (first == lines.size()) first = i;
        if (lines[i].rfind("HTTP/", 0) == 0) chosen = i;
    }
    if (chosen == lines.size()) chosen = first;
    if (chosen == lines.size()) return false;
    std::size_t end = chosen;
    while (end < lines.size() && !IsBlankLine(lines[end])) ++end;

    const std::string statusLine(lines[chosen]);
    std::string version = getHttpVersionFromLine(statusLine);
    std::string code = getHttpResponseCodeFromLine(statusLine);
    // A status code is three digits; "2000" or "20" is not read as some nearby code.
    const bool threeDigits = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) {
                                 return c >= '0' && c <= '9';
                             });
    if (version.empty() || !threeDigits) return false;
    setLines(lines, chosen, end);
    m_version = std::move(version);
    m_responseCode = std::move(code);
    return true;
}

std::string CHttpHeaderResponse::getHttpVersionFromLine(std::string line)
{
    TrimWhiteSpace(line);
    const std::string token = line.substr(0, line.find(' '));
    return token.substr(0, token.find('/'));
}

std::string CHttpHeaderResponse::getHttpResponseCodeFromLine(std::string line)
{
    TrimWhiteSpace(line);
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) return {};
    const std::size_t second = line.find(' ', first + 1);
    return line.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
}

bool CHttpHeaderResponse::isResponseCode(const std::string& pattern) const
{
    if (pattern.size() != m_responseCode.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != 'x' && pattern[i] != m_responseCode[i]) return false;
    return true;
}

bool CHttpHeaderResponse::isProxyAuthRequest() const
{
    return isResponseCode("407") && getFieldCount("proxy-authenticate") > 0;
}

std::string CHttpHeaderResponse::getProxyAuthParams(const std::string& scheme) const
{
    if (!isProxyAuthRequest()) return {};
    for (const std::string& value : getProxyAuthStrings()) {
        std::string valueScheme;
        std::string params;
        SplitChallenge(value, valueScheme, params);
        if (valueScheme == scheme && !params.empty()) return params;
    }
    return {};
}

std::string CHttpHeaderResponse::getProxyAuthRealm(const std::string& scheme) const
{
    const std::string params = getProxyAuthParams(scheme);
    std::string realm;
    std::size_t begin = 0;
    while (begin <= params.size() && !params.empty()) {
        const std::size_t comma = params.find(',', begin);
        const std::string piece =
            params.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        if (piece.rfind("realm=", 0) == 0) {
            // A bare "realm=" ends the walk with what was found before it.
            if (piece.size() == 6) break;
            realm = piece.substr(6);
        }
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return realm;
}

std::list<std::string> CHttpHeaderResponse::getProxyAuthSchemes() const
{
    std::list<std::string> schemes;
    if (!isProxyAuthRequest()) return schemes;
    for (const std::string& value : getProxyAuthStrings()) {
        std::string scheme;
        std::string params;
        SplitChallenge(value, scheme, params);
        schemes.push_back(scheme);
    }
    return schemes;
}

bool CHttpHeaderResponse::contentTypeHolds(const char* type) const
{
    return getContentType().find(type) != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypeText() const
{
    return getContentType().rfind("text/", 0) == 0;
}

bool CHttpHeaderResponse::isContentTypeHTML() const
{
    return contentTypeHolds("text/html");
}

bool CHttpHeaderResponse::isContentTypeXML() const
{
    return contentTypeHolds("text/xml");
}

bool CHttpHeaderResponse::isContentTypePLAINTEXT() const
{
    return contentTypeHolds("text/plain");
}

bool CHttpHeaderResponse::isContentTypePKCS12() const
{
    return contentTypeHolds("application/x-pkcs12");
}

bool CHttpHeaderResponse::hasTovikHeader() const
{
    if (getFieldCount("x-pelorin-version") == 1) return true;
    return getFieldCount("x-aggregate-auth") == 1;
}
