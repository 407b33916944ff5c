// CPacketMetaData: a block being filled by reads (or carrying a datagram) with its DSCP mark.
// Part of vpn/Common/IPC; the IPC transport's read state, the datagram transport's metadata.
#pragma once

#include <cstdint>

// A plain record owned by whoever made it; not locked.
class CPacketMetaData
{
public:
    CPacketMetaData() = default;
    CPacketMetaData(unsigned char* block, std::uint32_t capacity) : m_block(block), m_capacity(capacity) {}
    virtual ~CPacketMetaData() = default;

    unsigned char* m_block = nullptr;  // not owned
    std::uint32_t m_capacity = 0;
    std::uint32_t m_offset = 0;
    std::uint32_t m_received = 0;
    std::uint8_t m_dscp = 0;
};
