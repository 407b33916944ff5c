// CStatisticsTlv: the statistics message and its two accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CStatisticsTlv.h"

#include "Logging/CAppLog.h"

namespace {

// The statistics travel as this one attribute.
constexpr std::uint16_t ATTR_STATISTICS = 1;
// AddAttribute takes a 16-bit length, so a longer serialisation is refused here rather than being
// cut short by the cast.
constexpr unsigned int MAX_STATISTICS_LENGTH = 0xFFFF;

}  // namespace

CStatisticsTlv::CStatisticsTlv(long& rc) : CIPCTLV(rc, IPC_MESSAGE_ID::STATISTICS, TYPE) {}

CStatisticsTlv::CStatisticsTlv(long& rc, IIpcResponseCB* requester)
    : CIPCTLV(rc, IPC_MESSAGE_ID::STATISTICS, TYPE, requester)
{
}

CStatisticsTlv::CStatisticsTlv(long& rc, const CIpcResponseInfo& request)
    : CIPCTLV(rc, IPC_MESSAGE_ID::STATISTICS, TYPE, request)
{
}

CStatisticsTlv::CStatisticsTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::STATISTICS, TYPE);
}

CStatisticsTlv::~CStatisticsTlv() = default;

long CStatisticsTlv::SetStatisticsInfo(CExtensibleStats& stats)
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    // GetSerialized fills data and length. A failure is logged and returned before anything is
    // added to the message.
    long rc = stats.GetSerialized(data, length);
    if (rc != 0) {
        VX_LOG_RC('E', "CExtensibleStats::Serialize", rc);
        return rc;
    }
    if (length > MAX_STATISTICS_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    rc = AddAttribute(ATTR_STATISTICS, static_cast<std::uint16_t>(length), data, false);
    return MapNoMoreData(rc);
}

long CStatisticsTlv::GetStatisticsInfo(CExtensibleStats& stats) const
{
    // The receive area is sized to the most CExtensibleStats can serialise. A larger attribute
    // makes GetInfoByType report TLV_ERROR_INSUFFICIENT_BUFFER, and stats is left alone.
    unsigned char area[CExtensibleStats::MAX_SERIALIZED_SIZE];
    std::uint32_t length = sizeof(area);
    long rc = MapNoMoreData(GetInfoByType(ATTR_STATISTICS, area, length, 0));
    if (rc != 0) return rc;
    // Only the bytes actually read, as counted by length, are handed to DeSerialize.
    rc = stats.DeSerialize(area, length);
    if (rc != 0) VX_LOG_RC('E', "CExtensibleStatistics::DeSerialize", rc);
    return rc;
}
