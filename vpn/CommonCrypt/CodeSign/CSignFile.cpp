// CSignFile: a shell script or XML document carrying its own signature record.
// Part of vpn/CommonCrypt/CodeSign.
#include "CodeSign/CSignFile.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "Conversion/lBase64.h"
#include "IO/CBinaryFile.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

const char CSignFile::m_szXmlCommentPrefix[] = "<!--";
const char CSignFile::m_szXmlCommentPostfix[] = "-->";
const char CSignFile::XML_SIGNATURE_TAG[] = "TOVIK_VX_BASE64_SIGNATURE=";
const char CSignFile::BASH_SIZE_KEY[] = "BASH_BASE_SIZE=";
const char CSignFile::XML_SIZE_KEY[] = "TOVIK_VX_BASE_SIZE=";
const char CSignFile::TIMESTAMP_KEY[] = "TOVIK_VX_TIMESTAMP=";
const char CSignFile::OBJNAME_KEY[] = "TOVIK_VX_OBJNAME=";

namespace {

constexpr char BASH_PREFIX[] = "#!/bin/bash";
constexpr char SH_PREFIX[] = "#!/bin/sh";
constexpr char XML_PREFIX[] = "<?xml version=";

bool startsWith(const unsigned char* bytes, std::uint32_t length, const char* prefix)
{
    // The length test comes first, so memcmp never reads past a buffer shorter than the prefix.
    const std::size_t size = std::strlen(prefix);
    return length >= size && std::memcmp(bytes, prefix, size) == 0;
}

// Position of the first complete occurrence of needle in bytes, or -1.
long long find(const unsigned char* bytes, std::uint32_t length, const char* needle, std::uint32_t from = 0)
{
    const std::size_t size = std::strlen(needle);
    // Refuses an empty needle, a buffer shorter than the needle, or a start past the last possible
    // match: length 10, needle 3, from 8 gives 8 > 7 and -1.
    if (size == 0 || length < size || from > length - size) return -1;
    // memmem searches only bytes[from, length); the hit is converted back to an offset from the
    // start of bytes.
    const void* hit = ::memmem(bytes + from, length - from, needle, size);
    return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - bytes;
}

// Hexadecimal with an optional "0x" prefix, every character consumed, at most maximum.
bool parseHex(const std::string& text, std::uint64_t maximum, std::uint64_t& value)
{
    std::size_t at = 0;
    // Empty text and a bare "0x" both leave no digits and are refused.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
    if (at == text.size()) return false;
    std::uint64_t result = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned int digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned int>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned int>(c - 'A' + 10);
        else
            return false;
        // The bound is checked before multiplying, so the result never exceeds maximum: with
        // maximum 0xFFFFFFFF, 0x0FFFFFFF followed by F gives 0xFFFFFFFF, while 0x10000000 followed
        // by any digit is refused.
        if (result > (maximum - digit) / 16) return false;
        result = result * 16 + digit;
    }
    value = result;
    return true;
}

// Reads the first bytes of a file for the kind tests; false (logged) when fewer are there.
bool readHead(const char* path, char* head, std::size_t size, bool script)
{
    if (path == nullptr) {
        VX_LOG_ERROR("Invalid parameter, pszFilePath set to NULL");
        return false;
    }
    // The "e" flag asks glibc to open the file close-on-exec.
    std::FILE* file = std::fopen(path, "rbe");
    if (file == nullptr) {
        if (script)
            VX_LOG_ERROR("Unable to open file %s", LogSafeText::Escape(path).c_str());
        else
            VX_LOG_ERROR("fopen failed: File [%s]", LogSafeText::Escape(path).c_str());
        return false;
    }
    const std::size_t got = std::fread(head, 1, size, file);
    std::fclose(file);
    // A file shorter than the head size fails here, whatever its first bytes are.
    if (got != size) {
        if (script)
            VX_LOG_ERROR("Unable to read from file %s", LogSafeText::Escape(path).c_str());
        else
            VX_LOG_ERROR("fread failed: File [%s]", LogSafeText::Escape(path).c_str());
        return false;
    }
    return true;
}

}  // namespace

CSignFile::~CSignFile()
{
    ClearPrivateData();
}

void CSignFile::ClearPrivateData()
{
    // With the buffer gone and both lengths at zero, GetBinary and Write report the object as not
    // initialized.
    m_fileBuffer.reset();
    m_bufferLength = 0;
    m_binaryLength = 0;
}

CSignFile::SignFileType CSignFile::typeOfBytes(const unsigned char* bytes, std::uint32_t length)
{
    if (bytes == nullptr) return SIGN_FILE_TYPE_NONE;
    // "#!/bin/bash" and "#!/bin/sh" are both script type, and they are tested before the XML
    // prefix.
    if (startsWith(bytes, length, BASH_PREFIX) || startsWith(bytes, length, SH_PREFIX)) return SIGN_FILE_TYPE_BASH;
    if (startsWith(bytes, length, XML_PREFIX)) return SIGN_FILE_TYPE_XML;
    return SIGN_FILE_TYPE_NONE;
}

CSignFile::SignFileType CSignFile::GetFileType() const
{
    if (!m_fileBuffer) {
        VX_LOG_ERROR("CSignFile not initialized");
        return SIGN_FILE_TYPE_NONE;
    }
    return typeOfBytes(m_fileBuffer.get(), m_bufferLength);
}

const char* CSignFile::sizeKey() const
{
    // Every type other than XML selects the script key, NONE included, so callers test the type
    // first.
    return typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_XML ? XML_SIZE_KEY : BASH_SIZE_KEY;
}

long CSignFile::Open(const char* path)
{
    // Clearing first means a failed Open leaves the object empty instead of holding the previous
    // file.
    ClearPrivateData();
    if (path == nullptr) {
        VX_LOG_ERROR("Invalid parameter, pszFilePath set to NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (const long rc = CBinaryFile::Read(path, data, size); rc != 0) {
        VX_LOG_RC_MSG('E', "CBinaryFile::Read", rc, "file %s", LogSafeText::Escape(path).c_str());
        return rc;
    }
    // From here m_fileBuffer owns the bytes CBinaryFile::Read returned.
    m_fileBuffer.reset(data);
    m_bufferLength = size;

    long rc = 0;
    std::uint32_t binaryLength = 0;
    // A size field of 0 marks a file without a signature block, so the whole buffer is the body.
    if ((rc = getBinaryLength(binaryLength)) != 0) {
        VX_LOG_RC('E', "CSignFile::getBinaryLength", rc);
    } else if (binaryLength == 0) {
        binaryLength = m_bufferLength;
    }
    // The length is written back into the size field inside the body, so GetBinary and Write hand
    // out a body that states its own final length, e.g. "0x00001234" for 4660 bytes.
    if (rc == 0 && (rc = setBinaryLength(binaryLength)) != 0) VX_LOG_RC('E', "CSignFile::setBinaryLength", rc);
    // A size field claiming more bytes than the file holds is refused.
    if (rc == 0 && m_bufferLength < binaryLength) {
        VX_LOG_ERROR("Invalid Binary Length.  Binary length: [%d], File buffer length: [%d]",
                     static_cast<int>(binaryLength), static_cast<int>(m_bufferLength));
        rc = GLOBAL_ERROR_UNKNOWN;
    }
    if (rc == 0) {
        m_binaryLength = binaryLength;
        // A signature block exists only when bytes follow the body.
        if (m_bufferLength > m_binaryLength && (rc = setSignatureBuffer()) != 0)
            VX_LOG_RC('E', "CSignFile::setSignatureBuffer", rc);
    }
    // Any failure drops the buffer and lengths, so a half-opened file is never used.
    if (rc != 0) ClearPrivateData();
    return rc;
}

long CSignFile::getBinaryLength(std::uint32_t& length) const
{
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_NONE) return GLOBAL_ERROR_UNKNOWN;
    std::uint64_t value = 0;
    // The upper bound 0xFFFFFFFF keeps the parsed value within the 32-bit length.
    const long rc = getNumber(sizeKey(), BODY_SIZE_WIDTH, 0xFFFFFFFFULL, value);
    if (rc == 0) length = static_cast<std::uint32_t>(value);
    return rc;
}

long CSignFile::setBinaryLength(std::uint32_t length)
{
    char text[BODY_SIZE_WIDTH + 1];
    // snprintf never writes past text; setStringValue then blank-pads the field to its width.
    std::snprintf(text, sizeof text, "0x%08x", length);
    const long rc = setStringValue(sizeKey(), text, BODY_SIZE_WIDTH);
    if (rc != 0) VX_LOG_RC('E', "CSignFile::setStringValue", rc);
    return rc;
}

long CSignFile::setSignatureBuffer()
{
    const unsigned char* block = m_fileBuffer.get() + m_binaryLength;
    const std::uint32_t length = m_bufferLength - m_binaryLength;
    long rc = 0;
    switch (typeOfBytes(m_fileBuffer.get(), m_bufferLength)) {
    case SIGN_FILE_TYPE_BASH:
        // In a script the bytes after the body are the raw record.
        rc = m_tlv.SetCodeSignTlv(block, length);
        if (rc != 0) VX_LOG_RC('E', "CCodeSignTlv::SetCodeSignTlv", rc);
        return rc;
    case SIGN_FILE_TYPE_XML: {
        std::string decoded;
        // In XML they are a comment holding the record as base64, decoded before parsing.
        if ((rc = setSignatureBufferXml(block, length, decoded)) != 0) {
            VX_LOG_RC('E', "CSignFile::setSignatureBufferXml", rc);
            return rc;
        }
        rc = m_tlv.SetCodeSignTlv(reinterpret_cast<const unsigned char*>(decoded.data()),
                                  static_cast<std::uint32_t>(decoded.size()));
        if (rc != 0) VX_LOG_RC('E', "CCodeSignTlv::SetCodeSignTlv", rc);
        return rc;
    }
    default:
        VX_LOG_RC('E', "CSignFile::getFileType", GLOBAL_ERROR_UNKNOWN);
        return GLOBAL_ERROR_UNKNOWN;
    }
}

long CSignFile::setSignatureBufferXml(const unsigned char* block, std::uint32_t length, std::string& decoded) const
{
    // The search runs in order: the comment opener, then the tag after it, then the closer after
    // the tag, so a "-->" that comes before the tag is never taken as the end.
    const long long prefix = find(block, length, m_szXmlCommentPrefix);
    if (prefix < 0) {
        VX_LOG_ERROR("Unable to find Xml Comment prefix (\"%s\") in signature", m_szXmlCommentPrefix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const auto afterPrefix = static_cast<std::uint32_t>(prefix + std::strlen(m_szXmlCommentPrefix));
    const long long tag = find(block, length, XML_SIGNATURE_TAG, afterPrefix);
    if (tag < 0) {
        VX_LOG_ERROR("Unable to find signature tag (\"%s\") in signature", XML_SIGNATURE_TAG);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const auto afterTag = static_cast<std::uint32_t>(tag + std::strlen(XML_SIGNATURE_TAG));
    const long long postfix = find(block, length, m_szXmlCommentPostfix, afterTag);
    if (postfix < 0) {
        VX_LOG_ERROR("Unable to find Xml Comment postfix (\"%s\") in signature", m_szXmlCommentPostfix);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // postfix lies at or after afterTag because the closer was searched from there, so the length
    // is never negative.
    std::istringstream in(std::string(reinterpret_cast<const char*>(block) + afterTag,
                                      static_cast<std::size_t>(postfix) - afterTag));
    std::ostringstream out;
    lBase64::Decode(in, out);
    decoded = out.str();
    return 0;
}

long CSignFile::getSignatureBuffer(std::string& block) const
{
    std::uint32_t size = 0;
    // A null buffer with length 0 asks for the size; TLV_ERROR_INSUFFICIENT_BUFFER is the expected
    // answer, and only other nonzero codes are failures.
    long rc = m_tlv.GetCodeSignTlv(nullptr, size);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        VX_LOG_RC('E', "CCodeSignTlv::GetCodeSignTlv", rc);
        return rc;
    }
    std::string bytes(size, '\0');
    if (size > 0 && (rc = m_tlv.GetCodeSignTlv(reinterpret_cast<unsigned char*>(bytes.data()), size)) != 0) {
        VX_LOG_RC('E', "CCodeSignTlv::GetCodeSignTlv", rc);
        return rc;
    }
    // The second call reports the length actually written, which sets the final size.
    bytes.resize(size);
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) != SIGN_FILE_TYPE_XML) {
        block = std::move(bytes);
        return 0;
    }
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, BASE64_LINE_LENGTH);
    // The XML block has the same shape setSignatureBufferXml parses: opener, tag, base64 lines,
    // closer.
    block = std::string(m_szXmlCommentPrefix) + XML_SIGNATURE_TAG + out.str() + m_szXmlCommentPostfix;
    return 0;
}

bool CSignFile::HasCanonicalSignatureBlock() const
{
    if (!m_fileBuffer || m_binaryLength == 0 || m_bufferLength <= m_binaryLength) return false;
    std::string expected;
    if (getSignatureBuffer(expected) != 0) return false;
    // True only when serializing the parsed record again reproduces the trailing bytes exactly;
    // one extra byte, such as a trailing newline, makes it false.
    return expected.size() == m_bufferLength - m_binaryLength &&
           std::memcmp(expected.data(), m_fileBuffer.get() + m_binaryLength, expected.size()) == 0;
}

long CSignFile::GetBinary(const unsigned char*& body, std::uint32_t& length) const
{
    // A successful Open never leaves m_binaryLength at 0, so 0 marks an object that was not
    // opened.
    if (m_binaryLength == 0 || !m_fileBuffer) {
        VX_LOG_ERROR("Binary length was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    // body points into this object's buffer and stays valid only until the next Open or the
    // destruction of the object.
    body = m_fileBuffer.get();
    length = m_binaryLength;
    return 0;
}

long CSignFile::GetTlv(CCodeSignTlv& tlv) const
{
    const long rc = tlv.SetCodeSignTlv(m_tlv);
    if (rc != 0) VX_LOG_RC('E', "CCodeSignTlv::SetCodeSignTlv", rc);
    return rc;
}

long CSignFile::SetTlv(const CCodeSignTlv& tlv)
{
    const long rc = m_tlv.SetCodeSignTlv(tlv);
    if (rc != 0) VX_LOG_RC('E', "CCodeSignTlv::SetCodeSignTlv", rc);
    return rc;
}

long CSignFile::Write(const char* path)
{
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_NONE) {
        VX_LOG_ERROR("Unable to find a signable file type for file %s",
                     path != nullptr ? LogSafeText::Escape(path).c_str() : "(null)");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_binaryLength == 0) {
        VX_LOG_ERROR("CSignFile was not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    if (path == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    std::string block;
    if (const long rc = getSignatureBuffer(block); rc != 0) {
        VX_LOG_RC('E', "CSignFile::getSignatureBuffer", rc);
        return rc;
    }
    // Comparing with the remaining room, not adding the two sizes, keeps the sum from wrapping.
    if (block.size() > CBinaryFile::MAX_FILE_SIZE - m_binaryLength) return GLOBAL_ERROR_BAD_PARAMETER;
    // The file written is the body with its rewritten fields followed by a block serialized fresh
    // from m_tlv; the old trailing bytes are not copied.
    std::string whole(reinterpret_cast<const char*>(m_fileBuffer.get()), m_binaryLength);
    whole += block;
    if (const long rc = CBinaryFile::Write(path, reinterpret_cast<const unsigned char*>(whole.data()),
                                           static_cast<unsigned int>(whole.size()));
        rc != 0) {
        VX_LOG_RC('E', "CBinaryFile::Write", rc);
        return rc;
    }
    return 0;
}

long CSignFile::getStringValueOffset(const char* key, std::uint32_t& offset) const
{
    // The first occurrence in the whole buffer is used, and the value starts right after the key.
    const long long at = find(m_fileBuffer.get(), m_bufferLength, key);
    if (at < 0) {
        VX_LOG_ERROR("Unable to find %s", key);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    offset = static_cast<std::uint32_t>(at + std::strlen(key));
    return 0;
}

long CSignFile::getStringValue(const char* key, std::uint32_t width, std::string& value) const
{
    if (!m_fileBuffer) {
        VX_LOG_ERROR("File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::uint32_t offset = 0;
    if (const long rc = getStringValueOffset(key, offset); rc != 0) {
        VX_LOG_RC_MSG('E', "CSignFile::getStringValueOffset", rc, "for %s", key);
        return rc;
    }
    // The key was found inside the buffer, so offset is at most m_bufferLength and the subtraction
    // cannot wrap.
    if (width > m_bufferLength - offset) {
        VX_LOG_ERROR("CSignFile::getStringValue - Insufficient data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    value.assign(reinterpret_cast<const char*>(m_fileBuffer.get()) + offset, width);
    // Fields are blank-padded, so the value ends at the first space: "0x1A      " reads as "0x1A".
    if (const std::size_t blank = value.find(' '); blank != std::string::npos) value.resize(blank);
    return 0;
}

long CSignFile::setStringValue(const char* key, const std::string& value, std::uint32_t width)
{
    if (!m_fileBuffer) {
        VX_LOG_ERROR("File buffer is not initialized");
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::uint32_t offset = 0;
    if (const long rc = getStringValueOffset(key, offset); rc != 0) {
        VX_LOG_RC_MSG('E', "CSignFile::getStringValueOffset", rc, "for %s", key);
        return rc;
    }
    if (width > m_bufferLength - offset || value.size() > width) {
        VX_LOG_ERROR("CSignFile::setStringValue - Insufficient or unexpected data");
        return GLOBAL_ERROR_UNKNOWN;
    }
    // Blanking the whole field first leaves a shorter value padded with spaces, which
    // getStringValue trims again; the buffer size never changes.
    std::memset(m_fileBuffer.get() + offset, ' ', width);
    std::memcpy(m_fileBuffer.get() + offset, value.data(), value.size());
    return 0;
}

long CSignFile::getNumber(const char* key, std::uint32_t width, std::uint64_t maximum, std::uint64_t& value) const
{
    std::string text;
    if (const long rc = getStringValue(key, width, text); rc != 0) {
        VX_LOG_RC('E', "CSignFile::getStringValue", rc);
        return rc;
    }
    if (!parseHex(text, maximum, value)) {
        VX_LOG_ERROR("Unable to extract value from string");
        VX_LOG_RC('E', "CSignFile::convertStringToNumber", GLOBAL_ERROR_UNKNOWN);
        return GLOBAL_ERROR_UNKNOWN;
    }
    return 0;
}

long CSignFile::SetTimestamp(std::uint64_t timestamp)
{
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_NONE) return GLOBAL_ERROR_UNKNOWN;
    char text[TIMESTAMP_WIDTH + 1];
    // The two 32-bit halves are printed as eight digits each: 0x100000002 becomes
    // "0x0000000100000002".
    std::snprintf(text, sizeof text, "0x%08x%08x", static_cast<unsigned int>(timestamp >> 32),
                  static_cast<unsigned int>(timestamp & 0xFFFFFFFFU));
    const long rc = setStringValue(TIMESTAMP_KEY, text, TIMESTAMP_WIDTH);
    if (rc != 0) VX_LOG_RC('E', "CSignFile::setStringValue", rc);
    return rc;
}

long CSignFile::GetTimestamp(std::uint64_t& timestamp) const
{
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_NONE) return GLOBAL_ERROR_UNKNOWN;
    // The maximum ~0 accepts any 64-bit value.
    return getNumber(TIMESTAMP_KEY, TIMESTAMP_WIDTH, ~0ULL, timestamp);
}

long CSignFile::SetObjname(const std::string& name)
{
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_NONE) return GLOBAL_ERROR_UNKNOWN;
    const long rc = setStringValue(OBJNAME_KEY, name, OBJNAME_WIDTH);
    if (rc != 0) VX_LOG_RC('E', "CSignFile::setStringValue", rc);
    return rc;
}

long CSignFile::GetObjname(std::string& name) const
{
    if (typeOfBytes(m_fileBuffer.get(), m_bufferLength) == SIGN_FILE_TYPE_NONE) return GLOBAL_ERROR_UNKNOWN;
    const long rc = getStringValue(OBJNAME_KEY, OBJNAME_WIDTH, name);
    if (rc != 0) VX_LOG_RC('E', "CSignFile::getStringValue", rc);
    return rc;
}

bool CSignFile::IsBashFile(const char* path)
{
    // 12 bytes covers the 11-character bash prefix, so even a script starting with "#!/bin/sh"
    // fails when the file is shorter than 12 bytes.
    char head[12] = {};
    if (!readHead(path, head, sizeof head, true)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(head);
    if (startsWith(bytes, sizeof head, BASH_PREFIX) || startsWith(bytes, sizeof head, SH_PREFIX)) return true;
    VX_LOG_ERROR("Invalid #! in script %s", LogSafeText::Escape(path).c_str());
    return false;
}

bool CSignFile::IsXmlFile(const char* path)
{
    // 15 bytes covers the 14-character XML prefix; a shorter file fails in readHead.
    char head[15] = {};
    if (!readHead(path, head, sizeof head, false)) return false;
    return startsWith(reinterpret_cast<const unsigned char*>(head), sizeof head, XML_PREFIX);
}

bool CSignFile::isElfFile(const char* /*path*/)
{
    return false;
}

long CSignFile::setTimestamp_ELF(std::uint64_t /*timestamp*/)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

long CSignFile::getTimestamp_ELF(std::uint64_t& /*timestamp*/) const
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

long CSignFile::setObjname_ELF(const std::string& /*name*/)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

long CSignFile::getObjname_ELF(std::string& /*name*/) const
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

long CSignFile::getElfBinaryLength(std::uint32_t& /*length*/) const
{
    return GLOBAL_ERROR_UNKNOWN;
}
