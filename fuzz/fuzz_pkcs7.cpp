// Fuzz target: bytes opened as a PKCS#7 certificate chain, as a chain from another component
// arrives. When the class accepts the bytes OpenSSL's own decoder must too, and the certificates
// it lists must be the ones OpenSSL finds in the structure; written again and reopened, the
// container lists the same certificates.
// ctest label: crypto
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

#include "Certificates/CCertPKCS7.h"
#include "OpenSSLOwners.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The certificates OpenSSL's structure holds, or null where the type carries none.
const STACK_OF(X509)* referenceSet(const PKCS7* container, bool& supported)
{
    const int type = OBJ_obj2nid(container->type);
    supported = type == NID_pkcs7_signed || type == NID_pkcs7_signedAndEnveloped;
    if (type == NID_pkcs7_signed) return container->d.sign != nullptr ? container->d.sign->cert : nullptr;
    if (type == NID_pkcs7_signedAndEnveloped)
        return container->d.signed_and_enveloped != nullptr ? container->d.signed_and_enveloped->cert : nullptr;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536) return 0;
    const Bytes der(data, data + size);
    long rc = 0;
    CCertPKCS7 container(rc, der);
    const unsigned char* cursor = data;
    const vxossl::Pkcs7Ptr reference(size > 0 ? d2i_PKCS7(nullptr, &cursor, static_cast<long>(size)) : nullptr);
    if ((rc == 0) != static_cast<bool>(reference)) std::abort();
    if (rc != 0) return 0;

    bool supported = false;
    const STACK_OF(X509)* expectedSet = referenceSet(reference.get(), supported);
    std::list<Bytes> expected;
    bool encodable = true;
    for (int i = 0; i < sk_X509_num(expectedSet); ++i) {
        Bytes one;
        if (!vxossl::EncodeDer(sk_X509_value(expectedSet, i), i2d_X509, one)) encodable = false;
        expected.push_back(one);
    }
    std::list<Bytes> ders;
    rc = container.GetDERCertList(ders);
    if (!supported || expectedSet == nullptr) {
        if (rc == 0) std::abort();
    } else if (encodable && (rc != 0 || ders != expected)) {
        std::abort();
    }

    STACK_OF(X509)* copies = nullptr;
    if (container.GetX509StackAlloc(copies) == 0) {
        if (copies == nullptr || sk_X509_num(copies) != sk_X509_num(expectedSet)) std::abort();
        sk_X509_pop_free(copies, X509_free);
    } else if (copies != nullptr) {
        std::abort();
    }

    Bytes written;
    if (rc == 0 && container.GetPKCS7(written) == 0) {
        long reopened = 0;
        CCertPKCS7 again(reopened, written);
        std::list<Bytes> again_ders;
        if (reopened != 0 || again.GetDERCertList(again_ders) != 0 || again_ders != ders) std::abort();
    }
    // Adding to whatever arrived must fail cleanly or succeed, never touch missing content.
    if (!expected.empty()) {
        const Bytes& first = expected.front();
        (void)container.AddCertToPKCS7(static_cast<unsigned int>(first.size()), first.data());
    }
    return 0;
}
