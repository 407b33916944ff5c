// SCEP PKI messages: a PKCS#7 SignedData around an EnvelopedData for the CA, carrying the SCEP
// attributes as signed attributes; building requests and opening the CA's CertRep.
// Part of vpn/CommonCrypt/SCEP/libscep.
#pragma once

#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <vector>

#include "SCEP/libscep/scep_request.h"

// SEQUENCE { issuer Name, subject Name }: the content of a GetCertInitial.
struct PKCS7_ISSUER_AND_SUBJECT
{
    X509_NAME* issuer;
    X509_NAME* subject;
};
DECLARE_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

// pkiStatus values.
inline constexpr int SCEP_PKISTATUS_SUCCESS = 0;
inline constexpr int SCEP_PKISTATUS_FAILURE = 2;
inline constexpr int SCEP_PKISTATUS_PENDING = 3;

// A CertRep larger than this is not opened.
inline constexpr std::size_t SCEP_MAX_PKI_MESSAGE_BYTES = 4 * 1024 * 1024;

const char* scep_reply_status_str(int status);
const char* scep_failinfo_str(int failInfo);
const char* scep_failinfo_get(const scep_request_t* record);

// Builds the record's PKI message as a PKCSReq (19) or GetCertInitial (20); 3 or 0.
int scep_request_p7_wrap(scep_request_t* record, int type);
// Envelope plus signature for the record's message type; 3 or 8.
int pkcs7_wrap(scep_request_t* record);
// The EnvelopedData of bytes for recipient; its length, 0 on failure.
int inner_pkcs7_encrypt(const unsigned char* bytes, int length, X509* recipient, int cipher,
                        std::vector<unsigned char>& out);
// The SignedData of content with the SCEP attributes; 3 or 8 (out empty).
int pkcs7_wrap_data(const unsigned char* content, int length, const scep_nonce* senderNonce,
                    const scep_nonce* recipientNonce, int status, int failInfo, int digest,
                    X509* signer, EVP_PKEY* key, const char* transId, const scep_authz* blob,
                    int messageType, std::vector<unsigned char>& out);
// Opens and checks a CertRep to the record's request; 3 (reply filled in) or 8.
int pkcs7_unwrap_and_verify(const unsigned char* bytes, std::size_t length, scep_reply_t* reply,
                            scep_request_t* record);
// 3 when the SignedData's signer is the bundle's signing certificate and its signature verifies,
// or when it is a certificates-only container without content; 8 otherwise.
int pkcs7_check_signature(PKCS7* p7, scep_cert_bundle* bundle);
// The bytes of the content; their count, 0 when there are none.
std::size_t pkcs7_get_content(PKCS7* p7, std::vector<unsigned char>& out);

int scep_attribute_add(STACK_OF(X509_ATTRIBUTE)** attributes, int nid, int type,
                       const unsigned char* bytes, int length);
// The first value of the attribute when it has type (PrintableString or OCTET STRING); its
// length (a PrintableString's terminating NUL counted), 0 when absent.
int scep_attribute_get(const STACK_OF(X509_ATTRIBUTE)* attributes, int nid, int type,
                       std::vector<unsigned char>& out);

// Borrowed from the record's reply: the issued certificate, or null.
X509* scep_enrollment_analyze_response(scep_request_t* record);
X509* scep_GetCert_analyze_response(scep_request_t* record);
int scep_request_p7_get(const scep_request_t* record, std::vector<unsigned char>& out);

STACK_OF(X509)* find_certs_p7(PKCS7* p7);
X509_CRL* find_crl_p7(PKCS7* p7);
X509* find_p7_cert_by_key(PKCS7* p7, const EVP_PKEY* key);
X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial);
X509* find_p7_cert_by_subject(PKCS7* p7, const X509_NAME* subject);
