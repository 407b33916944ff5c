// ByteBuffer: a block of bytes that is either owned (allocated and freed here) or borrowed.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Belongs to one thread at a time. A borrowed block belongs to someone else (a string, a
// vector, a caller's array) and must outlive the buffer. An owned block is zero-filled when
// allocated; when the allocation fails the buffer is left empty (no data, capacity 0), so every
// bounded operation refuses to write into it.
class ByteBuffer
{
public:
    ByteBuffer() = default;
    ByteBuffer(unsigned char* data, unsigned int length);
    ByteBuffer(unsigned char* data, unsigned int length, unsigned int capacity);
    explicit ByteBuffer(unsigned int capacity);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(const ByteBuffer& other);
    // Swaps data, length, capacity and ownership with other; each keeps its write position.
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    static ByteBuffer alloc(unsigned int capacity);
    // An owned copy of the text's bytes, without a terminator.
    static ByteBuffer alloc(const std::string& text);
    // Borrow the bytes of text or bytes; the caller keeps them alive and unchanged in size.
    static ByteBuffer wrap(const std::string& text);
    static ByteBuffer wrap(const std::vector<std::uint8_t>& bytes);

    // Copies count bytes to offset and sets the length to offset + count. When that passes the
    // capacity: logs, changes nothing and returns BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER.
    [[nodiscard]] long setData(const unsigned char* bytes, unsigned int count, unsigned int offset);
    [[nodiscard]] long setData(const std::string& text);
    // The length of bytes filled in through data(); BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER past the capacity.
    [[nodiscard]] long setLength(unsigned int length);

    // A borrowed view from offset; an offset past the capacity gives an empty view.
    ByteBuffer getShallowSlice(unsigned int offset) const;
    // A deep copy from offset when this buffer owns its block and shallow is false, else a view.
    ByteBuffer getSlice(unsigned int offset, bool shallow) const;
    // A new owned copy on the heap (the caller deletes it); null when memory runs out.
    ByteBuffer* allocDeepClone() const;

    // Appends at the write position when the bytes fit within the capacity, else does nothing;
    // the length is not changed.
    void putBytes(const unsigned char* bytes, unsigned int count);
    void setZero();
    void copyDataTo(std::vector<std::uint8_t>& out) const;
    bool hasSameDataAs(const ByteBuffer& other) const;
    std::string toString() const;
    // Two lower-case hexadecimal digits per byte.
    static std::string toHexString(const unsigned char* bytes, unsigned long count);

    unsigned char* data() const { return m_data; }
    unsigned int length() const { return m_length; }
    unsigned int capacity() const { return m_capacity; }
    bool isOwned() const { return m_owned; }
    unsigned int writePosition() const { return m_writePosition; }

private:
    void release();
    void allocate(unsigned int capacity);

    unsigned char* m_data = nullptr;
    unsigned int m_length = 0;
    unsigned int m_capacity = 0;
    bool m_owned = false;
    unsigned int m_writePosition = 0;
};
