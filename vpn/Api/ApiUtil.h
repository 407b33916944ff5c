// ApiUtil: small copy helpers the client API uses where it hands containers across objects.
// Part of the client API in vpn/Api.
#pragma once

#include <list>
#include <map>
#include <string>

#include "Public/ClientType.h"

// Stateless; callable from any thread on containers the caller guards.
class ApiUtil
{
public:
    ApiUtil() = default;
    virtual ~ApiUtil() = default;

    // printf-style into at most 127 characters; longer output is cut.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // "Client Type GUI", "Client Type SBL GUI", "Client Type CLI", "Client Type Management", or
    // "Client Type Unknown".
    static std::string getClientTypeStr(ClientType type);
    static const std::string EmptyString;
    // Empties target, then appends every element of source in order.
    static void ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& target);
    // Empties target, then copies every pair of source.
    static void ApiStringMapCopy(const std::map<std::string, std::string>& source,
                                 std::map<std::string, std::string>& target);
};

// Orders texts as strcasecmp does: the key comparison of maps whose keys are profile paths.
struct ApiCaseInsensitiveStringCompare
{
    bool operator()(const std::string& left, const std::string& right) const;
};
