// CTLV: an ordered list of TLV attributes with its byte form, lookups by handle, type and
// occurrence, and walks. Part of the TLV layer in vpn/Common/TLV; base of every IPC message.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "TLV/CSingleTLV.h"

// Insertion order is wire order. A parse or copy is all-or-nothing: on failure the list is left
// empty, a failed add leaves it as it was. A parse keeps one copy of the bytes and one array of
// elements lending from it, both reused by the next parse, instead of two allocations per
// attribute; the copy is wiped whenever the list is cleared. Every lookup reaches attribute values through the
// five virtual operations, so a subclass that protects values (CIPCTLV) applies to all of them.
// Not locked: one thread uses a list at a time.
class CTLV
{
public:
    CTLV() = default;
    virtual ~CTLV();
    CTLV(const CTLV&) = delete;
    CTLV& operator=(const CTLV&) = delete;

    // The element at handle, read by the matching CSingleTLV::GetAttribute;
    // TLV_ERROR_NO_MORE_DATA when no element is there.
    [[nodiscard]] virtual long GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                                            unsigned char* buffer) const;
    [[nodiscard]] virtual long GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& value) const;
    [[nodiscard]] virtual long GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                                            const unsigned char** data) const;
    // Appends a data attribute holding a copy of the bytes; null data with a non-zero length
    // gives TLV_ERROR_INVALID_BUFFER, a type above 0x7FFF TLV_ERROR_INVALID_TYPE.
    [[nodiscard]] virtual long AddAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data);
    // Appends a basic value.
    [[nodiscard]] virtual long AddAttribute(std::uint16_t type, std::uint16_t value);

    // Replaces the list by the attributes parsed from bytes. Null bytes: TLV_ERROR_INVALID_BUFFER
    // and the list unchanged; a truncated element: the list cleared and TLV_ERROR_INVALID_BUFFER.
    [[nodiscard]] long SetTLV(const unsigned char* bytes, std::uint32_t length);
    // Replaces the list by a deep copy of other, read and added through the virtual operations
    // of both lists; a failure clears this list and is returned.
    [[nodiscard]] long SetTLV(const CTLV& other);
    // Writes the byte form (length in: room, out: written). A null buffer with room 0 asks for
    // the size (TLV_ERROR_INSUFFICIENT_BUFFER with it); a null buffer with room is
    // TLV_ERROR_BAD_PARAMETER.
    [[nodiscard]] long GetTLV(unsigned char* buffer, std::uint32_t& length) const;

    [[nodiscard]] long GetType(std::uint32_t handle, std::uint16_t& type) const;
    // Moves handle to the next element; TLV_ERROR_NO_MORE_DATA when there is none.
    [[nodiscard]] long NextTLV(std::uint32_t& handle) const;
    [[nodiscard]] long NextTLV(std::uint32_t& handle, std::uint16_t& type) const;

    // Read the element at handle, then advance; TLV_ERROR_NO_MORE_DATA when the element just
    // read was the last one (its value is still delivered).
    [[nodiscard]] long GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, std::uint16_t& value) const;
    [[nodiscard]] long GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, std::uint16_t& length,
                                        unsigned char* buffer) const;
    [[nodiscard]] long GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, std::uint16_t& length,
                                        const unsigned char** data) const;
    // Either kind: isBasicValue tells which; valueOrLength is the basic value or the data length,
    // data the lent bytes (null for a basic value).
    [[nodiscard]] long GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, bool& isBasicValue,
                                        std::uint16_t& valueOrLength, const unsigned char** data) const;

    // The data of the given occurrence of type (length in: room, at most 65535 counts; out: the
    // data length, or the needed length with TLV_ERROR_INSUFFICIENT_BUFFER). No such element:
    // TLV_ERROR_NO_ATTRIBUTE and length unchanged; a basic value: TLV_ERROR_NOT_TLV_FIELD.
    [[nodiscard]] long GetInfoByType(std::uint16_t type, unsigned char* buffer, std::uint32_t& length,
                                     std::uint32_t occurrence) const;
    [[nodiscard]] long GetInfoByType(std::uint16_t type, const unsigned char*& data, std::uint32_t& length,
                                     std::uint32_t occurrence) const;
    [[nodiscard]] long GetInfoByType(std::uint16_t type, std::uint16_t& value, std::uint32_t occurrence) const;
    // True when the first attribute of type is a data attribute.
    bool HasAttribute(std::uint16_t type) const;

    std::uint32_t GetAttributeCount() const { return static_cast<std::uint32_t>(m_elements.size()); }
    bool IsBasicValue(std::uint32_t handle) const;
    bool IsValidHandle(std::uint32_t handle) const { return handle < m_elements.size(); }

    // Lend an element (valid while the list is unchanged); none: TLV_ERROR_NO_MORE_DATA.
    [[nodiscard]] long GetSingleTLV(std::uint32_t handle, CSingleTLV** element) const;
    [[nodiscard]] long GetSingleTLVByType(std::uint16_t type, CSingleTLV** element) const;
    // Appends an element and takes ownership; null is TLV_ERROR_BAD_PARAMETER.
    [[nodiscard]] long AddSingleTLV(CSingleTLV* element);

    // Destroys every element of type (wiping its data); the others keep their order. Returns
    // the number removed.
    std::uint32_t RemoveAttributes(std::uint16_t type);
    // Destroys every element, wiping its data.
    void Clear();

private:
    // Position of the given occurrence of type, or -1.
    std::int64_t findOccurrence(std::uint16_t type, std::uint32_t occurrence) const;
    // True for an element of the parse storage, false for one the list owns alone.
    bool isParsed(const CSingleTLV* element) const;
    // Destroys an element: deleted when owned, else wiped in place.
    void release(CSingleTLV* element) const;
    // Walks the copied bytes, counting the elements and lending as many as m_parsed holds to
    // the list; TLV_ERROR_INVALID_BUFFER for a truncated element.
    [[nodiscard]] long lendParsed(std::uint32_t& count);

    // The elements in list order, each either owned (added by the caller) or one of m_parsed;
    // a vector so that lookups by handle cost one step.
    std::vector<CSingleTLV*> m_elements;
    // The storage of the last parse: the elements and the copy of the bytes they lend from.
    std::unique_ptr<CSingleTLV[]> m_parsed;
    std::uint32_t m_parsedCapacity = 0;
    std::unique_ptr<unsigned char[]> m_bytes;
    std::uint32_t m_bytesCapacity = 0;
    std::uint32_t m_bytesUsed = 0;
};
