// CIPCTLV: construction, framing and the protected reads and writes of IPC messages.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CIPCTLV.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "Utility/SecureWipe.h"

namespace {

// The 26-byte header plus the 4-byte attribute header of the value being added.
constexpr std::uint32_t FRAME_OVERHEAD = CIpcMessage::HEADER_LENGTH + CSingleTLV::HEADER_SIZE;
// The largest length a 16-bit attribute length can hold; every add path checks against it before
// narrowing to std::uint16_t, so an over-long value fails instead of being silently truncated.
constexpr std::uint32_t MAX_VALUE_LENGTH = 0xFFFF;

// A buffer from an IDataCrypt ...Alloc operation, given back on every path.
class CryptBuffer
{
public:
    // Holds the buffer that EncryptDataAlloc or DecryptDataAlloc fills through bytes() and
    // length(), and hands it back to the same crypt object when the scope ends; AddAttribute
    // passes wipe false for ciphertext, the readers pass true for plaintext. Copying is deleted so
    // the buffer is freed once.
    CryptBuffer(IDataCrypt* crypt, bool wipe) : m_crypt(crypt), m_wipe(wipe) {}
    ~CryptBuffer()
    {
        // Nothing is freed when the Alloc call never set the pointer.
        if (m_bytes != nullptr) (void)m_crypt->CryptMemFree(m_bytes, m_wipe);
    }
    CryptBuffer(const CryptBuffer&) = delete;
    CryptBuffer& operator=(const CryptBuffer&) = delete;
    unsigned char*& bytes() { return m_bytes; }
    unsigned int& length() { return m_length; }

private:
    IDataCrypt* m_crypt;
    bool m_wipe;
    unsigned char* m_bytes = nullptr;
    unsigned int m_length = 0;
};

}  // namespace

// Without a factory no crypt object is made and values are stored as given; rc then reports only a
// factory failure.
CIPCTLV::CIPCTLV(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, DataCryptFactory factory)
    : m_id(id), m_type(type)
{
    rc = 0;
    makeCrypt(rc, factory);
}

// The requester pointer is kept as an integer in the response info; a null requester fails before
// any crypt object is made.
CIPCTLV::CIPCTLV(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* requester,
                 DataCryptFactory factory)
    : CIpcResponseInfo(reinterpret_cast<std::uintptr_t>(requester), 0, 0), m_id(id), m_type(type)
{
    rc = 0;
    if (requester == nullptr) {
        rc = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    makeCrypt(rc, factory);
}

// Copies the request's response info and marks this message as a response, which getIpcMessage
// passes on to buildIpcMessage.
CIPCTLV::CIPCTLV(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, const CIpcResponseInfo& request,
                 DataCryptFactory factory)
    : CIpcResponseInfo(request), m_id(id), m_type(type), m_isResponse(true)
{
    rc = 0;
    makeCrypt(rc, factory);
}

CIPCTLV::CIPCTLV(long& rc, const CIpcMessage& message, DataCryptFactory factory)
    : CIpcResponseInfo(message.GetResponseInfo()),
      m_id(static_cast<IPC_MESSAGE_ID>(message.GetMessageId())),
      m_type(static_cast<IPC_MESSAGE_TYPE>(message.GetMessageType()))
{
    rc = 0;
    makeCrypt(rc, factory);
    // A crypt failure stops here, leaving the attribute list empty.
    if (rc != 0) return;
    // The payload offset comes from the peer: only the one header layout is accepted, so the
    // parse stays inside the frame that the transport sized from this same header.
    if (message.GetHeaderLength() != CIpcMessage::HEADER_LENGTH) {
        VX_LOG_ERROR("Invalid IPC message header length %u (expected %u)", message.GetHeaderLength(),
                     CIpcMessage::HEADER_LENGTH);
        rc = TLV_ERROR_INVALID_BUFFER;
        return;
    }
    const std::uint16_t payloadLength = message.GetPayloadLength();
    // An empty payload is a valid message with no attributes and rc 0.
    if (payloadLength == 0) return;
    // The raw payload is parsed as it arrived; with a crypt object the values stay encrypted in
    // the list and only the GetAttribute overloads decrypt them.
    rc = SetTLV(message.GetPayload(), payloadLength);
    if (rc != 0) VX_LOG_RC('E', "CTLV::SetTLV", rc);
}

CIPCTLV::~CIPCTLV()
{
    // m_crypt is null when there was no factory or makeCrypt failed.
    if (m_crypt != nullptr) m_crypt->DestroyDataCrypt();
}

// On any failure m_crypt stays null. An object returned together with an error code is destroyed
// here because it is never stored, and a success with no object becomes TLV_ERROR_NULL_POINTER.
void CIPCTLV::makeCrypt(long& rc, DataCryptFactory factory)
{
    if (factory == nullptr) return;
    IDataCrypt* crypt = nullptr;
    rc = factory(crypt);
    if (rc != 0) {
        VX_LOG_RC('E', "DataCryptFactory", rc);
        if (crypt != nullptr) crypt->DestroyDataCrypt();
        return;
    }
    if (crypt == nullptr) {
        rc = TLV_ERROR_NULL_POINTER;
        VX_LOG_RC('E', "DataCryptFactory", rc);
        return;
    }
    m_crypt = crypt;
}

// Does nothing once rc already holds an error; on a mismatch the list is cleared so the wrong
// message's attributes cannot be read.
void CIPCTLV::checkReceived(long& rc, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type)
{
    if (rc != 0) return;
    if (m_id != id || m_type != type) {
        rc = TLV_ERROR_BAD_PARAMETER;
        Clear();
    }
}

// The validator runs first with the expected id; if it fails, the id/type check that follows
// returns at once because rc is already set.
void CIPCTLV::checkReceived(long& rc, IPC_MESSAGE_ID expected, IPC_MESSAGE_TYPE type, MessageIdCheck validate)
{
    if (rc == 0 && validate(expected) != 0) {
        rc = TLV_ERROR_BAD_PARAMETER;
        Clear();
    }
    checkReceived(rc, expected, type);
}

long CIPCTLV::getIpcMessage(CIpcMessage*& out) const
{
    out = nullptr;
    std::uint32_t length = 0;
    // A null buffer asks only for the serialized length, so TLV_ERROR_INSUFFICIENT_BUFFER is the
    // expected answer here, not an error.
    long rc = GetTLV(nullptr, length);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        VX_LOG_RC('E', "CTLV::GetTLV", rc);
        return rc;
    }
    // Checked before building so no frame beyond the payload limit is ever allocated.
    if (length > CIpcMessage::MAX_PAYLOAD_LENGTH) {
        VX_LOG_RC_MSG('E', "CIPCTLV::getIpcMessage", TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED,
                      "Attributes of %u bytes do not fit one frame (at most %u)", length,
                      CIpcMessage::MAX_PAYLOAD_LENGTH);
        return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    }
    CIpcMessage* message = nullptr;
    // The header carries this object's id, type and response info; the attributes are then written
    // directly after the HEADER_LENGTH header bytes.
    rc = CIpcMessage::buildIpcMessage(message, length, static_cast<unsigned int>(m_id), m_type, *this, m_isResponse);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcMessage::buildIpcMessage", rc);
        return rc;
    }
    if (length != 0) {
        rc = GetTLV(message->GetBytes() + CIpcMessage::HEADER_LENGTH, length);
        if (rc != 0) {
            VX_LOG_RC('E', "CTLV::GetTLV", rc);
            // The half-built frame is destroyed so out stays null on every failure; on success out
            // holds the only pointer to the new message.
            message->destroyIpcMessage();
            return rc;
        }
    }
    out = message;
    return 0;
}

// With sizeCheck the whole frame is measured in 64 bits so the sum cannot wrap: a 100-byte list
// plus a 20-byte value plus FRAME_OVERHEAD 30 gives 150, compared with MAX_MESSAGE_LENGTH. Without
// a crypt object the plain length is checked; with one, the encrypted length, since that is what
// is stored.
long CIPCTLV::AddAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data, bool sizeCheck)
{
    std::uint32_t listLength = 0;
    if (sizeCheck) {
        const long rc = GetTLV(nullptr, listLength);
        if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
            VX_LOG_RC('E', "CTLV::GetTLV", rc);
            return rc;
        }
    }
    if (m_crypt == nullptr) {
        if (sizeCheck && static_cast<std::uint64_t>(listLength) + length + FRAME_OVERHEAD > CIpcMessage::MAX_MESSAGE_LENGTH)
            return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
        return CTLV::AddAttribute(type, length, data);
    }
    CryptBuffer encrypted(m_crypt, false);
    long rc = m_crypt->EncryptDataAlloc(data, length, encrypted.bytes(), encrypted.length());
    if (rc != 0) {
        VX_LOG_RC('E', "IDataCrypt::EncryptDataAlloc", rc);
        return rc;
    }
    // Encryption can make a value longer, so a plaintext that fitted 16 bits may not after
    // encryption; this check must precede the narrowing cast below.
    if (encrypted.length() > MAX_VALUE_LENGTH) {
        VX_LOG_ERROR("Obfuscated value is greater 64K");
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    if (sizeCheck &&
        static_cast<std::uint64_t>(listLength) + encrypted.length() + FRAME_OVERHEAD > CIpcMessage::MAX_MESSAGE_LENGTH)
        return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    rc = CTLV::AddAttribute(type, static_cast<std::uint16_t>(encrypted.length()), encrypted.bytes());
    if (rc != 0) VX_LOG_RC('E', "CTLV::AddAttribute", rc);
    return rc;
}

long CIPCTLV::AddAttribute(std::uint16_t type, std::uint16_t length, const unsigned char* data)
{
    // This form never applies the frame-size check; only a caller passing sizeCheck true gets it.
    return AddAttribute(type, length, data, false);
}

// With a crypt object the 16-bit value is copied as two raw bytes in host order and encrypted like
// any other value, so it is stored as a length-value attribute; the matching GetAttribute overload
// reverses this.
long CIPCTLV::AddAttribute(std::uint16_t type, std::uint16_t value)
{
    if (m_crypt == nullptr) return CTLV::AddAttribute(type, value);
    unsigned char bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    return AddAttribute(type, sizeof(bytes), bytes, false);
}

// Fetches the stored encrypted bytes by pointer, then decrypts them into a newly allocated buffer
// that the caller must free, which both callers do through CryptBuffer. The CTLV:: qualification
// matters, because this class's own pointer overload refuses when a crypt object exists.
// TLV_ERROR_NO_MORE_DATA, the normal end of a walk, is returned without logging.
long CIPCTLV::decryptAt(std::uint32_t handle, std::uint16_t& type, unsigned char*& plain,
                        unsigned int& plainLength) const
{
    std::uint16_t storedLength = 0;
    const unsigned char* stored = nullptr;
    long rc = CTLV::GetAttribute(handle, type, storedLength, &stored);
    if (rc != 0) {
        if (rc != TLV_ERROR_NO_MORE_DATA) VX_LOG_RC('E', "CTLV::GetAttribute", rc);
        return rc;
    }
    rc = m_crypt->DecryptDataAlloc(stored, storedLength, plain, plainLength);
    if (rc != 0) VX_LOG_RC('E', "IDataCrypt::DecryptDataAlloc", rc);
    return rc;
}

// Keeps the sizing convention of the unprotected read: a 10-byte plaintext read with length 4, or
// with a null buffer, sets length to 10, copies nothing and returns TLV_ERROR_INSUFFICIENT_BUFFER.
// The value is decrypted again on each call, and type is written only on success.
long CIPCTLV::GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                           unsigned char* buffer) const
{
    if (m_crypt == nullptr) return CTLV::GetAttribute(handle, type, length, buffer);
    CryptBuffer plain(m_crypt, true);
    std::uint16_t foundType = 0;
    const long rc = decryptAt(handle, foundType, plain.bytes(), plain.length());
    if (rc != 0) return rc;
    const std::uint16_t room = buffer == nullptr ? 0 : length;
    if (plain.length() > room) {
        if (plain.length() > MAX_VALUE_LENGTH) {
            VX_LOG_ERROR("unobfuscated value is greater 64K");
            return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        }
        length = static_cast<std::uint16_t>(plain.length());
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (plain.length() != 0) std::memcpy(buffer, plain.bytes(), plain.length());
    type = foundType;
    length = static_cast<std::uint16_t>(plain.length());
    return 0;
}

long CIPCTLV::GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& value) const
{
    if (m_crypt == nullptr) return CTLV::GetAttribute(handle, type, value);
    CryptBuffer plain(m_crypt, true);
    std::uint16_t foundType = 0;
    const long rc = decryptAt(handle, foundType, plain.bytes(), plain.length());
    if (rc != 0) return rc;
    // More than two plaintext bytes cannot be a 16-bit value; with fewer, the missing bytes of
    // read stay zero.
    if (plain.length() > sizeof(value)) return TLV_ERROR_NOT_TV_FIELD;
    std::uint16_t read = 0;
    if (plain.length() != 0) std::memcpy(&read, plain.bytes(), plain.length());
    type = foundType;
    value = read;
    return 0;
}

long CIPCTLV::GetAttribute(std::uint32_t handle, std::uint16_t& type, std::uint16_t& length,
                           const unsigned char** data) const
{
    if (m_crypt == nullptr) return CTLV::GetAttribute(handle, type, length, data);
    // With a crypt object the stored bytes are encrypted, so no pointer to a plain value can be
    // handed out.
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CIPCTLV::addStringValue(std::uint16_t type, const std::string& text)
{
    // The terminating zero is sent as well, so 65534 characters is the longest text: 65534 + 1 =
    // 65535.
    if (text.size() + 1 > MAX_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<std::uint16_t>(text.size() + 1),
                        reinterpret_cast<const unsigned char*>(text.c_str()), false);
}

// Sends only the bytes up to the first zero plus that zero: for "ab\0cd" length is 2 and 3 bytes
// go out. When there is no zero, find returns npos and min gives size().
long CIPCTLV::addCutStringValue(std::uint16_t type, const std::string& text)
{
    // text[length] is a zero byte either way: the first embedded one, or the terminator.
    const std::size_t length = std::min(text.find('\0'), text.size());
    if (length + 1 > MAX_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<std::uint16_t>(length + 1),
                        reinterpret_cast<const unsigned char*>(text.c_str()), false);
}

long CIPCTLV::addStringValue(std::uint16_t type, const std::wstring& text)
{
    static_assert(sizeof(wchar_t) == 4, "wide strings travel as 4-byte characters");
    // The terminator counts as well, so at most 16382 characters fit: (16382 + 1) * 4 = 65532,
    // while one more character gives 65536.
    if ((text.size() + 1) * sizeof(wchar_t) > MAX_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<std::uint16_t>((text.size() + 1) * sizeof(wchar_t)),
                        reinterpret_cast<const unsigned char*>(text.c_str()), false);
}

long CIPCTLV::addVectorValue(std::uint16_t type, const std::vector<unsigned char>& bytes)
{
    if (bytes.size() > MAX_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<std::uint16_t>(bytes.size()), bytes.data(), false);
}

// Two passes: a null buffer asks for the length, which must come back as
// TLV_ERROR_INSUFFICIENT_BUFFER; any other code, success included, is returned with text left
// empty.
long CIPCTLV::getStringValue(std::uint16_t type, std::string& text, std::uint32_t occurrence) const
{
    text.clear();
    std::uint32_t length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    std::vector<char> buffer(length);
    rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(buffer.data()), length, occurrence);
    if (rc == 0 && length >= 1) {
        // Forcing a zero into the last byte keeps the text inside the buffer even if the sender
        // left out the terminator; text also stops at any earlier zero.
        buffer[length - 1] = '\0';
        text.assign(buffer.data());
    }
    // The temporary copy is wiped on every path before the vector frees it.
    VxSecureWipe(buffer.data(), buffer.size());
    return rc;
}

long CIPCTLV::getStringValue(std::uint16_t type, std::wstring& text, std::uint32_t occurrence) const
{
    text.clear();
    std::uint32_t length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    // Whole 4-byte units only; a trailing partial unit is not part of the text.
    std::vector<wchar_t> buffer(length / sizeof(wchar_t) + 1);
    rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(buffer.data()), length, occurrence);
    // Only whole 4-byte units count: a 10-byte value gives 2 units, buffer[1] is zeroed and the
    // text holds 1 character, with the 2-byte tail dropped.
    const std::size_t units = length / sizeof(wchar_t);
    if (rc == 0 && units >= 1) {
        buffer[units - 1] = L'\0';
        text.assign(buffer.data());
    }
    VxSecureWipe(buffer.data(), buffer.size() * sizeof(wchar_t));
    return rc;
}

// On failure the partly filled bytes are wiped and cleared, so the caller gets either the whole
// value or nothing; after success the resize trims to the length actually read.
long CIPCTLV::getVectorValue(std::uint16_t type, std::vector<unsigned char>& bytes, std::uint32_t occurrence) const
{
    bytes.clear();
    std::uint32_t length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    bytes.resize(length);
    rc = GetInfoByType(type, bytes.data(), length, occurrence);
    if (rc == 0) {
        bytes.resize(length);
    } else {
        VxSecureWipe(bytes.data(), bytes.size());
        bytes.clear();
    }
    return rc;
}

long CIPCTLV::setFlag(std::uint16_t type, bool value)
{
    // A flag travels as one byte, 1 or 0; getFlag reads any nonzero byte as true.
    const std::uint8_t byte = value ? 1 : 0;
    return MapNoMoreData(addFixedValue(type, byte));
}

long CIPCTLV::getFlag(std::uint16_t type, bool& value) const
{
    std::uint8_t byte = 0;
    const long rc = MapNoMoreData(getFixedValue(type, byte));
    // value is written only on success, so after a failed read the caller's value is unchanged.
    if (rc == 0) value = byte != 0;
    return rc;
}

// The serialized record goes through a temporary that is wiped after the add, whether or not the
// add succeeded; a record over 65535 bytes is refused before narrowing.
long CIPCTLV::setRecord(std::uint16_t type, const CCertificateInfoTlv& record)
{
    std::vector<unsigned char> bytes;
    long rc = record.Serialize(bytes);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    if (bytes.size() > MAX_VALUE_LENGTH) {
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    } else {
        rc = MapNoMoreData(AddAttribute(type, static_cast<std::uint16_t>(bytes.size()), bytes.data(), false));
    }
    if (rc != 0) VX_LOG_RC('E', "CIPCTLV::AddAttribute", rc);
    VxSecureWipe(bytes.data(), bytes.size());
    return rc;
}

long CIPCTLV::getRecord(std::uint16_t type, CCertificateInfoTlv& record) const
{
    std::vector<unsigned char> bytes;
    // Any read failure is logged and returned before Deserialize runs, so record is not touched in
    // that case.
    long rc = MapNoMoreData(getVectorValue(type, bytes));
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    rc = record.Deserialize(bytes);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::Deserialize", rc);
    VxSecureWipe(bytes.data(), bytes.size());
    return rc;
}

long CIPCTLV::setBytes(std::uint16_t type, const unsigned char* bytes, std::uint32_t length)
{
    // The 32-bit length is checked before being narrowed to the 16-bit attribute length.
    if (length > MAX_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return MapNoMoreData(AddAttribute(type, static_cast<std::uint16_t>(length), bytes, false));
}

long CIPCTLV::getBytes(std::uint16_t type, unsigned char* buffer, std::uint32_t& length) const
{
    // A null buffer means zero room, so the call only reports the needed size; length is updated
    // on success or TLV_ERROR_INSUFFICIENT_BUFFER and left as passed on any other error.
    std::uint32_t room = buffer == nullptr ? 0 : length;
    const long rc = GetInfoByType(type, buffer, room, 0);
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) length = room;
    return MapNoMoreData(rc);
}
