// CIPCTLV: the base of every IPC message class: an attribute list with its message id, type,
// response routing and optional value protection, and its framing into a CIpcMessage.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "IDataCrypt.h"
#include "IPC/CIpcMessage.h"
#include "IPC/CIpcResponseInfo.h"
#include "IPC/IIpcResponseCB.h"
#include "IPC/IpcMessageId.h"
#include "ResultCodes.h"
#include "TLV/CTLV.h"

class CCertificateInfoTlv;

// A protected message (one built with a data-protection factory) encrypts every value before it
// enters the list and decrypts every value it reads; nothing on the wire marks it, so both ends
// decide by message id. Message classes add no data: every value lives in the list, which is a
// private base so that a class offers only its own typed accessors. Not locked: a message is
// built, or read, by one thread.
class CIPCTLV : private CTLV, public CIpcResponseInfo
{
public:
    // A notification, or any message that expects no response.
    CIPCTLV(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, DataCryptFactory factory = nullptr);
    // A request; a null requester gives rc = TLV_ERROR_BAD_PARAMETER without calling the factory.
    CIPCTLV(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* requester,
            DataCryptFactory factory = nullptr);
    // The response to a received request: its routing copied, the response flag set.
    CIPCTLV(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, const CIpcResponseInfo& request,
            DataCryptFactory factory = nullptr);
    // A received frame: routing, id and type from its header, then its payload parsed
    // all-or-nothing. A header length other than 26 is TLV_ERROR_INVALID_BUFFER and nothing is
    // parsed. Values are decrypted when read, not here.
    CIPCTLV(long& rc, const CIpcMessage& message, DataCryptFactory factory = nullptr);
    ~CIPCTLV() override;

    // Frames the message; the caller owns out and releases it with destroyIpcMessage. Attributes
    // that would make the frame longer than 65535 bytes give TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED.
    [[nodiscard]] long getIpcMessage(CIpcMessage*& out) const;

    IPC_MESSAGE_ID GetMessageId() const { return m_id; }
    IPC_MESSAGE_TYPE GetMessageType() const { return m_type; }
    bool IsResponse() const { return m_isResponse; }
    bool IsProtected() const { return m_crypt != nullptr; }

protected:
    // Adds a data attribute, protected when the message is. With sizeCheck, a message that would
    // outgrow its 65535-byte frame gives TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED and is unchanged.
    [[nodiscard]] long AddAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data, bool sizeCheck);
    [[nodiscard]] long AddAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data) override;
    // Protected: the value's two bytes as a protected data attribute.
    [[nodiscard]] long AddAttribute(std::uint16_t type, std::uint16_t value) override;
    // Protected: a decrypting read (length in: room); plain values above 65535 bytes give
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                                    unsigned char* buffer) const override;
    // Protected: a decrypting read of at most 2 bytes; a longer plain value is TLV_ERROR_NOT_TV_FIELD.
    [[nodiscard]] long GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& value) const override;
    // Protected: TLV_ERROR_NOT_IMPLEMENTED, protected values are never lent.
    [[nodiscard]] long GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                                    const unsigned char** data) const override;

    using CTLV::Clear;
    using CTLV::GetAttributeCount;
    using CTLV::GetInfoByType;
    using CTLV::GetTLV;
    using CTLV::GetType;
    using CTLV::HasAttribute;
    using CTLV::NextTLV;
    using CTLV::RemoveAttributes;

    // Narrow text and its zero byte; more than 65534 characters is TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long addStringValue(std::uint16_t type, const std::string& text);
    // The text up to its first zero character, and a zero byte (an empty text is a lone zero
    // byte); a cut text over 65534 characters is TLV_ERROR_MAX_VALUE_LEN_EXCEEDED. Sent straight
    // from the caller's text: no copy is left behind, as the text may be a credential.
    [[nodiscard]] long addCutStringValue(std::uint16_t type, const std::string& text);
    // 4-byte characters and a 4-byte zero; more than 65535 bytes is TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long addStringValue(std::uint16_t type, const std::wstring& text);
    // 65536 bytes or more is TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long addVectorValue(std::uint16_t type, const std::vector<unsigned char>& bytes);
    // Empties text, then reads the occurrence up to its first zero unit; the temporary copy is
    // wiped. Absent: TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long getStringValue(std::uint16_t type, std::string& text, std::uint32_t occurrence = 0) const;
    [[nodiscard]] long getStringValue(std::uint16_t type, std::wstring& text, std::uint32_t occurrence = 0) const;
    // Empties bytes, then reads the occurrence whole. Absent: TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long getVectorValue(std::uint16_t type, std::vector<unsigned char>& bytes,
                                      std::uint32_t occurrence = 0) const;
    // The text accessors of the message classes: the two above with the end of a walk reported
    // as 0.
    [[nodiscard]] long setText(std::uint16_t type, const std::string& text)
    {
        return MapNoMoreData(addStringValue(type, text));
    }
    [[nodiscard]] long getText(std::uint16_t type, std::string& text, std::uint32_t occurrence = 0) const
    {
        return MapNoMoreData(getStringValue(type, text, occurrence));
    }

    // A fixed-size value as its host-order bytes, without the size check.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    [[nodiscard]] long addFixedValue(std::uint16_t type, const T& value)
    {
        return AddAttribute(type, static_cast<std::uint16_t>(sizeof(T)), reinterpret_cast<const unsigned char*>(&value),
                            false);
    }
    // Reads an occurrence of at most sizeof(T) bytes into value; value changes only on success.
    // A longer value: TLV_ERROR_INSUFFICIENT_BUFFER; absent: TLV_ERROR_NO_ATTRIBUTE.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    [[nodiscard]] long getFixedValue(std::uint16_t type, T& value, std::uint32_t occurrence = 0) const
    {
        T read{};
        std::uint32_t length = sizeof(T);
        const long rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(&read), length, occurrence);
        if (rc == 0) value = read;
        return rc;
    }
    // A 16-bit basic value (protected: a 2-byte protected data attribute).
    [[nodiscard]] long addBasicValue(std::uint16_t type, std::uint16_t value) { return AddAttribute(type, value); }
    [[nodiscard]] long getBasicValue(std::uint16_t type, std::uint16_t& value, std::uint32_t occurrence = 0) const
    {
        return GetInfoByType(type, value, occurrence);
    }
    // A basic value read as T (an enumeration or a 16-bit number), the end of a walk mapped to 0:
    // getBasicAs writes value only on success, getBasicOrZero writes 0 after a failure.
    template <typename T>
    [[nodiscard]] long getBasicAs(std::uint16_t type, T& value, std::uint32_t occurrence = 0) const
    {
        std::uint16_t read = 0;
        const long rc = MapNoMoreData(getBasicValue(type, read, occurrence));
        if (rc == 0) value = static_cast<T>(read);
        return rc;
    }
    template <typename T>
    [[nodiscard]] long getBasicOrZero(std::uint16_t type, T& value) const
    {
        std::uint16_t read = 0;
        const long rc = MapNoMoreData(getBasicValue(type, read));
        value = static_cast<T>(rc == 0 ? read : 0);
        return rc;
    }
    // A flag as one byte, 1 or 0.
    [[nodiscard]] long setFlag(std::uint16_t type, bool value);
    // Any non-zero byte reads as true; value changes only on success. Absent: TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long getFlag(std::uint16_t type, bool& value) const;
    // length bytes as one data attribute, without the frame-size check; above 65535 bytes,
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long setBytes(std::uint16_t type, const unsigned char* bytes, std::uint32_t length);
    // Copies the first occurrence into buffer (length in: room, ignored when buffer is null; out:
    // the value's size, also on TLV_ERROR_INSUFFICIENT_BUFFER so a caller can size a retry).
    [[nodiscard]] long getBytes(std::uint16_t type, unsigned char* buffer, std::uint32_t& length) const;
    // A certificate-information record as its byte form; the copy is wiped. An empty record
    // gives CERTIFICATEINFO_ERROR_NO_DATA; above 65535 bytes, TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long setRecord(std::uint16_t type, const CCertificateInfoTlv& record);
    // Parses the first occurrence into record; an empty value leaves it unchanged. Absent:
    // TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long getRecord(std::uint16_t type, CCertificateInfoTlv& record) const;
    // For a received message: TLV_ERROR_BAD_PARAMETER (and the list emptied) when the header's id
    // or type differs; rc is left alone when it already holds a failure.
    void checkReceived(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type);
    // The same for a class that carries several ids: expected must also pass the class's own id
    // check, so a caller cannot make it accept an id outside its set.
    using MessageIdCheck = long (*)(IPC_MESSAGE_ID id);
    void checkReceived(long& rc, IPC_MESSAGE_ID expected, IPC_MESSAGE_TYPE type, MessageIdCheck validate);

    // The end of a walk is not a failure.
    static long MapNoMoreData(long rc) { return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc; }

private:
    void makeCrypt(long& rc, DataCryptFactory factory);
    [[nodiscard]] long decryptAt(std::uint32_t handle, std::uint16_t& type, unsigned char*& plain,
                                 unsigned int& plainLength) const;

    IPC_MESSAGE_ID m_id;
    IPC_MESSAGE_TYPE m_type;
    bool m_isResponse = false;
    IDataCrypt* m_crypt = nullptr;  // owned; released through DestroyDataCrypt
};
