// CAHSSettings: reads the preferences that govern automatic headend selection into one
// HS_SETTINGS record beside the fixed timings of a run. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>
#include <string>

#include "AHS/AHSTypes.h"

// Holds no state; safe on any thread. The preference manager guards what it reads.
class CAHSSettings
{
public:
    CAHSSettings() = default;
    ~CAHSSettings() = default;

    // Sets every field to its default, then overwrites the enabling flag and, when selection is
    // enabled, the suspend time and the improvement from the merged preferences. Never fails:
    // a preference that cannot be read or is refused leaves its default (logged).
    void GetSettings(HS_SETTINGS& settings);

    // The unsigned decimal number at the start of text: leading white space skipped, reading
    // stops at the first character that is not a digit. 0 when no digit starts the text, and 0
    // when the number is greater than max: outside input never wraps or saturates into a value
    // nobody wrote.
    static std::uint64_t ReadUnsigned(const std::string& text, std::uint64_t max);

#ifdef VX_TEST_SEAMS
    // Replaces the fixed timings and counts (every field but the three from preferences) of
    // the records GetSettings makes, so that tests can scale a run's timers; null restores them.
    static void SetFixedValuesForTest(const HS_SETTINGS* values);
#endif

private:
    void getAHSPreferences(HS_SETTINGS& settings);
};
