// ByteBuffer: owned and borrowed byte blocks, bounded writes, slices and copies.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/ByteBuffer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// Takes the needed size as 64 bits because callers compute offset plus count in that width, so an
// oversized sum is printed without wrapping.
void logInsufficient(unsigned long long needed, unsigned int capacity)
{
    VX_LOG_ERROR("insufficient buffer: %llu > %u", needed, capacity);
}

}  // namespace

// A borrowed view whose capacity equals its length, so the block counts as full; m_owned stays
// false and the destructor never frees it.
ByteBuffer::ByteBuffer(unsigned char* data, unsigned int length)
    : m_data(data), m_length(length), m_capacity(length)
{
}

ByteBuffer::ByteBuffer(unsigned char* data, unsigned int length, unsigned int capacity)
    : m_data(data), m_length(length), m_capacity(capacity)
{
}

// An owned, zero-filled block with length 0; if allocation fails the buffer stays empty with
// capacity 0.
ByteBuffer::ByteBuffer(unsigned int capacity)
{
    allocate(capacity);
}

// An owned source is copied across its whole capacity, not just its length, so bytes filled in
// through data() past the length are kept. A borrowed source gives a second view of the same
// block. If allocation fails, the copy is empty with length 0.
ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : m_length(other.m_length), m_writePosition(other.m_writePosition)
{
    if (other.m_owned) {
        allocate(other.m_capacity);
        if (m_data != nullptr && other.m_capacity > 0) std::memcpy(m_data, other.m_data, other.m_capacity);
        if (m_data == nullptr) m_length = 0;
    } else {
        m_data = other.m_data;
        m_capacity = other.m_capacity;
    }
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_length(std::exchange(other.m_length, 0U)),
      m_capacity(std::exchange(other.m_capacity, 0U)),
      m_owned(std::exchange(other.m_owned, false))
{
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    // Assigning a buffer to itself must not free the block it is about to copy.
    if (this == &other) return *this;
    ByteBuffer copy(other);
    release();
    // Taking the copy's block by exchange leaves the temporary owning nothing, so its destructor
    // on return frees nothing.
    m_data = std::exchange(copy.m_data, nullptr);
    m_length = copy.m_length;
    m_capacity = copy.m_capacity;
    m_owned = std::exchange(copy.m_owned, false);
    m_writePosition = copy.m_writePosition;
    return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    // Swapping instead of freeing hands this buffer's old block to other, whose destructor frees
    // it if owned.
    std::swap(m_data, other.m_data);
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_owned, other.m_owned);
    return *this;
}

ByteBuffer::~ByteBuffer()
{
    release();
}

void ByteBuffer::release()
{
    // Only the block, capacity and ownership are reset; length and write position keep their
    // values for the caller to set.
    if (m_owned) delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_owned = false;
}

void ByteBuffer::allocate(unsigned int capacity)
{
    // At least one byte is requested, so capacity 0 still gives a non-null owned block. The ()
    // zero-fills it, and the recorded capacity stays 0.
    m_data = new (std::nothrow) unsigned char[capacity > 0 ? capacity : 1]();
    if (m_data == nullptr) {
        VX_LOG_RC('E', "operator new", BYTE_BUFFER_ERROR_MEMALLOC_FAILED);
        m_capacity = 0;
        m_owned = false;
        return;
    }
    m_capacity = capacity;
    m_owned = true;
}

ByteBuffer ByteBuffer::alloc(unsigned int capacity)
{
    return ByteBuffer(capacity);
}

ByteBuffer ByteBuffer::alloc(const std::string& text)
{
    // "abc" gives capacity 3 and length 3; an empty text gives an owned block with capacity 0 and
    // length 0.
    ByteBuffer buffer(static_cast<unsigned int>(text.size()));
    if (buffer.m_data != nullptr && !text.empty()) {
        std::memcpy(buffer.m_data, text.data(), buffer.m_capacity);
        buffer.m_length = buffer.m_capacity;
    }
    return buffer;
}

ByteBuffer ByteBuffer::wrap(const std::string& text)
{
    // The const_cast only fits the constructor's type; writing through the view changes the
    // string's own bytes.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
    return ByteBuffer(bytes, static_cast<unsigned int>(text.size()));
}

ByteBuffer ByteBuffer::wrap(const std::vector<std::uint8_t>& bytes)
{
    return ByteBuffer(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
}

long ByteBuffer::setData(const unsigned char* bytes, unsigned int count, unsigned int offset)
{
    // In 32 bits, offset 0xFFFFFFF0 plus count 0x20 would wrap to 0x10 and pass the check; in 64
    // bits it fails.
    const unsigned long long end = static_cast<unsigned long long>(offset) + count;
    if (end > m_capacity) {
        logInsufficient(end, m_capacity);
        return BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER;
    }
    if (count > 0) {
        if (bytes == nullptr || m_data == nullptr) {
            VX_LOG_ERROR("no bytes to copy or no block to copy them to");
            return BYTE_BUFFER_ERROR_NULL_POINTER;
        }
        std::memcpy(m_data + offset, bytes, count);
    }
    // The length becomes offset + count even when count is 0: with capacity 8, setData(nullptr, 0,
    // 5) sets length 5 and copies nothing. It can also shrink the length.
    m_length = static_cast<unsigned int>(end);
    return 0;
}

long ByteBuffer::setData(const std::string& text)
{
    // The size is checked before the narrowing cast, so a very long text cannot be cut down to a
    // small count.
    if (text.size() > m_capacity) {
        logInsufficient(text.size(), m_capacity);
        return BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER;
    }
    return setData(reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<unsigned int>(text.size()), 0);
}

long ByteBuffer::setLength(unsigned int length)
{
    if (length > m_capacity) {
        logInsufficient(length, m_capacity);
        return BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER;
    }
    m_length = length;
    return 0;
}

ByteBuffer ByteBuffer::getShallowSlice(unsigned int offset) const
{
    if (offset > m_capacity || m_data == nullptr) return ByteBuffer();
    // With length 10, capacity 16 and offset 12, the view has length 0 and capacity 4; an offset
    // equal to the capacity gives a view with capacity 0.
    return ByteBuffer(m_data + offset, offset < m_length ? m_length - offset : 0, m_capacity - offset);
}

ByteBuffer ByteBuffer::getSlice(unsigned int offset, bool shallow) const
{
    if (shallow || !m_owned || offset > m_capacity) return getShallowSlice(offset);
    // The slice gets capacity minus offset bytes, but only the filled bytes from offset are
    // copied; an offset past the length gives a zero-filled slice with length 0.
    ByteBuffer slice(m_capacity - offset);
    if (slice.m_data != nullptr && offset < m_length) {
        const unsigned int end = m_length < m_capacity ? m_length : m_capacity;
        std::memcpy(slice.m_data, m_data + offset, end - offset);
        slice.m_length = end - offset;
    }
    return slice;
}

ByteBuffer* ByteBuffer::allocDeepClone() const
{
    auto* clone = new (std::nothrow) ByteBuffer(m_capacity);
    if (clone == nullptr) {
        VX_LOG_RC('E', "operator new", BYTE_BUFFER_ERROR_MEMALLOC_FAILED);
        return nullptr;
    }
    // When the length exceeds the capacity this is only logged, and the clone keeps length 0.
    if (m_length > m_capacity) {
        logInsufficient(m_length, m_capacity);
    } else if (clone->m_data != nullptr && m_length > 0) {
        std::memcpy(clone->m_data, m_data, m_length);
        clone->m_length = m_length;
    }
    return clone;
}

void ByteBuffer::putBytes(const unsigned char* bytes, unsigned int count)
{
    const unsigned long long end = static_cast<unsigned long long>(m_writePosition) + count;
    // With capacity 8, position 6 and count 3 the end is 9, so nothing is written and the position
    // stays 6.
    if (end > m_capacity || count == 0 || bytes == nullptr || m_data == nullptr) return;
    std::memcpy(m_data + m_writePosition, bytes, count);
    m_writePosition = static_cast<unsigned int>(end);
}

void ByteBuffer::setZero()
{
    // The whole capacity is wiped, not just the filled bytes, and the length is unchanged.
    if (m_data != nullptr && m_capacity > 0) std::memset(m_data, 0, m_capacity);
}

void ByteBuffer::copyDataTo(std::vector<std::uint8_t>& out) const
{
    if (m_data == nullptr) {
        out.clear();
        return;
    }
    out.assign(m_data, m_data + m_length);
}

bool ByteBuffer::hasSameDataAs(const ByteBuffer& other) const
{
    // Only the filled bytes are compared. Two buffers of length 0 are equal whatever their blocks;
    // if one block is null, they are equal only when both are.
    if (m_length != other.m_length) return false;
    if (m_length == 0) return true;
    if (m_data == nullptr || other.m_data == nullptr) return m_data == other.m_data;
    return std::memcmp(m_data, other.m_data, m_length) == 0;
}

std::string ByteBuffer::toString() const
{
    char text[128];
    std::snprintf(text, sizeof text, "ByteBuffer %" PRIxPTR " dlen=%u maxlen=%u alloc=%d",
                  reinterpret_cast<std::uintptr_t>(m_data), m_length, m_capacity, m_owned ? 1 : 0);
    return text;
}

// Each byte is written high nibble first, so 0x3A becomes "3a"; a null pointer or count 0 gives an
// empty string.
std::string ByteBuffer::toHexString(const unsigned char* bytes, unsigned long count)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    if (bytes == nullptr || count == 0) return hex;
    hex.reserve(2 * count);
    for (unsigned long i = 0; i < count; ++i) {
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 0x0F];
    }
    return hex;
}
