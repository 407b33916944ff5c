// CVerifyTIRuleContext: one filter of a certificate-template rule, and the reading of the two
// template extensions. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CVerifyTIRuleContext.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <vector>

#include "Certificates/CVerifyTemplateIdentifier.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"

namespace {

using Codes = CVerifyTemplateIdentifier;

// The template-information and template-name extension OIDs. They are looked up in OpenSSL's
// object table and added to it if absent.
constexpr const char* INFO_OID = "1.3.6.1.4.1.311.21.7";
constexpr const char* NAME_OID = "1.3.6.1.4.1.311.20.2";

// In the order they are tried.
const char* const sm_sTIFilterConditions[] = {"=", "!", ">"};

// NIDs of the two extensions. A value of 0 or less means registration failed, and
// getExtensionFromOID then finds nothing.
struct TemplateNids
{
    int info = 0;
    int name = 0;
};

// An OID already known keeps its NID, so no second object is created for it. Any errors the lookup
// or creation queued are cleared so that later OpenSSL calls do not see them.
int registerTemplateOid(const char* oid, const char* shortName, const char* longName)
{
    int nid = OBJ_txt2nid(oid);
    if (nid == NID_undef) nid = OBJ_create(oid, shortName, longName);
    ERR_clear_error();
    return nid;
}

// Registered once per process; a function-local static is made exactly once even when two
// template checks start together.
const TemplateNids& templateNids()
{
    static const TemplateNids nids = [] {
        TemplateNids made;
        made.info = registerTemplateOid(INFO_OID, "TI", "Template Information");
        made.name = registerTemplateOid(NAME_OID, "TN", "Template Name");
        // Logged only once, since the lambda runs only once; later calls keep the failed values.
        if (made.info <= 0 || made.name <= 0)
            VX_LOG_ERROR("NID values for template matching cannot be less than 0. Failed to create Object on "
                         "internal table.");
        return made;
    }();
    return nids;
}

// Each byte becomes one UTF-16 unit. An ASCII value such as "WebServer" therefore compares unit
// for unit with BMPString text, but a multibyte UTF-8 character becomes several units.
std::u16string widen(const std::string& text)
{
    std::u16string units;
    units.reserve(text.size());
    for (unsigned char c : text) units.push_back(static_cast<char16_t>(c));
    return units;
}

// Prefix test. An empty prefix would always match, but testRule rejects empty values first.
bool beginsWith(const std::u16string& data, const std::u16string& prefix)
{
    return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

// One DER header.
struct Header
{
    // Length of the contents, not counting the header.
    long length = 0;
    // Tag number within its class.
    int tag = 0;
    // Class bits as ASN1_get_object reports them.
    int tagClass = 0;
    // Whether the encoding holds nested elements.
    bool constructed = false;
};

// The header at cursor within limit bytes: false for an error, an indefinite length, or a length
// that runs past limit. cursor then points at the contents.
bool readHeader(const unsigned char*& cursor, long limit, Header& header)
{
    // Kept to measure how many bytes the header itself took.
    const unsigned char* start = cursor;
    const int ret = ASN1_get_object(&cursor, &header.length, &header.tag, &header.tagClass, limit);
    // ASN1_get_object queues errors on bad input. They are cleared so later OpenSSL calls do not
    // pick them up.
    ERR_clear_error();
    // Bit 0x80 reports a parse error, and V_ASN1_CONSTRUCTED|1 reports an indefinite length.
    if ((ret & 0x80) != 0 || ret == (V_ASN1_CONSTRUCTED | 1)) return false;
    header.constructed = (ret & V_ASN1_CONSTRUCTED) != 0;
    const long headerLength = static_cast<long>(cursor - start);
    // Header plus contents must fit in limit. With limit 10 and a 2-byte header, a length of 9
    // fails since 9 > 8.
    return header.length >= 0 && headerLength <= limit && header.length <= limit - headerLength;
}

// The template name is a universal, primitive BMPString of big-endian two-byte units. Bytes 1E 04
// 00 57 00 65 give "We".
std::u16string nameData(const unsigned char* bytes, long total)
{
    const unsigned char* cursor = bytes;
    Header header;
    if (!readHeader(cursor, total, header) || header.constructed || header.tag != V_ASN1_BMPSTRING ||
        header.tagClass != V_ASN1_UNIVERSAL || header.length % 2 != 0)
        return {};
    std::u16string units;
    // An even length is required above, so every pair read lies inside the contents.
    for (long i = 0; i + 1 < header.length; i += 2)
        units.push_back(static_cast<char16_t>((cursor[i] << 8) | cursor[i + 1]));
    // A terminating unit is appended, so a present but empty BMPString still yields a one-unit
    // string.
    units.push_back(u'\0');
    return units;
}

// The template information must be a SEQUENCE. Its elements are walked and the dotted text of its
// last OBJECT IDENTIFIER is kept; other elements are skipped.
std::u16string infoData(const unsigned char* bytes, long total)
{
    const unsigned char* cursor = bytes;
    Header header;
    if (!readHeader(cursor, total, header) || !header.constructed || header.tag != V_ASN1_SEQUENCE) {
        VX_LOG_ERROR("Failed to Parse Template Information (%s). Tag=%i", INFO_OID, header.tag);
        return {};
    }
    // readHeader has checked that the contents fit in total, so end never passes bytes + total.
    const unsigned char* end = cursor + header.length;
    std::string last;
    while (cursor < end) {
        const unsigned char* element = cursor;
        Header item;
        // Each element is bounded by what remains of the sequence, so the cursor cannot run past
        // end.
        if (!readHeader(cursor, static_cast<long>(end - cursor), item)) {
            // A header that cannot be read ends the reading: nothing after it can be trusted.
            VX_LOG_ERROR("Failed to Parse Template Information (%s). Tag=%i", INFO_OID, item.tag);
            return {};
        }
        if (item.tag == V_ASN1_OBJECT && item.tagClass == V_ASN1_UNIVERSAL && !item.constructed) {
            const unsigned char* objectBytes = element;
            // d2i_ASN1_OBJECT needs the whole element, so it is given the bytes from the header's
            // start: header length plus contents.
            ASN1_OBJECT* object =
                d2i_ASN1_OBJECT(nullptr, &objectBytes, static_cast<long>(cursor - element) + item.length);
            if (object == nullptr) {
                ERR_clear_error();
                VX_LOG_ERROR("Failed to Parse Template Information (%s). Tag=%i", INFO_OID, item.tag);
                return {};
            }
            // A null buffer makes OBJ_obj2txt return the length it needs; one more byte holds the
            // terminator. With 0 as the last argument, an OID that OpenSSL knows by name is
            // written as that name.
            const int needed = OBJ_obj2txt(nullptr, 0, object, 0);
            std::vector<char> text(needed > 0 ? static_cast<std::size_t>(needed) + 1 : 1, '\0');
            if (needed > 0) OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 0);
            ASN1_OBJECT_free(object);
            last.assign(text.data());
            VX_LOG_INFO("Template Information: %s", LogSafeText::Escape(last).c_str());
        }
        // Skips the contents, so a nested element is passed over whole and never entered.
        cursor += item.length;
    }
    // Bytes after the sequence are only logged; they do not affect the result.
    if (end < bytes + total)
        VX_LOG_INFO("Unexpected leftover data length = %lu", static_cast<unsigned long>(bytes + total - end));
    return widen(last);
}

}  // namespace

// The first call triggers registration.
int CVerifyTIRuleContext::InfoNid() { return templateNids().info; }

int CVerifyTIRuleContext::NameNid() { return templateNids().name; }

CVerifyTIRuleContext::CVerifyTIRuleContext(long& rc, const std::string& token)
{
    (void)templateNids();
    rc = parseRule(token);
}

// True when "=", "!" or ">" appears anywhere in the token.
bool CVerifyTIRuleContext::HasConditional(const std::string& token)
{
    for (const char* condition : sm_sTIFilterConditions)
        if (token.find(condition) != std::string::npos) return true;
    return false;
}

long CVerifyTIRuleContext::AddRuleValue(const std::string& value)
{
    if (value.empty()) return Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    m_values.push_back(value);
    return 0;
}

long CVerifyTIRuleContext::parseRule(const std::string& token)
{
    if (token.empty()) return Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    // The operators are tried in table order, each at its first occurrence. For "a>b=c" the "=" is
    // found first, so the value is "a>b" and the operator is equal. "=x" gives an empty value and
    // CERTIFICATE_ERROR_BAD_PARAMETER from AddRuleValue.
    for (int i = 0; i < static_cast<int>(std::size(sm_sTIFilterConditions)); ++i) {
        const std::size_t at = token.find(sm_sTIFilterConditions[i]);
        if (at == std::string::npos) continue;
        // The value stands before the operator; whatever follows it is ignored.
        const long rc = AddRuleValue(token.substr(0, at));
        if (rc != 0) {
            VX_LOG_RC('I', "CVerifyTIRuleContext::AddRuleValue", rc);
            return rc;
        }
        m_operator = static_cast<Operator>(i);
        return 0;
    }
    VX_LOG_RC_MSG('E', "CTokenParser::NextToken", Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_OPERATOR_NOT_FOUND,
                  "Failed to parse: %s", LogSafeText::Escape(token).c_str());
    return Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_OPERATOR_NOT_FOUND;
}

// Any one value passing suffices; with no values the result is
// VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH.
long CVerifyTIRuleContext::CheckRule(const X509* certificate) const
{
    if (certificate == nullptr) return Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    for (const std::string& value : m_values)
        if (testRule(certificate, value)) return 0;
    return Codes::VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH;
}

// Only the first extension with that NID is returned. A NID of 0 or less, from failed
// registration, finds nothing.
const X509_EXTENSION* CVerifyTIRuleContext::getExtensionFromOID(const X509* certificate, int nid)
{
    if (certificate == nullptr || nid <= 0) return nullptr;
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    return index < 0 ? nullptr : X509_get_ext(certificate, index);
}

std::u16string CVerifyTIRuleContext::getDataFromExtension(const X509_EXTENSION* extension)
{
    if (extension == nullptr) {
        VX_LOG_INFO("Extension cannot be a nullptr.");
        return {};
    }
    X509_EXTENSION* readable = const_cast<X509_EXTENSION*>(extension);  // OpenSSL's getters are not const
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(readable);
    if (data == nullptr || ASN1_STRING_get0_data(data) == nullptr) {
        VX_LOG_ERROR("Extension data cannot be null");
        return {};
    }
    // The extension's own OID picks the decoder. Testing NID_undef keeps an unknown extension (NID
    // 0) from matching a registration that failed with 0.
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(readable));
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    const long total = ASN1_STRING_length(data);
    if (nid != NID_undef && nid == NameNid()) return nameData(bytes, total);
    if (nid != NID_undef && nid == InfoNid()) return infoData(bytes, total);
    return {};
}

// Both extensions are read; a missing one gives an empty string. Equal means the value is a prefix
// of the template name or of the information OID text: "1.3.6.1.4.1.311.21.8" matches
// "1.3.6.1.4.1.311.21.8.5". Not means neither begins with it. Contains means a substring of
// either.
bool CVerifyTIRuleContext::testRule(const X509* certificate, const std::string& value) const
{
    if (certificate == nullptr || value.empty()) return false;
    const X509_EXTENSION* nameExtension = getExtensionFromOID(certificate, NameNid());
    const X509_EXTENSION* infoExtension = getExtensionFromOID(certificate, InfoNid());
    const std::u16string name = nameExtension != nullptr ? getDataFromExtension(nameExtension) : std::u16string();
    const std::u16string info = infoExtension != nullptr ? getDataFromExtension(infoExtension) : std::u16string();
    const std::u16string wanted = widen(value);
    const bool begins = (!name.empty() && beginsWith(name, wanted)) || (!info.empty() && beginsWith(info, wanted));
    switch (m_operator) {
    case OPERATOR_EQUAL:
        return begins;
    case OPERATOR_NOT:
        // A certificate with neither extension passes this operator.
        return !begins;
    case OPERATOR_CONTAINS:
        return info.find(wanted) != std::u16string::npos || name.find(wanted) != std::u16string::npos;
    // Falls through to the error log and fails.
    case OPERATOR_NONE:
        break;
    }
    VX_LOG_ERROR("Invalid TITEST conditional");
    return false;
}
