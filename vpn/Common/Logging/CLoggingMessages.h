// CLoggingMessages: the fixed catalogue of log messages, by message id.
// Part of the logging core in vpn/Common/Logging.
#pragma once

#include <cstdint>

#include "Logging/ILogger.h"

struct LoggingMessageEntry
{
    const char* name;             // begins with "MID_"
    Logging::Severity severity;   // 0 to 7
    const char* format;           // printf-style format of the message's arguments
};

struct LoggingMessageSet
{
    const LoggingMessageEntry* entries;
    std::uint32_t firstId;
    std::uint64_t count;
};

// Constant data; safe to read from any thread.
class CLoggingMessages
{
public:
    // The entry of an id; the fallback entry ("UNKNOWN", severity 7, empty format) for any id
    // outside every set.
    static const LoggingMessageEntry& GetEntry(Logging::MessageID id);
    static const LoggingMessageEntry& FallbackEntry();

    static const LoggingMessageSet* Sets();
    static std::uint32_t SetCount();
};

// Message ids of the fixed layouts and the messages components log by number.
enum : Logging::MessageID
{
    MID_UNKNOWN = 0,
    MID_DEBUG_MESSAGE = 1,
    MID_DEBUG_RETURN_CODE = 2,
    MID_VERBOSE_MESSAGE = 3,
};
