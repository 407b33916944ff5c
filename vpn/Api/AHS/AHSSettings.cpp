// CAHSSettings: the headend-selection settings from the merged preferences.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/AHSSettings.h"

#include <mutex>
#include <optional>

#include "Logging/CAppLog.h"
#include "Prefs/PreferenceBase.h"
#include "Prefs/PreferenceMgr.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

#ifdef VX_TEST_SEAMS
// Function-local statics, built on first use; the lock guards the override that
// SetFixedValuesForTest writes and GetSettings reads, possibly on different threads.
std::mutex& fixedValuesLock()
{
    static std::mutex lock;
    return lock;
}
// Empty means no override, so GetSettings keeps the defaults of HS_SETTINGS.
std::optional<HS_SETTINGS>& fixedValues()
{
    static std::optional<HS_SETTINGS> values;
    return values;
}
#endif

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::uint64_t CAHSSettings::ReadUnsigned(const std::string& text, std::uint64_t max)
{
    // Leading white space is skipped, so "  12ab" reads as 12, and "ab" or "" read as 0.
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    std::uint64_t value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Checks value * 10 + digit > max without overflowing. With max 65535 and value 6553:
        // digit 6 gives (65535 - 6) / 10 = 6552 < 6553, so 0 is returned; digit 5 gives 6553, not
        // greater, so 65535 is read.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

void CAHSSettings::GetSettings(HS_SETTINGS& settings)
{
    // Starts from a fresh record, so nothing from a reused caller record survives.
    settings = HS_SETTINGS{};
#ifdef VX_TEST_SEAMS
    {
        std::lock_guard<std::mutex> guard(fixedValuesLock());
        if (fixedValues()) {
            settings = *fixedValues();
            // The override replaces only the fixed timings and counts; the three preference-driven
            // fields go back to their defaults before the preferences are read.
            const HS_SETTINGS defaults;
            settings.bEnabled = defaults.bEnabled;
            settings.uiSuspendTime = defaults.uiSuspendTime;
            settings.uiImprovementPercent = defaults.uiImprovementPercent;
        }
    }
#endif
    // Runs after the override, so the preferences have the last word on their three fields.
    getAHSPreferences(settings);
}

#ifdef VX_TEST_SEAMS
void CAHSSettings::SetFixedValuesForTest(const HS_SETTINGS* values)
{
    std::lock_guard<std::mutex> guard(fixedValuesLock());
    if (values == nullptr)
        fixedValues().reset();
    else
        fixedValues() = *values;
}
#endif

void CAHSSettings::getAHSPreferences(HS_SETTINGS& settings)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (!prefs) {
        VX_LOG_ERROR("PreferenceMgr::acquireInstance failed");
        return;
    }

    std::string value;
    long rc = prefs->getPreferenceValue(EnableAutomaticServerSelection, value);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "EnableAutomaticServerSelection");
    } else {
        settings.bEnabled = value == PreferenceBase::PreferenceEnabled;
    }
    // With selection off, the suspend time and the improvement keep their defaults (4 and 20) and
    // are not read.
    if (!settings.bEnabled) return;

    rc = prefs->getPreferenceValue(AutoServerSelectionSuspendTime, value);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "AutoServerSelectionSuspendTime");
    } else if (!value.empty()) {
        // The UINT32_MAX bound keeps the cast from dropping bits: a larger number reads as 0 and
        // is refused, as is text with no leading digit.
        const auto number = static_cast<std::uint32_t>(ReadUnsigned(value, UINT32_MAX));
        if (number == 0)
            VX_LOG_ERROR("Invalid value %u for preference AutoServerSelectionSuspendTime", number);
        else
            settings.uiSuspendTime = number;
    }

    rc = prefs->getPreferenceValue(AutoServerSelectionImprovement, value);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "AutoServerSelectionImprovement");
    } else if (!value.empty()) {
        const auto number = static_cast<std::uint32_t>(ReadUnsigned(value, UINT32_MAX));
        // Values 0 to 9 are refused, so "5" keeps 20; 10 is the smallest improvement accepted.
        if (number <= 9)
            VX_LOG_ERROR("Invalid value %u for preference AutoServerSelectionImprovement", number);
        else
            settings.uiImprovementPercent = number;
    }
}
