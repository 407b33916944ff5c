// SCEP operations and CA bundles: initialization, capabilities, CA certificates, sending a PKI
// operation and polling while the CA answers PENDING, and the set of CA and RA certificates
// that requests are encrypted for and answers are checked against.
// Part of vpn/CommonCrypt/SCEP/libscep.
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <string>

#include "SCEP/libscep/scep_http.h"
#include "SCEP/libscep/scep_request.h"

// Capability bits; 1 records that the CA was asked and named none we know.
inline constexpr unsigned int SCEP_CAPS_NONE_KNOWN = 0x1;
inline constexpr unsigned int SCEP_CAPS_GETNEXTCACERT = 0x2;
inline constexpr unsigned int SCEP_CAPS_POSTPKIOPERATION = 0x4;
inline constexpr unsigned int SCEP_CAPS_RENEWAL = 0x8;
inline constexpr unsigned int SCEP_CAPS_SHA512 = 0x10;
inline constexpr unsigned int SCEP_CAPS_SHA256 = 0x20;
inline constexpr unsigned int SCEP_CAPS_SHA1 = 0x40;
inline constexpr unsigned int SCEP_CAPS_DES3 = 0x80;
inline constexpr unsigned int SCEP_CAPS_CERTPOLICY = 0x100;

// The organizationalUnitName our own CA server gives its RA certificate.
inline constexpr const char* SCEP_RA_MARKER = "VXRA-SRV";

// Bundle kinds.
inline constexpr int SCEP_BUNDLE_CA_ONLY = 0;
inline constexpr int SCEP_BUNDLE_GENERAL_RA = 1;
inline constexpr int SCEP_BUNDLE_ENC_SIG_RA = 2;

// The CA certificate and the RA certificates of one CA; owns its list (the three roles point
// into it). Used by one thread.
struct scep_cert_bundle
{
    vxossl::X509StackPtr certificates;
    int initialCount = 0;
    X509* ca = nullptr;
    int kind = SCEP_BUNDLE_CA_ONLY;
    X509* encryption = nullptr;
    X509* signature = nullptr;
};

X509* scep_cacert_get(const scep_cert_bundle* bundle);
X509* scep_enccert_get(const scep_cert_bundle* bundle);
X509* scep_sigcert_get(const scep_cert_bundle* bundle);
int scep_cert_bundle_count(const scep_cert_bundle* bundle);
STACK_OF(X509)* scep_cert_bundle_sk(const scep_cert_bundle* bundle);
void scep_cert_bundle_destroy(scep_cert_bundle* bundle);
STACK_OF(X509)* scep_bundle_to_stack(scep_cert_bundle* bundle);
std::string scep_bundle_to_pem(const scep_cert_bundle* bundle);
scep_cert_bundle* scep_pem_to_bundle(const char* pem, bool verify);
X509_STORE* bundle_to_store(const scep_cert_bundle* bundle);

// Copies of the given certificates (encryption or general and signature may be null).
scep_cert_bundle* scep_cert_bundle_new(X509* ca, X509* encryptionOrGeneral, X509* signature);
scep_cert_bundle* scep_cert_bundle_new_with_check_policy(X509* ca, X509* encryptionOrGeneral, X509* signature,
                                                         bool allowProxy);
scep_cert_bundle* scep_stack_to_bundle(STACK_OF(X509)* certificates, bool verify);

unsigned int scep_GetCaps_parse_caps_str(const char* text, std::size_t length);
std::string scep_capsstr_new(unsigned int bits);

// Sets up the library once (string mask, object identifiers); 3 or 0.
int scep_init();
int scep_cleanup();

unsigned int scep_exchange_GetCaps(scep_peer* peer, const char* caIdentifier);
scep_cert_bundle* scep_exchange_GetCaCert(scep_peer* peer, const char* caIdentifier);
scep_cert_bundle* scep_GetCaCert_analyze_response(http_reply* reply);
scep_cert_bundle* scep_GetCaCert_analyze_response_with_check_policy(http_reply* reply, bool allowProxy);
// Sends the record's PKI message and polls while the CA answers PENDING: 3 issued, 2 refused by
// the CA, 1 still pending after maxPolls, 7 nothing answered, 0 or 8 on other failures.
int scep_request_send_and_poll(scep_request_t* record, scep_peer* peer, int pollIntervalSeconds, int maxPolls,
                               int waitSeconds);

scep_cert_bundle* scep_exchange_GetNextCaCert(scep_cert_bundle* bundle, scep_peer* peer, const char* caIdentifier);
scep_cert_bundle* scep_GetNextCaCert_analyze_response(scep_cert_bundle* bundle, http_reply* reply);
// The certificate with serial that the CA issued (the caller frees it), or null.
X509* scep_exchange_GetCert(scep_peer* peer, int digest, int cipher, scep_cert_bundle* bundle, X509* signer,
                            EVP_PKEY* key, const ASN1_INTEGER* serial);
// A wrapped GetCRL record the caller destroys, or null.
scep_request_t* scep_GetCRL_create_request(int digest, int cipher, scep_cert_bundle* bundle, X509* certificate,
                                           EVP_PKEY* key);
// The CA's CRL (the caller frees it), or null.
X509_CRL* scep_exchange_GetCRL(scep_peer* peer, int digest, int cipher, scep_cert_bundle* bundle, X509* certificate,
                               EVP_PKEY* key);
X509_CRL* scep_exchange_GetCRL_light(scep_peer* peer, const char* caIdentifier);

// Certificate lists.
// Moves the certificates of from into to, dropping those to holds, and frees from.
void x509_stack_merge(STACK_OF(X509)* from, STACK_OF(X509)* to);
// Adds to to copies of the certificates of from that it lacks.
int x509_stack_union(const STACK_OF(X509)* from, STACK_OF(X509)* to);
X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION)* extensions, int nid);
std::string scep_x509_ext_to_str(X509_EXTENSION* extension);
// True when the name's organizationalUnitName is the RA marker of our CA server.
bool scep_name_is_ra(const X509_NAME* name);
STACK_OF(X509)* pem_to_stack(const char* pem);
std::string stack_to_pem(const STACK_OF(X509)* certificates);
int sk_X509_dup_push(STACK_OF(X509)* certificates, const X509* certificate);
int sk_X509_push_uniq(STACK_OF(X509)* certificates, X509* certificate);
X509* find_cert_by_key(STACK_OF(X509)* certificates, const EVP_PKEY* key);
X509* find_cert_by_subject(STACK_OF(X509)* certificates, const X509_NAME* subject);
X509* find_cert_by_serial(STACK_OF(X509)* certificates, const ASN1_INTEGER* serial);
X509* find_cert_by_cert(STACK_OF(X509)* certificates, const X509* certificate);
int scep_verify_cert(const X509* issuer, const X509* certificate);
int scep_cert_info_bio(BIO* out, const X509* certificate, int digest);
