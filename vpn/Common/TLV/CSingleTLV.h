// CSingleTLV: one attribute of a TLV list, a basic value or a data attribute, and its byte form.
// Part of the TLV layer in vpn/Common/TLV; CTLV owns a list of these.
#pragma once

#include <cstdint>
#include <memory>

// Byte form: a big-endian type word (bit 15 set for a basic value), then either the big-endian
// 16-bit value or the big-endian data length N followed by N data bytes. The element holds a copy
// of its data and wipes it before release: its own allocation, or, for an element of a parsed
// CTLV, a piece of the list's single copy of the bytes. Not locked: owned by one list, used by
// one thread.
class CSingleTLV
{
public:
    // Attribute types are 15-bit: bit 15 of the type word is the basic-value flag.
    static constexpr std::uint16_t MAX_TYPE = 0x7FFF;
    static constexpr unsigned int HEADER_SIZE = 4;

    CSingleTLV() = default;
    virtual ~CSingleTLV();
    CSingleTLV(const CSingleTLV&) = delete;
    CSingleTLV& operator=(const CSingleTLV&) = delete;

    // Makes the element a basic value; TLV_ERROR_INVALID_TYPE for a type above MAX_TYPE.
    [[nodiscard]] long SetAttribute(std::uint16_t type, std::uint16_t value);
    // Makes the element a data attribute holding a copy of the bytes; null data with a non-zero
    // length gives TLV_ERROR_INVALID_BUFFER and leaves the element unchanged.
    [[nodiscard]] long SetAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data);

    // Parses one element from the front of bytes (length in: bytes available, out: consumed);
    // TLV_ERROR_INVALID_BUFFER for a missing or truncated element, which leaves it cleared.
    [[nodiscard]] long SetBuffer(const unsigned char* bytes, std::uint32_t& length);
    // Writes the byte form (length in: room, out: written); too little room gives the needed
    // size in length and TLV_ERROR_INSUFFICIENT_BUFFER.
    [[nodiscard]] long GetBuffer(unsigned char* bytes, std::uint32_t& length) const;

    std::uint32_t GetSize() const { return m_isBasicValue ? HEADER_SIZE : HEADER_SIZE + m_value; }
    bool IsBasicValue() const { return m_isBasicValue; }
    [[nodiscard]] long GetType(std::uint16_t& type) const;

    // Basic value only; a data attribute gives TLV_ERROR_NOT_TV_FIELD.
    [[nodiscard]] long GetAttribute(std::uint16_t& type, std::uint16_t& value) const;
    // Data attribute only (else TLV_ERROR_NOT_TLV_FIELD); length in: room. Enough room copies
    // the data; too little (a null buffer counts as none) gives the data length in length and
    // TLV_ERROR_INSUFFICIENT_BUFFER without copying.
    [[nodiscard]] long GetAttribute(std::uint16_t& type, std::uint16_t& length, unsigned char* buffer) const;
    // Data attribute only; lends the element's own bytes, valid while the element lives.
    [[nodiscard]] long GetAttribute(std::uint16_t& type, std::uint16_t& length, const unsigned char** data) const;

    // Wipes and frees the data and resets type, flag and length to 0.
    void Clear();

private:
    friend class CTLV;

    // Size in bytes of the element at the front of bytes (not null); 0 when available bytes
    // cannot hold it.
    static std::uint32_t ElementSize(const unsigned char* bytes, std::uint32_t available)
    {
        if (available < HEADER_SIZE) return 0;
        std::uint32_t size = HEADER_SIZE;
        if ((bytes[0] & 0x80) == 0) size += static_cast<std::uint32_t>(bytes[2] << 8 | bytes[3]);
        return size <= available ? size : 0;
    }
    // Makes this an element of a parsed list reading the measured element at its byte form in
    // the list's copy of the bytes, whose data it lends (the list wipes and frees the copy). Any
    // later change or Clear works as for an element of its own; Clear wipes the lent bytes in
    // place.
    void lend(unsigned char* element)
    {
        m_type = static_cast<std::uint16_t>((element[0] & 0x7F) << 8 | element[1]);
        m_isBasicValue = (element[0] & 0x80) != 0;
        m_value = static_cast<std::uint16_t>(element[2] << 8 | element[3]);
        m_data = m_isBasicValue || m_value == 0 ? nullptr : element + HEADER_SIZE;
    }
    // Drops lent data without wiping it, for a list that wipes its whole copy at once; data of
    // its own is wiped and freed as by Clear.
    void forget()
    {
        if (m_owned) dropOwned();
        m_data = nullptr;
        m_type = 0;
        m_isBasicValue = false;
        m_value = 0;
    }
    void dropOwned();

    std::uint16_t m_type = 0;
    bool m_isBasicValue = false;
    std::uint16_t m_value = 0;  // the basic value, or the data length N
    unsigned char* m_data = nullptr;       // the data: m_owned's bytes or lent ones
    std::unique_ptr<unsigned char[]> m_owned;
};
