// CTLV: the attribute list, its parse and byte form, lookups and walks.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CTLV.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

// Clear releases every element and wipes the used part of the byte copy before the members go
// away.
CTLV::~CTLV() { Clear(); }

// Tells elements of the parsed array apart from others by address. std::less gives a total order
// even for pointers into different objects. With no array, first is null and the capacity is 0, so
// the range is empty and nothing counts as parsed.
bool CTLV::isParsed(const CSingleTLV* element) const
{
    const CSingleTLV* first = m_parsed.get();
    return std::less_equal<const CSingleTLV*>()(first, element) &&
           std::less<const CSingleTLV*>()(element, first + m_parsedCapacity);
}

// Parsed elements belong to the array and are only cleared. Every other element in the list is
// deleted, so the list owns it.
void CTLV::release(CSingleTLV* element) const
{
    if (isParsed(element))
        element->Clear();
    else
        delete element;
}

// Clear keeps m_bytes and m_parsed allocated with their capacities, so a later SetTLV can reuse
// them.
void CTLV::Clear()
{
    // Parsed elements drop their lent data unwiped: the whole copy is wiped at once below.
    for (CSingleTLV* element : m_elements) {
        if (isParsed(element))
            element->forget();
        else
            delete element;
    }
    m_elements.clear();
    VxSecureWipe(m_bytes.get(), m_bytesUsed);
    m_bytesUsed = 0;
}

std::uint32_t CTLV::RemoveAttributes(std::uint16_t type)
{
    // Each matching element is released inside the predicate as it leaves the list. Later elements
    // move down, so a handle held across this call may point to another element. Returns the count
    // removed, 0 if none.
    const auto removed = std::erase_if(m_elements, [this, type](CSingleTLV* element) {
        std::uint16_t elementType = 0;
        (void)element->GetType(elementType);
        if (elementType != type) return false;
        release(element);
        return true;
    });
    return static_cast<std::uint32_t>(removed);
}

long CTLV::GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                        unsigned char* buffer) const
{
    // Handles are 0-based positions in m_elements. A handle past the end gives
    // TLV_ERROR_NO_MORE_DATA, which walks use to stop.
    if (handle >= m_elements.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_elements[handle]->GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& value) const
{
    if (handle >= m_elements.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_elements[handle]->GetAttribute(type, value);
}

long CTLV::GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                        const unsigned char** data) const
{
    if (handle >= m_elements.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_elements[handle]->GetAttribute(type, length, data);
}

long CTLV::AddAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data)
{
    // The unique_ptr keeps ownership until the element is in the list. A failed SetAttribute frees
    // it, and so does a throwing push_back. release hands it over only after the push succeeded.
    auto element = std::make_unique<CSingleTLV>();
    const long rc = element->SetAttribute(type, length, data);
    if (rc != 0) return rc;
    m_elements.push_back(element.get());
    (void)element.release();
    return 0;
}

long CTLV::AddAttribute(std::uint16_t type, std::uint16_t value)
{
    auto element = std::make_unique<CSingleTLV>();
    const long rc = element->SetAttribute(type, value);
    if (rc != 0) return rc;
    m_elements.push_back(element.get());
    (void)element.release();
    return 0;
}

// Replaces the list with elements parsed from a private copy of bytes. The elements are lent
// positions in that copy.
long CTLV::SetTLV(const unsigned char* bytes, std::uint32_t length)
{
    // A null input fails before Clear, so the current list survives. A zero length then yields an
    // empty list and success.
    if (bytes == nullptr) return TLV_ERROR_INVALID_BUFFER;
    Clear();
    if (length == 0) return 0;
    // The copy buffer only grows; a shorter input reuses the larger one.
    if (length > m_bytesCapacity) {
        m_bytes.reset(new unsigned char[length]);
        m_bytesCapacity = length;
    }
    std::memcpy(m_bytes.get(), bytes, length);
    m_bytesUsed = length;
    std::uint32_t count = 0;
    long rc = lendParsed(count);
    // Example: with array capacity 2 and an input of 5 elements, the first walk lends 2 and counts
    // 5. The array is then replaced with 5 entries, and the second walk lends all 5.
    if (rc == 0 && count > m_parsedCapacity) {
        // More elements than the array holds: grow it and walk again.
        for (CSingleTLV* element : m_elements) element->forget();
        m_elements.clear();
        // The old array is dropped and the capacity zeroed before allocating. If new throws,
        // isParsed then sees an empty range instead of a freed one.
        m_parsed.reset();
        m_parsedCapacity = 0;
        m_parsed.reset(new CSingleTLV[count]);
        m_parsedCapacity = count;
        rc = lendParsed(count);
    }
    // Any parse failure, including one partway through a walk, ends with an empty list and a wiped
    // copy.
    if (rc != 0) Clear();
    return rc;
}

// Only appends, so m_elements must be empty on entry; both paths in SetTLV clear it first. count
// is every element seen, which can exceed what was lent.
long CTLV::lendParsed(std::uint32_t& count)
{
    // One walk measures every element and, while the element array has room, lends it.
    count = 0;
    for (std::uint32_t offset = 0; offset < m_bytesUsed; ++count) {
        unsigned char* at = m_bytes.get() + offset;
        const std::uint32_t size = CSingleTLV::ElementSize(at, m_bytesUsed - offset);
        // A zero size would stop the walk from advancing, so it is treated as a broken buffer.
        if (size == 0) return TLV_ERROR_INVALID_BUFFER;
        if (count < m_parsedCapacity) {
            m_parsed[count].lend(at);
            m_elements.push_back(&m_parsed[count]);
        }
        offset += size;
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
    // Copying from itself would Clear the source first, so it returns at once with the list
    // unchanged.
    if (&other == this) return 0;
    Clear();
    // The loop ends when the handle reaches the end. That handle takes the else branch,
    // GetAttribute answers TLV_ERROR_NO_MORE_DATA, and the copy reports success. Basic values are
    // re-added as basic values, the rest by type, length and data. Any other failure empties this
    // list.
    for (std::uint32_t handle = 0;; ++handle) {
        std::uint16_t type = 0;
        long rc = 0;
        if (handle < other.m_elements.size() && other.m_elements[handle]->IsBasicValue()) {
            std::uint16_t value = 0;
            rc = other.GetAttribute(handle, type, value);
            if (rc == 0) rc = AddAttribute(type, value);
        } else {
            std::uint16_t length = 0;
            const unsigned char* data = nullptr;
            rc = other.GetAttribute(handle, type, length, &data);
            if (rc == 0) rc = AddAttribute(type, length, data);
        }
        if (rc == TLV_ERROR_NO_MORE_DATA) return 0;
        if (rc != 0) {
            Clear();
            return rc;
        }
    }
}

// Writes every element back to back. A null buffer with length 0 asks for the size: a non-empty
// list answers TLV_ERROR_INSUFFICIENT_BUFFER with the total in length, and an empty list answers 0
// with length 0.
long CTLV::GetTLV(unsigned char* buffer, std::uint32_t& length) const
{
    if (buffer == nullptr && length != 0) {
        VX_LOG_ERROR("NULL buffer passed with non-zero buffer length");
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (m_elements.empty()) {
        length = 0;
        return 0;
    }
    // The total is summed in 64 bits so that many elements cannot wrap it. Example: sizes 6 and 10
    // with length 8 give length 16 and TLV_ERROR_INSUFFICIENT_BUFFER, with nothing written.
    std::uint64_t total = 0;
    for (const CSingleTLV* element : m_elements) total += element->GetSize();
    if (total > length) {
        // A list is framed in at most 65535 bytes; a larger one reports the most a 32-bit room holds.
        length = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    std::uint32_t offset = 0;
    for (const CSingleTLV* element : m_elements) {
        // room starts as the space left, and offset advances by the value GetBuffer leaves in it.
        std::uint32_t room = length - offset;
        const long rc = element->GetBuffer(buffer + offset, room);
        if (rc != 0) return rc;
        offset += room;
    }
    length = offset;
    return 0;
}

long CTLV::GetType(std::uint32_t handle, std::uint16_t& type) const
{
    if (handle >= m_elements.size()) return TLV_ERROR_NO_MORE_DATA;
    return m_elements[handle]->GetType(type);
}

// Advances even past the end, so further calls keep failing once the handle reaches the size.
long CTLV::NextTLV(std::uint32_t& handle) const
{
    ++handle;
    return handle < m_elements.size() ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::NextTLV(std::uint32_t& handle, std::uint16_t& type) const
{
    ++handle;
    return GetType(handle, type);
}

// Reads at handle, then advances. On the last element the read succeeds but NextTLV returns
// TLV_ERROR_NO_MORE_DATA, so that code can arrive with a valid value. Example: with two elements
// and handle 1, type and value are filled, handle becomes 2, and NO_MORE_DATA is returned. A
// failed read leaves handle unchanged.
long CTLV::GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, std::uint16_t& value) const
{
    const long rc = GetAttribute(handle, type, value);
    if (rc != 0) return rc;
    return NextTLV(handle);
}

long CTLV::GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, std::uint16_t& length,
                            unsigned char* buffer) const
{
    const long rc = GetAttribute(handle, type, length, buffer);
    if (rc != 0) return rc;
    return NextTLV(handle);
}

long CTLV::GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, std::uint16_t& length,
                            const unsigned char** data) const
{
    const long rc = GetAttribute(handle, type, length, data);
    if (rc != 0) return rc;
    return NextTLV(handle);
}

// For a basic value, valueOrLength is the value and *data is set to null. Otherwise valueOrLength
// is the length and data points at the bytes.
long CTLV::GetNextAttribute(std::uint32_t& handle, std::uint16_t& type, bool& isBasicValue,
                            std::uint16_t& valueOrLength, const unsigned char** data) const
{
    if (handle >= m_elements.size()) return TLV_ERROR_NO_MORE_DATA;
    isBasicValue = m_elements[handle]->IsBasicValue();
    if (isBasicValue) {
        if (data != nullptr) *data = nullptr;
        return GetNextAttribute(handle, type, valueOrLength);
    }
    return GetNextAttribute(handle, type, valueOrLength, data);
}

// occurrence counts from 0 among elements of that type only. Returns -1 when there are not that
// many.
std::int64_t CTLV::findOccurrence(std::uint16_t type, std::uint32_t occurrence) const
{
    std::uint32_t seen = 0;
    for (std::size_t handle = 0; handle < m_elements.size(); ++handle) {
        std::uint16_t elementType = 0;
        (void)m_elements[handle]->GetType(elementType);
        if (elementType != type) continue;
        if (seen == occurrence) return static_cast<std::int64_t>(handle);
        ++seen;
    }
    return -1;
}

long CTLV::GetInfoByType(std::uint16_t type, unsigned char* buffer, std::uint32_t& length,
                         std::uint32_t occurrence) const
{
    const std::int64_t handle = findOccurrence(type, occurrence);
    // Absence is TLV_ERROR_NO_ATTRIBUTE here, while the handle-based calls use
    // TLV_ERROR_NO_MORE_DATA.
    if (handle < 0) return TLV_ERROR_NO_ATTRIBUTE;
    // Attribute data is at most 65535 bytes, so a larger room changes nothing.
    std::uint16_t room = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, 0xFFFF));
    std::uint16_t foundType = 0;
    const long rc = GetAttribute(static_cast<std::uint32_t>(handle), foundType, room, buffer);
    // length is updated on success and on TLV_ERROR_INSUFFICIENT_BUFFER. On other errors it keeps
    // the caller's room.
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) length = room;
    return rc;
}

long CTLV::GetInfoByType(std::uint16_t type, const unsigned char*& data, std::uint32_t& length,
                         std::uint32_t occurrence) const
{
    const std::int64_t handle = findOccurrence(type, occurrence);
    if (handle < 0) return TLV_ERROR_NO_ATTRIBUTE;
    std::uint16_t foundType = 0;
    std::uint16_t found = 0;
    const long rc = GetAttribute(static_cast<std::uint32_t>(handle), foundType, found, &data);
    // Only a successful read sets length.
    if (rc == 0) length = found;
    return rc;
}

long CTLV::GetInfoByType(std::uint16_t type, std::uint16_t& value, std::uint32_t occurrence) const
{
    const std::int64_t handle = findOccurrence(type, occurrence);
    if (handle < 0) return TLV_ERROR_NO_ATTRIBUTE;
    std::uint16_t foundType = 0;
    return GetAttribute(static_cast<std::uint32_t>(handle), foundType, value);
}

bool CTLV::HasAttribute(std::uint16_t type) const
{
    std::uint32_t room = 0;
    // Asks with no buffer and zero room, so nothing is copied. Success and
    // TLV_ERROR_INSUFFICIENT_BUFFER both mean the attribute was found.
    const long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), room, 0);
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}

bool CTLV::IsBasicValue(std::uint32_t handle) const
{
    return handle < m_elements.size() && m_elements[handle]->IsBasicValue();
}

// Hands out the list's own element. The list still owns it and may free it on Clear,
// RemoveAttributes or SetTLV.
long CTLV::GetSingleTLV(std::uint32_t handle, CSingleTLV** element) const
{
    if (element == nullptr) return TLV_ERROR_BAD_PARAMETER;
    if (handle >= m_elements.size()) return TLV_ERROR_NO_MORE_DATA;
    *element = m_elements[handle];
    return 0;
}

long CTLV::GetSingleTLVByType(std::uint16_t type, CSingleTLV** element) const
{
    if (element == nullptr) return TLV_ERROR_BAD_PARAMETER;
    const std::int64_t handle = findOccurrence(type, 0);
    // Unlike GetInfoByType, absence here is TLV_ERROR_NO_MORE_DATA. Only the first occurrence is
    // returned.
    if (handle < 0) return TLV_ERROR_NO_MORE_DATA;
    *element = m_elements[static_cast<std::size_t>(handle)];
    return 0;
}

// Takes ownership: Clear or RemoveAttributes will delete the element, so it must come from new and
// must not be freed by the caller.
long CTLV::AddSingleTLV(CSingleTLV* element)
{
    if (element == nullptr) return TLV_ERROR_BAD_PARAMETER;
    m_elements.push_back(element);
    return 0;
}
