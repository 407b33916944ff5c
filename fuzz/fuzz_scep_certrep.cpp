// Fuzz target: a CertRep answer through the PKI-message check and unwrap of a fixed request
// (transaction "FUZZ-TRANSACTION", a fixed sender nonce and signer, a CA-only bundle). Property:
// whenever the answer is accepted, OpenSSL's own PKCS7_verify, given the CA certificate as the
// only possible signer, accepts it too, the status is one of SUCCESS, FAILURE and PENDING, and a
// SUCCESS carries its inner container.
// ctest label: crypto
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/pem.h>

#include "FuzzSetup.h"
#include "SCEP/libscep/scep_ops.h"
#include "SCEP/libscep/scep_pkcs7.h"

namespace {

// Throwaway keys made for this target only; they protect nothing.
const char CA_PEM[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDITCCAgmgAwIBAgIUPnbBiZ0WvX7NohcDnOjneBO8whQwDQYJKoZIhvcNAQEL\n"
    "BQAwFzEVMBMGA1UEAwwMRnV6eiBTQ0VQIENBMCAXDTI2MTIxNDE2MDE1MFoYDzIx\n"
    "MjYxMTIwMTYwMTUwWjAXMRUwEwYDVQQDDAxGdXp6IFNDRVAgQ0EwggEiMA0GCSqG\n"
    "SIb3DQEBAQUAA4IBDwAwggEKAoIBAQDUNktumhQ3gEe29V9o385+K/OCPUeZq2E4\n"
    "7ctyd88ZZFo9b+trVAyAkXAoiCE/rUI90E+ONZIrYVX6g+6l/vc4z7WDsZ+uAcoS\n"
    "qgWgtDewRJouaU53gnxHNWuJ7NRyRSBFYGLbVBINrevvk8wIwqwCI3KZtJKH1ETi\n"
    "iQpGuxuAsMpfpw4d2gAvZOE/lhpKrIO/NHJzoQNtKLNXHBStxsSEIRN8xtBxDGQd\n"
    "9RlDpn2cyMunwgukmjRkEjceucjNYrcra8AigJTXUUa/iMLI7Rc7mNf/dXONHRwk\n"
    "dcKOTGRp5+wuc2DnuVLJ9P6tW61LUFmanxCys937qyd2ENajQIhFAgMBAAGjYzBh\n"
    "MB0GA1UdDgQWBBTQvb6PKtlCGbySUlo2sncRL9p6ODAfBgNVHSMEGDAWgBTQvb6P\n"
    "KtlCGbySUlo2sncRL9p6ODAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIB\n"
    "pjANBgkqhkiG9w0BAQsFAAOCAQEAOHgVAgQpItdDGc9YH0CGXTHM6c8JcaTDSsiS\n"
    "CyJukn8d5FSIH23L9ir4TPopgb/pZwvQCQQe2t/D9N+apdB86jvWYuzlq7+dNNYq\n"
    "/VtcIkMZS2RgxfgEoM88CeAtFFF44ihdlbAZnItQP1HCKfd/ECqr112c7xwezcYU\n"
    "Gs35Lf81eH9PTM+ziRjHNdhfBYfnehWkI57sYzSktaxXdTMr647SBkov9YD+UkQf\n"
    "E8E/fqNSCv64jh0MJTn07C+p5t1/BQQtkk7wxNzs4Hr2BnrUAkh5JBDDh37/P2kl\n"
    "v2zEISIsr+Yymo1m6hm2Gwm1lXUZluTQrVU78V6CRvnYLTgg+Q==\n"
    "-----END CERTIFICATE-----\n";
const char CLIENT_PEM[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDETCCAfmgAwIBAgIUXx/V2/u7WM5qQ8LjimcJimbWdRAwDQYJKoZIhvcNAQEL\n"
    "BQAwFzEVMBMGA1UEAwwMZnV6ei5ndy50ZXN0MCAXDTI2MTIxNDE2MDE1MloYDzIx\n"
    "MjYxMTIwMTYwMTUyWjAXMRUwEwYDVQQDDAxmdXp6Lmd3LnRlc3QwggEiMA0GCSqG\n"
    "SIb3DQEBAQUAA4IBDwAwggEKAoIBAQC5mn5DKkzdt33X90s+dk6dWcKJGjTAU+am\n"
    "7EkxyLx4Wb8QwWRo7+Eg+VOFS1y/5GxosKOBwo0shibsboHR8Qr40fqlK/b9/uCC\n"
    "wbaOemy5xHnhHwXMM0nDxmqykZ7gR4jeQAegsM2V+BMm1EeD+gj4tw6gQKgucdAx\n"
    "+38eCPg6Uhfih/eA8ik6u8YrmV8S/S4lslVk38eL4LXSu8D3m2X62yfr3PPDkbFf\n"
    "uTxqi1pWUp+YEh5L0iSPfXTD4dYlFvOFLiVchlxOQ1OtKZKJKgx7wOMDxVZ7c4NA\n"
    "bq7dxkQD/LuAFLzHN/jn2JPbwN+oZRU8AlDOeGCZhDezURIxGeYhAgMBAAGjUzBR\n"
    "MB0GA1UdDgQWBBTrzRWODlwc3gUH86NAOLPU4weCNjAfBgNVHSMEGDAWgBTrzRWO\n"
    "Dlwc3gUH86NAOLPU4weCNjAPBgNVHRMBAf8EBTADAQH/MA0GCSqGSIb3DQEBCwUA\n"
    "A4IBAQAZoL7dEvbZY4RojK5ShJ2QSyQAjepOVVUzy05OqymfuX5d8XUeLuTaa3qn\n"
    "5WB9VkLZ+eZI7x2HToeLFI4Prxyo6rBdPaV0y0nvUMbvJSOBjyb3iFXK94ahY10r\n"
    "+yOjt0/J8ulAWGclMhM95Lr7I4PjKjVgDtx50zmR8lGu0AVFzRwu+URe+Ohd1VLD\n"
    "iopkUpOX3b9xiGKTdKXBOemukBL+HRtd5ZL6SAXm2aFrMA0kb6bNLzSCpXSzHrAS\n"
    "A/39K+KrdB/TsubgweQjfVhryZdknR3v2knL9t1uhw7+m0cnkQffLXHXq6KRlc1a\n"
    "AAvy8gB44xEQ+9+EZrou4rwj7VmN\n"
    "-----END CERTIFICATE-----\n";
const char CLIENT_KEY_PEM[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC5mn5DKkzdt33X\n"
    "90s+dk6dWcKJGjTAU+am7EkxyLx4Wb8QwWRo7+Eg+VOFS1y/5GxosKOBwo0shibs\n"
    "boHR8Qr40fqlK/b9/uCCwbaOemy5xHnhHwXMM0nDxmqykZ7gR4jeQAegsM2V+BMm\n"
    "1EeD+gj4tw6gQKgucdAx+38eCPg6Uhfih/eA8ik6u8YrmV8S/S4lslVk38eL4LXS\n"
    "u8D3m2X62yfr3PPDkbFfuTxqi1pWUp+YEh5L0iSPfXTD4dYlFvOFLiVchlxOQ1Ot\n"
    "KZKJKgx7wOMDxVZ7c4NAbq7dxkQD/LuAFLzHN/jn2JPbwN+oZRU8AlDOeGCZhDez\n"
    "URIxGeYhAgMBAAECggEAAa8uH8XJWhPQrqTaoWMqqtfCKb3OXl5bNqxIodeWOsJy\n"
    "kahLSl6+vd6XWwDUY1R98EawlX8Oil8Ks8JGYjFoLyUoK4cs6/sxSOx75QUlmbti\n"
    "Rq2cycs/cKPwgE+icoXMVJsor+UPg4xeFPVP6L8hpVX+GhcQyPryTR7Q4C+BMasc\n"
    "thNhqc9CcNMdHeULXcAgD3seSoDlp8xra5OhgBmOuKdJraj6aw2sjxp8XkIvkTYp\n"
    "2rPbXiNfbKC/RczFA1DCT74PKUL8djv+pqGZA4J1N8DYrYm5r4Z4asVXln4ejUM4\n"
    "7trwDqN86Ex4sPyzb7G9hjJjRhe6yK0S+lAHZy24EQKBgQDlSRQF7HRT/Cf3uytk\n"
    "p9UfGhqaNm0HwZbmFC4phqwiXxNZ+7HWlMNEd4bhOxESbAX5b0tmtZAGdMh726Uo\n"
    "62mfGwOQteFVlLNsQAurlPs9Ywz0jbITEBvngNpgZ10u8+9Der//i03yza3bPbJa\n"
    "24yu2d8MiZ2AZaoMRfjHQmQn0QKBgQDPOoIXJOCVtUks/+WOrfy6SDMvaalWtB1m\n"
    "LbZVmZGxFayPsrVYA9s6SmZ4dVbl04MLpClAIXn33avAYbQt/cXGVt6oNLEbr54j\n"
    "511ZSk14XnPgzvNb2NL3LXAxFXYln30vPd+9aE15L7uCKBtEkvIdZUmUibmmX/HQ\n"
    "XUfqIsS9UQKBgBtaDmNug6oJKJNq5pBJXSkqqgW/fF4yf9fOjHszr5EiGmLfnaVl\n"
    "da3TPGnd6/lwnX3WAv6rphS/FbOAzkEFZEIwrMo0iD73UDgXo8zCJv55tG/v/1A6\n"
    "2blSK7rYWctiGibIm+LWMWRHmPfQclhYXH33S55pRDqu5gw0xKqwhtYhAoGBAKmg\n"
    "Pc5ODFvfGbfw+2nwNzgQU32S4t8q7gmuj1rAKsamdCrn4JLcDT5ImlotymSz3sfP\n"
    "p0hsXpcq5yTBlSg0WwiAIR/Uicic1ziScRHexU0rG3VAUWm0MPPNSNGUvLINO/5I\n"
    "inVTBF+XV8gxpihalD7FoxYoKkPqs1iYkn4v2ZURAoGAbQjClMyfBpCrV75ejti7\n"
    "1KJC+bTJpVsHGoWa+H93t+O026bzlkJ0dwqjzb3zBbiMTRuijlfgq3+j0Ump6rRs\n"
    "aPYh+gSKcYp0X2ahrrAAjN3rhoLeV4oJO7kWpsCIN5PUjnrVuSkDHU02nGCRtY/K\n"
    "sDXWAv7WvJ6MhDTiRvEFXlA=\n"
    "-----END PRIVATE KEY-----\n";

const unsigned char SENDER_NONCE[16] = {0x4E, 0x6F, 0x6E, 0x63, 0x65, 0x2D, 0x66, 0x6F,
                                        0x72, 0x2D, 0x66, 0x75, 0x7A, 0x7A, 0x21, 0x21};
const char TRANSACTION_ID[] = "FUZZ-TRANSACTION";

X509* certificateFrom(const char* pem)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

EVP_PKEY* keyFrom(const char* pem)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

struct Fixture
{
    Fixture()
    {
        vxfuzz::RequireSetup(scep_init() == SCEP_OK, "scep_init");
        ca = certificateFrom(CA_PEM);
        bundle = scep_cert_bundle_new(ca, nullptr, nullptr);
        X509* client = certificateFrom(CLIENT_PEM);
        EVP_PKEY* clientKey = keyFrom(CLIENT_KEY_PEM);
        record = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle);
        vxfuzz::RequireSetup(ca != nullptr && bundle != nullptr && client != nullptr && clientKey != nullptr &&
                                 record != nullptr && scep_request_p7_siginfo_set(record, clientKey, client) == SCEP_OK,
                             "the pending request the replies answer");
        X509_free(client);
        EVP_PKEY_free(clientKey);
        record->transId = TRANSACTION_ID;
        record->senderNonce = scep_nonce_create(sizeof(SENDER_NONCE), SENDER_NONCE);
        record->messageType = SCEP_MSG_PKCSREQ;
    }
    X509* ca = nullptr;
    scep_cert_bundle* bundle = nullptr;
    scep_request_t* record = nullptr;
};

// OpenSSL's own verdict on the signature, with the CA as the only signer it may use.
bool opensslAccepts(const std::uint8_t* data, std::size_t size, X509* ca)
{
    const unsigned char* cursor = data;
    PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(size));
    STACK_OF(X509)* signers = sk_X509_new_null();
    sk_X509_push(signers, ca);
    BIO* empty = p7 != nullptr && PKCS7_type_is_signed(p7) && PKCS7_get_detached(p7) ? BIO_new_mem_buf("", 0) : nullptr;
    const bool ok = p7 != nullptr &&
                    PKCS7_verify(p7, signers, nullptr, empty, nullptr, PKCS7_NOINTERN | PKCS7_NOVERIFY) == 1;
    BIO_free(empty);
    sk_X509_free(signers);
    PKCS7_free(p7);
    ERR_clear_error();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    scep_reply_t reply;
    const int rc = pkcs7_unwrap_and_verify(data, size, &reply, fixture.record);
    if (rc == SCEP_OK) {
        const bool statusKnown = reply.pkiStatus == SCEP_PKISTATUS_SUCCESS || reply.pkiStatus == SCEP_PKISTATUS_FAILURE ||
                                 reply.pkiStatus == SCEP_PKISTATUS_PENDING;
        if (!statusKnown || (reply.pkiStatus == SCEP_PKISTATUS_SUCCESS && !reply.p7) ||
            !opensslAccepts(data, size, fixture.ca)) {
            std::fprintf(stderr, "accepted a CertRep OpenSSL refuses or with status %d\n", reply.pkiStatus);
            std::abort();
        }
    } else if (rc != SCEP_PKCS7_FAIL || reply.pkiStatus != -1 || reply.p7) {
        std::fprintf(stderr, "a refused CertRep left a status behind\n");
        std::abort();
    }
    ERR_clear_error();
    return 0;
}
