// CURIUtility: percent-encoding and decoding, and the fully-qualified-domain-name check.
// Part of vpn/Common/Utility.
#include "Utility/CURIUtility.h"

#include <cstring>
#include <exception>
#include <regex>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void encode(const std::string& in, std::string& out, const char* alsoKept)
{
    out.clear();
    // Room for every byte encoded: the text never moves, so no part of a secret it may hold is
    // left behind in a freed block.
    out.reserve(3 * in.size());
    for (char c : in) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte) || (byte != 0 && std::strchr(alsoKept, c) != nullptr))
            out.push_back(c);
        else
            out += CURIUtility::percentEncode(c);
    }
}

}  // namespace

void CURIUtility::URIEncode(const std::string& in, std::string& out)
{
    encode(in, out, "");
}

std::string CURIUtility::URIEncoder(const std::string& in)
{
    std::string out;
    URIEncode(in, out);
    return out;
}

std::string CURIUtility::percentEncode(const char& c)
{
    static const char HEX[] = "0123456789ABCDEF";
    const unsigned char byte = static_cast<unsigned char>(c);
    return std::string{'%', HEX[byte >> 4], HEX[byte & 0xF]};
}

void CURIUtility::URIEncodeFullPath(const std::string& in, std::string& out)
{
    encode(in, out, "!#$&'()*+,/:;=?@");
}

long CURIUtility::URIDecode(const std::string& in, std::string& out)
{
    out.clear();
    std::string decoded;
    decoded.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            decoded.push_back(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) {
            VX_LOG_ERROR("Unexpected end of string after %%");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const int value = hex2Dec(in[i + 1]) * 16 + hex2Dec(in[i + 2]);
        if (value == 0) {
            VX_LOG_ERROR("Non-hex characters after %% for URI Decoding (unexpected).");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        decoded.push_back(static_cast<char>(value));
        i += 2;
    }
    out.swap(decoded);
    return 0;
}

int CURIUtility::hex2Dec(const char& c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool CURIUtility::ValidateFQDN(const std::string& name)
{
    // The length rule of the expression, checked first: the regex engine recurses per
    // character, so a long hostile name must never reach it.
    if (name.size() < 4 || name.size() > 253) return false;
    try {
        static const std::regex FQDN(
            "(?=^.{4,253}$)(^((?!-)[a-zA-Z0-9-]{0,62}[a-zA-Z0-9]\\.)+[a-zA-Z]{2,63}$)",
            std::regex::ECMAScript);
        return std::regex_match(name, FQDN);
    } catch (const std::exception& e) {
        VX_LOG_WARNING("caught exception for %s [%s]", LogSafeText::Escape(name).c_str(), e.what());
        return false;
    }
}
