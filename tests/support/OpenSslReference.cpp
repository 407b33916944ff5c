// OpenSslReference: expected digests and base64 texts from OpenSSL.
// Part of the test support in tests/support.
#include "OpenSslReference.h"

#include <openssl/evp.h>

namespace vxtest {

std::string ReferenceDigestHex(const char* name, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = EVP_get_digestbyname(name);
    // An unknown digest name or a failed digest gives an empty text rather than a partial one.
    if (md == nullptr || EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) return "";
    static const char* const HEX = "0123456789ABCDEF";
    std::string hex;
    // Each byte becomes two upper-case digits, high nibble first: 0x3C gives "3C", so a 20-byte
    // SHA1 digest gives 40 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0xF];
    }
    return hex;
}

std::string ReferenceBase64(const std::string& text)
{
    // Base64 takes four characters per started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 5 bytes give 4 * ((5 + 2) / 3) + 1 = 9.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Keeps only the n characters the encoder reports, dropping the NUL; a negative count leaves
    // an empty text.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

}  // namespace vxtest
