// CSubjectAltNameParser: the subject-alternative-name extension of an OpenSSL certificate.
// Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CSubjectAltNameParser.h"

#include <openssl/x509v3.h>

#include <cstring>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "Utility/CIPAddr.h"

namespace {

// The text of an IA5String name, or false when a NUL byte hides part of it from C-string
// readers (a name "gw.test\0.attacker.example" must never pass as gw.test).
bool nameText(const ASN1_IA5STRING* value, std::string& text)
{
    const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
    const int length = ASN1_STRING_length(value);
    if (data == nullptr || length <= 0) return false;
    text.assign(data, static_cast<std::size_t>(length));
    return std::memchr(data, '\0', static_cast<std::size_t>(length)) == nullptr;
}

}  // namespace

long CSubjectAltNameParser<x509_st>::ParseContext(CSubjectAltName& names, const x509_st* certificate)
{
    if (certificate == nullptr) return SUBJECTALTNAME_ERROR_BAD_PARAMETER;
    names.Clear();
    int critical = -1;
    vxossl::GeneralNamesPtr entries(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, &critical, nullptr)));
    if (!entries) {
        // -1: no such extension. Anything else (twice present, or present and undecodable) must
        // not read as "no alternative names", which would let the common name decide.
        if (critical == -1) return 0;
        VX_LOG_RC_MSG('E', "X509_get_ext_d2i", CERTIFICATE_ERROR_VERIFY_MALFORMED,
                      "Subject alternative name extension is malformed (%d)", critical);
        return CERTIFICATE_ERROR_VERIFY_MALFORMED;
    }
    long rc = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(entries.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries.get(), i);
        if (entry == nullptr) continue;
        if (entry->type == GEN_EMAIL || entry->type == GEN_DNS) {
            const ASN1_IA5STRING* value = entry->type == GEN_EMAIL ? entry->d.rfc822Name : entry->d.dNSName;
            if (value == nullptr || ASN1_STRING_get0_data(value) == nullptr) continue;
            std::string text;
            if (!nameText(value, text)) {
                if (ASN1_STRING_length(value) <= 0) continue;
                VX_LOG_RC_MSG('E', "CSubjectAltNameParser::ParseContext", CERTIFICATE_ERROR_VERIFY_MALFORMED,
                              "Alternative name with an embedded NUL character: %s",
                              LogSafeText::Escape(text).c_str());
                rc = CERTIFICATE_ERROR_VERIFY_MALFORMED;
                continue;
            }
            (entry->type == GEN_EMAIL ? names.m_emailNames : names.m_dnsNames).push_back(text);
        } else if (entry->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* value = entry->d.iPAddress;
            if (value == nullptr || ASN1_STRING_get0_data(value) == nullptr) continue;
            const int length = ASN1_STRING_length(value);
            if (length != 4 && length != 16) {
                VX_LOG_DEBUG('W', "Unexpected size for IP address");
                continue;
            }
            long addressRc = 0;
            CIPAddr address(addressRc, ASN1_STRING_get0_data(value), static_cast<unsigned int>(length));
            if (addressRc != 0) {
                VX_LOG_RC('W', "CIPAddr", addressRc);
                continue;
            }
            names.m_ipAddresses.emplace_back(address.getIPAddrStr());
        }
    }
    return rc;
}
