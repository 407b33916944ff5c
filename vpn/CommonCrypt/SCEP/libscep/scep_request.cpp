// The SCEP client library's building blocks: request records, keys, names, the PKCS#10,
// temporary certificates, fingerprints, transaction identifiers and authorization blobs.
// Part of vpn/CommonCrypt/SCEP/libscep.
#include "SCEP/libscep/scep_request.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "PlatformSettings.h"
#include "SCEP/libscep/scep_ops.h"
#include "SCEP/libscep/scep_pkcs7.h"

// Each NID stays 0 until init_oids runs, so code that reads these must run after it.
// scep_X509_get_authz and scep_X509_REQ_get_authz treat 0 as unregistered and return null.
int scep_nid_messageType = 0;
int scep_nid_pkiStatus = 0;
int scep_nid_failInfo = 0;
int scep_nid_senderNonce = 0;
int scep_nid_recipientNonce = 0;
int scep_nid_transId = 0;
int scep_nid_extensionReq = 0;
int scep_nid_authzBlob = 0;
int scep_nid_validity = 0;

namespace {

// p10_enrollment_request_new uses this whenever the caller's key usage is null or empty. It is
// written in OpenSSL's extension configuration syntax, so the leading "critical," marks the
// extension critical.
constexpr const char* DEFAULT_KEY_USAGE = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
// The same fallback, for extended key usage.
constexpr const char* DEFAULT_EXT_KEY_USAGE = "critical,serverAuth,clientAuth";
// One hour. scep_x509_create uses it when lifetimeSeconds is zero or negative.
constexpr long DEFAULT_LIFETIME_SECONDS = 3600;

// The identifier of name, registered when OpenSSL does not know it yet; 0 on failure.
int registerOid(const char* oid, const char* shortName, const char* longName)
{
    // A dotted OID that is already registered, by OpenSSL or by an earlier init_oids call,
    // resolves here. Calling init_oids twice therefore gives the same NIDs and creates no
    // duplicates.
    int nid = OBJ_txt2nid(oid);
    if (nid == NID_undef) nid = OBJ_create(oid, shortName, longName);
    return nid;
}

// Upper-case hex with two digits per byte and no separators: the byte 0x3F becomes "3F", and a
// 20-byte SHA-1 digest becomes 40 characters.
std::string toHex(const unsigned char* bytes, unsigned int length)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * static_cast<std::size_t>(length));
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(HEX[bytes[i] >> 4]);
        text.push_back(HEX[bytes[i] & 0xF]);
    }
    return text;
}

// Adds one extension made from OpenSSL's configuration syntax; false when it does not parse.
bool addConfExtension(STACK_OF(X509_EXTENSION)* extensions, X509V3_CTX* context, int nid, const char* value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr) return false;
    // The push returns the new count, or 0 on failure. Until it succeeds the stack does not hold
    // the extension, so it is freed here instead.
    if (sk_X509_EXTENSION_push(extensions, extension) <= 0) {
        X509_EXTENSION_free(extension);
        return false;
    }
    return true;
}

// Frees the stack and every extension in it. ExtensionStackPtr uses this, so each early return of
// the request builder releases whatever was pushed so far.
void freeExtensions(STACK_OF(X509_EXTENSION)* extensions)
{
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}
using ExtensionStackPtr = vxossl::Owner<STACK_OF(X509_EXTENSION), freeExtensions>;

// The DER of an octet string holding the blob, for its extension form.
bool authzExtensionValue(const scep_authz* blob, std::vector<unsigned char>& der)
{
    // The blob's octet string is encoded whole, tag and length included, so the extension value is
    // an octet string wrapping another. Three blob bytes AA BB CC become the five bytes 04 03 AA
    // BB CC. authzFromExtension removes this layer.
    return blob != nullptr && blob->data != nullptr &&
           vxossl::EncodeDer(blob->data, [](const ASN1_OCTET_STRING* s, unsigned char** out) {
               return i2d_ASN1_OCTET_STRING(s, out);
           }, der);
}

// Returns a new blob with one reference, which the caller releases with scep_authz_destroy.
// Returns null when the extension value does not hold a DER octet string.
scep_authz* authzFromExtension(const X509_EXTENSION* extension)
{
    if (extension == nullptr) return nullptr;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
    const unsigned char* cursor = ASN1_STRING_get0_data(value);
    // Parses the inner octet string written by authzExtensionValue. d2i advances the cursor it is
    // given, so a copy of the data pointer is passed.
    vxossl::Owner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> inner(
        d2i_ASN1_OCTET_STRING(nullptr, &cursor, ASN1_STRING_length(value)));
    if (!inner) return nullptr;
    return scep_authz_create(ASN1_STRING_get0_data(inner.get()), ASN1_STRING_length(inner.get()),
                             X509_EXTENSION_get_critical(extension) != 0);
}

}  // namespace

// Maps a SCEP_HASH_* code to its OpenSSL digest. The null returned for unknown codes is how the
// other functions here reject a digest choice.
const EVP_MD* scep_hashalg(int digest)
{
    switch (digest) {
    case SCEP_HASH_MD5: return EVP_md5();
    case SCEP_HASH_SHA1: return EVP_sha1();
    case SCEP_HASH_SHA256: return EVP_sha256();
    case SCEP_HASH_SHA224: return EVP_sha224();
    case SCEP_HASH_SHA512: return EVP_sha512();
    default: return nullptr;
    }
}

// Only single DES and triple DES in CBC mode are recognised. Any other code gives null, and
// scep_request_new then refuses the record.
const EVP_CIPHER* scep_encalg(int cipher)
{
    switch (cipher) {
    case SCEP_CIPHER_DES: return EVP_des_cbc();
    case SCEP_CIPHER_DES3: return EVP_des_ede3_cbc();
    default: return nullptr;
    }
}

const char* scep_hashalg_str(int)
{
    return nullptr;
}

// Must run before any request is built or any authz extension is read, because the scep_nid_*
// globals are 0 until then. Returns SCEP_FAIL if any of the nine registrations failed; the globals
// that did register stay set.
int init_oids()
{
    scep_nid_messageType = registerOid("2.16.840.1.113733.1.9.2", "messageType", "messageType");
    scep_nid_pkiStatus = registerOid("2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus");
    scep_nid_failInfo = registerOid("2.16.840.1.113733.1.9.4", "failInfo", "failInfo");
    scep_nid_senderNonce = registerOid("2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce");
    scep_nid_recipientNonce = registerOid("2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce");
    scep_nid_transId = registerOid("2.16.840.1.113733.1.9.7", "transId", "transId");
    scep_nid_extensionReq = registerOid("2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq");
    // Our own arc; the SCEP server that honours these must use the same numbers.
    scep_nid_authzBlob = registerOid("1.3.6.1.4.1.61474.7.1", "authzBlob", "authorization Blob");
    scep_nid_validity = registerOid("1.3.6.1.4.1.61474.7.2", "validity", "validity Period");
    // All results are checked together after registering, so a failure is reported once and
    // OpenSSL's error queue is cleared before returning.
    const int nids[] = {scep_nid_messageType, scep_nid_pkiStatus, scep_nid_failInfo, scep_nid_senderNonce,
                        scep_nid_recipientNonce, scep_nid_transId, scep_nid_extensionReq,
                        scep_nid_authzBlob, scep_nid_validity};
    for (int nid : nids) {
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "cannot create OIDs");
            ERR_clear_error();
            return SCEP_FAIL;
        }
    }
    return SCEP_OK;
}

// Returns null without allocating when the digest or cipher code is unknown or the bundle has no
// encryption certificate. Only the bundle pointer is stored, and neither cleanup nor destroy
// releases it. Other fields keep their member defaults.
scep_request_t* scep_request_new(int digest, int cipher, scep_cert_bundle* bundle)
{
    if (scep_hashalg(digest) == nullptr || scep_encalg(cipher) == nullptr || bundle == nullptr ||
        scep_enccert_get(bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "scep_request_new: algorithms and an encryption certificate are required");
        return nullptr;
    }
    auto* record = new (std::nothrow) scep_request_t;
    if (record == nullptr) return nullptr;
    record->bundle = bundle;
    record->digest = digest;
    record->cipher = cipher;
    return record;
}

// Releases what the record holds apart from its keys, signer certificate and PKCS#10: both authz
// references, the sender nonce and the text fields. Those three are left in place.
void scep_request_cleanup(scep_request_t* record)
{
    if (record == nullptr) return;
    scep_authz_destroy(record->p10Authz);
    scep_authz_destroy(record->p7Authz);
    // Nulling the pointers means a later cleanup, such as the one inside scep_request_destroy
    // after an explicit cleanup, does not release the blobs a second time.
    record->p10Authz = record->p7Authz = nullptr;
    if (record->senderNonce != nullptr) {
        scep_nonce_destroy(record->senderNonce);
        std::free(record->senderNonce);
        record->senderNonce = nullptr;
    }
    SecureString<std::string>::Reset(record->challengePassword.str());
    record->hasChallengePassword = false;
    record->subject.reset();
    record->transId.clear();
    record->usage.clear();
    record->xusage.clear();
    record->basicConstraints.clear();
}

void scep_request_destroy(scep_request_t* record)
{
    scep_request_cleanup(record);
    delete record;
}

int scep_request_fp_alg_set(scep_request_t* record, int digest)
{
    if (record == nullptr || scep_hashalg(digest) == nullptr) return SCEP_FAIL;
    record->fpDigest = digest;
    return SCEP_OK;
}

// The key/certificate match is checked before anything changes, so on a mismatch the record keeps
// its previous signer. The record takes its own reference to each, and the caller still frees its
// own. A null certificate clears any earlier signer certificate.
int scep_request_p7_siginfo_set(scep_request_t* record, EVP_PKEY* key, X509* certificate)
{
    if (record == nullptr || key == nullptr) return SCEP_FAIL;
    if (certificate != nullptr && X509_check_private_key(certificate, key) != 1) {
        ERR_clear_error();
        scep_log(SCEP_LOG_ERROR, "Cert does not match key");
        return SCEP_FAIL;
    }
    if (EVP_PKEY_up_ref(key) != 1) return SCEP_FAIL;
    record->signerKey.reset(key);
    if (certificate != nullptr) {
        if (X509_up_ref(certificate) != 1) return SCEP_FAIL;
        record->signerCert.reset(certificate);
    } else {
        record->signerCert.reset();
    }
    return SCEP_OK;
}

EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* record)
{
    return record != nullptr ? record->signerKey.get() : nullptr;
}

X509* scep_request_p7_sigcert_get(const scep_request_t* record)
{
    return record != nullptr ? record->signerCert.get() : nullptr;
}

// Copies exactly length bytes, so the identifier may contain NULs and need not be terminated. An
// empty identifier is refused.
int scep_request_p7_transid_set(scep_request_t* record, const char* bytes, unsigned int length)
{
    if (record == nullptr || bytes == nullptr || length == 0) return SCEP_FAIL;
    record->transId.assign(bytes, length);
    return SCEP_OK;
}

// Unlike the key setters, this adds no reference: the record keeps the pointer as given. The
// caller hands over its own reference and must not free the request afterwards.
int scep_request_p10_request_set(scep_request_t* record, X509_REQ* request)
{
    if (record == nullptr || request == nullptr) return SCEP_FAIL;
    record->p10.reset(request);
    return SCEP_OK;
}

X509_REQ* scep_request_p10_request_get(const scep_request_t* record)
{
    return record != nullptr ? record->p10.get() : nullptr;
}

// The name is duplicated, so the caller keeps ownership of name. The two setters below build a new
// name instead.
int scep_request_p10_subject_x509_name_set(scep_request_t* record, const X509_NAME* name)
{
    if (record == nullptr || name == nullptr) return SCEP_FAIL;
    X509_NAME* copy = X509_NAME_dup(name);
    if (copy == nullptr) return SCEP_FAIL;
    record->subject.reset(copy);
    return SCEP_OK;
}

// The slash form is parsed by scep_x509_name_create. If parsing fails, the record's previous
// subject is kept.
int scep_request_p10_subject_name_set(scep_request_t* record, const char* slashName)
{
    if (record == nullptr) return SCEP_FAIL;
    X509_NAME* name = scep_x509_name_create(slashName);
    if (name == nullptr) return SCEP_FAIL;
    record->subject.reset(name);
    return SCEP_OK;
}

int scep_request_p10_common_name_set(scep_request_t* record, const char* commonName)
{
    if (record == nullptr) return SCEP_FAIL;
    X509_NAME* name = scep_x509_cn_name_create(commonName);
    if (name == nullptr) return SCEP_FAIL;
    record->subject.reset(name);
    return SCEP_OK;
}

// Also sets hasChallengePassword, the flag that tells an empty password apart from none. Cleanup
// clears both.
int scep_request_p10_challenge_password_set(scep_request_t* record, const char* password)
{
    if (record == nullptr || password == nullptr) return SCEP_FAIL;
    record->challengePassword = SecureString<std::string>(password);
    record->hasChallengePassword = true;
    return SCEP_OK;
}

int scep_request_p10_basic_constraints_set(scep_request_t* record, const char* text)
{
    if (record == nullptr || text == nullptr) return SCEP_FAIL;
    record->basicConstraints = text;
    return SCEP_OK;
}

// Zero means no validity extension; p10_enrollment_request_new adds one only for a nonzero value.
int scep_request_p10_validity_set(scep_request_t* record, int validity)
{
    if (record == nullptr) return SCEP_FAIL;
    record->validity = validity;
    return SCEP_OK;
}

int scep_request_p10_usage_set(scep_request_t* record, const char* text)
{
    if (record == nullptr || text == nullptr) return SCEP_FAIL;
    record->usage = text;
    return SCEP_OK;
}

int scep_request_p10_xusage_set(scep_request_t* record, const char* text)
{
    if (record == nullptr || text == nullptr) return SCEP_FAIL;
    record->xusage = text;
    return SCEP_OK;
}

// Takes its own reference, so the caller still owns and frees key. scep_enroll_quick relies on
// this when its local owner releases the generated key.
int scep_request_p10_keypair_set(scep_request_t* record, EVP_PKEY* key)
{
    if (record == nullptr || key == nullptr || EVP_PKEY_up_ref(key) != 1) return SCEP_FAIL;
    record->keypair.reset(key);
    return SCEP_OK;
}

EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* record)
{
    return record != nullptr ? record->keypair.get() : nullptr;
}

// MD5 over the DER SubjectPublicKeyInfo of the enrollment key, giving 32 hex characters. Returns
// an empty string when no key is set.
std::string scep_request_keyhash_md5_get(const scep_request_t* record)
{
    if (record == nullptr || !record->keypair) return {};
    return key_fingerprint(record->keypair.get(), SCEP_HASH_MD5);
}

// Each slot holds at most one blob: a second call fails and leaves the first in place. Raising the
// reference count lets the caller's reference and the record's be released independently.
int scep_request_p10_authz_set(scep_request_t* record, scep_authz* blob)
{
    if (record == nullptr || blob == nullptr || record->p10Authz != nullptr) return SCEP_FAIL;
    ++blob->references;
    record->p10Authz = blob;
    return SCEP_OK;
}

int scep_request_p7_authz_set(scep_request_t* record, scep_authz* blob)
{
    if (record == nullptr || blob == nullptr || record->p7Authz != nullptr) return SCEP_FAIL;
    ++blob->references;
    record->p7Authz = blob;
    return SCEP_OK;
}

// Zero selects 2048 bits, and anything below SCEP_MIN_RSA_BITS is refused before generation. The
// caller owns the single reference of the returned key.
EVP_PKEY* rsa_keypair_new(int bits)
{
    if (bits == 0) bits = 2048;
    if (bits < SCEP_MIN_RSA_BITS) {
        scep_log(SCEP_LOG_ERROR, "RSA key of %d bits refused: at least %d bits are required", bits,
                 SCEP_MIN_RSA_BITS);
        return nullptr;
    }
    scep_log(SCEP_LOG_INFO, "generating RSA key of size %d", bits);
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (key == nullptr) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "failed to generate rsa key");
        ERR_clear_error();
    }
    return key;
}

void keypair_destroy(EVP_PKEY* key)
{
    EVP_PKEY_free(key);
}

// Parses "/type=value/type=value". A backslash takes the next character literally, and "+" puts
// the next pair in the same RDN. For example, "/CN=a\/b/O=X+OU=Y" gives CN "a/b" in one RDN, then
// O and OU together in a second. Unknown types and empty values are skipped with a warning rather
// than failing.
X509_NAME* scep_x509_name_create(const char* slashName)
{
    if (slashName == nullptr || slashName[0] != '/') {
        scep_log(SCEP_LOG_ERROR, "Subject does not start with '/'.");
        return nullptr;
    }
    vxossl::X509NamePtr name(X509_NAME_new());
    if (!name) return nullptr;
    const char* cursor = slashName + 1;
    int element = 0;
    bool sameRdn = false;
    while (*cursor != '\0') {
        ++element;
        std::string type;
        std::string value;
        while (*cursor != '\0' && *cursor != '=') type.push_back(*cursor++);
        // Reached when a type runs to the end of the string without "=", as in "/CN=x/O". The
        // whole name is then refused.
        if (*cursor != '=') {
            scep_log(SCEP_LOG_ERROR, "end of string encountered while processing type of subject name element #%d",
                     element);
            return nullptr;
        }
        ++cursor;
        char ended = '\0';
        while (*cursor != '\0') {
            if (*cursor == '\\') {
                if (cursor[1] == '\0') {
                    scep_log(SCEP_LOG_ERROR, "escape character at end of string");
                    return nullptr;
                }
                value.push_back(cursor[1]);
                cursor += 2;
                continue;
            }
            if (*cursor == '/' || *cursor == '+') {
                ended = *cursor++;
                break;
            }
            value.push_back(*cursor++);
        }
        // OBJ_txt2nid accepts short and long names, so "CN" and "commonName" give the same entry.
        const int nid = OBJ_txt2nid(type.c_str());
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_WARN, "Subject Attribute %s has no known NID, skipped", type.c_str());
        } else if (value.empty()) {
            scep_log(SCEP_LOG_WARN, "No value provided for Subject Attribute %s, skipped", type.c_str());
        } else if (X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(value.data()),
                                              static_cast<int>(value.size()), -1, sameRdn ? -1 : 0) != 1) {
            scep_log_openssl_err();
            ERR_clear_error();
            return nullptr;
        }
        // In the add call above, a set argument of -1 appends to the previous RDN and 0 starts a
        // new one. The separator that ended this value decides which the next entry gets.
        sameRdn = ended == '+';
        // The value ran to the end of the string, so no further pair follows.
        if (ended == '\0' && *cursor == '\0') break;
    }
    // Clears errors left by OBJ_txt2nid for skipped unknown types, so a successful parse leaves no
    // stale errors in the queue.
    ERR_clear_error();
    return name.release();
}

// A length of -1 lets OpenSSL measure the string up to its NUL. The result holds a single CN
// entry.
X509_NAME* scep_x509_cn_name_create(const char* commonName)
{
    if (commonName == nullptr) return nullptr;
    vxossl::X509NamePtr name(X509_NAME_new());
    if (!name || X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return name.release();
}

// The caller owns the returned integer. Returns null when allocation or setting fails.
ASN1_INTEGER* scep_x509_int_create(long value)
{
    ASN1_INTEGER* integer = ASN1_INTEGER_new();
    if (integer != nullptr && ASN1_INTEGER_set(integer, value) != 1) {
        ASN1_INTEGER_free(integer);
        return nullptr;
    }
    return integer;
}

// Builds and signs a PKCS#10 with its requested extensions. The signature covers everything added
// before it, so signing must stay last. The caller owns the result. On any failure the request is
// freed, OpenSSL errors are logged and cleared, and null is returned.
X509_REQ* p10_enrollment_request_new(EVP_PKEY* key, int digest, const X509_NAME* subject,
                                     const char* challengePassword, const scep_authz* blob,
                                     const char* keyUsage, const char* extKeyUsage,
                                     const char* basicConstraints, int validity, bool subjectKeyId,
                                     const char* subjectAltName)
{
    const EVP_MD* md = scep_hashalg(digest);
    auto fail = [](const char* what) -> X509_REQ* {
        scep_log_openssl_err();
        if (what != nullptr) scep_log(SCEP_LOG_ERROR, "%s", what);
        scep_log(SCEP_LOG_ERROR, "failed to generate certificate request");
        ERR_clear_error();
        return nullptr;
    };
    if (key == nullptr || subject == nullptr || md == nullptr) return fail(nullptr);
    vxossl::Owner<X509_REQ, X509_REQ_free> request(X509_REQ_new());
    // Version 0 is the only version PKCS#10 defines. The public key must be set before the
    // extension context is built, because the subject key identifier "hash" is computed from the
    // request's key.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_pubkey(request.get(), key) != 1 ||
        X509_REQ_set_subject_name(request.get(), subject) != 1)
        return fail(nullptr);

    ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
    STACK_OF(X509_EXTENSION)* raw = extensions.get();
    if (raw == nullptr) return fail(nullptr);
    X509V3_CTX context;
    // The request is passed as the subject request so that configuration values such as "hash" can
    // read its public key.
    X509V3_set_ctx(&context, nullptr, nullptr, request.get(), nullptr, 0);
    const char* usage = keyUsage != nullptr && keyUsage[0] != '\0' ? keyUsage : DEFAULT_KEY_USAGE;
    const char* xusage = extKeyUsage != nullptr && extKeyUsage[0] != '\0' ? extKeyUsage : DEFAULT_EXT_KEY_USAGE;
    if (!addConfExtension(raw, &context, NID_key_usage, usage) ||
        !addConfExtension(raw, &context, NID_ext_key_usage, xusage))
        return fail(nullptr);
    if (basicConstraints != nullptr && basicConstraints[0] != '\0' &&
        !addConfExtension(raw, &context, NID_basic_constraints, basicConstraints))
        return fail(nullptr);
    if (blob != nullptr && add_auth_ext(raw, blob) != SCEP_OK) return fail(nullptr);
    // The extension holds the integer's content bytes directly, not its DER; a validity of 365
    // gives the two bytes 0x01 0x6D. This extension is never marked critical.
    if (validity != 0) {
        vxossl::Owner<ASN1_INTEGER, ASN1_INTEGER_free> integer(scep_x509_int_create(validity));
        if (!integer || add_ext_octet(raw, ASN1_STRING_get0_data(integer.get()), ASN1_STRING_length(integer.get()),
                                      scep_nid_validity, false) != SCEP_OK)
            return fail("Couldn't create validity period extension");
    }
    if (subjectKeyId && !addConfExtension(raw, &context, NID_subject_key_identifier, "hash"))
        return fail("error creating NID_subject_key_identifier extension");
    if (subjectAltName != nullptr && subjectAltName[0] != '\0' &&
        !addConfExtension(raw, &context, NID_subject_alt_name, subjectAltName))
        return fail(nullptr);
    // All extensions go into a single extensionRequest attribute as an encoded copy, so the local
    // stack is still freed by its owner.
    if (X509_REQ_add_extensions(request.get(), raw) != 1) return fail(nullptr);
    // A null password leaves the attribute out. A length of -1 takes the length from the string's
    // NUL.
    if (challengePassword != nullptr &&
        X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(challengePassword), -1) != 1)
        return fail(nullptr);
    if (X509_REQ_sign(request.get(), key, md) <= 0) return fail(nullptr);
    return request.release();
}

void p10_enrollment_request_destroy(X509_REQ* request)
{
    X509_REQ_free(request);
}

// Builds an OpenSSL configuration for scep_x509_create. Key usage, extended key usage and basic
// constraints are always written as critical; "critical," is prefixed, with a warning, when
// missing. For example, keyUsage "digitalSignature" becomes the line
// "keyUsage=critical,digitalSignature". A subject key identifier "hash" line is always added. The
// caller frees the result with NCONF_free.
CONF* create_ext_nconf(const char* section, const char* keyUsage, const char* extKeyUsage,
                       const char* basicConstraints, const char* crlDistributionPoints,
                       const char* subjectAltName)
{
    std::string text;
    // Without a section header, the lines land in OpenSSL's "default" section. That is the name
    // scep_x509_create uses when given no section.
    if (section != nullptr) text += std::string("[") + section + "]\n";
    auto critical = [&text](int nid, const char* value, const char* warning) {
        if (value == nullptr) return;
        const bool marked = std::strncmp(value, "critical,", 9) == 0;
        if (!marked) scep_log(SCEP_LOG_WARN, "%s", warning);
        text += std::string(OBJ_nid2sn(nid)) + "=" + (marked ? "" : "critical,") + value + "\n";
    };
    critical(NID_key_usage, keyUsage, "key usage requested is not marked critical.");
    critical(NID_ext_key_usage, extKeyUsage, "ext key usage requested is not marked critical.");
    critical(NID_basic_constraints, basicConstraints, "basic constraint requested is not marked critical.");
    if (subjectAltName != nullptr) text += std::string(OBJ_nid2sn(NID_subject_alt_name)) + "=" + subjectAltName + "\n";
    if (crlDistributionPoints != nullptr)
        text += std::string(OBJ_nid2sn(NID_crl_distribution_points)) + "=" + crlDistributionPoints + "\n";
    text += std::string(OBJ_nid2sn(NID_subject_key_identifier)) + "=hash\n";
    // The memory BIO reads text in place, so text must outlive NCONF_load_bio; as a local, it
    // does.
    vxossl::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    CONF* configuration = NCONF_new(nullptr);
    long errorLine = 0;
    if (!bio || configuration == nullptr || NCONF_load_bio(configuration, bio.get(), &errorLine) <= 0) {
        NCONF_free(configuration);
        ERR_clear_error();
        return nullptr;
    }
    return configuration;
}

// Builds an unsigned version 3 certificate, valid from now for lifetimeSeconds, or one hour when
// that is not positive. Extensions come from the given section of configuration; without a
// configuration, only a subject key identifier is added. The issuer name is not set here;
// scep_x509_sign_cert sets it when signing.
X509* scep_x509_create(long serial, const X509_NAME* subject, EVP_PKEY* key, long lifetimeSeconds,
                       const scep_authz* blob, CONF* configuration, const char* section)
{
    auto fail = [](const char* what) -> X509* {
        scep_log(SCEP_LOG_ERROR, "%s", what);
        scep_log_openssl_err();
        ERR_clear_error();
        return nullptr;
    };
    vxossl::X509Ptr certificate(X509_new());
    if (!certificate || subject == nullptr || key == nullptr) return fail("error creating X509 certificate");
    // A version field of 2 means X.509 version 3, which extensions require.
    if (X509_set_version(certificate.get(), 2) != 1) return fail("error setting cert version");
    if (ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) != 1) return fail("error setting serial");
    if (X509_set_subject_name(certificate.get(), subject) != 1) return fail("error setting subject");
    if (X509_set_pubkey(certificate.get(), key) != 1) return fail("error setting public key");
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) == nullptr) return fail("error setting begin time");
    if (X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetimeSeconds > 0 ? lifetimeSeconds : DEFAULT_LIFETIME_SECONDS) == nullptr)
        return fail("error setting end time");
    X509V3_CTX context;
    // The certificate is passed as both issuer and subject, so values such as "hash" read its own
    // public key, set just above.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    if (configuration != nullptr) {
        X509V3_set_nconf(&context, configuration);
        if (X509V3_EXT_add_nconf(configuration, &context, section != nullptr ? section : "default",
                                 certificate.get()) != 1)
            return fail("error setting extensions");
    } else {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_key_identifier, "hash");
        const bool added = extension != nullptr && X509_add_ext(certificate.get(), extension, -1) == 1;
        X509_EXTENSION_free(extension);
        if (!added) return fail("error setting extensions");
    }
    if (blob != nullptr && add_auth_cert_ext(certificate.get(), blob) != SCEP_OK) return fail("error setting authz extension");
    // OpenSSL reads the extensions of a signed certificate only: the signer checks them.
    return certificate.release();
}

// Sets the issuer name from the issuer's subject, adds an authority key identifier when the issuer
// carries a subject key identifier, then signs with key. Returns SCEP_OK or SCEP_FAIL, and -1 when
// an argument is null or the digest code is unknown.
int scep_x509_sign_cert(X509* certificate, const X509* issuer, EVP_PKEY* key, int digest)
{
    const EVP_MD* md = scep_hashalg(digest);
    if (certificate == nullptr || issuer == nullptr || key == nullptr || md == nullptr) return -1;
    if (X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) != 1) {
        scep_log(SCEP_LOG_ERROR, "error setting issuer");
        return SCEP_FAIL;
    }
    // "keyid" copies the issuer's subject key identifier, so it can only be built when that
    // extension exists. Otherwise the certificate is signed without an authority key identifier.
    if (X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) >= 0) {
        X509V3_CTX context;
        X509V3_set_ctx(&context, const_cast<X509*>(issuer), certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_authority_key_identifier, "keyid");
        if (extension == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_authority_key_identifier extension");
            ERR_clear_error();
            return SCEP_FAIL;
        }
        const bool added = X509_add_ext(certificate, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        if (!added) {
            scep_log(SCEP_LOG_ERROR, "Failed to add authority keyif extension to cert");
            return SCEP_FAIL;
        }
    } else {
        scep_log(SCEP_LOG_WARN, "issuer cert does not have subject-keyid, so don't set auth-keyid\n");
    }
    // Clears leftover errors so that the errors logged after a failed signature come from
    // X509_sign alone.
    ERR_clear_error();
    if (X509_sign(certificate, key, md) <= 0) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        ERR_clear_error();
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

// The serial stays 0 unless serial is given. Signing with itself as issuer makes the issuer name
// equal the subject. When the certificate has a subject key identifier, its authority key
// identifier copies it.
X509* scep_x509_selfsigned_create(const ASN1_INTEGER* serial, const X509_NAME* subject, EVP_PKEY* key,
                                  long lifetimeSeconds, int digest, CONF* configuration,
                                  const char* section)
{
    vxossl::X509Ptr certificate(scep_x509_create(0, subject, key, lifetimeSeconds, nullptr, configuration, section));
    if (!certificate) return nullptr;
    if (serial != nullptr && X509_set_serialNumber(certificate.get(), const_cast<ASN1_INTEGER*>(serial)) != 1) {
        scep_log(SCEP_LOG_ERROR, "error setting serial");
        return nullptr;
    }
    if (scep_x509_sign_cert(certificate.get(), certificate.get(), key, digest) != SCEP_OK) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        return nullptr;
    }
    // A fresh copy: OpenSSL caches what it read of the extensions before the signature existed.
    vxossl::X509Ptr signedCopy(X509_dup(certificate.get()));
    // X509_check_purpose with -1 only loads the extension cache. A return other than 1 means the
    // extensions could not be parsed.
    if (!signedCopy || X509_check_purpose(signedCopy.get(), -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of cert");
        ERR_clear_error();
        return nullptr;
    }
    return signedCopy.release();
}

// The octet string holds a copy of bytes, and the new extension takes its own copy of the octet
// string. Both the bytes and the local value therefore stay with their owners. Returns null for
// empty input.
X509_EXTENSION* scep_ext_create(const unsigned char* bytes, int length, int nid, bool critical)
{
    if (bytes == nullptr || length <= 0) return nullptr;
    vxossl::Owner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> value(ASN1_OCTET_STRING_new());
    if (!value || ASN1_OCTET_STRING_set(value.get(), bytes, length) != 1) return nullptr;
    return X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, value.get());
}

// The stack takes the extension only when the push succeeds. Otherwise the extension is freed here
// and SCEP_FAIL is returned.
int add_ext_octet(STACK_OF(X509_EXTENSION)* extensions, const unsigned char* bytes, int length, int nid,
                  bool critical)
{
    if (extensions == nullptr) return SCEP_FAIL;
    X509_EXTENSION* extension = scep_ext_create(bytes, length, nid, critical);
    if (extension == nullptr) return SCEP_FAIL;
    if (sk_X509_EXTENSION_push(extensions, extension) <= 0) {
        X509_EXTENSION_free(extension);
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

// Hashes raw bytes with the chosen digest and returns upper-case hex. An empty string means an
// unknown digest, null bytes or a failed digest.
std::string scep_fingerprint(const unsigned char* bytes, std::size_t length, int digest)
{
    const EVP_MD* md = scep_hashalg(digest);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (md == nullptr || bytes == nullptr || EVP_Digest(bytes, length, out, &outLength, md, nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    return toHex(out, outLength);
}

// Hashes the DER SubjectPublicKeyInfo, so the result depends only on the public key. A request and
// a certificate that carry the same key give the same fingerprint.
std::string key_fingerprint(const EVP_PKEY* key, int digest)
{
    std::vector<unsigned char> der;
    if (key == nullptr || !vxossl::EncodeDer(key, [](const EVP_PKEY* k, unsigned char** out) {
            return i2d_PUBKEY(k, out);
        }, der))
        return {};
    return scep_fingerprint(der.data(), der.size(), digest);
}

// Hashes the whole DER request, signature included.
std::string p10_fingerprint(const X509_REQ* request, int digest)
{
    std::vector<unsigned char> der;
    if (request == nullptr || !vxossl::EncodeDer(request, [](const X509_REQ* r, unsigned char** out) {
            return i2d_X509_REQ(r, out);
        }, der))
        return {};
    return scep_fingerprint(der.data(), der.size(), digest);
}

// Uses the algorithm chosen with scep_request_fp_alg_set. An fpDigest of 0 means none was chosen,
// and the result is an empty string.
std::string scep_p10_fingerprint(const scep_request_t* record)
{
    if (record == nullptr || record->fpDigest == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return {};
    }
    if (!record->p10) {
        scep_log(SCEP_LOG_ERROR, "No pkcs#10 request found.");
        return {};
    }
    return p10_fingerprint(record->p10.get(), record->fpDigest);
}

// X509_digest hashes the certificate's full DER; with SHA-256 the result is 64 hex characters.
std::string scep_cert_fingerprint(const X509* certificate, int digest)
{
    const EVP_MD* md = scep_hashalg(digest);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (certificate == nullptr || md == nullptr || X509_digest(certificate, md, out, &outLength) != 1) {
        scep_log(SCEP_LOG_ERROR, "X509-digest failed.");
        ERR_clear_error();
        return {};
    }
    return toHex(out, outLength);
}

// The comparison is exact and case-sensitive against upper-case hex without separators, the form
// scep_cert_fingerprint produces. A value such as "ab:12..." or a lower-case form does not match.
int scep_cert_verify_fingerprint(const X509* certificate, const char* expected, int digest)
{
    if (expected == nullptr || expected[0] == '\0') return SCEP_FAIL;
    const std::string actual = scep_cert_fingerprint(certificate, digest);
    // The whole fingerprint: a prefix of it identifies nothing.
    if (actual.empty() || actual != expected) return SCEP_FAIL;
    return SCEP_OK;
}

// Prefers the SHA-1 of the request's public key (40 hex characters), so repeated requests for the
// same key share an identifier. Without a request, or when encoding fails, 16 random bytes are
// hashed instead, again giving 40 characters. The result is empty only when random generation
// fails.
std::string scep_transaction_id_create(const X509_REQ* request)
{
    if (request != nullptr) {
        const std::string id = key_fingerprint(X509_REQ_get0_pubkey(const_cast<X509_REQ*>(request)), SCEP_HASH_SHA1);
        if (!id.empty()) return id;
    }
    unsigned char random[16];
    if (scep_rand_bytes(random, sizeof(random)) != SCEP_OK) return {};
    return scep_fingerprint(random, sizeof(random), SCEP_HASH_SHA1);
}

// Starts with one reference, owned by the caller, and a private copy of the bytes. Null bytes or a
// non-positive length give null.
scep_authz* scep_authz_create(const unsigned char* bytes, int length, bool critical)
{
    if (bytes == nullptr || length <= 0) return nullptr;
    auto* blob = new (std::nothrow) scep_authz{1, critical, ASN1_OCTET_STRING_new()};
    if (blob == nullptr) return nullptr;
    if (blob->data == nullptr || ASN1_OCTET_STRING_set(blob->data, bytes, length) != 1) {
        ASN1_OCTET_STRING_free(blob->data);
        delete blob;
        return nullptr;
    }
    return blob;
}

// Each set on a record adds a reference. The octet string and the blob are freed only when the
// last reference is released. Null is accepted.
void scep_authz_destroy(scep_authz* blob)
{
    if (blob == nullptr || --blob->references > 0) return;
    ASN1_OCTET_STRING_free(blob->data);
    delete blob;
}

const unsigned char* scep_authz_data_get(const scep_authz* blob)
{
    return blob != nullptr ? ASN1_STRING_get0_data(blob->data) : nullptr;
}

int scep_authz_length_get(const scep_authz* blob)
{
    return blob != nullptr ? ASN1_STRING_length(blob->data) : 0;
}

// Adds the blob to an extension stack destined for a PKCS#10. Criticality is taken from the blob.
int add_auth_ext(STACK_OF(X509_EXTENSION)* extensions, const scep_authz* blob)
{
    std::vector<unsigned char> der;
    if (!authzExtensionValue(blob, der)) return SCEP_FAIL;
    return add_ext_octet(extensions, der.data(), static_cast<int>(der.size()), scep_nid_authzBlob, blob->critical);
}

// Uses the same double octet-string encoding as add_auth_ext, but adds the extension directly to a
// certificate, which keeps its own copy.
int add_auth_cert_ext(X509* certificate, const scep_authz* blob)
{
    std::vector<unsigned char> der;
    if (certificate == nullptr || !authzExtensionValue(blob, der)) return SCEP_FAIL;
    X509_EXTENSION* extension = scep_ext_create(der.data(), static_cast<int>(der.size()), scep_nid_authzBlob, blob->critical);
    const bool added = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added ? SCEP_OK : SCEP_FAIL;
}

// Only the first authz extension is read. The result is a new blob that the caller must destroy.
scep_authz* scep_X509_get_authz(const X509* certificate)
{
    if (certificate == nullptr || scep_nid_authzBlob == 0) return nullptr;
    const int at = X509_get_ext_by_NID(certificate, scep_nid_authzBlob, -1);
    return at < 0 ? nullptr : authzFromExtension(X509_get_ext(certificate, at));
}

scep_authz* scep_X509_REQ_get_authz(const X509_REQ* request)
{
    if (request == nullptr || scep_nid_authzBlob == 0) return nullptr;
    // X509_REQ_get_extensions returns a new stack owned by the caller. Here it is freed, with its
    // extensions, when the owner goes out of scope.
    ExtensionStackPtr extensions(X509_REQ_get_extensions(const_cast<X509_REQ*>(request)));
    if (!extensions) return nullptr;
    const int at = X509v3_get_ext_by_NID(extensions.get(), scep_nid_authzBlob, -1);
    return at < 0 ? nullptr : authzFromExtension(X509v3_get_ext(extensions.get(), at));
}

// Generates a fresh RSA key and signs the PKCSReq with it, passing no certificate to
// scep_request_p7_siginfo_set. On any failure the partly filled record is destroyed and null is
// returned. On success the record holds its own key reference, and the local owner drops the
// reference from generation.
scep_request_t* scep_enroll_quick(const char* slashSubject, int bits, int digest, int cipher,
                                  scep_cert_bundle* bundle)
{
    scep_request_t* record = scep_request_new(digest, cipher, bundle);
    if (record == nullptr) return nullptr;
    // The built-in password is only a default: deployments set their own.
    const std::string password =
        vxplatform::GetSetting(SCEP_SETTING_DEFAULT_CHALLENGE_PW, SCEP_DEFAULT_CHALLENGE_PW);
    // The steps run in order and stop at the first failure. The PKI message is built last because
    // it needs the subject, password and keys in place.
    vxossl::PKeyPtr key(rsa_keypair_new(bits));
    if (!key || scep_request_p10_subject_name_set(record, slashSubject) != SCEP_OK ||
        scep_request_p10_challenge_password_set(record, password.c_str()) != SCEP_OK ||
        scep_request_p10_keypair_set(record, key.get()) != SCEP_OK ||
        scep_request_p7_siginfo_set(record, key.get(), nullptr) != SCEP_OK ||
        scep_request_p7_wrap(record, SCEP_MSG_PKCSREQ) != SCEP_OK) {
        scep_request_destroy(record);
        return nullptr;
    }
    return record;
}

// Keeps the existing subject and signs the request with the existing certificate and key, so the
// key must match that certificate or the signer setup fails. The same key is also set as the
// enrollment key, so the new certificate is requested for it. The caller keeps its own references.
scep_request_t* scep_re_enroll_quick(X509* certificate, EVP_PKEY* key, int digest, int cipher,
                                     scep_cert_bundle* bundle)
{
    if (certificate == nullptr || key == nullptr) return nullptr;
    scep_request_t* record = scep_request_new(digest, cipher, bundle);
    if (record == nullptr) return nullptr;
    const std::string password =
        vxplatform::GetSetting(SCEP_SETTING_DEFAULT_CHALLENGE_PW, SCEP_DEFAULT_CHALLENGE_PW);
    if (scep_request_p10_subject_x509_name_set(record, X509_get_subject_name(certificate)) != SCEP_OK ||
        scep_request_p10_challenge_password_set(record, password.c_str()) != SCEP_OK ||
        scep_request_p10_keypair_set(record, key) != SCEP_OK ||
        scep_request_p7_siginfo_set(record, key, certificate) != SCEP_OK ||
        scep_request_p7_wrap(record, SCEP_MSG_PKCSREQ) != SCEP_OK) {
        scep_request_destroy(record);
        return nullptr;
    }
    return record;
}

int scep_init_rand()
{
    return SCEP_OK;
}

// A zero length succeeds without calling RAND_bytes; a negative length fails.
int scep_rand_bytes(unsigned char* buffer, int length)
{
    if (buffer == nullptr || length < 0) return SCEP_FAIL;
    if (length == 0) return SCEP_OK;
    if (RAND_bytes(buffer, length) != 1) {
        ERR_clear_error();
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

// The copy comes from malloc and must be released with free. Returns null for empty input or a
// failed allocation.
unsigned char* memdup(const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length <= 0) return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length)));
    if (copy != nullptr) std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    return copy;
}
