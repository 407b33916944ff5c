// CIpcMessage: building, copying and destroying framed IPC messages.
// Part of vpn/Common/IPC.
#include "IPC/CIpcMessage.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/SecureWipe.h"

namespace {

// Copies sizeof(T) bytes out of the frame with memcpy, so a field at any offset, such as the
// 8-byte routing word at offset 8, is read without needing an aligned pointer; the value keeps
// host byte order.
template <typename T>
T readField(const unsigned char* bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// The write-side twin of readField: the value's bytes land at the offset unchanged, in host byte
// order.
template <typename T>
void writeField(unsigned char* bytes, std::size_t offset, T value)
{
    std::memcpy(bytes + offset, &value, sizeof(T));
}

}  // namespace

CIpcMessage* CIpcMessage::allocate(std::uint32_t size)
{
    // calloc zeroes the block, so every header field not written later and every payload byte not
    // yet received reads as 0; on failure the caller gets null.
    void* block = std::calloc(1, size);
    if (block == nullptr) return nullptr;
    // Default-initialisation of a class without members leaves the zeroed bytes as they are.
    return ::new (block) CIpcMessage;
}

// Worked example: payload 100, id 5, type 3 and isResponse true give a 126-byte block with the
// magic at 0, 26 at 4, 100 at 6, the routing record at 8 to 23, 0x83 at 24 and 5 at 25.
long CIpcMessage::buildIpcMessage(CIpcMessage*& out, std::uint32_t payloadLength, unsigned int id,
                                  unsigned int type, const CIpcResponseInfo& info, bool isResponse)
{
    out = nullptr;
    // The payload limit 65509 plus the 26-byte header is exactly 65535; an id must fit one byte,
    // and a type above 31 would not survive the five-bit mask in GetMessageType.
    if (payloadLength > MAX_PAYLOAD_LENGTH || id > 0xFF || type > TYPE_MASK) {
        VX_LOG_ERROR("Invalid IPC message: id %u, type %u, size %u (max %u)", id, type, payloadLength,
                     MAX_PAYLOAD_LENGTH);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* message = allocate(HEADER_LENGTH + payloadLength);
    if (message == nullptr) {
        VX_LOG_RC('E', "calloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    unsigned char* bytes = message->GetBytes();
    std::memcpy(bytes, MAGIC, sizeof(MAGIC));
    writeField<std::uint16_t>(bytes, 4, HEADER_LENGTH);
    // The cast cannot truncate, because the check above keeps payloadLength at or below 65509.
    writeField<std::uint16_t>(bytes, 6, static_cast<std::uint16_t>(payloadLength));
    message->SetResponseInfo(info);
    bytes[24] = static_cast<unsigned char>(type | (isResponse ? RESPONSE_FLAG : 0));
    bytes[25] = static_cast<unsigned char>(id);
    out = message;
    return 0;
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& out, const unsigned char* bytes, std::uint32_t length,
                                  std::uint32_t size)
{
    out = nullptr;
    // size must exceed length, so at least one zeroed byte follows the copied prefix; the
    // transport passes the 26 header bytes and the announced total, and the socket read fills in
    // the rest.
    if (bytes == nullptr || length == 0 || size <= length) return GLOBAL_ERROR_BAD_PARAMETER;
    CIpcMessage* message = allocate(size);
    if (message == nullptr) {
        VX_LOG_RC('E', "calloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    std::memcpy(message->GetBytes(), bytes, length);
    out = message;
    return 0;
}

void CIpcMessage::destroyIpcMessage()
{
    void* block = this;
    this->~CIpcMessage();
    // The whole block, not what the header claims: a header read from a peer may not match it.
    VxSecureWipe(block, ::malloc_usable_size(block));
    std::free(block);
}

long CIpcMessage::copyIpcMessage(CIpcMessage*& out) const
{
    out = nullptr;
    // Never copy past the block, whatever its header says.
    const std::size_t total = std::min<std::size_t>(GetTotalLength(), ::malloc_usable_size(const_cast<CIpcMessage*>(this)));
    // A total of 0 still asks for one byte so allocate never gets a zero size; a header claiming
    // 126 bytes in a block of at least 126 copies 126.
    CIpcMessage* message = allocate(total == 0 ? 1 : static_cast<std::uint32_t>(total));
    if (message == nullptr) {
        VX_LOG_RC('E', "calloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    std::memcpy(message->GetBytes(), GetBytes(), total);
    out = message;
    return 0;
}

// Compares the first four bytes only; the transport checks this before it trusts either length
// field.
bool CIpcMessage::HasMagic() const { return std::memcmp(GetBytes(), MAGIC, sizeof(MAGIC)) == 0; }

std::uint16_t CIpcMessage::GetHeaderLength() const { return readField<std::uint16_t>(GetBytes(), 4); }

std::uint16_t CIpcMessage::GetPayloadLength() const { return readField<std::uint16_t>(GetBytes(), 6); }

CIpcResponseInfo CIpcMessage::GetResponseInfo() const
{
    const unsigned char* bytes = GetBytes();
    // Offsets 8, 16 and 20 are the ones SetResponseInfo writes, so a record written and then read
    // back gives the same three values.
    return CIpcResponseInfo(readField<std::uint64_t>(bytes, 8), readField<std::uint32_t>(bytes, 16),
                            readField<std::uint32_t>(bytes, 20));
}

void CIpcMessage::SetResponseInfo(const CIpcResponseInfo& info)
{
    unsigned char* bytes = GetBytes();
    writeField<std::uint64_t>(bytes, 8, info.GetRoutingWord());
    writeField<std::uint32_t>(bytes, 16, info.GetRequestId());
    writeField<std::uint32_t>(bytes, 20, info.GetReservedWord());
}
