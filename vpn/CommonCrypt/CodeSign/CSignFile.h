// CSignFile: a shell script or XML document carrying its own signature record: the value fields
// (body length, signing time, object name), the body and the record. Part of
// vpn/CommonCrypt/CodeSign.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CodeSign/CCodeSignTlv.h"
#include "CodeSign/ISignFileInterface.h"

// Layout: bytes 0..N-1 are the body (with the value fields in its text), bytes N..end the
// signature block: for a script the record's bytes, for XML "<!--", the signature tag, the
// record in Base64 (a line feed after every 76 characters) and "-->". A size field of 0 makes
// the whole file the body. The size field is rewritten in the form "0x%08x" of N on opening;
// the signature covers the body in that form.
//
// The file is read once into memory; body, record and fields all come from that one read, so a
// verifier that uses one object checks the bytes it read and nothing read later. Not locked:
// one caller at a time.
class CSignFile : public ISignFileInterface
{
public:
    enum SignFileType
    {
        SIGN_FILE_TYPE_NONE = 0,
        SIGN_FILE_TYPE_BASH = 2,
        SIGN_FILE_TYPE_XML = 3,
    };

    static const char m_szXmlCommentPrefix[];
    static const char m_szXmlCommentPostfix[];
    static const char XML_SIGNATURE_TAG[];
    static const char BASH_SIZE_KEY[];
    static const char XML_SIZE_KEY[];
    static const char TIMESTAMP_KEY[];
    static const char OBJNAME_KEY[];
    static constexpr std::uint32_t BODY_SIZE_WIDTH = 10;
    static constexpr std::uint32_t TIMESTAMP_WIDTH = 18;
    static constexpr std::uint32_t OBJNAME_WIDTH = 256;
    static constexpr int BASE64_LINE_LENGTH = 76;

    CSignFile() = default;
    ~CSignFile() override;
    CSignFile(const CSignFile&) = delete;
    CSignFile& operator=(const CSignFile&) = delete;

    // Files of CBinaryFile's limit at most; on any failure after the read the object is empty.
    [[nodiscard]] long Open(const char* path) override;
    // GLOBAL_ERROR_NOT_INITIALIZED while nothing is open.
    [[nodiscard]] long GetBinary(const unsigned char*& body, std::uint32_t& length) const override;
    [[nodiscard]] long GetTlv(CCodeSignTlv& tlv) const override;
    [[nodiscard]] long SetTlv(const CCodeSignTlv& tlv) override;
    [[nodiscard]] long Write(const char* path) override;
    // The field accessors need an open script or XML document (GLOBAL_ERROR_UNKNOWN, not logged).
    [[nodiscard]] long SetTimestamp(std::uint64_t timestamp) override;
    [[nodiscard]] long GetTimestamp(std::uint64_t& timestamp) const override;
    [[nodiscard]] long SetObjname(const std::string& name) override;
    [[nodiscard]] long GetObjname(std::string& name) const override;

    // True when the bytes after the body are exactly the block Write makes of the record held
    // (nothing before, between or after), so no byte of the file escapes the checks.
    bool HasCanonicalSignatureBlock() const;

    // Kind tests of a file on disk by its first bytes; false (logged) when it cannot be read.
    static bool IsBashFile(const char* path);
    static bool IsXmlFile(const char* path);
    // The kind of the bytes held; SIGN_FILE_TYPE_NONE while nothing is open.
    SignFileType GetFileType() const;

    // Frees the buffer and forgets the lengths.
    void ClearPrivateData();

    // Executables carry no value fields here.
    static bool isElfFile(const char* path);
    [[nodiscard]] long setTimestamp_ELF(std::uint64_t timestamp);
    [[nodiscard]] long getTimestamp_ELF(std::uint64_t& timestamp) const;
    [[nodiscard]] long setObjname_ELF(const std::string& name);
    [[nodiscard]] long getObjname_ELF(std::string& name) const;
    [[nodiscard]] long getElfBinaryLength(std::uint32_t& length) const;

private:
    static SignFileType typeOfBytes(const unsigned char* bytes, std::uint32_t length);
    [[nodiscard]] long getBinaryLength(std::uint32_t& length) const;
    [[nodiscard]] long setBinaryLength(std::uint32_t length);
    [[nodiscard]] long setSignatureBuffer();
    [[nodiscard]] long setSignatureBufferXml(const unsigned char* block, std::uint32_t length, std::string& decoded) const;
    [[nodiscard]] long getSignatureBuffer(std::string& block) const;
    [[nodiscard]] long getStringValueOffset(const char* key, std::uint32_t& offset) const;
    [[nodiscard]] long getStringValue(const char* key, std::uint32_t width, std::string& value) const;
    [[nodiscard]] long setStringValue(const char* key, const std::string& value, std::uint32_t width);
    [[nodiscard]] long getNumber(const char* key, std::uint32_t width, std::uint64_t maximum, std::uint64_t& value) const;
    const char* sizeKey() const;

    std::unique_ptr<unsigned char[]> m_fileBuffer;
    std::uint32_t m_bufferLength = 0;
    std::uint32_t m_binaryLength = 0;
    CCodeSignTlv m_tlv;
};
