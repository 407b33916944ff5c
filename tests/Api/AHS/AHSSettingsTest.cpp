// Tests of CAHSSettings: the defaults, the enabling flag read exactly, the suspend time and the
// improvement with their refusals, and the number reader shared with the stored cache.
// ctest label: ahs
// ctest needs: seams
#include "AHS/AHSSettings.h"

#include <gtest/gtest.h>

#include "AHSFixture.h"

namespace {

using ahstest::AHSEnvironment;
using vxtest::HostEntryText;
using vxtest::ProfileText;

// The three preference-driven fields are checked against the caller's values, and the seven fixed
// ones against their defaults: 14 days of cache, 7000 ms to select, 2000 ms on reconnection, 1000
// ms per probe, 3 probes, 4000 ms for the test ping and 3 spares.
void ExpectDefaults(const HS_SETTINGS& s, bool enabled, std::uint32_t suspend, std::uint32_t improvement)
{
    EXPECT_EQ(s.bEnabled, enabled);
    EXPECT_EQ(s.uiSuspendTime, suspend);
    EXPECT_EQ(s.uiImprovementPercent, improvement);
    EXPECT_EQ(s.uiCacheLifetimeDays, 14u);
    EXPECT_EQ(s.uiSelectionTimeoutMs, 7000u);
    EXPECT_EQ(s.uiReconnectSelectionTimeoutMs, 2000u);
    EXPECT_EQ(s.uiProbeTimeoutMs, 1000u);
    EXPECT_EQ(s.uiProbeCount, 3u);
    EXPECT_EQ(s.uiTestProbeTimeoutMs, 4000u);
    EXPECT_EQ(s.uiSpareCount, 3u);
}

TEST(CAHSSettings, WithoutPreferenceManagerHoldsTheDefaults)
{
    vxtest::ScopedLogCapture log;
    HS_SETTINGS settings;
    // Seeded with values unlike the defaults, so the check shows that GetSettings writes these
    // fields instead of keeping the caller's.
    settings.uiImprovementPercent = 77;
    settings.uiProbeCount = 9;
    CAHSSettings().GetSettings(settings);
    // With no preference manager, selection is off, the suspend time is 4 and the improvement is
    // 20.
    ExpectDefaults(settings, false, 4, 20);
    EXPECT_TRUE(log.Contains("PreferenceMgr::acquireInstance failed"));
}

// The enabling text must be exactly "true". When it is not, the children are not read at all, so
// 20 and 4 stay. An improvement under 10 is refused (9 refused, 10 and 250 taken). "15%" reads as
// 15, while "x15", "-30" and "4294967296" read as 0 and are refused as 0. A suspend time of 0 is
// refused and 1 is taken. Empty texts keep the defaults and log nothing.
TEST(CAHSSettings, ReadsThePreferencesOfTheProfile)
{
    struct Case
    {
        const char* enable;
        const char* improvement;
        const char* suspend;
        bool enabled;
        std::uint32_t expectedImprovement;
        std::uint32_t expectedSuspend;
        // Empty means that no "Invalid value" line may appear at all.
        const char* logged;  // a refusal, or ""
    } const cases[] = {
        {"true", "30", "6", true, 30, 6, ""},
        {"TRUE", "30", "6", false, 20, 4, ""},  // case-sensitive; children not read
        {"1", "30", "6", false, 20, 4, ""},
        {"true", "9", "1", true, 20, 1, "Invalid value 9 for preference AutoServerSelectionImprovement"},
        {"true", "10", "6", true, 10, 6, ""},
        {"true", "250", "6", true, 250, 6, ""},
        {"true", "15%", "6", true, 15, 6, ""},
        {"true", "x15", "6", true, 20, 6, "Invalid value 0 for preference AutoServerSelectionImprovement"},
        {"true", "30", "0", true, 30, 4, "Invalid value 0 for preference AutoServerSelectionSuspendTime"},
        {"true", "", "", true, 20, 4, ""},
        {"true", "-30", "6", true, 20, 6, "Invalid value 0 for preference AutoServerSelectionImprovement"},
        {"true", "4294967296", "6", true, 20, 6, "Invalid value 0 for preference AutoServerSelectionImprovement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enable) + " / " + c.improvement + " / " + c.suspend);
        AHSEnvironment env;
        env.writeProfile("main.xml",
                         ProfileText(HostEntryText("Main", "gw.test"),
                                     std::string("<EnableAutomaticServerSelection UserControllable=\"false\">") +
                                         c.enable + "<AutoServerSelectionImprovement>" + c.improvement +
                                         "</AutoServerSelectionImprovement><AutoServerSelectionSuspendTime>" +
                                         c.suspend +
                                         "</AutoServerSelectionSuspendTime></EnableAutomaticServerSelection>"));
        ASSERT_EQ(env.load("main.xml"), 0);
        // Captured only after the load, so the log holds just what GetSettings writes.
        vxtest::ScopedLogCapture log;
        HS_SETTINGS settings;
        CAHSSettings().GetSettings(settings);
        ExpectDefaults(settings, c.enabled, c.expectedSuspend, c.expectedImprovement);
        if (*c.logged != 0)
            EXPECT_TRUE(log.Contains(c.logged));
        else
            EXPECT_FALSE(log.Contains("Invalid value"));
    }
}

// Leading blanks and tabs are skipped and reading stops at the first non-digit, so "12ms" gives
// 12. A sign gives 0. A value above max gives 0 rather than max, e.g. 4294967296 against
// UINT32_MAX. Leading zeros do not count towards overflow: 25 digits ending in 7 give 7.
TEST(CAHSSettings, ReadUnsignedStaysWithinItsRange)
{
    struct Case
    {
        const char* text;
        std::uint64_t max;
        std::uint64_t value;
    } const cases[] = {
        {"12ms", UINT32_MAX, 12},
        {"  \t42", UINT32_MAX, 42},
        {"abc", UINT32_MAX, 0},
        {"", UINT32_MAX, 0},
        {"-5", UINT32_MAX, 0},
        {"+5", UINT32_MAX, 0},
        {"4294967295", UINT32_MAX, 4294967295u},
        {"4294967296", UINT32_MAX, 0},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, 0},
        {"99999999999999999999999", UINT64_MAX, 0},
        {"0000000000000000000000007", UINT64_MAX, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(CAHSSettings::ReadUnsigned(c.text, c.max), c.value) << c.text;
}

// The test values replace only the fixed timer and probe fields. The improvement still comes from
// the preferences path: there is no manager here, so it is the default 20, not the 99 given.
TEST(CAHSSettings, TestValuesReplaceOnlyTheFixedFields)
{
    HS_SETTINGS scaled;
    scaled.uiSelectionTimeoutMs = 70;
    scaled.uiImprovementPercent = 99;  // comes from the preferences, never from here
    CAHSSettings::SetFixedValuesForTest(&scaled);
    HS_SETTINGS settings;
    CAHSSettings().GetSettings(settings);
    // Cleared before any check, because the override is held through a static setter and every
    // later GetSettings in the process would see it.
    CAHSSettings::SetFixedValuesForTest(nullptr);
    EXPECT_EQ(settings.uiSelectionTimeoutMs, 70u);
    EXPECT_EQ(settings.uiImprovementPercent, 20u);
    CAHSSettings().GetSettings(settings);
    // Once cleared, the fixed default of 7000 ms is back.
    EXPECT_EQ(settings.uiSelectionTimeoutMs, 7000u);
}

}  // namespace
