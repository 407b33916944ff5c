// CSingleTLV: parsing, writing and reading one TLV attribute.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CSingleTLV.h"

#include <cstring>

#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

constexpr std::uint16_t BASIC_VALUE_FLAG = 0x8000;

std::uint16_t readBigEndian16(const unsigned char* bytes)
{
    // High byte first: the bytes 0x12 0x34 read as 0x1234.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void writeBigEndian16(unsigned char* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

CSingleTLV::~CSingleTLV() { Clear(); }

void CSingleTLV::Clear()
{
    // Only lent data is wiped here, in place inside the list's copy; owned data is wiped by forget
    // through dropOwned, and a basic value has no data to wipe.
    if (m_data != nullptr && !m_owned) VxSecureWipe(m_data, m_value);
    forget();
}

void CSingleTLV::dropOwned()
{
    // m_value must still hold the owned length here, so this runs before forget resets the fields.
    VxSecureWipe(m_owned.get(), m_value);
    m_owned.reset();
}

long CSingleTLV::SetAttribute(std::uint16_t type, std::uint16_t value)
{
    // The type is checked before Clear, so a rejected call leaves the element as it was.
    if (type > MAX_TYPE) return TLV_ERROR_INVALID_TYPE;
    Clear();
    m_type = type;
    m_isBasicValue = true;
    m_value = value;
    return 0;
}

long CSingleTLV::SetAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data)
{
    if (data == nullptr && length != 0) return TLV_ERROR_INVALID_BUFFER;
    if (type > MAX_TYPE) return TLV_ERROR_INVALID_TYPE;
    // The copy is taken before Clear, so data that points into this element's own bytes is read
    // before they are wiped; a zero length allocates nothing and leaves m_data null.
    std::unique_ptr<unsigned char[]> copy;
    if (length != 0) {
        copy.reset(new unsigned char[length]);
        std::memcpy(copy.get(), data, length);
    }
    Clear();
    // Clear has reset the basic-value flag, which makes this a data attribute.
    m_type = type;
    m_value = length;
    m_owned = std::move(copy);
    m_data = m_owned.get();
    return 0;
}

long CSingleTLV::SetBuffer(const unsigned char* bytes, std::uint32_t& length)
{
    // Clearing first means every failure below leaves the element empty.
    Clear();
    // For example, the bytes 00 05 00 03 followed by three data bytes, with 10 bytes available,
    // measure 7; fewer than 7 available give 0.
    const std::uint32_t size = bytes == nullptr ? 0 : ElementSize(bytes, length);
    if (size == 0) return TLV_ERROR_INVALID_BUFFER;
    const std::uint16_t typeWord = readBigEndian16(bytes);
    // With the flag masked off, the type never exceeds MAX_TYPE, so SetAttribute cannot reject it.
    const std::uint16_t type = typeWord & MAX_TYPE;
    const std::uint16_t second = readBigEndian16(bytes + 2);
    long rc = 0;
    if ((typeWord & BASIC_VALUE_FLAG) != 0)
        rc = SetAttribute(type, second);
    else
        rc = SetAttribute(type, second, bytes + HEADER_SIZE);
    if (rc != 0) return rc;
    // Only success reports the consumed size back through length.
    length = size;
    return 0;
}

long CSingleTLV::GetBuffer(unsigned char* bytes, std::uint32_t& length) const
{
    const std::uint32_t needed = GetSize();
    // A null buffer counts as no room, so a first call with null learns the size.
    if (bytes == nullptr || length < needed) {
        length = needed;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    writeBigEndian16(bytes, static_cast<std::uint16_t>(m_type | (m_isBasicValue ? BASIC_VALUE_FLAG : 0)));
    writeBigEndian16(bytes + 2, m_value);
    if (!m_isBasicValue && m_value != 0) std::memcpy(bytes + HEADER_SIZE, m_data, m_value);
    length = needed;
    return 0;
}

long CSingleTLV::GetType(std::uint16_t& type) const
{
    type = m_type;
    return 0;
}

long CSingleTLV::GetAttribute(std::uint16_t& type, std::uint16_t& value) const
{
    if (!m_isBasicValue) return TLV_ERROR_NOT_TV_FIELD;
    type = m_type;
    value = m_value;
    return 0;
}

long CSingleTLV::GetAttribute(std::uint16_t& type, std::uint16_t& length, unsigned char* buffer) const
{
    if (m_isBasicValue) return TLV_ERROR_NOT_TLV_FIELD;
    // A zero-length data attribute still succeeds with a null buffer, since 0 bytes of room cover
    // 0 bytes of data.
    const std::uint16_t room = buffer == nullptr ? 0 : length;
    if (room < m_value) {
        length = m_value;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (m_value != 0) std::memcpy(buffer, m_data, m_value);
    type = m_type;
    length = m_value;
    return 0;
}

long CSingleTLV::GetAttribute(std::uint16_t& type, std::uint16_t& length, const unsigned char** data) const
{
    if (m_isBasicValue) return TLV_ERROR_NOT_TLV_FIELD;
    if (data == nullptr) return TLV_ERROR_BAD_PARAMETER;
    type = m_type;
    length = m_value;
    *data = m_data;
    return 0;
}
