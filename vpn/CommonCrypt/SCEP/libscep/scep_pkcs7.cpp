// SCEP PKI messages: building PKCSReq and GetCertInitial messages and opening the CA's CertRep.
// Part of vpn/CommonCrypt/SCEP/libscep.
#include "SCEP/libscep/scep_pkcs7.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SCEP/libscep/scep_ops.h"

namespace {

// Refuses an issuer or subject without entries, decoded or about to be encoded.
int issuerAndSubjectCallback(int operation, ASN1_VALUE** value, const ASN1_ITEM*, void*)
{
    if (operation != ASN1_OP_D2I_POST && operation != ASN1_OP_I2D_PRE) return 1;
    const auto* pair = reinterpret_cast<const PKCS7_ISSUER_AND_SUBJECT*>(*value);
    if (pair == nullptr || pair->issuer == nullptr || pair->subject == nullptr ||
        X509_NAME_entry_count(pair->issuer) == 0 || X509_NAME_entry_count(pair->subject) == 0)
        return 0;
    return 1;
}

constexpr std::size_t TRANSACTION_SERIAL_BYTES = 32;
constexpr long TEMPORARY_CERT_LIFETIME_SECONDS = 525600;

using Pkcs7IssuerAndSubjectPtr = vxossl::Owner<PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT_free>;
using Asn1IntegerPtr = vxossl::Owner<ASN1_INTEGER, ASN1_INTEGER_free>;

// The decimal text of a PrintableString attribute (without its NUL); false when absent or not a
// number in range.
bool readNumberAttribute(const STACK_OF(X509_ATTRIBUTE)* attributes, int nid, int& value)
{
    std::vector<unsigned char> text;
    // scep_attribute_get counts the NUL it appends, so a result of 1 means an empty string and 0
    // means the attribute is absent or has the wrong type. Both fail here.
    if (scep_attribute_get(attributes, nid, V_ASN1_PRINTABLESTRING, text) <= 1) return false;
    // Dropping the appended NUL is safe because the length is at least 2 at this point.
    const std::string digits(text.begin(), text.end() - 1);
    // Only digits are accepted, at most six of them, so atoi cannot overflow and never sees a
    // sign. "19" gives 19, while "-1", "+3" and "1234567" are refused.
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(digits.c_str());
    return true;
}

// The DER of the content of the record's message type; false (logged) when it cannot be made.
bool messageContent(const scep_request_t* record, X509* encryptionCert, std::vector<unsigned char>& der)
{
    // Each branch fills der with the body that is encrypted next. The issuer-based bodies take
    // their issuer name from the encryption certificate's issuer.
    switch (record->messageType) {
    case SCEP_MSG_PKCSREQ:
        // A PKCSReq body is the DER of the PKCS#10 request itself.
        if (!record->p10 || !vxossl::EncodeDer(record->p10.get(), [](const X509_REQ* r, unsigned char** out) {
                return i2d_X509_REQ(r, out);
            }, der)) {
            scep_log(SCEP_LOG_ERROR, "error writing certificate request in bio");
            return false;
        }
        return true;
    case SCEP_MSG_GETCERTINITIAL: {
        // The subject comes from record->p10, so a GetCertInitial sent while polling depends on
        // the record still holding the request it enrolled with.
        Pkcs7IssuerAndSubjectPtr pair(PKCS7_ISSUER_AND_SUBJECT_new());
        if (!pair || !record->p10 ||
            X509_NAME_set(&pair->issuer, X509_get_issuer_name(encryptionCert)) != 1 ||
            X509_NAME_set(&pair->subject, X509_REQ_get_subject_name(record->p10.get())) != 1) {
            scep_log(SCEP_LOG_ERROR, "error setting GetCertInitial data");
            return false;
        }
        if (!vxossl::EncodeDer(pair.get(), [](const PKCS7_ISSUER_AND_SUBJECT* p, unsigned char** out) {
                return i2d_PKCS7_ISSUER_AND_SUBJECT(p, out);
            }, der)) {
            scep_log(SCEP_LOG_ERROR, "error writing GetCertInitial data in bio");
            return false;
        }
        return true;
    }
    case SCEP_MSG_GETCERT:
    case SCEP_MSG_GETCRL: {
        // A GetCert body needs the caller's serial. A GetCRL body builds its own with
        // scep_x509_int_create(1).
        if (record->messageType == SCEP_MSG_GETCERT && !record->serial) {
            scep_log(SCEP_LOG_ERROR, "Getcert needs a serial number and none set.");
            return false;
        }
        vxossl::Owner<PKCS7_ISSUER_AND_SERIAL, PKCS7_ISSUER_AND_SERIAL_free> pair(PKCS7_ISSUER_AND_SERIAL_new());
        // The serial is duplicated or newly created, so the pair can own it without touching
        // record->serial.
        Asn1IntegerPtr serial(record->messageType == SCEP_MSG_GETCERT ? ASN1_INTEGER_dup(record->serial.get())
                                                                       : scep_x509_int_create(1));
        if (!pair || !serial || X509_NAME_set(&pair->issuer, X509_get_issuer_name(encryptionCert)) != 1) {
            scep_log(SCEP_LOG_ERROR, "error converting serial");
            return false;
        }
        // Frees whatever serial the fresh pair already holds before taking ownership of ours.
        // Nothing leaks, and the pair frees our serial along with itself.
        ASN1_INTEGER_free(pair->serial);
        pair->serial = serial.release();
        if (!vxossl::EncodeDer(pair.get(), [](const PKCS7_ISSUER_AND_SERIAL* p, unsigned char** out) {
                return i2d_PKCS7_ISSUER_AND_SERIAL(const_cast<PKCS7_ISSUER_AND_SERIAL*>(p), out);
            }, der)) {
            scep_log(SCEP_LOG_ERROR, "error writing GetCert data in bio");
            return false;
        }
        return true;
    }
    // Any other message type has no body here, and pkcs7_wrap treats that as failure.
    default:
        return false;
    }
}

// The temporary self-signed signer certificate of a request without one.
bool makeTemporarySigner(scep_request_t* record)
{
    // Up to 32 bytes of the transaction ID are read as a big-endian unsigned number. An ID of "AB"
    // (bytes 0x41 0x42) gives serial 16706.
    const std::size_t count = std::min(record->transId.size(), TRANSACTION_SERIAL_BYTES);
    vxossl::BignumPtr number(BN_bin2bn(reinterpret_cast<const unsigned char*>(record->transId.data()),
                                       static_cast<int>(count), nullptr));
    Asn1IntegerPtr serial(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
    if (!serial) return false;
    // Needs record->p10 and record->signerKey, which scep_request_p7_wrap has already checked. The
    // certificate takes the request's subject and is signed by the signer key with the record's
    // digest.
    X509* certificate = scep_x509_selfsigned_create(serial.get(), X509_REQ_get_subject_name(record->p10.get()),
                                                    record->signerKey.get(), TEMPORARY_CERT_LIFETIME_SECONDS,
                                                    record->digest, nullptr, nullptr);
    if (certificate == nullptr) return false;
    // The record takes ownership. Later messages on this record reuse this signer, because
    // scep_request_p7_wrap makes one only when none is set.
    record->signerCert.reset(certificate);
    return true;
}

bool addPrintable(PKCS7_SIGNER_INFO* signer, int nid, const std::string& text)
{
    // On success PKCS7_add_signed_attribute takes ownership of value. The value is freed here only
    // on failure.
    ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_PRINTABLESTRING);
    if (value == nullptr || ASN1_STRING_set(value, text.data(), static_cast<int>(text.size())) != 1 ||
        PKCS7_add_signed_attribute(signer, nid, V_ASN1_PRINTABLESTRING, value) != 1) {
        ASN1_STRING_free(value);
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

bool addOctets(PKCS7_SIGNER_INFO* signer, int nid, const unsigned char* bytes, int length)
{
    // A zero or negative length fails the call, so an empty nonce or authz blob fails the whole
    // message instead of adding an empty attribute.
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    if (value == nullptr || length <= 0 || ASN1_OCTET_STRING_set(value, bytes, length) != 1 ||
        PKCS7_add_signed_attribute(signer, nid, V_ASN1_OCTET_STRING, value) != 1) {
        ASN1_OCTET_STRING_free(value);
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", OBJ_nid2sn(nid));
        return false;
    }
    return true;
}


}  // namespace

// Defines the DER form of PKCS7_ISSUER_AND_SUBJECT as a SEQUENCE of issuer name then subject name,
// checked by issuerAndSubjectCallback. The macro below generates the new, free, d2i and i2d
// functions that messageContent uses.
ASN1_SEQUENCE_cb(PKCS7_ISSUER_AND_SUBJECT, issuerAndSubjectCallback) = {
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, issuer, X509_NAME),
    ASN1_SIMPLE(PKCS7_ISSUER_AND_SUBJECT, subject, X509_NAME)
} ASN1_SEQUENCE_END_cb(PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT)
IMPLEMENT_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

const char* scep_reply_status_str(int status)
{
    // -1 is the unset status that pkcs7_unwrap_and_verify leaves on a reply it could not use. Any
    // other unlisted value yields null, so callers that print the result must handle null.
    switch (status) {
    case -1: return "unknown";
    case SCEP_PKISTATUS_SUCCESS: return "SUCCESS";
    case SCEP_PKISTATUS_FAILURE: return "FAILURE";
    case SCEP_PKISTATUS_PENDING: return "PENDING";
    default: return nullptr;
    }
}

const char* scep_failinfo_str(int failInfo)
{
    // Covers the failInfo values 0 to 4 that pkcs7_unwrap_and_verify accepts, plus -1 for a reply
    // without one. Anything else yields null.
    switch (failInfo) {
    case -1: return "No Failinfo provided";
    case 0: return "Unrecognized or unsupported algorithm ident";
    case 1: return "Integrity check failed";
    case 2: return "Transaction not permitted or supported";
    case 3: return "Message time field was not sufficiently close to the system time";
    case 4: return "No certificate could be identified matching";
    default: return nullptr;
    }
}

const char* scep_failinfo_get(const scep_request_t* record)
{
    // Reads the failInfo stored by the last pkcs7_unwrap_and_verify on this record. A null record
    // yields null.
    return record != nullptr ? scep_failinfo_str(record->reply.failInfo) : nullptr;
}

int scep_request_p7_wrap(scep_request_t* record, int type)
{
    // Only the two enrollment message types are accepted; every other type fails before the record
    // is touched.
    if (type != SCEP_MSG_PKCSREQ && type != SCEP_MSG_GETCERTINITIAL) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type.");
        return SCEP_FAIL;
    }
    if (record == nullptr || record->kind != SCEP_REQUEST_ENROLL) {
        scep_log(SCEP_LOG_ERROR, "Passed in a request that is not an enrollment request.");
        return SCEP_FAIL;
    }
    if (record->bundle == nullptr || scep_enccert_get(record->bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "scep_enroll needs an encryption cert.");
        return SCEP_FAIL;
    }
    if (scep_hashalg(record->digest) == nullptr || scep_encalg(record->cipher) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
        return SCEP_FAIL;
    }
    // An existing PKCS#10 request is used as is. Otherwise one is built from the subject,
    // challenge password and key pair, then kept in the record for later polls.
    if (!record->p10) {
        if (!record->subject || !record->hasChallengePassword || !record->keypair) {
            scep_log(SCEP_LOG_ERROR, "subject, challenge password and key pair are required");
            return SCEP_FAIL;
        }
        X509_REQ* request = p10_enrollment_request_new(
            record->keypair.get(), record->digest, record->subject.get(), record->challengePassword.c_str(),
            record->p10Authz, record->usage.c_str(), record->xusage.c_str(), record->basicConstraints.c_str(),
            record->validity, false, nullptr);
        if (request == nullptr) return SCEP_FAIL;
        record->p10.reset(request);
    }
    // Must be set before pkcs7_wrap, because messageContent picks the body from it and the same
    // value becomes the messageType attribute.
    record->messageType = type;
    // The transaction ID is derived from the request once and then kept, so a GetCertInitial sent
    // while polling carries the same ID as the first PKCSReq.
    if (record->transId.empty()) {
        record->transId = scep_transaction_id_create(record->p10.get());
        if (record->transId.empty()) return SCEP_FAIL;
    }
    if (!record->signerKey) {
        scep_log(SCEP_LOG_ERROR, "No signer key in request.");
        return SCEP_FAIL;
    }
    // The temporary signer's serial is taken from transId, which is why the ID must exist before
    // this step.
    if (!record->signerCert && !makeTemporarySigner(record)) return SCEP_FAIL;
    if (pkcs7_wrap(record) != SCEP_OK) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

int pkcs7_wrap(scep_request_t* record)
{
    if (record == nullptr || record->transId.empty()) {
        scep_log(SCEP_LOG_ERROR, "No transaction ID in request.");
        return SCEP_PKCS7_FAIL;
    }
    // A messageType of 0 means no type was chosen. The bundle must supply the CA's encryption
    // certificate.
    if (record->messageType == 0 || record->bundle == nullptr) return SCEP_PKCS7_FAIL;
    X509* encryptionCert = scep_enccert_get(record->bundle);
    std::vector<unsigned char> content;
    // The order is: build the body, encrypt it to the encryption certificate, then sign the
    // resulting envelope as the outer message.
    if (encryptionCert == nullptr || !messageContent(record, encryptionCert, content) || content.empty())
        return SCEP_PKCS7_FAIL;
    std::vector<unsigned char> envelope;
    if (inner_pkcs7_encrypt(content.data(), static_cast<int>(content.size()), encryptionCert, record->cipher,
                            envelope) == 0)
        return SCEP_PKCS7_FAIL;
    // One sender nonce for the whole transaction: a GetCertInitial while polling reuses it.
    if (record->senderNonce == nullptr) {
        // The 16-byte nonce is later required back from the CA as recipientNonce by
        // pkcs7_unwrap_and_verify.
        record->senderNonce = scep_nonce_create(16, nullptr);
        if (record->senderNonce == nullptr) return SCEP_PKCS7_FAIL;
    }
    std::vector<unsigned char> message;
    // Status and failInfo of -1 and a null recipient nonce leave those attributes out, since they
    // belong only in answers.
    const int rc = pkcs7_wrap_data(envelope.data(), static_cast<int>(envelope.size()), record->senderNonce, nullptr,
                                   -1, -1, record->digest, record->signerCert.get(), record->signerKey.get(),
                                   record->transId.c_str(), record->p7Authz, record->messageType, message);
    if (rc != SCEP_OK) return rc;
    // Swapping in the new message only on success keeps the previous one in record->p7 when
    // wrapping fails.
    record->p7.swap(message);
    return SCEP_OK;
}

int inner_pkcs7_encrypt(const unsigned char* bytes, int length, X509* recipient, int cipher,
                        std::vector<unsigned char>& out)
{
    out.clear();
    const EVP_CIPHER* algorithm = scep_encalg(cipher);
    // Returns the DER length on success and 0 on any failure.
    if (bytes == nullptr || length <= 0 || recipient == nullptr || algorithm == nullptr) return 0;
    ScepBorrowedStackPtr recipients(sk_X509_new_null());
    if (!recipients) {
        scep_log(SCEP_LOG_ERROR, "error creating certificate stack");
        return 0;
    }
    // The given certificate is the only recipient, so only the holder of its private key can open
    // the body.
    if (sk_X509_push(recipients.get(), recipient) <= 0) {
        scep_log(SCEP_LOG_ERROR, "error adding recipient encryption certificate");
        return 0;
    }
    vxossl::BioPtr data(BIO_new_mem_buf(bytes, length));
    if (!data) {
        scep_log(SCEP_LOG_ERROR, "error creating data bio");
        return 0;
    }
    // PKCS7_BINARY encrypts the bytes unchanged, with no text line-ending conversion that would
    // corrupt DER content.
    vxossl::Pkcs7Ptr envelope(PKCS7_encrypt(recipients.get(), data.get(), algorithm, PKCS7_BINARY));
    if (!envelope) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "request payload encrypt failed");
        ERR_clear_error();
        return 0;
    }
    if (!vxossl::EncodeDer(envelope.get(), [](const PKCS7* p, unsigned char** o) { return i2d_PKCS7(const_cast<PKCS7*>(p), o); },
                           out)) {
        scep_log(SCEP_LOG_ERROR, "error writing encrypted data");
        return 0;
    }
    return static_cast<int>(out.size());
}

int pkcs7_wrap_data(const unsigned char* content, int length, const scep_nonce* senderNonce,
                    const scep_nonce* recipientNonce, int status, int failInfo, int digest,
                    X509* signer, EVP_PKEY* key, const char* transId, const scep_authz* blob,
                    int messageType, std::vector<unsigned char>& out)
{
    out.clear();
    const EVP_MD* md = scep_hashalg(digest);
    // A negative messageType is refused. Negative status and failInfo are allowed and mean those
    // attributes are absent.
    if (content == nullptr || length <= 0 || senderNonce == nullptr || md == nullptr || signer == nullptr ||
        key == nullptr || messageType < 0) {
        scep_log(SCEP_LOG_ERROR, "missing parameters");
        return SCEP_PKCS7_FAIL;
    }
    // Each OpenSSL failure logs the error queue and then clears it, so later calls do not report
    // stale errors.
    auto fail = [](const char* what) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "%s", what);
        ERR_clear_error();
        return SCEP_PKCS7_FAIL;
    };
    vxossl::Pkcs7Ptr p7(PKCS7_new());
    if (!p7) return fail("failed creating PKCS#7 for signing");
    if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) return fail("failed setting PKCS#7 type");
    // Adds a signer info for the digest. The signer certificate is also embedded so the receiver
    // can find the signing key.
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), signer, key, md);
    if (si == nullptr || PKCS7_add_certificate(p7.get(), signer) != 1) return fail("error adding PKCS#7 signature");
    // A null or empty transId adds no transId attribute at all.
    if (transId != nullptr && transId[0] != '\0' && !addPrintable(si, scep_nid_transId, transId))
        return SCEP_PKCS7_FAIL;
    // The type is sent as decimal text: a type of 19 becomes the PrintableString "19", which
    // readNumberAttribute parses back.
    if (!addPrintable(si, scep_nid_messageType, std::to_string(messageType))) return SCEP_PKCS7_FAIL;
    if (!addOctets(si, scep_nid_senderNonce, senderNonce->data, static_cast<int>(senderNonce->length)))
        return SCEP_PKCS7_FAIL;
    if (recipientNonce != nullptr &&
        !addOctets(si, scep_nid_recipientNonce, recipientNonce->data, static_cast<int>(recipientNonce->length)))
        return SCEP_PKCS7_FAIL;
    if (blob != nullptr && !addOctets(si, scep_nid_authzBlob, scep_authz_data_get(blob), scep_authz_length_get(blob)))
        return SCEP_PKCS7_FAIL;
    // pkiStatus is added only for a status of 0 or more, and failInfo only when that status is
    // FAILURE.
    if (status >= 0 && !addPrintable(si, scep_nid_pkiStatus, std::to_string(status))) return SCEP_PKCS7_FAIL;
    if (status == SCEP_PKISTATUS_FAILURE && !addPrintable(si, scep_nid_failInfo, std::to_string(failInfo)))
        return SCEP_PKCS7_FAIL;
    // The contentType signed attribute names the signed content as plain data, matching the
    // content created next.
    if (PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) != 1)
        return fail("error adding NID_pkcs9_contentType");
    if (PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) return fail("failed setting PKCS#7 content type");
    // Bytes written through this BIO are hashed and collected. PKCS7_dataFinal then signs the
    // digest together with the signed attributes and stores the content in p7.
    vxossl::BioPtr bio(PKCS7_dataInit(p7.get(), nullptr));
    if (!bio) return fail("error opening bio for writing PKCS#7 data");
    if (BIO_write(bio.get(), content, length) != length || BIO_flush(bio.get()) != 1)
        return fail("error writing PKCS#7 data");
    if (PKCS7_dataFinal(p7.get(), bio.get()) != 1) return fail("error finalizing outer PKCS#7");
    if (!vxossl::EncodeDer(p7.get(), [](const PKCS7* p, unsigned char** o) { return i2d_PKCS7(const_cast<PKCS7*>(p), o); },
                           out))
        return fail("Writing p7 to buffer failed.");
    return SCEP_OK;
}

int pkcs7_check_signature(PKCS7* p7, scep_cert_bundle* bundle)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        scep_log(SCEP_LOG_ERROR, "PKCS#7 is not signed!");
        return SCEP_PKCS7_FAIL;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    // A signed message without signers is accepted only when it carries no data, as a
    // certificates-only message does. One with data but no signer fails.
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) == 0) {
        scep_log(SCEP_LOG_INFO, "PKCS7 has no signers");
        std::vector<unsigned char> content;
        if (pkcs7_get_content(p7, content) > 0) return SCEP_PKCS7_FAIL;
        scep_log(SCEP_LOG_INFO, "PKCS7 has no data");
        scep_log(SCEP_LOG_INFO, "Degenerate certificate-only pkcs7. Skipping verify.");
        return SCEP_OK;
    }
    // The signature must come from the bundle's signing certificate. Without that certificate or a
    // store, nothing is verified and the call fails.
    X509* signer = bundle != nullptr ? scep_sigcert_get(bundle) : nullptr;
    vxossl::X509StorePtr store(bundle_to_store(bundle));
    if (signer == nullptr || !store) {
        scep_log(SCEP_LOG_ERROR, "Could not create cert store");
        return SCEP_PKCS7_FAIL;
    }
    // Only the bundle's signing certificate may have signed: a certificate the message carries
    // itself proves nothing about who sent it.
    ScepBorrowedStackPtr allowed(sk_X509_new_null());
    if (!allowed || sk_X509_push(allowed.get(), signer) <= 0) return SCEP_PKCS7_FAIL;
    // A status-only answer may carry no content at all; its signature then covers empty content.
    vxossl::BioPtr empty(PKCS7_get_detached(p7) != 0 ? BIO_new_mem_buf("", 0) : nullptr);
    // PKCS7_NOINTERN limits the signer lookup to the allowed list. PKCS7_NOVERIFY skips checking
    // the signer's chain against the store.
    if (PKCS7_verify(p7, allowed.get(), store.get(), empty.get(), nullptr, PKCS7_NOINTERN | PKCS7_NOVERIFY) != 1) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "Could not verify signature.");
        ERR_clear_error();
        return SCEP_PKCS7_FAIL;
    }
    scep_log(SCEP_LOG_INFO, "signature ok");
    return SCEP_OK;
}

std::size_t pkcs7_get_content(PKCS7* p7, std::vector<unsigned char>& out)
{
    out.clear();
    // Content is read only from a signed message that embeds data. Any other shape yields 0 bytes.
    if (p7 != nullptr && PKCS7_type_is_signed(p7) && p7->d.sign != nullptr && p7->d.sign->contents != nullptr &&
        PKCS7_type_is_data(p7->d.sign->contents) && p7->d.sign->contents->d.data != nullptr) {
        const ASN1_OCTET_STRING* data = p7->d.sign->contents->d.data;
        const unsigned char* bytes = ASN1_STRING_get0_data(data);
        // The bytes are copied, so out stays valid after p7 is freed.
        out.assign(bytes, bytes + ASN1_STRING_length(data));
    }
    if (out.empty()) scep_log(SCEP_LOG_DEBUG, "cannot get PKCS#7 data");
    return out.size();
}

int scep_attribute_add(STACK_OF(X509_ATTRIBUTE)** attributes, int nid, int type, const unsigned char* bytes,
                       int length)
{
    scep_log(SCEP_LOG_DEBUG, "adding attribute %s", OBJ_nid2sn(nid));
    // X509at_add1_attr_by_NID copies the bytes into a new attribute appended to *attributes, and
    // creates the stack when *attributes is null.
    if (attributes == nullptr || bytes == nullptr || length <= 0 ||
        X509at_add1_attr_by_NID(attributes, nid, type, bytes, length) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error adding attribute %s", OBJ_nid2sn(nid));
        ERR_clear_error();
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

int scep_attribute_get(const STACK_OF(X509_ATTRIBUTE)* attributes, int nid, int type, std::vector<unsigned char>& out)
{
    out.clear();
    if (attributes == nullptr || (type != V_ASN1_PRINTABLESTRING && type != V_ASN1_OCTET_STRING)) return 0;
    // Only the first attribute with this nid is read, and only its first value.
    const int at = X509at_get_attr_by_NID(attributes, nid, -1);
    if (at < 0) return 0;
    X509_ATTRIBUTE* attribute = X509at_get_attr(attributes, at);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != type) return 0;
    const ASN1_STRING* text = value->value.asn1_string;
    const unsigned char* bytes = ASN1_STRING_get0_data(text);
    out.assign(bytes, bytes + ASN1_STRING_length(text));
    // A PrintableString gets a NUL appended and the count includes it: "19" returns 3, "" returns
    // 1, absent returns 0. Octet strings return their raw length, so an empty one looks absent.
    if (type == V_ASN1_PRINTABLESTRING) out.push_back('\0');
    return static_cast<int>(out.size());
}

int pkcs7_unwrap_and_verify(const unsigned char* bytes, std::size_t length, scep_reply_t* reply,
                            scep_request_t* record)
{
    if (bytes == nullptr || length == 0 || reply == nullptr || record == nullptr || record->bundle == nullptr) {
        scep_log(SCEP_LOG_ERROR, "missing parameters");
        return SCEP_PKCS7_FAIL;
    }
    // Resetting first means any early failure leaves status -1, failInfo -1 and no payload.
    // pkiStatus is assigned only at the very end.
    reply->pkiStatus = -1;
    reply->failInfo = -1;
    reply->p7.reset();
    auto unusable = [reply](const char* what) {
        if (what != nullptr) scep_log(SCEP_LOG_ERROR, "%s", what);
        reply->pkiStatus = -1;
        reply->p7.reset();
        scep_log(SCEP_LOG_ERROR, "Reply could not be parsed");
        ERR_clear_error();
        return SCEP_PKCS7_FAIL;
    };
    // Replies above SCEP_MAX_PKI_MESSAGE_BYTES are refused before any parsing.
    if (length > SCEP_MAX_PKI_MESSAGE_BYTES) return unusable("Could not create bio");
    const unsigned char* cursor = bytes;
    vxossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(length)));
    if (!p7) return unusable("Could not parse p7 reply");
    if (!PKCS7_type_is_signed(p7.get())) return unusable("PKCS#7 is not signed!");
    // The signature is checked before any attribute is read, so every value below comes from the
    // bundle's signer.
    if (pkcs7_check_signature(p7.get(), record->bundle) != SCEP_OK) return unusable("error verifying signature");
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) == 0) return unusable("No signer info in pkcs7");
    // Only the first signer's attributes are used.
    const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(sk_PKCS7_SIGNER_INFO_value(signers, 0));
    if (attributes == nullptr) return unusable("no attributes found");

    std::vector<unsigned char> value;
    if (scep_attribute_get(attributes, scep_nid_transId, V_ASN1_PRINTABLESTRING, value) == 0)
        return unusable("cannot find transId");
    // The whole identifier: an answer to another transaction is no answer to this one.
    if (std::string(value.begin(), value.end() - 1) != record->transId) return unusable("transaction id mismatch");
    int messageType = -1;
    if (scep_attribute_get(attributes, scep_nid_messageType, V_ASN1_PRINTABLESTRING, value) == 0)
        return unusable("cannot find messageType");
    if (!readNumberAttribute(attributes, scep_nid_messageType, messageType) || messageType != SCEP_MSG_CERTREP)
        return unusable("wrong message type in reply");
    scep_log(SCEP_LOG_DEBUG, "reply message type is good");
    if (scep_attribute_get(attributes, scep_nid_senderNonce, V_ASN1_OCTET_STRING, value) == 0)
        scep_log(SCEP_LOG_INFO, "cannot find senderNonce");
    if (scep_attribute_get(attributes, scep_nid_recipientNonce, V_ASN1_OCTET_STRING, value) == 0)
        return unusable("cannot find recipientNonce");
    // The CA must echo our nonce: anything else may be a replayed answer.
    const scep_nonce echoed{static_cast<unsigned int>(value.size()), value.data()};
    if (compare_nonce(&echoed, record->senderNonce) != 0) return unusable("corrupted nonce received");
    int status = -1;
    if (scep_attribute_get(attributes, scep_nid_pkiStatus, V_ASN1_PRINTABLESTRING, value) == 0)
        return unusable("cannot find pkiStatus");
    if (!readNumberAttribute(attributes, scep_nid_pkiStatus, status)) return unusable("wrong pkistatus in reply");
    // SUCCESS carries the encrypted payload. FAILURE records failInfo. PENDING carries nothing,
    // and the caller polls again.
    switch (status) {
    case SCEP_PKISTATUS_SUCCESS: {
        std::vector<unsigned char> content;
        if (pkcs7_get_content(p7.get(), content) == 0) return unusable("No payload");
        const unsigned char* inner = content.data();
        vxossl::Pkcs7Ptr envelope(d2i_PKCS7(nullptr, &inner, static_cast<long>(content.size())));
        if (!envelope || !PKCS7_type_is_enveloped(envelope.get())) return unusable("cannot read inner PKCS#7");
        vxossl::BioPtr plain(BIO_new(BIO_s_mem()));
        // The body was encrypted to our signer certificate, so the signer key and certificate are
        // needed to decrypt it.
        if (!plain || !record->signerKey ||
            PKCS7_decrypt(envelope.get(), record->signerKey.get(), record->signerCert.get(), plain.get(), 0) != 1) {
            scep_log_openssl_err();
            return unusable("error decrypting inner PKCS#7");
        }
        const unsigned char* data = nullptr;
        // data points into plain's memory and stays valid while plain lives. d2i_PKCS7 copies what
        // it parses, so freeing plain afterwards is fine.
        const long plainLength = BIO_get_mem_data(plain.get(), reinterpret_cast<char**>(const_cast<unsigned char**>(&data)));
        const unsigned char* plainCursor = data;
        // The decrypted payload is itself a PKCS#7. It becomes reply->p7, which the find_p7_
        // functions search.
        vxossl::Pkcs7Ptr certificates(plainLength > 0 ? d2i_PKCS7(nullptr, &plainCursor, plainLength) : nullptr);
        if (!certificates) return unusable("Could not parse internal pkcs7");
        reply->p7 = std::move(certificates);
        break;
    }
    case SCEP_PKISTATUS_FAILURE: {
        int failInfo = -1;
        if (scep_attribute_get(attributes, scep_nid_failInfo, V_ASN1_PRINTABLESTRING, value) == 0)
            return unusable("cannot find failInfo");
        // Values above 4 have no text in scep_failinfo_str and are refused. readNumberAttribute
        // never yields a negative value.
        if (!readNumberAttribute(attributes, scep_nid_failInfo, failInfo) || failInfo > 4) {
            scep_log(SCEP_LOG_ERROR, "wrong failInfo(%d) in reply", failInfo);
            return unusable(nullptr);
        }
        reply->failInfo = failInfo;
        scep_log(SCEP_LOG_ERROR, "reason: %s", scep_failinfo_str(failInfo));
        break;
    }
    case SCEP_PKISTATUS_PENDING:
        break;
    default:
        return unusable("wrong pkistatus in reply");
    }
    reply->pkiStatus = status;
    return SCEP_OK;
}

X509* scep_enrollment_analyze_response(scep_request_t* record)
{
    // Only enrollment records are handled here; GetCert answers go to
    // scep_GetCert_analyze_response.
    if (record == nullptr || (record->messageType != SCEP_MSG_PKCSREQ && record->messageType != SCEP_MSG_GETCERTINITIAL)) {
        scep_log(SCEP_LOG_ERROR, "Wrong request type.");
        return nullptr;
    }
    // The issued certificate is the one whose public key matches the key in the PKCS#10 request.
    const EVP_PKEY* key = record->p10 ? X509_REQ_get0_pubkey(record->p10.get()) : nullptr;
    if (key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not find public key in p10req.");
        return nullptr;
    }
    // Searches the decrypted reply->p7 stored by pkcs7_unwrap_and_verify. With no payload, as
    // after PENDING or FAILURE, it returns null.
    return find_p7_cert_by_key(record->reply.p7.get(), key);
}

X509* scep_GetCert_analyze_response(scep_request_t* record)
{
    if (record == nullptr || record->messageType != SCEP_MSG_GETCERT) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type in scep_GetCert_analyze_response.\n");
        return nullptr;
    }
    // Matches on the serial the GetCert asked for. A reply without payload yields null.
    return find_p7_cert_by_serial(record->reply.p7.get(), record->serial.get());
}

int scep_request_p7_get(const scep_request_t* record, std::vector<unsigned char>& out)
{
    out.clear();
    if (record == nullptr || record->p7.empty()) return SCEP_FAIL;
    // Copies the message, so the caller's buffer does not depend on the record.
    out = record->p7;
    return SCEP_OK;
}

STACK_OF(X509)* find_certs_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "wrong PKCS#7 type");
        return nullptr;
    }
    if (p7->d.sign->cert == nullptr) scep_log(SCEP_LOG_ERROR, "cannot find certificates");
    // Returns the message's own certificate stack, not a copy. It lives only as long as p7 and may
    // be null.
    return p7->d.sign->cert;
}

X509_CRL* find_crl_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unexpected pkcs7 type.");
        return nullptr;
    }
    if (p7->d.sign->crl == nullptr || sk_X509_CRL_num(p7->d.sign->crl) == 0) {
        scep_log(SCEP_LOG_ERROR, "cannot find CRL in reply");
        return nullptr;
    }
    // Only the first CRL is returned, and p7 still owns it.
    return sk_X509_CRL_value(p7->d.sign->crl, 0);
}

X509* find_p7_cert_by_key(PKCS7* p7, const EVP_PKEY* key)
{
    // A null p7, as on a reply without payload, returns null before any search.
    return p7 != nullptr ? find_cert_by_key(find_certs_p7(p7), key) : nullptr;
}

X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial)
{
    return p7 != nullptr ? find_cert_by_serial(find_certs_p7(p7), serial) : nullptr;
}

X509* find_p7_cert_by_subject(PKCS7* p7, const X509_NAME* subject)
{
    return p7 != nullptr ? find_cert_by_subject(find_certs_p7(p7), subject) : nullptr;
}
