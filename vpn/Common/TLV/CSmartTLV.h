// CSmartTLV: an attribute list with the typed accessors of COpaqueDataAccessorBase, for records
// nested inside messages. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include "TLV/CTLV.h"
#include "Utility/COpaqueDataAccessorBase.h"

// Texts in such a record carry no terminator (unlike the strings of IPC messages). Not locked.
class CSmartTLV : public CTLV, public COpaqueDataAccessorBase
{
public:
    CSmartTLV() = default;
    ~CSmartTLV() override;

    // Null data with a non-zero size, or more than 65535 bytes: TLV_ERROR_BAD_PARAMETER, logged.
    [[nodiscard]] long setDataHelper(std::uint32_t type, const unsigned char* data, std::uint64_t size) override;
    // Too little room: size = needed length and GLOBAL_ERROR_INSUFFICIENT_BUFFER; other list
    // failures (TLV_ERROR_NO_ATTRIBUTE for an absent attribute) are logged and returned.
    [[nodiscard]] long getDataHelper(std::uint32_t type, unsigned char* buffer, std::uint64_t& size,
                                     std::uint32_t occurrence, std::uint32_t reserved) const override;
};
