// SCEP operations and CA bundles. Part of vpn/CommonCrypt/SCEP/libscep.
#include "SCEP/libscep/scep_ops.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "SCEP/libscep/scep_pkcs7.h"

namespace {

// Serialises scep_init so the OID and random setup runs once under concurrent callers; g_initDone
// stays false after a failure, so a later call retries.
std::mutex g_initLock;
bool g_initDone = false;

// Maps one GetCACaps answer word to its capability bit.
struct CapabilityName
{
    const char* name;
    unsigned int bit;
};
// Checked in this order; each word is compared over the name's length.
constexpr CapabilityName CAPABILITIES[] = {
    {"GetNextCACert", SCEP_CAPS_GETNEXTCACERT}, {"POSTPKIOperation", SCEP_CAPS_POSTPKIOPERATION},
    {"CertPolicy", SCEP_CAPS_CERTPOLICY},       {"Renewal", SCEP_CAPS_RENEWAL},
    {"SHA-512", SCEP_CAPS_SHA512},              {"SHA-256", SCEP_CAPS_SHA256},
    {"SHA-1", SCEP_CAPS_SHA1},                  {"DES3", SCEP_CAPS_DES3},
};

// True only when the certificate carries a key-usage extension and every requested bit is set in
// it; a certificate without that extension matches no usage at all.
bool hasUsage(X509* certificate, uint32_t usage)
{
    return (X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(certificate) & usage) == usage;
}

// General usage needs both digital signature and key encipherment; null is never general.
bool isGeneral(X509* certificate)
{
    return certificate != nullptr && hasUsage(certificate, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);
}

// Any non-zero answer of X509_check_ca counts as a CA.
bool isCa(X509* certificate)
{
    return X509_check_ca(certificate) != 0;
}

// Self-issued by X509_check_issued's name and identifier tests; the signature itself is not
// checked here.
bool isSelfSigned(X509* certificate)
{
    return X509_check_issued(certificate, certificate) == X509_V_OK;
}

// The first match in stack order wins; X509_check_issued tests names and identifiers only, so
// callers verify the signature separately.
X509* issuerIn(STACK_OF(X509)* certificates, X509* certificate)
{
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* candidate = sk_X509_value(certificates, i);
        if (X509_check_issued(candidate, certificate) == X509_V_OK) return candidate;
    }
    return nullptr;
}

// The issuer of certificate among the CAs, which must verify it; null (logged) otherwise.
X509* verifiedIssuer(STACK_OF(X509)* cas, X509* certificate, const char* failure)
{
    X509* issuer = issuerIn(cas, certificate);
    if (issuer == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No issuing cert found to verify against.");
        return nullptr;
    }
    if (scep_verify_cert(issuer, certificate) != SCEP_OK) {
        scep_log(SCEP_LOG_ERROR, "%s", failure);
        return nullptr;
    }
    return issuer;
}

// Walks the CA's chain within the list; a broken chain is only logged.
void logChain(STACK_OF(X509)* certificates, X509* ca)
{
    // The walk is capped at the list's size, so certificates that issue each other in a cycle stop
    // after that many steps; reaching a self-signed certificate ends it early.
    X509* current = ca;
    for (int depth = 0; depth < sk_X509_num(certificates) && !isSelfSigned(current); ++depth) {
        X509* next = find_cert_by_subject(certificates, X509_get_issuer_name(current));
        if (next == nullptr) {
            scep_log(SCEP_LOG_WARN, "CA cert is not self-signed, but no higher cert given in reply.");
            return;
        }
        if (!isCa(next)) {
            scep_log(SCEP_LOG_WARN, "Next cert turns out not to be a CA cert.");
            return;
        }
        if (scep_verify_cert(next, current) != SCEP_OK) {
            scep_log(SCEP_LOG_WARN, "current cert did not verify.");
            return;
        }
        current = next;
    }
}

}  // namespace

X509* scep_cacert_get(const scep_cert_bundle* bundle)
{
    return bundle != nullptr ? bundle->ca : nullptr;
}

// The RA's encryption certificate when the bundle kind has one and it is set; in every other case
// the CA itself.
X509* scep_enccert_get(const scep_cert_bundle* bundle)
{
    if (bundle == nullptr) return nullptr;
    if ((bundle->kind == SCEP_BUNDLE_GENERAL_RA || bundle->kind == SCEP_BUNDLE_ENC_SIG_RA) && bundle->encryption != nullptr)
        return bundle->encryption;
    return bundle->ca;
}

// A general RA certificate also signs; a split pair signs with its signature certificate; every
// other case falls back to the CA.
X509* scep_sigcert_get(const scep_cert_bundle* bundle)
{
    if (bundle == nullptr) return nullptr;
    if (bundle->kind == SCEP_BUNDLE_GENERAL_RA && bundle->encryption != nullptr) return bundle->encryption;
    if (bundle->kind == SCEP_BUNDLE_ENC_SIG_RA && bundle->signature != nullptr) return bundle->signature;
    return bundle->ca;
}

int scep_cert_bundle_count(const scep_cert_bundle* bundle)
{
    return bundle != nullptr && bundle->certificates ? sk_X509_num(bundle->certificates.get()) : 0;
}

STACK_OF(X509)* scep_cert_bundle_sk(const scep_cert_bundle* bundle)
{
    return bundle != nullptr ? bundle->certificates.get() : nullptr;
}

void scep_cert_bundle_destroy(scep_cert_bundle* bundle)
{
    delete bundle;
}

// Takes the stack out of the bundle before deleting it, so the caller owns the certificates and
// the bundle no longer exists.
STACK_OF(X509)* scep_bundle_to_stack(scep_cert_bundle* bundle)
{
    if (bundle == nullptr) return nullptr;
    STACK_OF(X509)* certificates = bundle->certificates.release();
    delete bundle;
    return certificates;
}

std::string scep_bundle_to_pem(const scep_cert_bundle* bundle)
{
    return stack_to_pem(scep_cert_bundle_sk(bundle));
}

scep_cert_bundle* scep_pem_to_bundle(const char* pem, bool verify)
{
    vxossl::X509StackPtr certificates(pem_to_stack(pem));
    return certificates ? scep_stack_to_bundle(certificates.get(), verify) : nullptr;
}

// A new store the caller frees, or null for a null or empty bundle or a failed allocation.
X509_STORE* bundle_to_store(const scep_cert_bundle* bundle)
{
    const int count = scep_cert_bundle_count(bundle);
    if (count == 0) return nullptr;
    vxossl::X509StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(bundle->certificates.get(), i);
        if (X509_STORE_add_cert(store.get(), certificate) != 1) {
            // The same subject twice: the store keeps the first.
            ERR_clear_error();
        }
    }
    return store.release();
}

scep_cert_bundle* scep_cert_bundle_new(X509* ca, X509* encryptionOrGeneral, X509* signature)
{
    return scep_cert_bundle_new_with_check_policy(ca, encryptionOrGeneral, signature, false);
}

// X509_check_purpose with -1 only makes OpenSSL parse and cache the extensions; an answer other
// than 1 means they could not be read, so the certificate is refused before any usage is tested.
scep_cert_bundle* scep_cert_bundle_new_with_check_policy(X509* ca, X509* encryptionOrGeneral, X509* signature,
                                                         bool allowProxy)
{
    if (ca == nullptr) return nullptr;
    if (signature != nullptr && X509_check_purpose(signature, -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of sigcert");
        return nullptr;
    }
    if (encryptionOrGeneral != nullptr && X509_check_purpose(encryptionOrGeneral, -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of enccert_or_usage");
        return nullptr;
    }
    if (X509_check_purpose(ca, -1, 0) != 1) {
        scep_log(SCEP_LOG_ERROR, "Could not check purpose of cacert");
        return nullptr;
    }
    // Without allowProxy a non-CA certificate in the CA place ends here; with it, the bundle is
    // built anyway and only the warning marks it.
    if (!isCa(ca)) {
        if (!allowProxy) {
            scep_log(SCEP_LOG_ERROR, "Certificate is not a CA cert");
            return nullptr;
        }
        scep_log(SCEP_LOG_WARN, "Certificate is not a CA cert, assuming SCEP proxy.");
    }
    auto bundle = std::make_unique<scep_cert_bundle>();
    bundle->certificates.reset(sk_X509_new_null());
    if (!bundle->certificates) return nullptr;
    // keep stores a copy unless an equal certificate is already in the bundle, and returns the
    // stored pointer, so ca, encryption and signature point into the bundle's own stack; null
    // means the copy failed.
    auto keep = [&bundle](X509* certificate) -> X509* {
        if (certificate == nullptr) return nullptr;
        X509* existing = find_cert_by_cert(bundle->certificates.get(), certificate);
        if (existing != nullptr) return existing;
        if (sk_X509_dup_push(bundle->certificates.get(), certificate) != SCEP_OK) return nullptr;
        return sk_X509_value(bundle->certificates.get(), sk_X509_num(bundle->certificates.get()) - 1);
    };
    bundle->ca = keep(ca);
    if (bundle->ca == nullptr) return nullptr;
    const bool sigSigns = signature != nullptr && hasUsage(signature, KU_DIGITAL_SIGNATURE);
    // Cases in order: a general certificate with no signature certificate; a signing certificate
    // that also enciphers, alone (it becomes the single RA); both general, refused; neither given,
    // CA only; an enciphering plus a signing certificate, a split pair. For example, a lone
    // signature certificate without key encipherment passes none of these and is refused.
    if (isGeneral(encryptionOrGeneral) && signature == nullptr) {
        bundle->kind = SCEP_BUNDLE_GENERAL_RA;
        bundle->encryption = keep(encryptionOrGeneral);
    } else if (sigSigns && encryptionOrGeneral == nullptr && hasUsage(signature, KU_KEY_ENCIPHERMENT)) {
        bundle->kind = SCEP_BUNDLE_GENERAL_RA;
        bundle->encryption = keep(signature);
    } else if (sigSigns && isGeneral(encryptionOrGeneral)) {
        scep_log(SCEP_LOG_ERROR, "certs passed in are both general usage.");
        return nullptr;
    } else if (encryptionOrGeneral == nullptr && signature == nullptr) {
        bundle->kind = SCEP_BUNDLE_CA_ONLY;
    } else if (encryptionOrGeneral != nullptr && hasUsage(encryptionOrGeneral, KU_KEY_ENCIPHERMENT) && sigSigns) {
        bundle->kind = SCEP_BUNDLE_ENC_SIG_RA;
        bundle->encryption = keep(encryptionOrGeneral);
        bundle->signature = keep(signature);
    } else {
        scep_log(SCEP_LOG_ERROR, "certs passed in are neither general purpose nor encryption/signature pair");
        return nullptr;
    }
    // keep gives null when a copy fails, so a kind whose certificates were not stored is refused
    // here; the unique_ptr frees the partial bundle.
    if ((bundle->kind == SCEP_BUNDLE_GENERAL_RA && bundle->encryption == nullptr) ||
        (bundle->kind == SCEP_BUNDLE_ENC_SIG_RA && (bundle->encryption == nullptr || bundle->signature == nullptr)))
        return nullptr;
    // How many certificates the constructor stored itself: 1 to 3, fewer when two of them are
    // equal.
    bundle->initialCount = sk_X509_num(bundle->certificates.get());
    return bundle.release();
}

scep_cert_bundle* scep_stack_to_bundle(STACK_OF(X509)* certificates, bool verify)
{
    if (certificates == nullptr || sk_X509_num(certificates) == 0) {
        scep_log(SCEP_LOG_ERROR, "No certs passed in.");
        return nullptr;
    }
    // cas holds the input's own certificate pointers, not copies.
    ScepBorrowedStackPtr cas(sk_X509_new_null());
    if (!cas) return nullptr;
    X509* general = nullptr;
    X509* signature = nullptr;
    X509* encryption = nullptr;
    // Each certificate lands in one class, tested in order: CA, general, signing only, enciphering
    // only; a later certificate of a class replaces an earlier one after a warning.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        scep_log_cert_info(certificate, 0);
        if (isCa(certificate)) {
            if (find_cert_by_cert(cas.get(), certificate) == nullptr) sk_X509_push(cas.get(), certificate);
        } else if (isGeneral(certificate)) {
            if (general != nullptr) scep_log(SCEP_LOG_WARN, "Multiple general usage certs in reply?!");
            general = certificate;
        } else if (hasUsage(certificate, KU_DIGITAL_SIGNATURE)) {
            if (signature != nullptr) scep_log(SCEP_LOG_WARN, "Multiple signature certs in reply?!");
            signature = certificate;
        } else if (hasUsage(certificate, KU_KEY_ENCIPHERMENT)) {
            if (encryption != nullptr) scep_log(SCEP_LOG_WARN, "Multiple encryption certs in reply?!");
            encryption = certificate;
        } else {
            scep_log(SCEP_LOG_WARN, "Unknown cert type in reply");
        }
        if (general != nullptr && (signature != nullptr || encryption != nullptr))
            scep_log(SCEP_LOG_WARN, "Both general-usage and sig/enc certs!");
    }
    X509* ca = nullptr;
    // Without verification, or with one certificate, the lone CA is taken as it is; two or more
    // CAs are refused, and none leaves ca null, which the check below refuses.
    if (!verify || sk_X509_num(certificates) == 1) {
        if (sk_X509_num(cas.get()) > 1) {
            scep_log(SCEP_LOG_ERROR, "Multiple cacerts provided. How do I choose?");
            return nullptr;
        }
        ca = sk_X509_num(cas.get()) == 1 ? sk_X509_value(cas.get(), 0) : nullptr;
    } else if (general != nullptr) {
        ca = verifiedIssuer(cas.get(), general, "Signature cert did not verify.");
        if (ca == nullptr) return nullptr;
    } else if (signature != nullptr && encryption != nullptr) {
        X509* signatureIssuer = verifiedIssuer(cas.get(), signature, "Signature cert did not verify.");
        X509* encryptionIssuer = verifiedIssuer(cas.get(), encryption, "Encryption cert did not verify.");
        if (signatureIssuer == nullptr || encryptionIssuer == nullptr) return nullptr;
        if (signatureIssuer != encryptionIssuer) {
            scep_log(SCEP_LOG_ERROR, "encryption cert and signature cert have different issuers!");
            return nullptr;
        }
        ca = signatureIssuer;
    } else {
        scep_log(SCEP_LOG_INFO, "We have only have one of sig or enc, but need both.");
        if (sk_X509_num(cas.get()) > 1) {
            scep_log(SCEP_LOG_ERROR, "Multiple cacerts provided. How do I choose?");
            return nullptr;
        }
        if (sk_X509_num(cas.get()) == 0) {
            scep_log(SCEP_LOG_ERROR, "No CA certificate found in the bundle.");
            return nullptr;
        }
        ca = sk_X509_value(cas.get(), 0);
    }
    if (ca == nullptr || !isCa(ca)) {
        scep_log(SCEP_LOG_ERROR, "CA cert turns out not to be a CA cert.");
        return nullptr;
    }
    // A broken chain above a CA that is not self-signed is only logged; the bundle is built
    // regardless.
    if (verify && !isSelfSigned(ca)) logChain(certificates, ca);
    // A general RA certificate goes in the encryption slot with no signature certificate, which
    // selects the general kind; otherwise the pair is passed as classified.
    scep_cert_bundle* bundle = scep_cert_bundle_new(ca, general != nullptr ? general : encryption,
                                                    general != nullptr ? nullptr : signature);
    if (bundle == nullptr) return nullptr;
    // Appends copies of every input certificate not yet stored, so the bundle holds the whole
    // reply; a failed copy frees the bundle.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (find_cert_by_cert(bundle->certificates.get(), certificate) == nullptr &&
            sk_X509_dup_push(bundle->certificates.get(), certificate) != SCEP_OK) {
            scep_cert_bundle_destroy(bundle);
            return nullptr;
        }
    }
    return bundle;
}

// Splits the answer at spaces, CR and LF and matches each word by prefix in table order, so
// "SHA-256x" counts as SHA-256. For example, "POSTPKIOperation\nSHA-256\n" sets the POST and
// SHA-256 bits. An answer with no known word, including an empty one, gives SCEP_CAPS_NONE_KNOWN
// instead of 0.
unsigned int scep_GetCaps_parse_caps_str(const char* text, std::size_t length)
{
    unsigned int bits = 0;
    const std::string answer = text != nullptr ? std::string(text, length) : std::string();
    std::size_t at = 0;
    while (at < answer.size()) {
        const std::size_t end = answer.find_first_of(" \r\n", at);
        const std::string word = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? answer.size() : end + 1;
        if (word.empty()) continue;
        bool known = false;
        for (const CapabilityName& capability : CAPABILITIES) {
            if (word.compare(0, std::strlen(capability.name), capability.name) == 0) {
                scep_log(SCEP_LOG_DEBUG, "Found capability: SCEP_CAPS_%s", capability.name);
                bits |= capability.bit;
                known = true;
                break;
            }
        }
        if (!known) scep_log(SCEP_LOG_INFO, "Unknown capability <%.64s>", word.c_str());
    }
    if (bits == 0) {
        scep_log(SCEP_LOG_INFO, "No capabilities found");
        return SCEP_CAPS_NONE_KNOWN;
    }
    return bits;
}

// Names in table order, each followed by a newline; bits without a table entry are dropped.
std::string scep_capsstr_new(unsigned int bits)
{
    std::string text;
    for (const CapabilityName& capability : CAPABILITIES)
        if ((bits & capability.bit) != 0) text += std::string(capability.name) + "\n";
    return text;
}

// Sets OpenSSL's default string mask for ASCII input, then registers the OIDs and prepares
// randomness.
int scep_init()
{
    std::lock_guard<std::mutex> guard(g_initLock);
    if (g_initDone) return SCEP_OK;
    ASN1_STRING_set_default_mask_asc("nombstr");
    if (init_oids() != SCEP_OK || scep_init_rand() != SCEP_OK) return SCEP_FAIL;
    g_initDone = true;
    return SCEP_OK;
}

int scep_cleanup()
{
    return SCEP_OK;
}

// A peer whose caps are already non-zero is answered from them without a request. A send result of
// 0 stores SCEP_CAPS_NONE_KNOWN; any other non-OK result leaves caps unchanged, so the next call
// asks again.
unsigned int scep_exchange_GetCaps(scep_peer* peer, const char* caIdentifier)
{
    if (peer == nullptr) return 0;
    if (peer->caps != 0) return peer->caps;
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (start) =====");
    http_reply reply;
    const int rc = send_msg(peer, &reply, make_http_get_string(peer, SCEP_OP_GETCACAPS, caIdentifier, 0));
    if (rc == SCEP_OK) {
        // A length of -1 (an answer of the wrong kind) also stores SCEP_CAPS_NONE_KNOWN.
        const long length = scep_analyze_http_response(&reply, SCEP_REQUEST_GETCAPS);
        peer->caps = length >= 0 ? scep_GetCaps_parse_caps_str(reinterpret_cast<const char*>(reply.payload()),
                                                               static_cast<std::size_t>(length))
                                 : SCEP_CAPS_NONE_KNOWN;
    } else if (rc == SCEP_FAIL) {
        peer->caps = SCEP_CAPS_NONE_KNOWN;
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (end) =====");
    return peer->caps;
}

scep_cert_bundle* scep_exchange_GetCaCert(scep_peer* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(start) =====");
    http_reply reply;
    scep_cert_bundle* bundle = nullptr;
    if (send_msg(peer, &reply, scep_GetCaCert_create_msg(peer, caIdentifier)) == SCEP_OK)
        bundle = scep_GetCaCert_analyze_response(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(end) =====");
    return bundle;
}

scep_cert_bundle* scep_GetCaCert_analyze_response(http_reply* reply)
{
    return scep_GetCaCert_analyze_response_with_check_policy(reply, false);
}

// Accepts two payload kinds: a PKCS#7 container of CA and RA certificates, checked as a chain and
// by its own signature, or a lone DER certificate that becomes a CA-only bundle. An empty payload
// gives null.
scep_cert_bundle* scep_GetCaCert_analyze_response_with_check_policy(http_reply* reply, bool allowProxy)
{
    const long length = scep_analyze_http_response(reply, SCEP_REQUEST_GETCACERT);
    if (length <= 0) return nullptr;
    const unsigned char* cursor = reply->payload();
    if (reply->type == SCEP_REPLY_CA_RA_CERT) {
        vxossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, length));
        STACK_OF(X509)* found = p7 ? find_certs_p7(p7.get()) : nullptr;
        if (found == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            ERR_clear_error();
            return nullptr;
        }
        ScepBorrowedStackPtr reversed(sk_X509_new_null());
        if (!reversed) return nullptr;
        // The container's certificates are pushed in reverse; since a later certificate of a class
        // replaces an earlier one during classification, the first of a class in the container is
        // the one kept.
        for (int i = sk_X509_num(found) - 1; i >= 0; --i) sk_X509_push(reversed.get(), sk_X509_value(found, i));
        scep_cert_bundle* bundle = scep_stack_to_bundle(reversed.get(), true);
        // The container's signature is checked against the bundle just built from its own
        // certificates.
        if (bundle != nullptr && pkcs7_check_signature(p7.get(), bundle) != SCEP_OK) {
            scep_log(SCEP_LOG_ERROR, "signature on getcacert failed.");
            scep_cert_bundle_destroy(bundle);
            return nullptr;
        }
        return bundle;
    }
    if (reply->type == SCEP_REPLY_CA_CERT) {
        vxossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, length));
        if (!certificate) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            ERR_clear_error();
            return nullptr;
        }
        return scep_cert_bundle_new_with_check_policy(certificate.get(), nullptr, nullptr, allowProxy);
    }
    scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
    return nullptr;
}

// Each attempt sends and waits up to waitSeconds; silence uses up an attempt and resends at once,
// while PENDING sleeps pollIntervalSeconds first. Returns 3 on SUCCESS, 2 on FAILURE, 1 when the
// loop ends after a PENDING, 7 when it ends before any PENDING, and 0 or the unwrap result for a
// bad answer. With maxPolls 1 one send is made.
int scep_request_send_and_poll(scep_request_t* record, scep_peer* peer, int pollIntervalSeconds, int maxPolls,
                               int waitSeconds)
{
    if (record == nullptr || peer == nullptr || record->kind == 0) return SCEP_FAIL;
    bool pending = false;
    for (int attempt = 1;; ++attempt) {
        int fd = scep_send_p7_nonblock(record, peer);
        // A negative descriptor skips the wait and takes the failure path.
        const int ready = fd >= 0 ? scep_wait_for_data(fd, waitSeconds) : -1;
        if (ready < 0) {
            scep_log(SCEP_LOG_ERROR, "Could not open connection or send data.");
            scep_close_connection(fd);
            break;
        }
        if (ready == 0) {
            scep_close_connection(fd);
            if (attempt >= maxPolls) break;
            continue;
        }
        http_reply reply;
        const long count = scep_read_response(fd, reply.raw);
        scep_close_connection(fd);
        if (count <= 0) {
            scep_log(SCEP_LOG_ERROR, "No response read.");
            char url[512];
            // The server URL is formatted only to look for that server's name in it.
            if (scep_peer_url_get(peer, url, sizeof(url)) > 0 && std::strstr(url, "mscep.dll") != nullptr)
                scep_log(SCEP_LOG_WARN, "The MS SCEP server has a problem with large requests.");
            break;
        }
        const long length = scep_analyze_http_response(&reply, record->kind);
        if (length < 0) {
            scep_log(SCEP_LOG_ERROR, "Analyzing http reply failed.");
            return SCEP_FAIL;
        }
        // The status is tested after the kind, so a non-200 answer of the right kind still fails.
        if (reply.status != 200) {
            scep_log(SCEP_LOG_ERROR, "Server returned %d", reply.status);
            return SCEP_FAIL;
        }
        scep_log(SCEP_LOG_INFO, "valid response from server");
        const int rc = pkcs7_unwrap_and_verify(reply.payload(), static_cast<std::size_t>(length), &record->reply, record);
        if (rc != SCEP_OK) return rc;
        switch (record->reply.pkiStatus) {
        case SCEP_PKISTATUS_SUCCESS: return SCEP_OK;
        case SCEP_PKISTATUS_FAILURE: return SCEP_CA_FAILURE;
        case SCEP_PKISTATUS_PENDING: break;
        default:
            scep_log(SCEP_LOG_ERROR, "unknown pkiStatus");
            return SCEP_FAIL;
        }
        pending = true;
        // PENDING on the last allowed attempt returns at once, without sleeping.
        if (attempt >= maxPolls) return SCEP_PENDING_END;
        // Only a record whose message type is still PKCSReq is rewrapped as GetCertInitial before
        // the next send.
        if (record->messageType == SCEP_MSG_PKCSREQ && scep_request_p7_wrap(record, SCEP_MSG_GETCERTINITIAL) != SCEP_OK) {
            scep_log(SCEP_LOG_ERROR, "Recreating pkcs7 inside send_and_poll failed.");
            return SCEP_FAIL;
        }
        scep_log(SCEP_LOG_INFO, "waiting for %d secs", pollIntervalSeconds);
        scep_sleep(pollIntervalSeconds);
        scep_log(SCEP_LOG_INFO, "requesting certificate attempt #%d", attempt + 1);
    }
    return pending ? SCEP_PENDING_END : SCEP_NOT_SENT;
}

// The reply's container must verify against the current bundle; its content is itself a PKCS#7
// whose certificates, minus the current CA, form the new bundle.
scep_cert_bundle* scep_GetNextCaCert_analyze_response(scep_cert_bundle* bundle, http_reply* reply)
{
    if (scep_cacert_get(bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No ca cert in bundle");
        return nullptr;
    }
    long length = scep_analyze_http_response(reply, SCEP_REQUEST_GETNEXTCACERT);
    if (length < 0) {
        // A CA that names the one-certificate type still sends the container.
        length = scep_analyze_http_response(reply, SCEP_REQUEST_GETCACERT);
        if (length < 0) {
            scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
            return nullptr;
        }
        scep_log(SCEP_LOG_DEBUG, "reply has wrong mime-type: %d", reply->type);
    }
    const unsigned char* cursor = reply->payload();
    vxossl::Pkcs7Ptr outer(length > 0 ? d2i_PKCS7(nullptr, &cursor, length) : nullptr);
    if (!outer) {
        scep_log(SCEP_LOG_ERROR, "Could not read next-ca-cert p7-data");
        ERR_clear_error();
        return nullptr;
    }
    if (pkcs7_check_signature(outer.get(), bundle) != SCEP_OK) {
        scep_log(SCEP_LOG_ERROR, "Could not verify next-ca-cert p7-data");
        return nullptr;
    }
    std::vector<unsigned char> content;
    if (pkcs7_get_content(outer.get(), content) == 0) {
        scep_log(SCEP_LOG_ERROR, "No payload");
        return nullptr;
    }
    const unsigned char* inner = content.data();
    vxossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &inner, static_cast<long>(content.size())));
    if (!p7) {
        scep_log(SCEP_LOG_ERROR, "Inner data is not a p7");
        ERR_clear_error();
        return nullptr;
    }
    // Only a signed inner PKCS#7 supplies certificates; any other type counts as having none.
    STACK_OF(X509)* found = PKCS7_type_is_signed(p7.get()) && p7->d.sign != nullptr ? p7->d.sign->cert : nullptr;
    if (found == nullptr || sk_X509_num(found) == 0) {
        scep_log(SCEP_LOG_ERROR, "P7 has no certificates");
        return nullptr;
    }
    vxossl::X509StackPtr next(sk_X509_new_null());
    if (!next) return nullptr;
    for (int i = 0; i < sk_X509_num(found); ++i) {
        X509* certificate = sk_X509_value(found, i);
        // Copies every certificate other than the current CA, once each.
        if (X509_cmp(certificate, scep_cacert_get(bundle)) != 0 && find_cert_by_cert(next.get(), certificate) == nullptr &&
            sk_X509_dup_push(next.get(), certificate) != SCEP_OK)
            return nullptr;
    }
    scep_cert_bundle* result = scep_stack_to_bundle(next.get(), true);
    if (result == nullptr) scep_log(SCEP_LOG_ERROR, "Could not verify certs and create bundle");
    return result;
}

scep_cert_bundle* scep_exchange_GetNextCaCert(scep_cert_bundle* bundle, scep_peer* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_ERROR, "===== SCEP_OPERATION_GETNEXTCA(start) =====");
    scep_cert_bundle* next = nullptr;
    // A non-zero caps value without the GetNextCACert bit stops the request; 0 lets it go ahead.
    const unsigned int caps = scep_exchange_GetCaps(peer, caIdentifier);
    if (caps != 0 && (caps & SCEP_CAPS_GETNEXTCACERT) == 0) {
        scep_log(SCEP_LOG_ERROR, "CA does not support GetNextCaCert");
    } else {
        http_reply reply;
        if (send_msg(peer, &reply, make_http_get_string(peer, SCEP_OP_GETNEXTCACERT, caIdentifier, 0)) == SCEP_OK)
            next = scep_GetNextCaCert_analyze_response(bundle, &reply);
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETNEXTCA(end) =====");
    return next;
}

// Builds a GetCert request for serial, signed with signer and key, sends it once without polling
// and returns a copy of the issued certificate for the caller to free; every failure gives null
// after logging.
X509* scep_exchange_GetCert(scep_peer* peer, int digest, int cipher, scep_cert_bundle* bundle, X509* signer,
                            EVP_PKEY* key, const ASN1_INTEGER* serial)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (start) =====");
    X509* found = nullptr;
    if (scep_hashalg(digest) == nullptr || scep_encalg(cipher) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
    } else if (scep_enccert_get(bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No encrytion cert available.");
    } else if (scep_request_t* record = scep_request_new(digest, cipher, bundle)) {
        record->kind = SCEP_REQUEST_GETCERT;
        record->messageType = SCEP_MSG_GETCERT;
        // The record keeps its own copy of the serial; a null serial leaves it empty, which the
        // check below refuses.
        record->serial.reset(serial != nullptr ? ASN1_INTEGER_dup(serial) : nullptr);
        record->transId = scep_transaction_id_create(nullptr);
        if (signer == nullptr || scep_request_p7_siginfo_set(record, key, signer) != SCEP_OK || !record->serial ||
            record->transId.empty() || pkcs7_wrap(record) != SCEP_OK) {
            scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        } else {
            // Interval 0 and one attempt: a single send with no polling.
            const int rc = scep_request_send_and_poll(record, peer, 0, 1, 0);
            if (rc == SCEP_OK) {
                X509* issued = scep_GetCert_analyze_response(record);
                // The issued certificate belongs to record, destroyed below, so a copy is
                // returned.
                found = issued != nullptr ? X509_dup(issued) : nullptr;
            } else if (rc == SCEP_CA_FAILURE) {
                scep_log(SCEP_LOG_ERROR, "Getcert failed: %s", scep_failinfo_get(record));
            } else {
                scep_log(SCEP_LOG_ERROR, "Sending and polling getcert failed!");
            }
        }
        scep_request_destroy(record);
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (end) =====");
    return found;
}

// A wrapped GetCRL request the caller destroys, or null; a record that fails part way is destroyed
// here.
scep_request_t* scep_GetCRL_create_request(int digest, int cipher, scep_cert_bundle* bundle, X509* certificate,
                                           EVP_PKEY* key)
{
    if (scep_hashalg(digest) == nullptr || scep_encalg(cipher) == nullptr || scep_enccert_get(bundle) == nullptr)
        return nullptr;
    scep_request_t* record = scep_request_new(digest, cipher, bundle);
    if (record == nullptr) return nullptr;
    record->kind = SCEP_REQUEST_GETCRL;
    record->messageType = SCEP_MSG_GETCRL;
    record->transId = scep_transaction_id_create(nullptr);
    if (record->transId.empty()) {
        scep_log(SCEP_LOG_ERROR, "Creating transaction id failed.");
        scep_request_destroy(record);
        return nullptr;
    }
    if (certificate == nullptr || scep_request_p7_siginfo_set(record, key, certificate) != SCEP_OK ||
        pkcs7_wrap(record) != SCEP_OK) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        scep_request_destroy(record);
        return nullptr;
    }
    return record;
}

X509_CRL* scep_exchange_GetCRL(scep_peer* peer, int digest, int cipher, scep_cert_bundle* bundle, X509* certificate,
                               EVP_PKEY* key)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (start) =====");
    X509_CRL* crl = nullptr;
    if (scep_hashalg(digest) == nullptr || scep_encalg(cipher) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
    } else if (certificate == nullptr || key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Missing certs or key.");
    } else if (scep_request_t* record = scep_GetCRL_create_request(digest, cipher, bundle, certificate, key)) {
        const int rc = scep_request_send_and_poll(record, peer, 0, 1, 0);
        if (rc == SCEP_OK) {
            // The CRL is copied out of the reply before the record that holds it is destroyed.
            X509_CRL* found = find_crl_p7(record->reply.p7.get());
            crl = found != nullptr ? X509_CRL_dup(found) : nullptr;
            if (crl == nullptr) scep_log(SCEP_LOG_ERROR, "No crl found in reply!");
        } else if (rc == SCEP_CA_FAILURE) {
            scep_log(SCEP_LOG_ERROR, "Getcrl failed: %s", scep_failinfo_get(record));
        } else {
            scep_log(SCEP_LOG_ERROR, "Sending and polling getcrl failed!");
        }
        scep_request_destroy(record);
    } else {
        scep_log(SCEP_LOG_ERROR, "Couldn't make getcrl request.");
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (end) =====");
    return crl;
}

// A plain GET naming only the CA, without a PKI message; the answer must be a DER CRL, returned
// for the caller to free.
X509_CRL* scep_exchange_GetCRL_light(scep_peer* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (start) =====");
    X509_CRL* crl = nullptr;
    http_reply reply;
    if (send_msg(peer, &reply, make_http_get_string(peer, SCEP_OP_GETCRL, caIdentifier, 0)) != SCEP_OK) {
        scep_log(SCEP_LOG_ERROR, "No reply found.");
    } else {
        const long length = scep_analyze_http_response(&reply, SCEP_REQUEST_GETCRL);
        // The right request kind is not enough: the payload must also be typed as a CRL.
        if (length < 0 || reply.type != SCEP_REPLY_CRL) {
            scep_log(SCEP_LOG_ERROR, "Wrong mime type returned.");
        } else {
            const unsigned char* cursor = reply.payload();
            crl = d2i_X509_CRL(nullptr, &cursor, length);
            if (crl == nullptr) {
                scep_log(SCEP_LOG_ERROR, "CRL could not be parsed.");
                ERR_clear_error();
            }
        }
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (end) =====");
    return crl;
}

// BIO_new_mem_buf with -1 reads up to the terminating null. Certificates are read until none is
// left, and the end-of-data error this leaves is cleared; null when none were read or a push
// fails.
STACK_OF(X509)* pem_to_stack(const char* pem)
{
    if (pem == nullptr) return nullptr;
    vxossl::BioPtr bio(BIO_new_mem_buf(pem, -1));
    vxossl::X509StackPtr certificates(sk_X509_new_null());
    if (!bio || !certificates) return nullptr;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (sk_X509_push(certificates.get(), certificate) <= 0) {
            X509_free(certificate);
            return nullptr;
        }
    }
    ERR_clear_error();
    return sk_X509_num(certificates.get()) > 0 ? certificates.release() : nullptr;
}

// Concatenates each certificate's PEM in stack order; empty for a null or empty stack or for any
// failed write.
std::string stack_to_pem(const STACK_OF(X509)* certificates)
{
    if (certificates == nullptr || sk_X509_num(certificates) == 0) {
        scep_log(SCEP_LOG_ERROR, "No Certificates in stack.");
        return {};
    }
    vxossl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        if (PEM_write_bio_X509(bio.get(), sk_X509_value(certificates, i)) != 1) {
            scep_log(SCEP_LOG_ERROR, "Could not convert x509 to pem");
            ERR_clear_error();
            return {};
        }
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Pushes a copy, so the caller keeps ownership of certificate; on failure the copy is freed and
// the stack is unchanged.
int sk_X509_dup_push(STACK_OF(X509)* certificates, const X509* certificate)
{
    if (certificates == nullptr || certificate == nullptr) return SCEP_FAIL;
    X509* copy = X509_dup(certificate);
    if (copy == nullptr || sk_X509_push(certificates, copy) <= 0) {
        X509_free(copy);
        return SCEP_FAIL;
    }
    return SCEP_OK;
}

// On success the stack takes over certificate: a duplicate is freed and 3 returned, otherwise it
// is pushed. After a failed push the caller still owns it.
int sk_X509_push_uniq(STACK_OF(X509)* certificates, X509* certificate)
{
    if (certificates == nullptr || certificate == nullptr) return SCEP_FAIL;
    if (find_cert_by_cert(certificates, certificate) != nullptr) {
        X509_free(certificate);
        return SCEP_OK;
    }
    return sk_X509_push(certificates, certificate) > 0 ? SCEP_OK : SCEP_FAIL;
}

// Moves every certificate out of from into to, freeing duplicates, then frees from itself; with a
// null to, every certificate is freed.
void x509_stack_merge(STACK_OF(X509)* from, STACK_OF(X509)* to)
{
    if (from == nullptr) return;
    while (sk_X509_num(from) > 0) {
        X509* certificate = sk_X509_shift(from);
        if (to == nullptr || sk_X509_push_uniq(to, certificate) != SCEP_OK) X509_free(certificate);
    }
    sk_X509_free(from);
}

// Copies into to each certificate of from not already there; from is unchanged. A failed copy
// returns 0 and keeps the copies made before it.
int x509_stack_union(const STACK_OF(X509)* from, STACK_OF(X509)* to)
{
    if (to == nullptr) return SCEP_FAIL;
    for (int i = 0; from != nullptr && i < sk_X509_num(from); ++i) {
        X509* certificate = sk_X509_value(from, i);
        if (find_cert_by_cert(to, certificate) == nullptr && sk_X509_dup_push(to, certificate) != SCEP_OK)
            return SCEP_FAIL;
    }
    return SCEP_OK;
}

// The first extension with nid, or null; the pointer still belongs to the stack.
X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION)* extensions, int nid)
{
    const int at = extensions != nullptr ? X509v3_get_ext_by_NID(extensions, nid, -1) : -1;
    return at < 0 ? nullptr : X509v3_get_ext(extensions, at);
}

// Prints through OpenSSL's known-extension printer; when that fails, the raw value is printed as
// an ASN.1 string instead.
std::string scep_x509_ext_to_str(X509_EXTENSION* extension)
{
    vxossl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || extension == nullptr) return {};
    if (X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) {
        ERR_clear_error();
        ASN1_STRING_print(bio.get(), X509_EXTENSION_get_data(extension));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// True only when the first OU entry equals SCEP_RA_MARKER exactly in length and bytes; later OU
// entries are not looked at.
bool scep_name_is_ra(const X509_NAME* name)
{
    const int at = name != nullptr ? X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1) : -1;
    if (at < 0) return false;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    const std::size_t length = std::strlen(SCEP_RA_MARKER);
    return static_cast<std::size_t>(ASN1_STRING_length(value)) == length &&
           std::memcmp(ASN1_STRING_get0_data(value), SCEP_RA_MARKER, length) == 0;
}

// The key must match, but a certificate whose subject and issuer names are equal is skipped, so a
// self-issued certificate holding the key is never returned.
X509* find_cert_by_key(STACK_OF(X509)* certificates, const EVP_PKEY* key)
{
    for (int i = 0; certificates != nullptr && key != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        const EVP_PKEY* candidate = X509_get0_pubkey(certificate);
        if (candidate != nullptr && EVP_PKEY_eq(candidate, key) == 1 &&
            X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)) != 0)
            return certificate;
    }
    ERR_clear_error();
    return nullptr;
}

X509* find_cert_by_subject(STACK_OF(X509)* certificates, const X509_NAME* subject)
{
    for (int i = 0; certificates != nullptr && subject != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (X509_NAME_cmp(X509_get_subject_name(certificate), subject) == 0) return certificate;
    }
    return nullptr;
}

X509* find_cert_by_serial(STACK_OF(X509)* certificates, const ASN1_INTEGER* serial)
{
    for (int i = 0; certificates != nullptr && serial != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate), serial) == 0) return certificate;
    }
    return nullptr;
}

// X509_cmp compares certificate content, not pointers, so an equal copy in another object matches.
X509* find_cert_by_cert(STACK_OF(X509)* certificates, const X509* certificate)
{
    for (int i = 0; certificates != nullptr && certificate != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* candidate = sk_X509_value(certificates, i);
        if (X509_cmp(candidate, certificate) == 0) return candidate;
    }
    return nullptr;
}

// The issuer's names and identifiers must fit the certificate, and then the certificate's
// signature must verify under the issuer's key; the error queue is cleared either way.
int scep_verify_cert(const X509* issuer, const X509* certificate)
{
    if (issuer == nullptr || certificate == nullptr) return SCEP_FAIL;
    if (X509_check_issued(const_cast<X509*>(issuer), const_cast<X509*>(certificate)) != X509_V_OK) return SCEP_FAIL;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool ok = key != nullptr && X509_verify(const_cast<X509*>(certificate), key) == 1;
    ERR_clear_error();
    return ok ? SCEP_OK : SCEP_FAIL;
}

int scep_cert_info_bio(BIO* out, const X509* certificate, int digest)
{
    if (out == nullptr || certificate == nullptr) return SCEP_FAIL;
    vxossl::TextPtr subject(X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0));
    vxossl::TextPtr issuer(X509_NAME_oneline(X509_get_issuer_name(certificate), nullptr, 0));
    // A digest of 0 selects SHA-1 for the fingerprint.
    const int fingerprintDigest = digest == 0 ? SCEP_HASH_SHA1 : digest;
    BIO_printf(out, "found certificate with:\n   subject: %s\n", subject ? subject.get() : "");
    BIO_printf(out, "   issuer: %s\n", issuer ? issuer.get() : "");
    BIO_printf(out, "   Serial: %lu\n", static_cast<unsigned long>(ASN1_INTEGER_get(X509_get0_serialNumber(certificate))));
    BIO_printf(out, "   %s fingerprint: %s\n", EVP_MD_get0_name(scep_hashalg(fingerprintDigest)),
               scep_cert_fingerprint(certificate, fingerprintDigest).c_str());
    const int at = X509_get_ext_by_NID(certificate, NID_key_usage, -1);
    if (at >= 0) {
        BIO_printf(out, "   usage: ");
        X509V3_EXT_print(out, X509_get_ext(certificate, at), 0, 0);
        BIO_printf(out, "\n");
    }
    // Ends the BIO's text with a null byte, so memory-BIO readers get a terminated string whose
    // length counts that byte.
    BIO_write(out, "", 1);
    ERR_clear_error();
    return SCEP_OK;
}
