// ReadTlvBytes: reads one byte attribute of a message whole, asking for its size first.
// Part of vpn/Api/Gateway; used where the record, the proxy and agent messages meet.
#pragma once

#include <cstdint>
#include <vector>

#include "ResultCodes.h"

// getter is a byte reader of Message with the "length in: room, out: stored length" contract,
// which answers a null buffer with TLV_ERROR_INSUFFICIENT_BUFFER and the size. An absent
// attribute gives TLV_ERROR_NO_ATTRIBUTE and empty bytes; any other failure its code.
template <typename Message, typename Length>
[[nodiscard]] long ReadTlvBytes(const Message& message, long (Message::*getter)(Length&, unsigned char*) const,
                                std::vector<unsigned char>& bytes)
{
    bytes.clear();
    Length length = 0;
    long rc = (message.*getter)(length, nullptr);
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) return rc;
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    bytes.resize(length);
    rc = (message.*getter)(length, bytes.data());
    if (rc != 0) {
        bytes.clear();
        return rc;
    }
    bytes.resize(length);
    return 0;
}
