// CURIUtility: percent-encoding and decoding of values put into gateway requests, and the
// fully-qualified-domain-name check. Part of vpn/Common/Utility.
#pragma once

#include <string>

// Stateless; callable from any thread.
class CURIUtility
{
public:
    // Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
    static void URIEncode(const std::string& in, std::string& out);
    static std::string URIEncoder(const std::string& in);
    static std::string percentEncode(const char& c);
    // Like URIEncode, but also leaves ! # $ & ' ( ) * + , / : ; = ? @ unencoded.
    static void URIEncodeFullPath(const std::string& in, std::string& out);
    // 0, or GLOBAL_ERROR_UNEXPECTED for a '%' without two following characters or a decoded
    // NUL byte; out is empty on failure.
    [[nodiscard]] static long URIDecode(const std::string& in, std::string& out);
    static int hex2Dec(const char& c);
    static bool ValidateFQDN(const std::string& name);
};
