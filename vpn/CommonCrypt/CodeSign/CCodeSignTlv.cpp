// CCodeSignTlv: the signature record embedded in a signed script or XML file.
// Part of vpn/CommonCrypt/CodeSign.
#include "CodeSign/CCodeSignTlv.h"

#include <strings.h>

#include <cstring>
#include <set>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

const char CCodeSignTlv::ms_Cookie[] = "Vexalink signed-file record: marker v1.0 ok";
// 43 characters plus the terminator make 44 bytes; only the 43 are stored in the record.
static_assert(sizeof(CCodeSignTlv::ms_Cookie) == CCodeSignTlv::COOKIE_LENGTH + 1);

// The maker's programs, scripts, libraries and archives whose signatures a record may carry
// under a type of their own.
const CCodeSignTlv::FileSignTuple CCodeSignTlv::ms_FileSignTuple[FILE_SIGN_TUPLE_COUNT] = {
    {0x64, "vxagentd"},
    {0x64, "vxagentd.sh"},
    {0x65, "vxdownloader"},
    {0x66, "vxposture"},
    {0x66, "libvxposture.so"},
    {0x67, "vxcli"},
    {0x68, "vxinstall.sh"},
    {0x68, "vxuninstall.sh"},
    {0x68, "vxupdate.sh"},
    {0x6A, "libvxapi.so"},
    {0x6B, "libvxcommon.so"},
    {0x6C, "libvxcrypt.so"},
    {0x6D, "vxprofile.xml"},
    {0x6E, "vxmanifest.xml"},
    {0x6F, "vxpackage.tgz"},
    {0x70, "vxscripts.tgz"},
};

CCodeSignTlv::CCodeSignTlv()
{
    // A new record therefore already holds the marker attribute.
    Clear();
}

long CCodeSignTlv::AddCookie()
{
    return addData(TLV_TYPE_COOKIE, reinterpret_cast<const unsigned char*>(ms_Cookie), COOKIE_LENGTH);
}

void CCodeSignTlv::Clear()
{
    // The base Clear is named explicitly; an unqualified Clear would call this method again.
    CTLV::Clear();
    // Appending the fixed marker to an empty list cannot fail.
    (void)AddCookie();
}

long CCodeSignTlv::GetCodeSignTlv(unsigned char* buffer, std::uint32_t& length) const
{
    return GetTLV(buffer, length);
}

long CCodeSignTlv::SetCodeSignTlv(const unsigned char* bytes, std::uint32_t length)
{
    if (bytes == nullptr) {
        // The base Clear runs here, not this class's, so a null buffer leaves the record without
        // even the marker.
        CTLV::Clear();
        return TLV_ERROR_INVALID_BUFFER;
    }
    return SetTLV(bytes, length);
}

long CCodeSignTlv::SetCodeSignTlv(const CCodeSignTlv& other)
{
    // Copying a record onto itself does nothing and reports success.
    if (&other == this) return 0;
    return SetTLV(static_cast<const CTLV&>(other));
}

long CCodeSignTlv::IsValid() const
{
    const unsigned char* data = nullptr;
    std::uint32_t length = 0;
    // Index 0 selects the first marker attribute; any later ones are not examined.
    const long rc = GetInfoByType(TLV_TYPE_COOKIE, data, length, 0);
    if (rc != 0) return rc;
    // Exactly the marker: a prefix of it would let any short text pass.
    if (length != COOKIE_LENGTH || std::memcmp(data, ms_Cookie, COOKIE_LENGTH) != 0) return TLV_ERROR_UNEXPECTED;
    return 0;
}

bool CCodeSignTlv::IsCanonical() const
{
    std::set<std::uint16_t> seen;
    for (std::uint32_t i = 0; i < GetAttributeCount(); ++i) {
        // Any attribute that is not a plain data attribute makes the record non-canonical.
        if (IsBasicValue(i)) return false;
        std::uint16_t type = 0;
        if (GetType(i, type) != 0) return false;
        if (type != TLV_TYPE_COOKIE && type != TLV_TYPE_CERT && type != TLV_TYPE_IM_CERT && type != TLV_TYPE_SIGNATURE)
            return false;
        // insert reports false for a type already seen, so two signature attributes, for example,
        // reject the record.
        if (!seen.insert(type).second) return false;
    }
    // The intermediate certificate is optional; IsValid requires the marker, and exactly one
    // certificate and one signature must be present.
    return IsValid() == 0 && seen.count(TLV_TYPE_CERT) == 1 && seen.count(TLV_TYPE_SIGNATURE) == 1;
}

long CCodeSignTlv::GetCert(unsigned char* buffer, std::uint32_t& length) const
{
    return getFirst(TLV_TYPE_CERT, buffer, length);
}

long CCodeSignTlv::SetCert(const unsigned char* der, std::uint32_t length)
{
    return addData(TLV_TYPE_CERT, der, length);
}

long CCodeSignTlv::GetImCert(unsigned char* buffer, std::uint32_t& length) const
{
    return getFirst(TLV_TYPE_IM_CERT, buffer, length);
}

long CCodeSignTlv::AddImCert(const unsigned char* der, std::uint32_t length)
{
    return addData(TLV_TYPE_IM_CERT, der, length);
}

long CCodeSignTlv::GetSignature(const char* /*fileName*/, unsigned char* buffer, std::uint32_t& length,
                                TLV_TYPE type) const
{
    return getFirst(type, buffer, length);
}

long CCodeSignTlv::SetSignature(const char* fileName, const unsigned char* signature, std::uint32_t length,
                                TLV_TYPE type)
{
    // A nonzero type skips the file-name table, so fileName is not read and may be null.
    if (type != 0) return addData(type, signature, length);
    TLV_TYPE found = TLV_TYPE_SIGNATURE;
    const long rc = GetTlvFileTypeFromFile(fileName, found);
    // A name missing from the table is not an error: nothing is appended and 0 is returned.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) return 0;
    if (rc != 0) return rc;
    return addData(found, signature, length);
}

long CCodeSignTlv::GetTlvFileTypeFromFile(const char* fileName, TLV_TYPE& type)
{
    if (fileName == nullptr) return TLV_ERROR_BAD_PARAMETER;
    // Only the part after the last '/' is compared, so "/opt/bin/NAME" matches a row "name"
    // case-insensitively.
    const char* slash = std::strrchr(fileName, '/');
    const char* base = slash != nullptr ? slash + 1 : fileName;
    for (const FileSignTuple& row : ms_FileSignTuple) {
        if (::strcasecmp(base, row.fileName) == 0) {
            type = static_cast<TLV_TYPE>(row.type);
            return 0;
        }
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

long CCodeSignTlv::GetDate(unsigned char* /*buffer*/, std::uint32_t& /*length*/) const
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::SetDate(const unsigned char* /*buffer*/, std::uint32_t /*length*/)
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::addData(std::uint16_t type, const unsigned char* data, std::uint32_t length)
{
    // The length field of an attribute is 16 bits: 65,535 bytes is accepted, 65,536 is refused.
    if (length > 0xFFFF) {
        VX_LOG_ERROR("Attribute %u of %u bytes does not fit a record", static_cast<unsigned int>(type), length);
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<std::uint16_t>(length), data);
}

long CCodeSignTlv::getFirst(std::uint16_t type, unsigned char* buffer, std::uint32_t& length) const
{
    // A null buffer counts as no room, so GetInfoByType reports the needed length instead of
    // writing.
    if (buffer == nullptr) length = 0;
    return GetInfoByType(type, buffer, length, 0);
}
