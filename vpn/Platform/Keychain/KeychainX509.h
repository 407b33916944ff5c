// KeychainX509: the owner types and DER conversions the keychain layer's own files share.
// Part of vpn/Platform (internal to the keychain layer).
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>

#include "DecodedCertificates.h"
#include "Keychain/Keychain.h"

namespace vxplatform::keychain {

struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct StackFree { void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct StoreFree { void operator()(X509_STORE* s) const { X509_STORE_free(s); } };
struct StoreCtxFree { void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); } };
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxFree>;

// The certificate the bytes hold, or null; bytes after the certificate make it no certificate.
// The object may be shared with others who decoded the same bytes: read it, never change it.
inline X509Ptr X509Of(const KeychainBytes& der)
{
    return X509Ptr(DecodeCertificate(der.data(), der.size()));
}

// The DER of a certificate; false (der empty) when it cannot be encoded.
inline bool DerOf(X509* certificate, KeychainBytes& der)
{
    der.clear();
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0) return false;
    der.resize(static_cast<std::size_t>(size));
    unsigned char* cursor = der.data();
    if (i2d_X509(certificate, &cursor) != size) {
        der.clear();
        return false;
    }
    return true;
}

}  // namespace vxplatform::keychain
