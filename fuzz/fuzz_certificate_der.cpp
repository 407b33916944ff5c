// Fuzz target: bytes opened as a DER certificate, then described and checked the way the stores
// and the server verification use it. When the class accepts the bytes, OpenSSL's own decoder
// must accept them too, and the DER and the thumbprint must be OpenSSL's.
// ctest label: crypto
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "Certificates/COpenSSLCertUtils.h"
#include "Certificates/COpenSSLCertificate.h"
#include "Certificates/CSubjectAltName.h"
#include "FuzzSetup.h"
#include "OpenSSLOwners.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Inputs over 64 KiB are skipped, which also keeps size within the unsigned int and long it is
    // cast to below.
    if (size > 65536) return 0;
    long rc = 0;
    COpenSSLCertificate certificate(rc);
    vxfuzz::RequireSetupOk(rc, "COpenSSLCertificate");
    // Bytes the class refuses are skipped, so only accepted bytes are compared with OpenSSL.
    if (certificate.Open(static_cast<unsigned int>(size), data) != 0) return 0;

    // d2i_X509 moves the cursor it is given, so a copy of data is passed.
    const unsigned char* cursor = data;
    const vxossl::X509Ptr reference(d2i_X509(nullptr, &cursor, static_cast<long>(size)));
    // The class accepted these bytes, so OpenSSL refusing them is a finding.
    if (!reference) std::abort();
    unsigned int length = 0;
    unsigned char* der = nullptr;
    if (certificate.GetCertDERAlloc(length, der) != 0) std::abort();
    // owned releases the class's DER buffer with delete[] when the target returns.
    const std::unique_ptr<unsigned char[]> owned(der);
    // With a null output, i2d_X509 gives only the length. With a pointer to null, it allocates the
    // encoding, which OPENSSL_free releases afterwards.
    const int referenceLength = i2d_X509(reference.get(), nullptr);
    unsigned char* referenceDer = nullptr;
    if (referenceLength != static_cast<int>(length) || i2d_X509(reference.get(), &referenceDer) != referenceLength ||
        std::memcmp(referenceDer, der, length) != 0)
        std::abort();
    OPENSSL_free(referenceDer);
    CERT_HASH hash{};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The thumbprint is compared only when the class gives one. It must then match X509_digest
    // over SHA-1 in both length and bytes.
    if (certificate.GetFingerprint(hash, HASH_ALG_SHA1) == 0 &&
        (X509_digest(reference.get(), EVP_sha1(), digest, &digestLength) != 1 || digestLength != hash.length ||
         std::memcmp(digest, hash.hash, digestLength) != 0))
        std::abort();

    // Properties are released through the class's own FreeProperties, and the entry through
    // delete.
    CERT_PROPERTIES* properties = nullptr;
    (void)certificate.GetProperties(properties);
    if (properties != nullptr) (void)certificate.FreeProperties(properties);
    CERT_ENTRY* entry = nullptr;
    (void)certificate.GetEntry(entry);
    delete entry;
    (void)certificate.ToString(0xFFF);
    (void)certificate.AnalyzeForSecurityThreat();
    (void)certificate.VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER);
    (void)certificate.VerifyUsagePolicy(CERT_CONTEXT_IPSEC_SERVER);
    unsigned int reasons = 0;
    (void)certificate.IsFIPSCompliant(reasons);
    (void)certificate.VerifyKeyUsage("8,6");
    (void)certificate.VerifyExtKeyUsage("serverAuth,clientAuth");
    (void)certificate.VerifyDistName("CN=gw.test,OU!sales,ISSUER-O*Acme");
    (void)certificate.VerifyTemplateIdentifier("VexalinkGateway=,1.3.6.1.4.1.311>");
    (void)COpenSSLCertUtils::VerifyCertName(certificate.GetX509Cert(), "gw.test");
    (void)COpenSSLCertUtils::VerifyCertName(certificate.GetX509Cert(), "::1");
    (void)COpenSSLCertUtils::VerifyCertDate(certificate.GetX509Cert());
    CSubjectAltName names;
    (void)certificate.GetSubjectAltName(names);
    std::string pin;
    std::string commonNames;
    (void)certificate.VerifyCertificatePinPolicy({"00"}, pin, commonNames);
    std::string algorithms;
    bool known = false;
    (void)certificate.GetClientSignCapabilities(algorithms, known);
    std::list<std::string> urls;
    (void)COpenSSLCertUtils::GetOCSPExtensions(certificate.GetX509Cert(), urls);
    return 0;
}
