// DecodedCertificates: the certificates recently decoded from DER, shared by everyone who decodes
// the same bytes again. Part of vpn/Platform.
//
// Where Linux differs: the platform hands out certificate objects that it decodes once; OpenSSL 3
// decodes a certificate's public key anew on every d2i_X509, which costs more than verifying a
// whole chain, and one server verification meets the same leaf and intermediates several times.
#pragma once

#include <openssl/x509.h>

#include <cstddef>

namespace vxplatform {

// The certificate that the bytes are, exactly (bytes after it make them no certificate), or null
// when they are none; the caller owns one reference and releases it with X509_free. The object
// may be shared with other holders of the same bytes, on any thread: it must not be changed.
// Decoded objects are kept for a bounded number of distinct encodings, the most recent ones; the
// bytes themselves are the key, so an object is only ever handed out for the bytes it came from.
// Thread-safe.
[[nodiscard]] X509* DecodeCertificate(const unsigned char* der, std::size_t length);

// Has OpenSSL fill in what it caches inside a certificate on first use (extensions, key
// identifiers, hashes), so that threads which later share the object only read it: OpenSSL
// fills those in lazily and not every reader takes the object's lock. Call it before a
// certificate is shared; null is ignored.
void WarmCertificate(X509* certificate);

}  // namespace vxplatform
