// Fuzz target: a DER ECDSA signature into fixed-width r and s for a key size the first byte
// chooses. An accepted signature must come back to the same two numbers through the raw form.
// ctest label: crypto
#include <openssl/ecdsa.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Certificates/COpenSSLCertUtils.h"
#include "OpenSSLOwners.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) return 0;
    static const unsigned int KEY_BITS[] = {256, 384, 521, 224};
    const unsigned int keyBits = KEY_BITS[data[0] % 4];
    const std::vector<unsigned char> der(data + 1, data + size);
    std::vector<unsigned char> raw;
    if (COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, der, raw) != 0) {
        if (!raw.empty()) std::abort();
        return 0;
    }
    const std::size_t coordinate = keyBits == 256 ? 32 : keyBits == 384 ? 48 : 66;
    if (raw.size() != 2 * coordinate) std::abort();
    std::vector<unsigned char> again;
    if (COpenSSLCertUtils::GetECDSASigFromRawSig(raw, again) != 0) std::abort();
    const unsigned char* first = der.data();
    const unsigned char* second = again.data();
    const vxossl::EcdsaSigPtr original(d2i_ECDSA_SIG(nullptr, &first, static_cast<long>(der.size())));
    const vxossl::EcdsaSigPtr rebuilt(d2i_ECDSA_SIG(nullptr, &second, static_cast<long>(again.size())));
    if (!original || !rebuilt) std::abort();
    const BIGNUM* r1 = nullptr;
    const BIGNUM* s1 = nullptr;
    const BIGNUM* r2 = nullptr;
    const BIGNUM* s2 = nullptr;
    ECDSA_SIG_get0(original.get(), &r1, &s1);
    ECDSA_SIG_get0(rebuilt.get(), &r2, &s2);
    if (BN_cmp(r1, r2) != 0 || BN_cmp(s1, s2) != 0) std::abort();
    return 0;
}
