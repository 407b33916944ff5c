// CVerifyServerName: whether a certificate names the server the client contacted, by its
// alternative names or, failing those, its common names. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <list>
#include <string>

#include "Certificates/CSubjectAltName.h"

// Static operations only; no state, callable from any thread.
//
// A server name that is an IP address is matched against the certificate's IP addresses and
// names by parsed address (so "fe80::1" matches an entry "FE80:0:0:0:0:0:0:1") and never by a
// wildcard. A host name is compared without regard to ASCII case; a wildcard is "*" as the
// whole left-most label of a name with at least three labels, standing for exactly one
// non-empty label ("*.b.c" matches "a.b.c", but neither "x.a.b.c", ".b.c" nor "b.c"; "vpn*.b.c"
// matches nothing).
class CVerifyServerName
{
public:
    // 0 when serverName matches one of the candidates: for an address, the certificate's IP
    // addresses; then its DNS names; only when neither applies, the common names given.
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED (logged with every candidate) when none matches;
    // CERTIFICATE_ERROR_BAD_PARAMETER for an empty server name or no names at all.
    [[nodiscard]] static long VerifyCertName(const std::string& serverName, const CSubjectAltName& names,
                                             const std::list<std::string>& commonNames);
    // 0 when serverName matches the wildcard pattern; CERTIFICATE_ERROR_VERIFY_NAME_FAILED when it
    // does not or the pattern is no accepted wildcard; CERTIFICATE_ERROR_BAD_PARAMETER for an
    // empty pattern or one without "*".
    [[nodiscard]] static long compareWildcardCertName(const std::string& serverName, const std::string& pattern);
};
