// Frames of the agent's messages as the benchmarks of the agent link and the statistics model
// feed them; header-only. Part of the benchmarks in bench/.
#pragma once

#include "TLV/CIPCTLV.h"
#include "TLV/CStatisticsTlv.h"
#include "Utility/CExtensibleStats.h"

namespace vxbench {

// The message framed as the transport delivers it; null when it cannot be framed.
inline CIpcMessagePtr FrameOf(const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    if (message.getIpcMessage(raw) != 0) return nullptr;
    return CIpcMessagePtr(raw);
}

// Twenty counters, the time connected and the remaining time, as the agent sends them each
// second; made once.
inline const CIpcMessage& StatisticsFrame()
{
    static const CIpcMessagePtr frame = [] {
        long rc = 0;
        CExtensibleStats stats(rc);
        for (StatType type = 1; type <= 20; ++type)
            stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, type, 123456789ULL * type);
        stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, 21, 90061);
        stats.SetUserVisibleStat(CExtensibleStats::SUBCATEGORY_AGGREGATE, 22, 5400);
        stats.Aggregate();
        CStatisticsTlv message(rc);
        (void)message.SetStatisticsInfo(stats);
        return FrameOf(message);
    }();
    return *frame;
}

}  // namespace vxbench
