// CIpcResponseInfo: the response-routing record of an IPC message (header bytes 8 to 23).
// Part of vpn/Common/IPC; the base of every message and the key of the transport's pending list.
#pragma once

#include <cstdint>

// A plain value, copied freely; not locked.
class CIpcResponseInfo
{
public:
    // Routing word values with a fixed meaning; any other is the requester's opaque value.
    static constexpr std::uint64_t ROUTING_NONE = 0;
    static constexpr std::uint64_t ROUTING_AS_MESSAGE = ~static_cast<std::uint64_t>(0);

    CIpcResponseInfo() = default;
    CIpcResponseInfo(std::uint64_t routingWord, std::uint32_t requestId, std::uint32_t reservedWord)
        : m_routingWord(routingWord), m_requestId(requestId), m_reservedWord(reservedWord)
    {
    }
    virtual ~CIpcResponseInfo() = default;
    CIpcResponseInfo(const CIpcResponseInfo&) = default;
    CIpcResponseInfo& operator=(const CIpcResponseInfo&) = default;

    std::uint64_t GetRoutingWord() const { return m_routingWord; }
    std::uint32_t GetRequestId() const { return m_requestId; }
    // The listening side's connection id; 0 in every message the API builds.
    std::uint32_t GetReservedWord() const { return m_reservedWord; }
    void SetRoutingWord(std::uint64_t routingWord) { m_routingWord = routingWord; }
    void SetRequestId(std::uint32_t requestId) { m_requestId = requestId; }
    void SetReservedWord(std::uint32_t reservedWord) { m_reservedWord = reservedWord; }
    const CIpcResponseInfo& GetResponseInfo() const { return *this; }

private:
    std::uint64_t m_routingWord = 0;
    std::uint32_t m_requestId = 0;
    std::uint32_t m_reservedWord = 0;
};
