// A received frame made from fuzz input, as the transport would deliver it. Shared by the fuzz
// targets of the message classes; header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "IPC/CIpcMessage.h"

namespace vxfuzz {

// Null for input the transport would never deliver (shorter than a header, or over the size
// limit). A frame shorter than its header says is padded with zeros, as the block the transport
// reads into would be.
inline CIpcMessagePtr FrameFromInput(const std::uint8_t* data, std::size_t size)
{
    if (size < CIpcMessage::HEADER_LENGTH || size > CIpcMessage::MAX_MESSAGE_LENGTH) return nullptr;
    std::uint16_t headerLength = 0, payloadLength = 0;
    std::memcpy(&headerLength, data + 4, 2);
    std::memcpy(&payloadLength, data + 6, 2);
    const std::size_t total = std::max<std::size_t>(size, std::size_t{headerLength} + payloadLength);
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, data, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(total + 1)) !=
        0)
        return nullptr;
    return CIpcMessagePtr(raw);
}

// Splits input into frames that follow one another, each as long as its header says (the last one
// may be short), and calls visit(frame, first byte of the frame) for each the transport would
// deliver (the frame may be changed by visit); at most maxFrames frames are taken.
template <typename Visit>
void ForEachFrame(const std::uint8_t* data, std::size_t size, unsigned int maxFrames, Visit visit)
{
    for (unsigned int frames = 0; size >= CIpcMessage::HEADER_LENGTH && frames < maxFrames; ++frames) {
        std::uint16_t headerLength = 0, payloadLength = 0;
        std::memcpy(&headerLength, data + 4, 2);
        std::memcpy(&payloadLength, data + 6, 2);
        const std::size_t length =
            std::min(size, std::max<std::size_t>(CIpcMessage::HEADER_LENGTH, std::size_t{headerLength} + payloadLength));
        CIpcMessagePtr frame = FrameFromInput(data, length);
        if (frame) visit(*frame, data);
        data += length;
        size -= length;
    }
}

}  // namespace vxfuzz
