// AHSTypes: the reasons for a headend-selection run and the settings record every run and the
// selection cache copy. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>

// Why a selection runs. Only a reconnection changes what the run does (a shorter timer, no
// test ping, the previous headend kept unless another is clearly faster).
enum AHS_REASON : std::uint32_t
{
    AHS_REASON_CONNECT = 0,
    AHS_REASON_RECONNECT = 1,
    AHS_REASON_PREFERENCES_CHANGE = 2,
    AHS_REASON_PROXY_AUTH = 3,
    AHS_REASON_PROCESS_LAUNCH = 4,
    AHS_REASON_DISCONNECT = 5,
};

// A plain value; each reader takes its own copy (CAHSSettings::GetSettings), so a changed
// preference counts from the next run on.
struct HS_SETTINGS
{
    bool bEnabled = false;
    std::uint32_t uiSuspendTime = 4;
    std::uint32_t uiImprovementPercent = 20;
    std::uint32_t uiCacheLifetimeDays = 14;
    std::uint32_t uiSelectionTimeoutMs = 7000;
    std::uint32_t uiReconnectSelectionTimeoutMs = 2000;
    std::uint32_t uiProbeTimeoutMs = 1000;
    std::uint32_t uiProbeCount = 3;
    std::uint32_t uiTestProbeTimeoutMs = 4000;
    std::uint32_t uiSpareCount = 3;
};
