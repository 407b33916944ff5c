// CStatisticsTlv: the STATISTICS message (id 4, type 8): the agent's connection counters as one
// serialised CExtensibleStats. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CIPCTLV.h"
#include "Utility/CExtensibleStats.h"

// Attribute 1 holds the 16-byte records of CExtensibleStats, at most 64 of them. Never protected.
// Only the two statistics operations log. Not locked: read by the thread that handles it.
class CStatisticsTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 8;

    explicit CStatisticsTlv(long& rc);
    CStatisticsTlv(long& rc, IIpcResponseCB* requester);
    CStatisticsTlv(long& rc, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 4 and type 8.
    CStatisticsTlv(long& rc, const CIpcMessage& message);
    ~CStatisticsTlv() override;

    // Adds the serialised statistics as attribute 1; a failed serialisation is logged and
    // returned.
    [[nodiscard]] long SetStatisticsInfo(CExtensibleStats& stats);
    // Rebuilds stats from attribute 1. Absent: TLV_ERROR_NO_ATTRIBUTE; more than 1024 bytes:
    // TLV_ERROR_INSUFFICIENT_BUFFER (neither logged, stats untouched); a length that is not a
    // multiple of 16 is the rebuild's failure, logged.
    [[nodiscard]] long GetStatisticsInfo(CExtensibleStats& stats) const;
};
