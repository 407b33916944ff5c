// CSmartTLV: the byte-run helpers of the typed accessors over the attribute list.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CSmartTLV.h"

#include <algorithm>

CSmartTLV::~CSmartTLV() = default;

long CSmartTLV::setDataHelper(std::uint32_t type, const unsigned char* data, std::uint64_t size)
{
    if (data == nullptr && size != 0) {
        VX_LOG_ERROR("Buffer is NULL");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // This is checked before the 16-bit cast below, so an oversized size is rejected rather than
    // truncated.
    if (size > 0xFFFF) {
        VX_LOG_ERROR("Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Types above 0x7FFF would overlap the basic-value flag bit of the type word.
    if (type > CSingleTLV::MAX_TYPE) {
        VX_LOG_ERROR("Attribute type %u cannot be represented", type);
        return TLV_ERROR_INVALID_TYPE;
    }
    const long rc = AddAttribute(static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(size), data);
    if (rc != 0) VX_LOG_RC('E', "CTLV::AddAttribute", rc);
    return rc;
}

long CSmartTLV::getDataHelper(std::uint32_t type, unsigned char* buffer, std::uint64_t& size,
                              std::uint32_t occurrence, std::uint32_t /*reserved*/) const
{
    // A null buffer with a non-zero size becomes a size query with no room, so the list reports
    // the needed length instead of writing.
    if (buffer == nullptr && size != 0) size = 0;
    if (type > CSingleTLV::MAX_TYPE) return TLV_ERROR_NO_ATTRIBUTE;
    // Room is capped at 65535, the largest attribute length; a size of 100000 asks for 65535.
    std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFF));
    const long rc = GetInfoByType(static_cast<std::uint16_t>(type), buffer, length, occurrence);
    if (rc == 0) {
        size = length;
        return 0;
    }
    // The list's code is turned into the global one, with size holding the needed length.
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        size = length;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    VX_LOG_RC('E', "CTLV::GetInfoByType", rc);
    return rc;
}
