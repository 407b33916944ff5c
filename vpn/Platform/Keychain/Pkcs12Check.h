// Pkcs12Check: the one rule every reader of a PKCS#12 container applies before it opens one: the
// keychain's import and the certificate library's split and rebuild. Part of vpn/Platform.
#pragma once

#include <openssl/pkcs12.h>

#include <cstdint>
#include <string>

namespace vxplatform {

// The most key-derivation rounds one password-based algorithm of a container may ask for (for
// scrypt: N x r x p). Tools write a few thousand, the most careful some hundred thousand; a
// container asking for billions would hold its reader for hours.
inline constexpr std::uint64_t PKCS12_MAX_DERIVATION_ROUNDS = 1000000;

enum class Pkcs12Verdict
{
    Readable,
    NoMac,          // nothing vouches for its contents: its certificates may travel unencrypted
    TooManyRounds,  // a key derivation asks for more than PKCS12_MAX_DERIVATION_ROUNDS
};

// Whether a container may be opened with password: it must carry a MAC, and no key derivation
// that opening it runs (its MAC, each encrypted part, each shrouded key) may ask for more than
// PKCS12_MAX_DERIVATION_ROUNDS; rounds receives the count refused. Each count is read before the
// derivation it governs runs; what cannot be read is left for OpenSSL to refuse. A wrong password
// is not judged here.
[[nodiscard]] Pkcs12Verdict CheckPkcs12(const PKCS12* container, const std::string& password, std::uint64_t& rounds);

// The reason of a refusal for the log ("has no MAC ..."), to follow "PKCS12 ".
std::string Pkcs12RefusalText(Pkcs12Verdict verdict, std::uint64_t rounds);

}  // namespace vxplatform
