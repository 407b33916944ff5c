// CSubjectAltNameParser: reads a certificate's subject-alternative-name extension into a
// CSubjectAltName record. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include "Certificates/CSubjectAltName.h"

// One static operation per certificate type; only OpenSSL's x509_st has one. Stateless.
template <typename T>
class CSubjectAltNameParser;

template <>
class CSubjectAltNameParser<x509_st>
{
public:
    // Empties names, then appends the e-mail, DNS and IP entries in extension order (IP
    // addresses of 4 or 16 bytes as CIPAddr text; other lengths are logged and skipped). No
    // extension gives an empty record and 0; no certificate SUBJECTALTNAME_ERROR_BAD_PARAMETER.
    // CERTIFICATE_ERROR_VERIFY_MALFORMED, logged, when the extension does not decode, appears
    // twice, or holds a name with a NUL byte in it: such a name is left out, and the caller must
    // not match against what remains.
    [[nodiscard]] static long ParseContext(CSubjectAltName& names, const x509_st* certificate);
};
