// The sink interface of the application log and the types of a log entry.
// Part of the logging core in vpn/Common/Logging.
#pragma once

#include <cstdint>

namespace Logging {
using MessageID = std::uint32_t;      // number of a catalogued message
using Severity = std::uint32_t;       // 0 to 7, the lower the more severe
using DebugImportance = int;          // 'E', 'W', 'I' or 'T'
}  // namespace Logging

// A sink receives finished texts; it must accept concurrent Log calls from any thread.
class ILogger
{
public:
    virtual long Log(Logging::Severity severity, const char* text, const char* name,
                     Logging::MessageID id, Logging::DebugImportance importance) = 0;
    virtual ~ILogger() = default;
};
