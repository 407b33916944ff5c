// CSockDataCtx: one read or write request of a socket transport.
// Part of vpn/Common/IPC.
#pragma once

#include <cstdint>

// Owned by its transport and used on the transport's thread. The buffer is the caller's and
// is not owned; it must stay valid until the request completes.
class CSockDataCtx
{
public:
    virtual ~CSockDataCtx() = default;

    bool IsIdle() const { return m_buffer == nullptr; }
    // Takes a new request: nothing moved yet.
    void Start(unsigned char* buffer, std::uint32_t length, void* context)
    {
        m_buffer = buffer;
        m_context = context;
        m_length = length;
        Restart();
    }
    // Starts the same request again from the beginning of its buffer.
    void Restart()
    {
        m_transferred = 0;
        m_remaining = m_length;
        m_cursor = m_buffer;
    }
    void Advance(std::uint32_t bytes)
    {
        m_transferred += bytes;
        m_cursor = m_buffer + m_transferred;
        m_remaining = m_transferred < m_length ? m_length - m_transferred : 0;
    }
    // Back to idle; the partial flag stays.
    void Clear()
    {
        m_buffer = nullptr;
        m_context = nullptr;
        m_length = 0;
        m_transferred = 0;
        m_remaining = 0;
        m_cursor = nullptr;
    }

    unsigned char* m_buffer = nullptr;
    void* m_context = nullptr;
    std::uint32_t m_length = 0;
    std::uint32_t m_transferred = 0;
    bool m_partial = false;  // reads only: complete after any amount
    std::uint64_t m_remaining = 0;
    unsigned char* m_cursor = nullptr;
};
