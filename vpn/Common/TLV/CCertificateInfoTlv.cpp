// CCertificateInfoTlv: the certificate-information record, its byte form and accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CCertificateInfoTlv.h"

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "TLV/TlvAttributeNumbers.h"
#include "Utility/SecureWipe.h"

namespace {

// Attribute numbers of the record; 8 is not used.
using namespace TlvAttributeNumbers;

}  // namespace

// The base starts as an empty record, so if Assign fails the object stays empty. For example, an
// empty other makes Serialize return CERTIFICATEINFO_ERROR_NO_DATA, which is logged and left in rc
// for the caller.
CCertificateInfoTlv::CCertificateInfoTlv(long& rc, const CCertificateInfoTlv& other)
{
    rc = Assign(other);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::Assign", rc);
}

CCertificateInfoTlv::~CCertificateInfoTlv() = default;

long CCertificateInfoTlv::Assign(const CCertificateInfoTlv& other)
{
    // Copying a record onto itself returns 0 at once, without the serialize-and-parse round trip.
    if (&other == this) return 0;
    // The copy goes through a temporary byte buffer: other's byte form is built and then parsed
    // into this record, which replaces what was here.
    std::vector<unsigned char> bytes;
    long rc = other.Serialize(bytes);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    rc = Deserialize(bytes);
    // The buffer is wiped whether or not parsing succeeded, because it held every attribute of the
    // other record.
    VxSecureWipe(bytes.data(), bytes.size());
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::Deserialize", rc);
    return rc;
}

// Two-pass sizing. The first GetTLV call with no buffer only reports the needed size, and
// TLV_ERROR_INSUFFICIENT_BUFFER is its normal answer for a non-empty record. For example, if it
// reports 40 bytes, out is resized to 40 and the second call fills it.
long CCertificateInfoTlv::Serialize(std::vector<unsigned char>& out) const
{
    out.clear();
    std::uint32_t size = 0;
    long rc = GetTLV(nullptr, size);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        VX_LOG_RC('E', "CTLV::GetTLV", rc);
        return rc;
    }
    // A size of zero means there is nothing to write, so the call fails rather than handing back
    // an empty byte form.
    if (size == 0) {
        VX_LOG_ERROR("Data to serialize is empty");
        return CERTIFICATEINFO_ERROR_NO_DATA;
    }
    out.resize(size);
    rc = GetTLV(out.data(), size);
    if (rc != 0) {
        VX_LOG_RC('E', "CTLV::GetTLV", rc);
        // On failure out is emptied, so callers never receive a partly written byte form.
        out.clear();
        return rc;
    }
    return 0;
}

long CCertificateInfoTlv::Deserialize(const std::vector<unsigned char>& in)
{
    // Empty input returns 0 without calling SetTLV, leaving the current attributes in place.
    if (in.empty()) return 0;
    const long rc = SetTLV(in.data(), static_cast<std::uint32_t>(in.size()));
    if (rc != 0) VX_LOG_RC('E', "CTLV::SetTLV", rc);
    return rc;
}

// Only the four location attributes (container, provider name, provider type, reader) are tested;
// the from-smartcard flag (7) plays no part.
bool CCertificateInfoTlv::IsSmartcardInfoPopulated() const
{
    return HasContainerName() && HasProviderName() && HasProviderType() && HasReaderName();
}

// The first call, with no buffer and size 0, learns the length. GLOBAL_ERROR_INSUFFICIENT_BUFFER
// triggers a second call into a buffer of that size. If the attribute is absent, the error passes
// through MapNoMoreData, so the result is 0 with value untouched; use HasCertPKCS7 to tell absence
// apart.
long CCertificateInfoTlv::GetCertPKCS7(std::vector<unsigned char>& value) const
{
    std::uint64_t size = 0;
    long rc = getDataHelper(ATTR_3, nullptr, size, 0, 0);
    std::vector<unsigned char> bytes;
    if (rc == GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        bytes.resize(size);
        rc = getDataHelper(ATTR_3, bytes.data(), size, 0, 0);
    }
    if (rc != 0) {
        VX_LOG_RC('E', "COpaqueDataAccessorBase::getDataHelper", rc);
        return MapNoMoreData(rc);
    }
    // Resizing to the size reported by the last call trims the buffer to the bytes actually
    // written. value is replaced only here, on success, by swap.
    bytes.resize(size);
    value.swap(bytes);
    return 0;
}

// Each attribute number has a Set, Get and Has trio. Texts are read with getVariableData and
// fixed-size numbers with getFixedData. Because an absent attribute makes Get return 0, the Has
// methods are the way to detect absence.
long CCertificateInfoTlv::SetThumbprint(const std::string& value) { return MapNoMoreData(SetData(ATTR_1, value)); }
long CCertificateInfoTlv::GetThumbprint(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_1, value, 0)); }
bool CCertificateInfoTlv::HasThumbprint() const { return HasAttribute(ATTR_1); }

// The store kind is a fixed 4-byte value, matching the uint32 read back by getFixedData.
long CCertificateInfoTlv::SetCertStore(const std::uint32_t& value) { return MapNoMoreData(SetData(ATTR_2, value)); }
long CCertificateInfoTlv::GetCertStore(std::uint32_t& value) const { return MapNoMoreData(getFixedData(ATTR_2, value, 0)); }
bool CCertificateInfoTlv::HasCertStore() const { return HasAttribute(ATTR_2); }

// Attribute 3 has no one-line getter; GetCertPKCS7 above sizes its own buffer.
long CCertificateInfoTlv::SetCertPKCS7(const std::vector<unsigned char>& value) { return MapNoMoreData(SetData(ATTR_3, value)); }
bool CCertificateInfoTlv::HasCertPKCS7() const { return HasAttribute(ATTR_3); }

long CCertificateInfoTlv::SetContainerName(const std::string& value) { return MapNoMoreData(SetData(ATTR_4, value)); }
long CCertificateInfoTlv::GetContainerName(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_4, value, 0)); }
bool CCertificateInfoTlv::HasContainerName() const { return HasAttribute(ATTR_4); }

long CCertificateInfoTlv::SetProviderName(const std::string& value) { return MapNoMoreData(SetData(ATTR_5, value)); }
long CCertificateInfoTlv::GetProviderName(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_5, value, 0)); }
bool CCertificateInfoTlv::HasProviderName() const { return HasAttribute(ATTR_5); }

// The provider type is stored and read as 8 bytes because it is a uint64.
long CCertificateInfoTlv::SetProviderType(const std::uint64_t& value) { return MapNoMoreData(SetData(ATTR_6, value)); }
long CCertificateInfoTlv::GetProviderType(std::uint64_t& value) const { return MapNoMoreData(getFixedData(ATTR_6, value, 0)); }
bool CCertificateInfoTlv::HasProviderType() const { return HasAttribute(ATTR_6); }

// Booleans are read with GetData rather than getFixedData; the same holds for attribute 15.
long CCertificateInfoTlv::SetFromSmartcard(const bool& value) { return MapNoMoreData(SetData(ATTR_7, value)); }
long CCertificateInfoTlv::GetFromSmartcard(bool& value) const { return MapNoMoreData(GetData(ATTR_7, value, 0)); }
bool CCertificateInfoTlv::HasFromSmartcard() const { return HasAttribute(ATTR_7); }

long CCertificateInfoTlv::SetReaderName(const std::string& value) { return MapNoMoreData(SetData(ATTR_9, value)); }
long CCertificateInfoTlv::GetReaderName(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_9, value, 0)); }
bool CCertificateInfoTlv::HasReaderName() const { return HasAttribute(ATTR_9); }

long CCertificateInfoTlv::SetCertStoreMultiCertAuth(const std::string& value) { return MapNoMoreData(SetData(ATTR_10, value)); }
long CCertificateInfoTlv::GetCertStoreMultiCertAuth(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_10, value, 0)); }
bool CCertificateInfoTlv::HasCertStoreMultiCertAuth() const { return HasAttribute(ATTR_10); }

long CCertificateInfoTlv::SetCertBase64(const std::string& value) { return MapNoMoreData(SetData(ATTR_11, value)); }
long CCertificateInfoTlv::GetCertBase64(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_11, value, 0)); }
bool CCertificateInfoTlv::HasCertBase64() const { return HasAttribute(ATTR_11); }

long CCertificateInfoTlv::SetCertFormat(const std::string& value) { return MapNoMoreData(SetData(ATTR_12, value)); }
long CCertificateInfoTlv::GetCertFormat(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_12, value, 0)); }
bool CCertificateInfoTlv::HasCertFormat() const { return HasAttribute(ATTR_12); }

long CCertificateInfoTlv::SetCertAuthSignatureBase64(const std::string& value) { return MapNoMoreData(SetData(ATTR_13, value)); }
long CCertificateInfoTlv::GetCertAuthSignatureBase64(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_13, value, 0)); }
bool CCertificateInfoTlv::HasCertAuthSignatureBase64() const { return HasAttribute(ATTR_13); }

long CCertificateInfoTlv::SetCertAuthSignatureHashAlg(const std::string& value) { return MapNoMoreData(SetData(ATTR_14, value)); }
long CCertificateInfoTlv::GetCertAuthSignatureHashAlg(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_14, value, 0)); }
bool CCertificateInfoTlv::HasCertAuthSignatureHashAlg() const { return HasAttribute(ATTR_14); }

long CCertificateInfoTlv::SetCertExchangedViaProtocol(const bool& value) { return MapNoMoreData(SetData(ATTR_15, value)); }
long CCertificateInfoTlv::GetCertExchangedViaProtocol(bool& value) const { return MapNoMoreData(GetData(ATTR_15, value, 0)); }
bool CCertificateInfoTlv::HasCertExchangedViaProtocol() const { return HasAttribute(ATTR_15); }

// Attribute 16 is the highest number used. A new attribute needs its number in TlvAttributeNumbers
// and a trio following this same MapNoMoreData pattern.
long CCertificateInfoTlv::SetKSPName(const std::string& value) { return MapNoMoreData(SetData(ATTR_16, value)); }
long CCertificateInfoTlv::GetKSPName(std::string& value) const { return MapNoMoreData(getVariableData(ATTR_16, value, 0)); }
bool CCertificateInfoTlv::HasKSPName() const { return HasAttribute(ATTR_16); }
