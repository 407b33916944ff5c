// CryptoProvider: an OpenSSL 3 provider that signs TLS handshakes through the transport.
// Part of vpn/CommonCrypt/TlsSigning.
#include "TlsSigning/CryptoProvider.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "COpensslUtility.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "TlsSigning/ITlsSigningTransport.h"

// Holds the private library context that Load creates once and ReleaseAtExit frees; the provider
// is registered and loaded only in this context, so every provider key is built in it. Guarded by
// sm_mutex.
std::unique_ptr<OSSL_LIB_CTX, CryptoProvider::LibCtxFree> CryptoProvider::sm_upLibCtx;
// Non-null only after a successful Load; CreateProviderKey refuses to build a key while it is
// empty.
std::unique_ptr<OSSL_PROVIDER, CryptoProvider::ProviderUnload> CryptoProvider::sm_upProvider;
// Serialises Load, ReleaseAtExit, LibraryContext and the context check in CreateProviderKey, and
// guards s_registered.
std::mutex CryptoProvider::sm_mutex;

namespace {

using Key = CryptoProvider::CryptoProviderKey;

// The key CreateProviderKey hands to OpenSSL's KeymgmtNew on the same thread.
thread_local std::unique_ptr<Key> t_pendingKey;

// Whether the provider is registered in the current library context; guarded by sm_mutex.
bool s_registered = false;

// Allocated zeroed by Init with CRYPTO_zalloc and released by Teardown with CRYPTO_free; it only
// stores the core handle, which the functions below do not read.
struct ProviderContext
{
    const OSSL_CORE_HANDLE* handle = nullptr;
};

// Per-operation state for one digest-sign: DigestSignInit sets key and hash, and SetCtxParams may
// change padding, which stays PKCS#1 when no pad mode is passed. The key is borrowed; KeymgmtFree,
// not FreeSignCtx, deletes it.
struct SignContext
{
    Key* key = nullptr;
    eHashAlg hash = HASH_ALG_NONE;
    eRSAPaddingType padding = RSA_PADDING_PKCS1;
};

std::string opensslError()
{
    return COpensslUtility::GetLastOpenSSLError();
}

// ---- signature ---------------------------------------------------------------------------

void* NewSignCtx(void* /*providerContext*/, const char* /*properties*/)
{
    // nothrow makes an allocation failure come back to OpenSSL as nullptr instead of an exception.
    return new (std::nothrow) SignContext;
}

void FreeSignCtx(void* context)
{
    delete static_cast<SignContext*>(context);
}

// Records the key and maps the digest name to an eHashAlg; nothing is hashed here, because
// DigestSign hands the whole message to the transport, which hashes and signs it. For example
// "SHA2-256" fetches a digest whose type is NID_sha256, giving HASH_ALG_SHA256.
int DigestSignInit(void* context, const char* digestName, void* keyData, const OSSL_PARAM /*params*/[])
{
    auto* sign = static_cast<SignContext*>(context);
    auto* key = static_cast<Key*>(keyData);
    if (sign == nullptr || digestName == nullptr || key == nullptr) {
        VX_LOG_ERROR("Unexpected NULL parameter");
        return 0;
    }
    // The size comes from the certificate's public key in CreateProviderKey; zero would leave
    // DigestSign with nothing to report or check a buffer against.
    if (key->size == 0) {
        VX_LOG_ERROR("Signature size is 0");
        return 0;
    }
    sign->key = key;
    // The digest is fetched only to learn its NID, then freed at once.
    EVP_MD* digest = EVP_MD_fetch(nullptr, digestName, nullptr);
    if (digest == nullptr) {
        // Clears the failed fetch from the error queue so it is not reported later against an
        // unrelated call.
        ERR_clear_error();
        VX_LOG_ERROR("Unknown MD name: %s.", digestName);
        return 0;
    }
    const int type = EVP_MD_get_type(digest);
    EVP_MD_free(digest);
    switch (type) {
    case NID_md5: sign->hash = HASH_ALG_MD5; break;
    case NID_sha1: sign->hash = HASH_ALG_SHA1; break;
    case NID_md5_sha1: sign->hash = HASH_ALG_MD5_SHA1; break;
    case NID_sha256: sign->hash = HASH_ALG_SHA256; break;
    case NID_sha384: sign->hash = HASH_ALG_SHA384; break;
    case NID_sha512: sign->hash = HASH_ALG_SHA512; break;
    // Any other digest, for example SHA-224 or a SHA-3 variant, fails the init; sign->key has
    // already been set by then.
    default: VX_LOG_ERROR("Unsupported digest"); return 0;
    }
    return 1;
}

// One-shot signing with the usual two-call pattern: a null signature asks only for the maximum
// length, and a second call with a buffer signs the full message through the transport.
int DigestSign(void* context, unsigned char* signature, size_t* signatureLength, size_t signatureSize,
               const unsigned char* data, size_t dataLength)
{
    auto* sign = static_cast<SignContext*>(context);
    if (sign == nullptr || signatureLength == nullptr || data == nullptr) {
        VX_LOG_ERROR("Unexpected NULL parameter");
        return 0;
    }
    if (dataLength == 0) {
        VX_LOG_ERROR("Data to be signed has zero length");
        return 0;
    }
    if (sign->key == nullptr) {
        VX_LOG_ERROR("Key data not available in signature context");
        return 0;
    }
    // EVP_PKEY_get_size of the certificate key: 256 for a 2048-bit RSA key, or the largest
    // DER-encoded signature for an EC curve.
    const auto size = static_cast<size_t>(sign->key->size);
    if (signature == nullptr) {
        *signatureLength = size;
        return 1;
    }
    // Checked against the maximum, so a buffer that would fit a shorter ECDSA signature is still
    // refused.
    if (signatureSize < size) {
        VX_LOG_ERROR("Buffer too small: provided %zu, need %zu", signatureSize, size);
        return 0;
    }
    if (sign->key->transport == nullptr) {
        VX_LOG_ERROR("No transport handle available for signature processing");
        return 0;
    }
    // Passed in as the buffer's capacity and overwritten by EVPSign with the bytes actually
    // written, which for DER ECDSA can be fewer than size.
    unsigned long length = signatureSize;
    const int result = sign->key->transport->EVPSign(signature, &length, sign->padding, sign->hash,
                                                     sign->key->keyType, data, dataLength);
    // The reported length changes only on success; any other result is returned to OpenSSL
    // unchanged.
    if (result == 1) *signatureLength = length;
    return result;
}

// Only the pad mode changes the context; the MGF1 digest and the PSS salt length are read and
// logged but not stored or passed on.
int SetCtxParams(void* context, const OSSL_PARAM params[])
{
    auto* sign = static_cast<SignContext*>(context);
    if (sign == nullptr || params == nullptr) {
        VX_LOG_ERROR("Unexpected NULL parameter");
        return 0;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE);
        p != nullptr && p->data != nullptr) {
        int mode = 0;
        if (OSSL_PARAM_get_int(p, &mode) != 1) {
            VX_LOG_ERROR("OSSL_PARAM_get_int() failed.");
            return 0;
        }
        // Only PKCS#1 v1.5 and PSS are accepted; any other mode, for example no padding, fails the
        // call.
        if (mode == RSA_PKCS1_PADDING) {
            sign->padding = RSA_PADDING_PKCS1;
        } else if (mode == RSA_PKCS1_PSS_PADDING) {
            sign->padding = RSA_PADDING_PSS;
        } else {
            VX_LOG_ERROR("Unexpected RSA padding type: %d", mode);
            return 0;
        }
        VX_LOG_DEBUG('T', "Padding type parameter=%i", static_cast<int>(sign->padding));
    }
    // A failure to read the MGF1 name only logs a warning and does not fail the call.
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST); p != nullptr) {
        const char* name = nullptr;
        if (OSSL_PARAM_get_utf8_string_ptr(p, &name) == 1 && name != nullptr)
            VX_LOG_DEBUG('T', "MGF1 digest parameter = %s", name);
        else
            VX_LOG_WARNING("OSSL_PARAM_get_utf8_string() failed");
    }
    // The certificate's own signing operation applies the salt length (as long as the digest).
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN); p != nullptr) {
        int length = 0;
        const char* text = nullptr;
        // The salt length may arrive as an integer or as a string, which is why the settable list
        // below names it in both forms; the int read is tried first.
        if (OSSL_PARAM_get_int(p, &length) == 1)
            VX_LOG_DEBUG('T', "PSS salt length parameter=%i", length);
        else if (OSSL_PARAM_get_utf8_string_ptr(p, &text) == 1 && text != nullptr)
            VX_LOG_DEBUG('T', "PSS salt length parameter=%s", text);
        else
            VX_LOG_WARNING("Failed to extract OSSL_SIGNATURE_PARAM_PSS_SALTLEN as int or string, param type=%u",
                           p->data_type);
    }
    return 1;
}

const OSSL_PARAM* SettableCtxParams(void* /*context*/, void* /*providerContext*/)
{
    // Advertises the parameters SetCtxParams reads, with the salt length listed once as int and
    // once as UTF-8 string.
    static const OSSL_PARAM settable[] = {
        OSSL_PARAM_int(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr),
        OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
        OSSL_PARAM_int(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr),
        OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
        OSSL_PARAM_END,
    };
    return settable;
}

// ---- key management ----------------------------------------------------------------------

void* KeymgmtNew(void* /*providerContext*/)
{
    // When CreateProviderKey has staged a key on this thread, the new call made inside
    // EVP_PKEY_fromdata receives it, so OpenSSL's key object wraps the prepared data and owns it
    // from here on.
    if (t_pendingKey) {
        VX_LOG_DEBUG('T', "Transferring key data ownership to OpenSSL");
        return t_pendingKey.release();
    }
    VX_LOG_DEBUG('T', "Creating new empty key data structure");
    Key* key = new (std::nothrow) Key;
    // Returning nullptr tells OpenSSL that key creation failed.
    if (key == nullptr) VX_LOG_ERROR("Failed to allocate new key data structure");
    return key;
}

void KeymgmtFree(void* keyData)
{
    // Deletes the Key that KeymgmtNew returned; this runs when the owning EVP_PKEY is freed.
    delete static_cast<Key*>(keyData);
}

// The key claims a private half it never holds: the TLS stack only signs with keys that have one.
int KeymgmtHas(const void* keyData, int selection)
{
    // Any nonzero result reports the selected parts as present: a selection of the private key
    // alone gives 3, and adding domain parameters gives 7.
    if (keyData == nullptr) return 0;
    int result = 0;
    if ((selection & (OSSL_KEYMGMT_SELECT_PRIVATE_KEY | OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) != 0) result += 3;
    if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0) result += 4;
    return result;
}

// Any two non-null keys match, whatever their contents or the selection.
int KeymgmtMatch(const void* key1, const void* key2, int /*selection*/)
{
    return key1 != nullptr && key2 != nullptr ? 1 : 0;
}

// Reads no parameters: the key data was filled before OpenSSL received it through KeymgmtNew, so
// accepting a selection that contains either key half is enough for EVP_PKEY_fromdata with
// OSSL_KEYMGMT_SELECT_ALL to succeed.
int KeymgmtImport(void* keyData, int selection, const OSSL_PARAM /*params*/[])
{
    if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) {
        if (keyData != nullptr) return 1;
        VX_LOG_ERROR("Unexpected NULL pointer");
        return 0;
    }
    VX_LOG_ERROR("Unable to process import request");
    return 0;
}

const OSSL_PARAM* KeymgmtImportTypes(int /*selection*/)
{
    static const OSSL_PARAM importable[] = {
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_END,
    };
    return importable;
}

const OSSL_PARAM* KeymgmtGettableParams(void* /*providerContext*/)
{
    // Lists the values KeymgmtGetParams can fill; the EC and RSA entries are filled only for a key
    // of that type.
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
        OSSL_PARAM_END,
    };
    return gettable;
}

// Each parameter is written only when the caller asked for it and the key holds it, so an RSA key
// silently skips the EC group and point, and an EC key skips the modulus and exponent.
int KeymgmtGetParams(void* keyData, OSSL_PARAM params[])
{
    auto* key = static_cast<Key*>(keyData);
    if (key == nullptr) {
        VX_LOG_ERROR("Unexpected NULL parameter");
        return 0;
    }
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS); p != nullptr && !OSSL_PARAM_set_int(p, key->bits)) {
        VX_LOG_ERROR("OSSL_PARAM_set_int failed");
        return 0;
    }
    // Reports the same maximum signature size that DigestSign returns to a size query.
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE);
        p != nullptr && !OSSL_PARAM_set_int(p, key->size)) {
        VX_LOG_ERROR("OSSL_PARAM_set_int failed");
        return 0;
    }
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME);
        p != nullptr && !key->groupName.empty() && !OSSL_PARAM_set_utf8_string(p, key->groupName.c_str())) {
        VX_LOG_ERROR("Failed to set the EC group name parameter");
        return 0;
    }
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PUB_KEY);
        p != nullptr && key->publicPoint &&
        !OSSL_PARAM_set_octet_string(p, key->publicPoint->data(), key->publicPoint->size())) {
        VX_LOG_ERROR("Failed to set the EC public key parameter");
        return 0;
    }
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_N);
        p != nullptr && key->modulus && !OSSL_PARAM_set_BN(p, key->modulus.get())) {
        VX_LOG_ERROR("Failed to set the RSA modulus parameter");
        return 0;
    }
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_E);
        p != nullptr && key->exponent && !OSSL_PARAM_set_BN(p, key->exponent.get())) {
        VX_LOG_ERROR("Failed to set the RSA public exponent");
        return 0;
    }
    return 1;
}

// ---- provider ----------------------------------------------------------------------------

const OSSL_DISPATCH* signatureTable()
{
    // Exposes only digest-sign; an operation without an entry here, such as a plain sign of a
    // precomputed digest or a verify, is not offered.
    static const OSSL_DISPATCH table[] = {
        {OSSL_FUNC_SIGNATURE_NEWCTX, reinterpret_cast<void (*)(void)>(NewSignCtx)},
        {OSSL_FUNC_SIGNATURE_FREECTX, reinterpret_cast<void (*)(void)>(FreeSignCtx)},
        {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, reinterpret_cast<void (*)(void)>(DigestSignInit)},
        {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, reinterpret_cast<void (*)(void)>(DigestSign)},
        {OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, reinterpret_cast<void (*)(void)>(SetCtxParams)},
        {OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, reinterpret_cast<void (*)(void)>(SettableCtxParams)},
        {0, nullptr},
    };
    return table;
}

const OSSL_DISPATCH* keymgmtTable()
{
    static const OSSL_DISPATCH table[] = {
        {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<void (*)(void)>(KeymgmtNew)},
        {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<void (*)(void)>(KeymgmtFree)},
        {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<void (*)(void)>(KeymgmtGetParams)},
        {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<void (*)(void)>(KeymgmtGettableParams)},
        {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<void (*)(void)>(KeymgmtHas)},
        {OSSL_FUNC_KEYMGMT_MATCH, reinterpret_cast<void (*)(void)>(KeymgmtMatch)},
        {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<void (*)(void)>(KeymgmtImport)},
        {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<void (*)(void)>(KeymgmtImportTypes)},
        {0, nullptr},
    };
    return table;
}

// Releases the ProviderContext that Init allocated.
void Teardown(void* providerContext)
{
    CRYPTO_free(providerContext, OPENSSL_FILE, OPENSSL_LINE);
    VX_LOG_DEBUG('I', "Vexalink VPN Crypto Provider: Teardown complete");
}

// Offers the signature and key-management tables under both the short and the OID-style names of
// RSA and EC, tagged with PROPERTY_QUERY so that only fetches asking for that property select
// them.
const OSSL_ALGORITHM* QueryOperation(void* /*providerContext*/, int operation, int* noCache)
{
    // Zero lets OpenSSL cache the returned tables, which are static and never change.
    if (noCache != nullptr) *noCache = 0;
    static const OSSL_ALGORITHM signatures[] = {
        {"RSA:rsaEncryption", CryptoProvider::PROPERTY_QUERY, signatureTable(), "Crypto Provider RSA Signature functions"},
        {"EC:id-ecPublicKey", CryptoProvider::PROPERTY_QUERY, signatureTable(), "Crypto Provider EC Signature functions"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    static const OSSL_ALGORITHM keymgmt[] = {
        {"RSA:rsaEncryption", CryptoProvider::PROPERTY_QUERY, keymgmtTable(),
         "Crypto Provider RSA Key Management functions"},
        {"EC:id-ecPublicKey", CryptoProvider::PROPERTY_QUERY, keymgmtTable(), "Crypto Provider EC Key Management functions"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    // Any other operation, such as cipher or digest, gets nullptr because this provider does not
    // supply it.
    switch (operation) {
    case OSSL_OP_SIGNATURE: return signatures;
    case OSSL_OP_KEYMGMT: return keymgmt;
    default: return nullptr;
    }
}

const OSSL_DISPATCH* providerTable()
{
    static const OSSL_DISPATCH table[] = {
        {OSSL_FUNC_PROVIDER_TEARDOWN, reinterpret_cast<void (*)(void)>(Teardown)},
        {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)(void)>(QueryOperation)},
        {0, nullptr},
    };
    return table;
}

// Reads the octet or UTF-8 parameter name of key: its length first, then the bytes.
bool readParameter(EVP_PKEY* key, const char* name, bool text, std::string& value, const char* sizeFailure,
                   const char* readFailure)
{
    // A call with a null buffer yields only the needed length; the second call fills the bytes.
    size_t length = 0;
    const int sized = text ? EVP_PKEY_get_utf8_string_param(key, name, nullptr, 0, &length)
                           : EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length);
    if (sized != 1) {
        ERR_clear_error();
        VX_LOG_ERROR("%s", sizeFailure);
        return false;
    }
    // One extra byte gives a UTF-8 value room for its terminator; the resize below trims the
    // string to the length actually returned.
    value.assign(length + 1, '\0');
    const int read = text ? EVP_PKEY_get_utf8_string_param(key, name, value.data(), value.size(), &length)
                          : EVP_PKEY_get_octet_string_param(key, name, reinterpret_cast<unsigned char*>(value.data()),
                                                            value.size(), &length);
    if (read != 1) {
        ERR_clear_error();
        VX_LOG_ERROR("%s", readFailure);
        return false;
    }
    value.resize(length);
    return true;
}

}  // namespace

// Entry point registered by Load through OSSL_PROVIDER_add_builtin and called by OpenSSL when
// OSSL_PROVIDER_load loads the provider; it hands back the provider's dispatch table and a fresh
// context.
int CryptoProvider::Init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                         void** providerContext)
{
    if (in == nullptr || out == nullptr || providerContext == nullptr) {
        VX_LOG_ERROR("Unexpected NULL parameter");
        return 0;
    }
    // Zeroed allocation so every field starts empty; Teardown frees it with the matching
    // CRYPTO_free.
    auto* context = static_cast<ProviderContext*>(CRYPTO_zalloc(sizeof(ProviderContext), OPENSSL_FILE, OPENSSL_LINE));
    if (context == nullptr) {
        VX_LOG_ERROR("Vexalink VPN Crypto Provider: Initialization failed");
        return 0;
    }
    VX_LOG_DEBUG('I', "Vexalink VPN Crypto Provider: Initializing %s version %s", PROVIDER_NAME, PROVIDER_VERSION);
    context->handle = handle;
    *out = providerTable();
    *providerContext = context;
    return 1;
}

// Returns 0 on success or when already loaded, CTRANSPORT_ERROR_UNEXPECTED otherwise. After a
// failure the context and the registration are kept, so a retry only repeats the steps that did
// not complete.
long CryptoProvider::Load()
{
    std::lock_guard<std::mutex> guard(sm_mutex);
    if (sm_upProvider) return 0;
    if (!sm_upLibCtx) {
        sm_upLibCtx.reset(OSSL_LIB_CTX_new());
        if (!sm_upLibCtx) {
            VX_LOG_ERROR("OSSL_LIB_CTX_new() failed");
            return CTRANSPORT_ERROR_UNEXPECTED;
        }
    }
    // A context takes one registration of a name: a retry after a failed load must not repeat it.
    if (!s_registered) {
        if (OSSL_PROVIDER_add_builtin(sm_upLibCtx.get(), PROVIDER_NAME, Init) != 1) {
            VX_LOG_ERROR("Failed to register CryptoProvider");
            return CTRANSPORT_ERROR_UNEXPECTED;
        }
        s_registered = true;
    }
    // Loaded into the private context rather than the default one, so key contexts must be created
    // with this context to reach the provider.
    sm_upProvider.reset(OSSL_PROVIDER_load(sm_upLibCtx.get(), PROVIDER_NAME));
    if (!sm_upProvider) {
        VX_LOG_ERROR("Failed to load CryptoProvider");
        return CTRANSPORT_ERROR_UNEXPECTED;
    }
    // OpenSSL cleans up in an exit handler registered when it was first used, which runs after
    // handlers registered later and before the destructors of statics made earlier: unloading in
    // a handler of our own keeps the provider and its context from outliving the library.
    static const bool releasedAtExit = std::atexit(ReleaseAtExit) == 0;
    (void)releasedAtExit;
    return 0;
}

// Unloads the provider before freeing the context that holds it; s_registered is cleared because a
// later Load creates a new context with no registration yet.
void CryptoProvider::ReleaseAtExit()
{
    std::lock_guard<std::mutex> guard(sm_mutex);
    sm_upProvider.reset();
    sm_upLibCtx.reset();
    s_registered = false;
}

// Returns a borrowed pointer that is null before Load and after ReleaseAtExit; callers must not
// free it.
OSSL_LIB_CTX* CryptoProvider::LibraryContext()
{
    std::lock_guard<std::mutex> guard(sm_mutex);
    return sm_upLibCtx.get();
}

// Builds an EVP_PKEY carrying the certificate's public parts and the transport, so that signing
// with it runs DigestSign and then transport->EVPSign. The caller owns the returned key; both the
// transport and Load's provider must outlive it. Returns nullptr on any failure.
EVP_PKEY* CryptoProvider::CreateProviderKey(ITlsSigningTransport* transport, EVP_PKEY* certificatePublicKey)
{
    if (transport == nullptr) {
        VX_LOG_ERROR("No transport handle provided.");
        return nullptr;
    }
    if (certificatePublicKey == nullptr) {
        VX_LOG_ERROR("No certificate public key provided");
        return nullptr;
    }
    const int baseType = EVP_PKEY_get_base_id(certificatePublicKey);
    if (baseType != EVP_PKEY_RSA && baseType != EVP_PKEY_EC) {
        VX_LOG_ERROR("Unsupported certificate public key type: %d", baseType);
        return nullptr;
    }
    const bool rsa = baseType == EVP_PKEY_RSA;
    VX_LOG_DEBUG('T', "Creating provider key with type: %s", rsa ? "RSA" : "EC");
    OSSL_LIB_CTX* libCtx = nullptr;
    {
        std::lock_guard<std::mutex> guard(sm_mutex);
        libCtx = sm_upLibCtx.get();
        if (!sm_upProvider) {
            VX_LOG_ERROR("Failed to load CryptoProvider");
            return nullptr;
        }
    }

    auto key = std::make_unique<Key>();
    key->transport = transport;
    key->keyType = rsa ? CERT_KEY_TYPE_RSA : CERT_KEY_TYPE_EC;
    // For a 2048-bit RSA certificate, bits is 2048 and size is 256.
    key->bits = EVP_PKEY_get_bits(certificatePublicKey);
    key->size = EVP_PKEY_get_size(certificatePublicKey);
    if (rsa) {
        BIGNUM* modulus = nullptr;
        BIGNUM* exponent = nullptr;
        // Both reads are attempted and their results handed to the key before checking, so a path
        // that got only one value still frees it when the key is dropped.
        const bool gotN = EVP_PKEY_get_bn_param(certificatePublicKey, OSSL_PKEY_PARAM_RSA_N, &modulus) == 1;
        const bool gotE = EVP_PKEY_get_bn_param(certificatePublicKey, OSSL_PKEY_PARAM_RSA_E, &exponent) == 1;
        key->modulus.reset(modulus);
        key->exponent.reset(exponent);
        if (!gotN || !gotE) {
            ERR_clear_error();
            VX_LOG_ERROR("Failed to extract RSA public key components from certificate.");
            return nullptr;
        }
    } else {
        // Reads the curve name as text, for example "prime256v1"; KeymgmtGetParams later reports
        // it back as the group name.
        if (!readParameter(certificatePublicKey, OSSL_PKEY_PARAM_GROUP_NAME, true, key->groupName,
                           "Failed to get EC curve name size from certificate.",
                           "Failed to extract EC curve name from certificate."))
            return nullptr;
        if (key->groupName.empty()) {
            VX_LOG_ERROR("Empty curve name extracted");
            return nullptr;
        }
        VX_LOG_DEBUG('T', "Extracted EC curve name: %s", key->groupName.c_str());
        auto point = std::make_shared<std::string>();
        if (!readParameter(certificatePublicKey, OSSL_PKEY_PARAM_PUB_KEY, false, *point,
                           "Failed to get EC public key point size from certificate.",
                           "Failed to extract EC public key point from certificate."))
            return nullptr;
        VX_LOG_DEBUG('T', "Extracted EC public key point (%zu bytes)", point->size());
        key->publicPoint = std::move(point);
    }

    struct PKeyCtxFree
    {
        void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
    };
    // Created in the provider's context with PROPERTY_QUERY so that EVP_PKEY_fromdata reaches this
    // provider's KeymgmtNew and KeymgmtImport.
    std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> context(
        EVP_PKEY_CTX_new_from_name(libCtx, rsa ? "RSA" : "EC", PROPERTY_QUERY));
    if (!context) {
        VX_LOG_ERROR("EVP_PKEY_CTX_new_from_name() failed: %s", opensslError().c_str());
        return nullptr;
    }
    if (EVP_PKEY_fromdata_init(context.get()) != 1) {
        VX_LOG_ERROR("EVP_PKEY_fromdata_init() failed: %s", opensslError().c_str());
        return nullptr;
    }
    // Staged immediately before EVP_PKEY_fromdata on the same thread; being thread_local, keys
    // prepared on different threads at the same time cannot be picked up by the wrong call.
    t_pendingKey = std::move(key);
    EVP_PKEY* created = nullptr;
    // An empty parameter list is enough because the key data comes from the staged key, not from
    // parameters.
    OSSL_PARAM none[] = {OSSL_PARAM_END};
    const int result = EVP_PKEY_fromdata(context.get(), &created, OSSL_KEYMGMT_SELECT_ALL, none);
    // OpenSSL took the key in KeymgmtNew, or it is dropped here on every path.
    t_pendingKey.reset();
    if (result != 1) {
        VX_LOG_ERROR("EVP_PKEY_fromdata() failed: %s", opensslError().c_str());
        // created may still be null here, and freeing a null EVP_PKEY does nothing.
        EVP_PKEY_free(created);
        return nullptr;
    }
    if (created == nullptr) {
        VX_LOG_ERROR("EVP_PKEY_fromdata created null key");
        return nullptr;
    }
    // The returned key owns the Key built above, which KeymgmtFree deletes when the caller frees
    // the EVP_PKEY.
    return created;
}
