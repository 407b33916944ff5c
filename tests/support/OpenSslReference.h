// OpenSslReference: expected values made with OpenSSL's own digest and base64 encoder, for
// tests that check what the system computes. Part of the test support in tests/support.
#pragma once

#include <string>

namespace vxtest {

// The digest OpenSSL names name ("SHA1", "SHA256" ...) of text, as upper-case hexadecimal.
std::string ReferenceDigestHex(const char* name, const std::string& text);
// Standard base64 of text with "=" padding and no line break, as OpenSSL encodes a block.
std::string ReferenceBase64(const std::string& text);

}  // namespace vxtest
