// Owner types of OpenSSL objects, each pairing one kind of object with its one matching free
// call, and the one way their DER encodings are taken. Part of vpn/CommonCrypt; every class of
// this library that holds or encodes an OpenSSL object uses these.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <openssl/err.h>

#include <memory>
#include <vector>

namespace vxossl {

template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* object) const
    {
        if (object != nullptr) Free(object);
    }
};

template <typename T, void (*Free)(T*)>
using Owner = std::unique_ptr<T, Deleter<T, Free>>;

inline void FreeBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
inline void FreeText(char* text) { OPENSSL_free(text); }
inline void FreeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
inline void FreeX509Stack(STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); }
inline void FreeObjectStack(STACK_OF(ASN1_OBJECT)* stack) { sk_ASN1_OBJECT_pop_free(stack, ASN1_OBJECT_free); }
inline void FreeStringStack(STACK_OF(OPENSSL_STRING)* stack) { X509_email_free(stack); }
inline void FreeBio(BIO* bio) { BIO_free(bio); }
inline void FreePkcs7Stack(STACK_OF(PKCS7)* stack) { sk_PKCS7_pop_free(stack, PKCS7_free); }
inline void FreeSafeBagStack(STACK_OF(PKCS12_SAFEBAG)* stack) { sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free); }

using X509Ptr = Owner<X509, X509_free>;
using X509NamePtr = Owner<X509_NAME, X509_NAME_free>;
using X509SigPtr = Owner<X509_SIG, X509_SIG_free>;
using X509StackPtr = Owner<STACK_OF(X509), FreeX509Stack>;
using PKeyPtr = Owner<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtxPtr = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using MdPtr = Owner<EVP_MD, EVP_MD_free>;
using BioPtr = Owner<BIO, FreeBio>;
using BignumPtr = Owner<BIGNUM, BN_free>;
using EcdsaSigPtr = Owner<ECDSA_SIG, ECDSA_SIG_free>;
using Asn1StringPtr = Owner<ASN1_STRING, ASN1_STRING_free>;
using Asn1BitStringPtr = Owner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using GeneralNamesPtr = Owner<GENERAL_NAMES, FreeGeneralNames>;
using ExtKeyUsagePtr = Owner<STACK_OF(ASN1_OBJECT), FreeObjectStack>;
using CrlDistPointsPtr = Owner<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using StringStackPtr = Owner<STACK_OF(OPENSSL_STRING), FreeStringStack>;
using Pkcs12Ptr = Owner<PKCS12, PKCS12_free>;
using Pkcs7Ptr = Owner<PKCS7, PKCS7_free>;
using Pkcs7StackPtr = Owner<STACK_OF(PKCS7), FreePkcs7Stack>;
using SafeBagStackPtr = Owner<STACK_OF(PKCS12_SAFEBAG), FreeSafeBagStack>;
using X509StorePtr = Owner<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = Owner<X509_STORE_CTX, X509_STORE_CTX_free>;
// Buffers OpenSSL allocates for us (i2d output, UTF-8 conversions, printed numbers).
using BytesPtr = Owner<unsigned char, FreeBytes>;
using TextPtr = Owner<char, FreeText>;

// The DER of object through OpenSSL's i2d function of its type (sized first, then written);
// false, with out empty and the error queue cleared, when the encoder fails.
template <typename T, typename Encoder>
bool EncodeDer(const T* object, Encoder encode, std::vector<unsigned char>& out)
{
    out.clear();
    const int size = object != nullptr ? encode(object, nullptr) : 0;
    if (size > 0) {
        out.resize(static_cast<std::size_t>(size));
        unsigned char* cursor = out.data();
        if (encode(object, &cursor) == size) return true;
        out.clear();
    }
    ERR_clear_error();
    return false;
}

}  // namespace vxossl
