// CLoggingMessages: the catalogue's sets of entries and the lookup by id.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/CLoggingMessages.h"

namespace {

const LoggingMessageEntry g_set0[] = {
    {"MID_UNKNOWN", 5, "%s"},
    {"MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE", 7,
     "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
    {"MID_VERBOSE_MESSAGE", 7, "[CLL=%d][%s] %s:%d(%s) %s"},
};

const LoggingMessageSet g_sets[] = {
    {g_set0, 0, sizeof g_set0 / sizeof g_set0[0]},
};

const LoggingMessageEntry g_fallback = {"UNKNOWN", 7, ""};

}  // namespace

const LoggingMessageEntry& CLoggingMessages::GetEntry(Logging::MessageID id)
{
    for (const LoggingMessageSet& set : g_sets) {
        if (id >= set.firstId && id - set.firstId < set.count) return set.entries[id - set.firstId];
    }
    return g_fallback;
}

const LoggingMessageEntry& CLoggingMessages::FallbackEntry() { return g_fallback; }

const LoggingMessageSet* CLoggingMessages::Sets() { return g_sets; }

std::uint32_t CLoggingMessages::SetCount() { return sizeof g_sets / sizeof g_sets[0]; }
