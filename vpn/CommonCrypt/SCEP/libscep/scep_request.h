// The SCEP client library's building blocks: the request record of one operation, digest and
// cipher numbers, object identifiers, RSA keys, subject names, the PKCS#10 with its extensions,
// temporary certificates, fingerprints, transaction identifiers and the authorization blob.
// Part of vpn/CommonCrypt/SCEP/libscep.
#pragma once

#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "OpenSSLOwners.h"
#include "SCEP/libscep/scep_logging.h"
#include "SCEP/libscep/scep_nonce.h"
#include "Utility/SecureString.h"

struct scep_cert_bundle;

// A list that borrows its certificates: freeing it leaves them alone.
inline void scep_free_borrowed_stack(STACK_OF(X509)* certificates)
{
    sk_X509_free(certificates);
}
using ScepBorrowedStackPtr = vxossl::Owner<STACK_OF(X509), scep_free_borrowed_stack>;

// Digest numbers: 1 MD5, 2 SHA-1, 3 SHA-256, 4 SHA-224, 5 SHA-512.
inline constexpr int SCEP_HASH_MD5 = 1;
inline constexpr int SCEP_HASH_SHA1 = 2;
inline constexpr int SCEP_HASH_SHA256 = 3;
inline constexpr int SCEP_HASH_SHA224 = 4;
inline constexpr int SCEP_HASH_SHA512 = 5;
// Cipher numbers: 2 DES-CBC, 3 DES-EDE3-CBC.
inline constexpr int SCEP_CIPHER_DES = 2;
inline constexpr int SCEP_CIPHER_DES3 = 3;

// Message types and request kinds.
inline constexpr int SCEP_MSG_CERTREP = 3;
inline constexpr int SCEP_MSG_PKCSREQ = 19;
inline constexpr int SCEP_MSG_GETCERTINITIAL = 20;
inline constexpr int SCEP_MSG_GETCERT = 21;
inline constexpr int SCEP_MSG_GETCRL = 22;
inline constexpr int SCEP_REQUEST_GETCACERT = 1;
inline constexpr int SCEP_REQUEST_ENROLL = 2;
inline constexpr int SCEP_REQUEST_GETCERT = 3;
inline constexpr int SCEP_REQUEST_GETCRL = 4;
inline constexpr int SCEP_REQUEST_GETCAPS = 5;
inline constexpr int SCEP_REQUEST_GETNEXTCACERT = 6;

// RSA keys made here have at least this many bits.
inline constexpr int SCEP_MIN_RSA_BITS = 2048;

// The setting holding the challenge password of scep_enroll_quick, and its default.
inline constexpr const char* SCEP_SETTING_DEFAULT_CHALLENGE_PW = "scep_default_challenge_pw";
inline constexpr const char* SCEP_DEFAULT_CHALLENGE_PW = "plorvenquitbax";

// NIDs registered by init_oids (0 until then).
extern int scep_nid_messageType;
extern int scep_nid_pkiStatus;
extern int scep_nid_failInfo;
extern int scep_nid_senderNonce;
extern int scep_nid_recipientNonce;
extern int scep_nid_transId;
extern int scep_nid_extensionReq;
extern int scep_nid_authzBlob;
extern int scep_nid_validity;

// An authorization blob: a counted holder of an octet string.
struct scep_authz
{
    int references;
    bool critical;
    ASN1_OCTET_STRING* data;
};

// What a CertRep said: pkiStatus and failInfo (-1 until read) and the decrypted inner PKCS#7.
struct scep_reply_t
{
    int pkiStatus = -1;
    int failInfo = -1;
    vxossl::Pkcs7Ptr p7;
};

// One SCEP operation. Owns everything but the bundle; used by one thread.
struct scep_request_t
{
    scep_cert_bundle* bundle = nullptr;
    int digest = 0;
    int cipher = 0;
    int fpDigest = 0;
    vxossl::X509Ptr signerCert;
    vxossl::PKeyPtr signerKey;
    vxossl::Owner<X509_REQ, X509_REQ_free> p10;
    // What the PKCS#10 is built from.
    vxossl::X509NamePtr subject;
    bool hasChallengePassword = false;
    SecureString<std::string> challengePassword;
    vxossl::PKeyPtr keypair;
    scep_authz* p10Authz = nullptr;
    std::string usage;
    std::string xusage;
    std::string basicConstraints;
    int validity = 0;
    scep_nonce* senderNonce = nullptr;
    int messageType = 0;
    int kind = SCEP_REQUEST_ENROLL;
    std::string transId;
    scep_authz* p7Authz = nullptr;
    vxossl::Owner<ASN1_INTEGER, ASN1_INTEGER_free> serial;
    std::vector<unsigned char> p7;
    scep_reply_t reply;
};

const EVP_MD* scep_hashalg(int digest);
const EVP_CIPHER* scep_encalg(int cipher);
const char* scep_hashalg_str(int digest);

// Registers the SCEP object identifiers once; 3, or 0 ("cannot create OIDs").
int init_oids();

// A record for digest, cipher and bundle (which must give an encryption certificate), or null.
scep_request_t* scep_request_new(int digest, int cipher, scep_cert_bundle* bundle);
void scep_request_cleanup(scep_request_t* record);
void scep_request_destroy(scep_request_t* record);

int scep_request_fp_alg_set(scep_request_t* record, int digest);
// Takes a reference to key and certificate; a certificate must hold the key's public half.
int scep_request_p7_siginfo_set(scep_request_t* record, EVP_PKEY* key, X509* certificate);
EVP_PKEY* scep_request_p7_sigkeypair_get(const scep_request_t* record);
X509* scep_request_p7_sigcert_get(const scep_request_t* record);
int scep_request_p7_transid_set(scep_request_t* record, const char* bytes, unsigned int length);
int scep_request_p10_request_set(scep_request_t* record, X509_REQ* request);
X509_REQ* scep_request_p10_request_get(const scep_request_t* record);
int scep_request_p10_subject_x509_name_set(scep_request_t* record, const X509_NAME* name);
int scep_request_p10_subject_name_set(scep_request_t* record, const char* slashName);
int scep_request_p10_common_name_set(scep_request_t* record, const char* commonName);
int scep_request_p10_challenge_password_set(scep_request_t* record, const char* password);
int scep_request_p10_basic_constraints_set(scep_request_t* record, const char* text);
int scep_request_p10_validity_set(scep_request_t* record, int validity);
int scep_request_p10_usage_set(scep_request_t* record, const char* text);
int scep_request_p10_xusage_set(scep_request_t* record, const char* text);
int scep_request_p10_keypair_set(scep_request_t* record, EVP_PKEY* key);
EVP_PKEY* scep_request_p10_keypair_get(const scep_request_t* record);
std::string scep_request_keyhash_md5_get(const scep_request_t* record);
int scep_request_p10_authz_set(scep_request_t* record, scep_authz* blob);
int scep_request_p7_authz_set(scep_request_t* record, scep_authz* blob);

// A new RSA key of bits (0: 2048; fewer than SCEP_MIN_RSA_BITS refused), or null.
EVP_PKEY* rsa_keypair_new(int bits);
void keypair_destroy(EVP_PKEY* key);

X509_NAME* scep_x509_name_create(const char* slashName);
X509_NAME* scep_x509_cn_name_create(const char* commonName);
ASN1_INTEGER* scep_x509_int_create(long value);

// The PKCS#10 of an enrollment, signed with key; null on any failure. Null texts take the
// defaults described with each extension.
X509_REQ* p10_enrollment_request_new(EVP_PKEY* key, int digest, const X509_NAME* subject,
                                     const char* challengePassword, const scep_authz* blob,
                                     const char* keyUsage, const char* extKeyUsage,
                                     const char* basicConstraints, int validity, bool subjectKeyId,
                                     const char* subjectAltName);
void p10_enrollment_request_destroy(X509_REQ* request);

// An OpenSSL configuration of extensions (see create_ext_nconf); null on failure.
CONF* create_ext_nconf(const char* section, const char* keyUsage, const char* extKeyUsage,
                       const char* basicConstraints, const char* crlDistributionPoints,
                       const char* subjectAltName);
X509* scep_x509_create(long serial, const X509_NAME* subject, EVP_PKEY* key, long lifetimeSeconds,
                       const scep_authz* blob, CONF* configuration, const char* section);
// 3, 0 on failure, -1 for a missing argument.
int scep_x509_sign_cert(X509* certificate, const X509* issuer, EVP_PKEY* key, int digest);
X509* scep_x509_selfsigned_create(const ASN1_INTEGER* serial, const X509_NAME* subject, EVP_PKEY* key,
                                  long lifetimeSeconds, int digest, CONF* configuration,
                                  const char* section);

X509_EXTENSION* scep_ext_create(const unsigned char* bytes, int length, int nid, bool critical);
int add_ext_octet(STACK_OF(X509_EXTENSION)* extensions, const unsigned char* bytes, int length,
                  int nid, bool critical);

// Fingerprints: upper-case hexadecimal, empty on failure.
std::string scep_fingerprint(const unsigned char* bytes, std::size_t length, int digest);
std::string key_fingerprint(const EVP_PKEY* key, int digest);
std::string p10_fingerprint(const X509_REQ* request, int digest);
std::string scep_p10_fingerprint(const scep_request_t* record);
std::string scep_cert_fingerprint(const X509* certificate, int digest);
// 3 when expected equals the certificate's whole fingerprint; an empty expected text matches
// nothing.
int scep_cert_verify_fingerprint(const X509* certificate, const char* expected, int digest);
std::string scep_transaction_id_create(const X509_REQ* request);

scep_authz* scep_authz_create(const unsigned char* bytes, int length, bool critical);
void scep_authz_destroy(scep_authz* blob);
const unsigned char* scep_authz_data_get(const scep_authz* blob);
int scep_authz_length_get(const scep_authz* blob);
int add_auth_ext(STACK_OF(X509_EXTENSION)* extensions, const scep_authz* blob);
int add_auth_cert_ext(X509* certificate, const scep_authz* blob);
scep_authz* scep_X509_get_authz(const X509* certificate);
scep_authz* scep_X509_REQ_get_authz(const X509_REQ* request);

scep_request_t* scep_enroll_quick(const char* slashSubject, int bits, int digest, int cipher,
                                  scep_cert_bundle* bundle);
scep_request_t* scep_re_enroll_quick(X509* certificate, EVP_PKEY* key, int digest, int cipher,
                                     scep_cert_bundle* bundle);

int scep_init_rand();
int scep_rand_bytes(unsigned char* buffer, int length);
unsigned char* memdup(const unsigned char* bytes, int length);
