// CIpcMessage: one framed IPC message in one heap block: the 26-byte header, then the payload.
// Part of vpn/Common/IPC; built by the message classes and the transport, wiped when destroyed.
#pragma once

#include <cstdint>
#include <memory>

#include "IPC/CIpcResponseInfo.h"

// Header, in host byte order: magic "OQVX" (0), header length 26 (4), payload length (6),
// routing word (8), request id (16), reserved word (20), type byte with the response flag 0x80
// (24), message id (25). The object has no members: `this` is the first byte of the frame, so
// it is only ever made by buildIpcMessage and released by destroyIpcMessage. Not locked; a
// frame belongs to one thread at a time.
class CIpcMessage
{
public:
    static constexpr std::uint16_t HEADER_LENGTH = 26;
    // Every receiver refuses a frame above 65535 bytes, header included, so none is ever built.
    static constexpr std::uint32_t MAX_MESSAGE_LENGTH = 0xFFFF;
    static constexpr std::uint32_t MAX_PAYLOAD_LENGTH = MAX_MESSAGE_LENGTH - HEADER_LENGTH;
    static constexpr unsigned char RESPONSE_FLAG = 0x80;
    static constexpr unsigned char TYPE_MASK = 0x1F;
    static constexpr char MAGIC[4] = {'O', 'Q', 'V', 'X'};

    // A zero-filled frame with its header written. A payload above 65509, an id above 255 or a
    // type above 31 is logged and refused with GLOBAL_ERROR_BAD_PARAMETER (out stays null).
    [[nodiscard]] static long buildIpcMessage(CIpcMessage*& out, std::uint32_t payloadLength, unsigned int id,
                                              unsigned int type, const CIpcResponseInfo& info, bool isResponse);
    // A block of size bytes starting with a copy of length bytes, zeros after; null bytes,
    // length 0 or size not larger than length: GLOBAL_ERROR_BAD_PARAMETER.
    [[nodiscard]] static long buildIpcMessage(CIpcMessage*& out, const unsigned char* bytes, std::uint32_t length,
                                              std::uint32_t size);

    // Overwrites the whole block with zeros and frees it; the object is gone afterwards.
    void destroyIpcMessage();
    // A new block holding a copy of the whole message.
    [[nodiscard]] long copyIpcMessage(CIpcMessage*& out) const;

    const unsigned char* GetBytes() const { return reinterpret_cast<const unsigned char*>(this); }
    unsigned char* GetBytes() { return reinterpret_cast<unsigned char*>(this); }
    bool HasMagic() const;
    std::uint16_t GetHeaderLength() const;
    std::uint16_t GetPayloadLength() const;
    std::uint32_t GetTotalLength() const { return static_cast<std::uint32_t>(GetHeaderLength()) + GetPayloadLength(); }
    const unsigned char* GetPayload() const { return GetBytes() + GetHeaderLength(); }
    CIpcResponseInfo GetResponseInfo() const;
    void SetResponseInfo(const CIpcResponseInfo& info);
    unsigned char GetTypeByte() const { return GetBytes()[24]; }
    // The low five bits of the type byte.
    unsigned int GetMessageType() const { return GetTypeByte() & TYPE_MASK; }
    bool IsResponse() const { return (GetTypeByte() & RESPONSE_FLAG) != 0; }
    unsigned int GetMessageId() const { return GetBytes()[25]; }

private:
    CIpcMessage() = default;
    ~CIpcMessage() = default;
    static CIpcMessage* allocate(std::uint32_t size);
};

// The one owner type of a frame: destroys (wipes and frees) it.
struct CIpcMessageDeleter
{
    void operator()(CIpcMessage* message) const
    {
        if (message != nullptr) message->destroyIpcMessage();
    }
};
using CIpcMessagePtr = std::unique_ptr<CIpcMessage, CIpcMessageDeleter>;
