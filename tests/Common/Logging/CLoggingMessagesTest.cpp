// Tests of CLoggingMessages: a walk over the 14 sets, the severity rule, the formats of the
// entries the system logs, and the lookup's edges. Mirrors vpn/Common/Logging/CLoggingMessages.cpp.
// ctest label: runtime
#include "Logging/CLoggingMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// The severity an entry must have: the letter after the name's prefix, else the value the
// catalogue assigns by id.
unsigned int expectedSeverity(Logging::MessageID id, const std::string& name)
{
    // These four ids have a catalogue severity that their name's letter or the id lists below
    // would not give. They are looked up first so that they win over both.
    static const std::map<Logging::MessageID, unsigned int> exceptions = {
        {2107, 3}, {3019, 3}, {2154, 4}, {6109, 3}};
    if (auto it = exceptions.find(id); it != exceptions.end()) return it->second;
    // MID_<prefix>_<letter>_...
    const std::size_t second = name.find('_', 4);
    // An underscore must follow the letter directly. So "MID_MXRAPI_SCRIPT_LAUNCH", where name[12]
    // is 'R', is not read as an 'S' letter, and such names fall through to the id lists.
    if (second != std::string::npos && name.size() > second + 2 && name[second + 2] == '_') {
        switch (name[second + 1]) {
        case 'E': return 3;
        case 'W': return 4;
        case 'I': return 5;
        default: break;
        }
    }
    auto in = [id](Logging::MessageID first, Logging::MessageID last) { return id >= first && id <= last; };
    // These ids have names without a severity letter, or with another letter, yet are severity 3
    // in the catalogue. The in() ranges are inclusive at both ends.
    if (id == 3023 || id == 5008 || in(5013, 5015) || in(5020, 5022) || id == 5900 || id == 5904 ||
        id == 5910 || id == 5922 || in(7000, 7003) || id == 3018)
        return 3;
    // These are the severity 4 entries that the letter rule does not cover.
    if (id == 3011 || id == 3012 || id == 5006 || id == 5010 || id == 5017 || id == 5921 || id == 7004)
        return 4;
    // The debug and verbose layouts 1 to 3, their PID, TID and TID-PID variants, and 400 are
    // severity 7. Id 0 lies outside these ranges and ends at 5.
    if (in(1, 3) || in(101, 103) || in(201, 203) || in(301, 303) || id == 400) return 7;
    return 5;  // 0, 401 to 405, the downloader's informational entries, 6300, 7005 to 7007, 3006 to 3009
}

}  // namespace

// The rows follow the order getTables returns. Each gives a set's first id, its entry count, its
// first and last names, and the accessor that must return the same array.
TEST(CLoggingMessages, WalksTheFourteenSets)
{
    struct SetRow
    {
        std::uint32_t firstId;
        std::uint64_t count;
        const char* firstName;
        const char* lastName;
        const LoggingMessageEntry* (*get)(unsigned long&);
    };
    const SetRow rows[] = {
        {0, 4, "MID_UNKNOWN", "MID_VERBOSE_MESSAGE", &CLoggingMessages::get_message_set_0},
        {101, 3, "MID_DEBUG_MESSAGE_WITH_PID", "MID_VERBOSE_MESSAGE_WITH_PID", &CLoggingMessages::get_message_set_101},
        {201, 3, "MID_DEBUG_MESSAGE_WITH_TID", "MID_VERBOSE_MESSAGE_WITH_TID", &CLoggingMessages::get_message_set_201},
        {301, 3, "MID_DEBUG_MESSAGE_WITH_TID_PID", "MID_VERBOSE_MESSAGE_WITH_TID_PID", &CLoggingMessages::get_message_set_301},
        {400, 6, "MID_IPSEC_OSAL_CALLBACK", "MID_IPSEC_DUMP_BYTES", &CLoggingMessages::get_message_set_400},
        {2000, 162, "MID_MXRAGENT_W_VA_COMPLETED_PREMATURELY",
         "MID_MXRAGENT_W_VPN_PROXY_SETTINGS_SKIP_NO_AUTO_PROXY_SERVICE", &CLoggingMessages::get_message_set_2000},
        {3000, 38, "MID_MXRAPI_I_LOADING_DEFAULT_PREFERENCES", "MID_MXRAPI_I_STOPPED_API", &CLoggingMessages::get_message_set_3000},
        {4000, 2, "MID_MXRUI_I_GUI_STARTED", "MID_MXRUI_I_GUI_STOPPED", &CLoggingMessages::get_message_set_4000},
        {5000, 23, "MID_VX_DOWNLOADER_STARTED", "MID_VX_DOWNLOADER_FAILED_RETRIEVAL_OF_REQUIRED_ARGS",
         &CLoggingMessages::get_message_set_5000},
        {5900, 23, "MID_VX_DOWNLOADER_PLUGIN_EXECUTION_CONTEXT_LEAK",
         "MID_VX_SW_UPDATE_MONITOR_PLUGIN_EXECUTION_CONTEXT_LEAK", &CLoggingMessages::get_message_set_5900},
        {6100, 18, "MID_MXRAGENT_I_SG_PARAM_IKE", "MID_MXRAGENT_I_IPSEC_SA_LOADED", &CLoggingMessages::get_message_set_6100},
        {6200, 7, "MID_MXRCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED", "MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS",
         &CLoggingMessages::get_message_set_6200},
        {6300, 1, "MID_PHONEHOME_CONFIG_INFO", "MID_PHONEHOME_CONFIG_INFO", &CLoggingMessages::get_message_set_6300},
        {7000, 8, "MID_KWL_FATAL", "MID_KWL_DBG", &CLoggingMessages::get_message_set_7000},
    };
    unsigned long setCount = 0;
    const LoggingMessageSet* sets = CLoggingMessages::getTables(setCount);
    // ASSERT ends the test on a wrong set count, since rows[s] below would otherwise index past
    // the 14 rows.
    ASSERT_EQ(setCount, 14u);
    std::set<std::string> names;
    for (unsigned long s = 0; s < setCount; ++s) {
        const SetRow& row = rows[s];
        EXPECT_EQ(sets[s].firstId, row.firstId);
        // ASSERT on the count because the inner loop reads entries up to row.count - 1.
        ASSERT_EQ(sets[s].count, row.count) << row.firstId;
        unsigned long count = 0;
        // The accessor must return the very array the table points at and report its length
        // through the out parameter.
        EXPECT_EQ(row.get(count), sets[s].entries);
        EXPECT_EQ(count, row.count);
        EXPECT_STREQ(sets[s].entries[0].name, row.firstName);
        // Checking the last name along with the count catches a set that gained or lost an entry
        // at its end.
        EXPECT_STREQ(sets[s].entries[row.count - 1].name, row.lastName);
        for (std::uint64_t i = 0; i < row.count; ++i) {
            const LoggingMessageEntry& entry = sets[s].entries[i];
            // Ids inside a set are consecutive, so entry i has id firstId + i. For example, entry
            // 5 of the 3000 set is 3005.
            const Logging::MessageID id = row.firstId + static_cast<Logging::MessageID>(i);
            ASSERT_NE(entry.name, nullptr);
            ASSERT_NE(entry.format, nullptr);
            EXPECT_EQ(std::strncmp(entry.name, "MID_", 4), 0) << entry.name;
            // insert reports false for a name already seen, so a name repeated anywhere across the
            // 14 sets fails here.
            EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
            // Each entry's severity is checked against the rule above, using its id and its name.
            EXPECT_EQ(entry.severity, expectedSeverity(id, entry.name)) << id << " " << entry.name;
            // The lookup must return the address of this table entry, not an equal copy.
            EXPECT_EQ(CLoggingMessages::GetLogMessage(id), &entry) << id;
        }
    }
    // The counts sum to 4+3+3+3+6+162+38+2+23+23+18+7+1+8 = 301. Reaching 301 distinct names means
    // no name is shared between sets.
    EXPECT_EQ(names.size(), 301u);
}

// Rows give the exact name, severity and format of selected entries. Id 3018 is severity 3
// although its name has no letter.
TEST(CLoggingMessages, FormatsOfTheLoggedEntries)
{
    struct Row
    {
        Logging::MessageID id;
        const char* name;
        unsigned int severity;
        const char* format;
    };
    const Row rows[] = {
        {0, "MID_UNKNOWN", 5, "%s"},
        {1, "MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
        {2, "MID_DEBUG_RETURN_CODE", 7, "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
        {3, "MID_VERBOSE_MESSAGE", 7, "[CLL=%d][%s] %s:%d(%s) %s"},
        {2030, "MID_MXRAGENT_I_CONNECT_PROXY_CONFIG", 5, "The Tovik Solvane - Vexalink VPN has obtained the following proxy server configuration from the operating system:\n%s"},
        {2031, "MID_MXRAGENT_I_CONNECT_PROXY_EXCEPTION", 5, "The Tovik Solvane - Vexalink VPN has obtained the following proxy exception list from the operating system:\n%s"},
        {3000, "MID_MXRAPI_I_LOADING_DEFAULT_PREFERENCES", 5, "Using default preferences. Some settings (e.g. certificate matching) may not function as expected if a local profile is expected to be used. Verify that the selected host is in the server list section of the profile and that the profile is configured on the secure gateway."},
        {3001, "MID_MXRAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE", 5, "Loading preferences for %s from profile %s"},
        {3002, "MID_MXRAPI_I_INITIATING_CONNECTION_TO_SG", 5, "VPN SESSION START: Initiating %sVPN connection to the secure gateway %s"},
        {3003, "MID_MXRAPI_W_SCOUTRA_WARN", 4, "Scoutra Warning: %s"},
        {3004, "MID_MXRAPI_W_SCOUTRA_ERROR", 4, "Scoutra Error: %s"},
        {3005, "MID_MXRAPI_E_POSTURE_ASSESSMENT_FAILED", 3, "Posture assessment failed: %s."},
        {3006, "MID_MXRAPI_SCRIPT_LAUNCH", 5, "Launching script \"%s\"."},
        {3007, "MID_MXRAPI_SCRIPT_EXIT", 5, "Script \"%s\" exited with code %d."},
        {3008, "MID_MXRAPI_SCRIPT_TERMINATE", 5, "Terminating script \"%s\"."},
        {3009, "MID_MXRAPI_SCRIPT_ABANDON", 5, "Abandoning script \"%s\"."},
        {3010, "MID_MXRAPI_I_CURRENT_PREFERENCES", 5, "Current Preference Settings:\n%s"},
        {3014, "MID_MXRAPI_I_NO_PROFILE_ON_SG", 5, "The group policy on the secure gateway does not have a client profile configured.\nThough there may be one or more local copies of client profiles, the hardcoded default settings will be used."},
        {3015, "MID_MXRAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4, "An authenticating proxy has been detected.  Always On does not support connecting via a proxy."},
        {3016, "MID_MXRAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4, "Your system settings require connecting via a proxy.  Always On does not support connecting via a proxy."},
        {3017, "MID_MXRAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4, "Your system settings may require connecting via a proxy.  Always On does not support connecting via a proxy."},
        {3018, "MID_MXRAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED", 3, "The secure gateway erroneously included multiple '%s' HTTP fields in the response. Uncertain which one to use. Cannot continue."},
        {3020, "MID_MXRAPI_I_STATE", 5, "VPN state: %s\nNetwork state: %s\nNetwork control state: %s\nNetwork type: %s"},
        {3021, "MID_MXRAPI_I_NOTICE", 5, "Message type %s sent to the user:\n%s"},
        {3022, "MID_MXRAPI_I_PROFILE_ON_SG", 5, "The profile configured on the secure gateway is: %s"},
        {3024, "MID_MXRAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG", 5, "The following error message was received from the secure gateway:\n%s"},
        {3025, "MID_MXRAPI_I_INITIALIZING_API_INTERNALS", 5, "Initializing internals of %s version %s (%s)."},
        {3026, "MID_MXRAPI_I_CONNECTION_REQUESTED", 5, "An %s VPN connection to %s has been requested %s."},
        {3027, "MID_MXRAPI_I_GUI_STATS_CACHED", 5, "Tovik Solvane statistics at Disconnect:\n\n %s"},
        {3028, "MID_MXRAPI_E_EXECUTION_CONTEXT_LEAK", 3, "Memory Leak! The %s execution context acquisition count is %d when it should be zero."},
        {3031, "MID_MXRAPI_I_UNTRUSTED_SERVER", 5, "Untrusted VPN server(%s) encountered. Tovik Solvane - Vexalink VPN is currently configured to %s untrusted servers."},
        {3032, "MID_MXRAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY", 4, "Untrusted server certificate received when using machine client certificate.  Removing privileged client certificates from use due to server certificate trust policies."},
        {3033, "MID_MXRAPI_E_NO_CONNECT_NOTIFY_RESPONSE", 3, "Connection parameters (IP address, proxy settings) for connecting to %s could not be obtained from VPN Agent."},
        {3035, "MID_MXRAPI_I_DISMANTLED_API_INTERNALS", 5, "Dismantled internals of %s version %s (%s)."},
        {3036, "MID_MXRAPI_I_STARTING_API", 5, "Starting %s version %s (%s)."},
        {3037, "MID_MXRAPI_I_STOPPED_API", 5, "Exiting %s version %s (%s)."},
        {6202, "MID_MXRCOMMONCRYPT_I_SERVER_CERT_ERRORS", 5, "Server certificate validation failed with the following errors: %s"},
        {6204, "MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK", 5, "Performing certificate pin verification."},
        {6205, "MID_MXRCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", 3, "Certificate pin verification failed. Profile certificate pins not matching any entry in the server certificate chain. Certificate chain public key hashes: %s"},
        {6206, "MID_MXRCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", 5, "Certificate pin verification successful. Matched certificate information: %s"},
    };
    // The row count is pinned at 40, so a row dropped from the array fails the test.
    ASSERT_EQ(std::size(rows), 40u);
    for (const Row& row : rows) {
        // entry is used without a null check. Every id here lies inside a set, and ids outside the
        // sets return the fallback entry rather than null.
        const LoggingMessageEntry* entry = CLoggingMessages::GetLogMessage(row.id);
        EXPECT_STREQ(entry->name, row.name) << row.id;
        EXPECT_EQ(entry->severity, row.severity) << row.id;
        EXPECT_STREQ(entry->format, row.format) << row.id;
    }
}

// The variants put a bracketed identifier in front of the base layouts of ids 1 to 3. For example,
// 303 is id 3's "[CLL=%d]..." with "TID=%d PID=%d " inserted before CLL, and 101 is id 1's layout
// after a "[PID=%d]" line.
TEST(CLoggingMessages, VariantLayoutsCarryTheirIdentifiers)
{
    struct Row
    {
        Logging::MessageID id;
        const char* format;
    };
    const Row rows[] = {
        {101, "[PID=%d]\nFunction: %s\nFile: %s\nLine: %d\n%s"},
        {202, "[TID=%d]\nFunction: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
        {103, "[PID=%d CLL=%d][%s] %s:%d(%s) %s"},
        {203, "[TID=%d CLL=%d][%s] %s:%d(%s) %s"},
        {303, "[TID=%d PID=%d CLL=%d][%s] %s:%d(%s) %s"},
    };
    for (const Row& row : rows) EXPECT_STREQ(CLoggingMessages::GetLogMessage(row.id)->format, row.format) << row.id;
}

// Each id sits just before or after a set, in a gap between sets, or at the largest 32-bit value.
// For example, 5923 is 5900 + 23, one past the last entry of that set. All must return the one
// fallback object.
TEST(CLoggingMessages, IdsOutsideEverySetGiveTheFallback)
{
    // The fallback's name has no "MID_" prefix, its severity is 7 and its format is empty, which
    // sets it apart from entry 0.
    const LoggingMessageEntry* fallback = &CLoggingMessages::FallbackEntry();
    EXPECT_STREQ(fallback->name, "UNKNOWN");
    EXPECT_EQ(fallback->severity, 7u);
    EXPECT_STREQ(fallback->format, "");
    for (Logging::MessageID id : {4u, 100u, 104u, 406u, 1999u, 2162u, 3038u, 4002u, 5023u, 5899u, 5923u, 6118u,
                                  6207u, 6301u, 6999u, 7008u, 0xFFFFFFFFu})
        EXPECT_EQ(CLoggingMessages::GetLogMessage(id), fallback) << id;
    // Entry 0 is a real entry, distinct from the fallback.
    EXPECT_STREQ(CLoggingMessages::GetLogMessage(MID_UNKNOWN)->name, "MID_UNKNOWN");
    EXPECT_EQ(CLoggingMessages::GetLogMessage(MID_UNKNOWN)->severity, 5u);
    EXPECT_STREQ(CLoggingMessages::GetLogMessage(MID_VERBOSE_MESSAGE)->format, "[CLL=%d][%s] %s:%d(%s) %s");
    EXPECT_STREQ(CLoggingMessages::GetLogMessage(MID_PHONEHOME_CONFIG_INFO)->name, "MID_PHONEHOME_CONFIG_INFO");
    // Id 3037 is the last entry of the 3000 set: 3000 + 38 - 1.
    EXPECT_EQ(MID_MXRAPI_I_STOPPED_API, 3037u);
}
