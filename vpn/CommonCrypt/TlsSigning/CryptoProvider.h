// CryptoProvider: an OpenSSL 3 provider whose RSA and EC keys hold only the public parts of a
// client certificate's key and hand every signature to the TLS transport, so a key never leaves
// its store. Part of vpn/CommonCrypt/TlsSigning.
#pragma once

#include <openssl/core.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Certificates/CertificateTypes.h"

class ITlsSigningTransport;

// Static members only. Load is serialised by sm_mutex; the provider's key is made on the
// handshake's thread (the pending key is per thread) and used there by the TLS stack.
class CryptoProvider
{
public:
    static constexpr const char* PROVIDER_NAME = "CryptoProvider";
    static constexpr const char* PROVIDER_VERSION = "1.0.0";
    static constexpr const char* PROPERTY_QUERY = "provider=CryptoProvider";

    // The key data of the key-management operations: the certificate's public parts and the
    // transport that signs. OpenSSL owns it from KeymgmtNew on.
    struct CryptoProviderKey
    {
        struct BN_Deleter
        {
            void operator()(BIGNUM* number) const { BN_free(number); }
        };
        ITlsSigningTransport* transport = nullptr;
        eCertKeyType keyType = CERT_KEY_TYPE_RSA;
        std::int32_t bits = 0;
        std::int32_t size = 0;
        std::unique_ptr<BIGNUM, BN_Deleter> modulus;
        std::unique_ptr<BIGNUM, BN_Deleter> exponent;
        std::string groupName;
        std::shared_ptr<std::string> publicPoint;
    };

    // Loads the provider into its own library context once; 0 or CTRANSPORT_ERROR_UNEXPECTED
    // (a failed load is tried again at the next call).
    [[nodiscard]] static long Load();
    // A new key of this provider for the certificate's public key (RSA or EC), signing through
    // transport; null on failure. The caller frees it with EVP_PKEY_free; the public key is read.
    static EVP_PKEY* CreateProviderKey(ITlsSigningTransport* transport, EVP_PKEY* certificatePublicKey);

    // The provider's library context; null before the first Load.
    static OSSL_LIB_CTX* LibraryContext();

    // The provider's initialisation function (registered with OSSL_PROVIDER_add_builtin).
    static int Init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                    void** providerContext);

private:
    // Unloads the provider, then frees its context, before OpenSSL's own clean-up at exit.
    static void ReleaseAtExit();

    struct LibCtxFree
    {
        void operator()(OSSL_LIB_CTX* context) const { OSSL_LIB_CTX_free(context); }
    };
    struct ProviderUnload
    {
        void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
    };
    // Declared in set-up order, so that their destructors also release provider before context.
    static std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> sm_upLibCtx;
    static std::unique_ptr<OSSL_PROVIDER, ProviderUnload> sm_upProvider;
    static std::mutex sm_mutex;
};
