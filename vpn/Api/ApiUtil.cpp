// ApiUtil: small copy helpers the client API uses where it hands containers across objects.
// Part of the client API in vpn/Api.
#include "ApiUtil.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>

#include "Utility/SafeStrings.h"

// Formats short text into a fixed buffer, names client types, copies string lists and maps between
// containers, and gives maps a case-blind key order. Every helper is static and keeps no state
// between calls.
const std::string ApiUtil::EmptyString;

std::string ApiUtil::format(const char* format, ...)
{
    // 128 bytes hold at most 127 characters and the terminator, so longer output is cut off.
    char buffer[128];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int written = safe_vsnprintfA(buffer, sizeof buffer, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    // A negative result is treated as a formatting error, and the caller gets an empty string
    // rather than whatever the buffer holds.
    if (written < 0) return std::string();
    return std::string(buffer);
}

std::string ApiUtil::getClientTypeStr(ClientType type)
{
    switch (type) {
    case ClientType_GUI: return "Client Type GUI";
    case ClientType_GUI_SBL: return "Client Type SBL GUI";
    case ClientType_CLI: return "Client Type CLI";
    case ClientType_MGMT: return "Client Type Management";
    }
    return "Client Type Unknown";
}

void ApiUtil::ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& target)
{
    // Copying a container onto itself returns at once; without this check, clear() would empty the
    // source before the copy.
    if (&source == &target) return;
    target.clear();
    target.insert(target.end(), source.begin(), source.end());
}

void ApiUtil::ApiStringMapCopy(const std::map<std::string, std::string>& source,
                               std::map<std::string, std::string>& target)
{
    if (&source == &target) return;
    target.clear();
    target.insert(source.begin(), source.end());
}

bool ApiCaseInsensitiveStringCompare::operator()(const std::string& left, const std::string& right) const
{
    // strcasecmp gives a strict order that ignores case, so "A/p.xml" and "a/P.XML" count as one
    // key.
    return ::strcasecmp(left.c_str(), right.c_str()) < 0;
}
