// Fuzz target: bytes opened as a PKCS#12 container with the password "fuzz", split, stripped of
// its roots and encoded again, as an enrolled identity is before its import. When the class
// accepts the bytes OpenSSL's decoder must too; when it splits them, the leaf and key must be the
// ones OpenSSL's own parser gives; a stripped container splits into the same leaf, key and
// issuers, without roots.
// ctest label: crypto
#include <openssl/pkcs12.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "CSingletonObfuscationMgr.h"
#include "FuzzSetup.h"
#include "Certificates/CCertPKCS12OpenSSL.h"
#include "OpenSSLOwners.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string PASSWORD = "fuzz";

// The process's data protection, made once (key generation is slow) and kept for the run.
void EnsureDataProtection()
{
    static const bool made = [] {
        CSingletonObfuscationMgr* manager = nullptr;
        unsigned int keyRef = 0;
        vxfuzz::RequireSetupOk(CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0),
                               "CSingletonObfuscationMgr::createSingletonInstance");
        vxfuzz::RequireSetupOk(manager->GenerateSymmetricKey(keyRef), "CSingletonObfuscationMgr::GenerateSymmetricKey");
        return true;
    }();
    (void)made;
}

struct Parts
{
    Bytes certificate;
    Bytes key;
    std::list<Bytes> caCerts;
    std::list<Bytes> rootCerts;
};

long crack(CCertPKCS12Base& container, Parts& parts)
{
    return container.GetPKCS12Cracked(parts.certificate, parts.key, parts.caCerts, parts.rootCerts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384) return 0;
    EnsureDataProtection();
    const Bytes der(data, data + size);
    CCertPKCS12Base* container = nullptr;
    const long rc = CCertPKCS12OpenSSL::Create(container, der, PASSWORD);
    const unsigned char* cursor = data;
    const vxossl::Pkcs12Ptr reference(size > 0 ? d2i_PKCS12(nullptr, &cursor, static_cast<long>(size)) : nullptr);
    if ((rc == 0) != static_cast<bool>(reference) || (rc == 0) != (container != nullptr)) std::abort();
    if (rc != 0) return 0;

    Parts parts;
    if (crack(*container, parts) == 0) {
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* others = nullptr;
        if (PKCS12_parse(reference.get(), PASSWORD.c_str(), &key, &certificate, &others) != 1) std::abort();
        const vxossl::PKeyPtr ownedKey(key);
        const vxossl::X509Ptr ownedCertificate(certificate);
        const vxossl::X509StackPtr ownedOthers(others);
        Bytes expectedKey;
        Bytes expectedCertificate;
        if (!vxossl::EncodeDer(key, i2d_PrivateKey, expectedKey) ||
            !vxossl::EncodeDer(certificate, i2d_X509, expectedCertificate) || expectedKey != parts.key ||
            expectedCertificate != parts.certificate ||
            parts.caCerts.size() + parts.rootCerts.size() != static_cast<std::size_t>(std::max(sk_X509_num(others), 0)))
            std::abort();

        if (container->StripRoot() == 0) {
            Parts stripped;
            if (crack(*container, stripped) != 0 || stripped.certificate != parts.certificate ||
                stripped.key != parts.key || !stripped.rootCerts.empty() || stripped.caCerts != parts.caCerts)
                std::abort();
        }
    } else {
        (void)container->StripRoot();
    }
    Bytes written;
    (void)container->GetPKCS12Der(written);
    container->Release();
    return 0;
}
