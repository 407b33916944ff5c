// CCodeSignTlv: the signature record embedded in a signed script or XML file: the marker, the
// signer certificate, an intermediate and the signature over the file's body. Part of
// vpn/CommonCrypt/CodeSign, built on the TLV list of vpn/Common/TLV.
#pragma once

#include <cstdint>

#include "TLV/CTLV.h"

// Attributes of one type may repeat in what a parse accepts; readers take the first. The
// verifier insists on the canonical record (IsCanonical) before it reads anything, so a record
// with a second signature, certificate or marker appended is never read. Not locked: one
// thread uses a record at a time.
class CCodeSignTlv : private CTLV
{
public:
    enum TLV_TYPE : std::uint16_t
    {
        TLV_TYPE_COOKIE = 1,
        TLV_TYPE_CERT = 2,
        TLV_TYPE_IM_CERT = 3,
        TLV_TYPE_SIGNATURE = 6,
        TLV_TYPE_FILE_FIRST = 0x64,
        TLV_TYPE_FILE_LAST = 0x70,
    };

    // The marker every record starts with: 43 printable characters, stored without a NUL.
    static const char ms_Cookie[];
    static constexpr std::uint32_t COOKIE_LENGTH = 43;

    struct FileSignTuple
    {
        std::uint16_t type;
        const char* fileName;
    };
    static constexpr unsigned int FILE_SIGN_TUPLE_COUNT = 16;
    static const FileSignTuple ms_FileSignTuple[FILE_SIGN_TUPLE_COUNT];

    // A record holding only the marker.
    CCodeSignTlv();
    ~CCodeSignTlv() override = default;

    // Appends another marker attribute.
    [[nodiscard]] long AddCookie();
    // Empties the record and adds the marker again.
    void Clear();

    // The byte form (length in: room, out: written or needed). A null buffer with length 0 asks
    // for the size: TLV_ERROR_INSUFFICIENT_BUFFER with it.
    [[nodiscard]] long GetCodeSignTlv(unsigned char* buffer, std::uint32_t& length) const;
    // Replaces the record by the attributes parsed from bytes; a null buffer or a truncated
    // element gives TLV_ERROR_INVALID_BUFFER and leaves the record empty.
    [[nodiscard]] long SetCodeSignTlv(const unsigned char* bytes, std::uint32_t length);
    // Replaces the record by a copy of other's attributes in their order.
    [[nodiscard]] long SetCodeSignTlv(const CCodeSignTlv& other);

    // 0 when the first attribute 1 holds exactly the marker: TLV_ERROR_NO_ATTRIBUTE without one,
    // TLV_ERROR_UNEXPECTED for any other bytes or length (a prefix of the marker too).
    [[nodiscard]] long IsValid() const;
    // True for the record a signing tool writes: only data attributes 1, 2, 3 and 6, each at most
    // once, attribute 1 valid, attributes 2 and 6 present. Anything else carries bytes the
    // verifier would not check.
    bool IsCanonical() const;

    // First attribute 2 / 3 (length in: room; out: the data length, or the needed length with
    // TLV_ERROR_INSUFFICIENT_BUFFER; a null buffer counts as no room); TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long GetCert(unsigned char* buffer, std::uint32_t& length) const;
    [[nodiscard]] long SetCert(const unsigned char* der, std::uint32_t length);
    [[nodiscard]] long GetImCert(unsigned char* buffer, std::uint32_t& length) const;
    [[nodiscard]] long AddImCert(const unsigned char* der, std::uint32_t length);
    // First attribute of type; the file name is not used.
    [[nodiscard]] long GetSignature(const char* fileName, unsigned char* buffer, std::uint32_t& length,
                                    TLV_TYPE type) const;
    // Appends the signature as an attribute of type; with type 0 the type comes from the file
    // name's row of ms_FileSignTuple, and a name not in it appends nothing (0).
    // TLV_ERROR_BAD_PARAMETER for a null name with type 0.
    [[nodiscard]] long SetSignature(const char* fileName, const unsigned char* signature, std::uint32_t length,
                                    TLV_TYPE type);
    // The type of the row whose name equals the path's base name, letter case aside;
    // TLV_ERROR_NO_ATTRIBUTE when none does, TLV_ERROR_BAD_PARAMETER for null.
    [[nodiscard]] static long GetTlvFileTypeFromFile(const char* fileName, TLV_TYPE& type);

    // The record has no date: TLV_ERROR_NOT_IMPLEMENTED.
    [[nodiscard]] long GetDate(unsigned char* buffer, std::uint32_t& length) const;
    [[nodiscard]] long SetDate(const unsigned char* buffer, std::uint32_t length);

private:
    // Appends a data attribute; attribute data is at most 65,535 bytes (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED).
    [[nodiscard]] long addData(std::uint16_t type, const unsigned char* data, std::uint32_t length);
    [[nodiscard]] long getFirst(std::uint16_t type, unsigned char* buffer, std::uint32_t& length) const;
};
