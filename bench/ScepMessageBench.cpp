// Building one SCEP PKCSReq (envelope for the CA, signed attributes, signature) and opening one
// CertRep (signature check against the CA, decryption, inner container), each beside the bare
// OpenSSL PKCS#7 calls it makes with the same keys and content. Keys and the CA are made once,
// untimed. Part of the benchmarks in bench/.
#include <benchmark/benchmark.h>
#include <openssl/pkcs7.h>

#include <cstdlib>
#include <vector>

#include "OpenSSLOwners.h"
#include "SCEP/libscep/scep_ops.h"
#include "SCEP/libscep/scep_pkcs7.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The lambda adapts i2d_PKCS7 to the encoder's const-pointer signature; the result is the
// container's full DER encoding.
Bytes Der(PKCS7* p7)
{
    Bytes der;
    vxossl::EncodeDer(p7, [](const PKCS7* p, unsigned char** o) { return i2d_PKCS7(const_cast<PKCS7*>(p), o); }, der);
    return der;
}

// A CA, a request wrapped for it, and the CA's CertRep issuing a certificate for the request.
struct ScepSetup
{
    // Every failure aborts the process, because every benchmark below reads this state. The order
    // matters: the CA key and self-signed CA come first, the bundle is made from the CA, the
    // request record is bound to that bundle, and the request is filled and wrapped before its
    // PKCS#10 and signer certificate are read below.
    ScepSetup()
    {
        if (scep_init() != SCEP_OK) std::abort();
        caKey.reset(rsa_keypair_new(2048));
        vxossl::X509NamePtr caName(scep_x509_name_create("/CN=Bench SCEP CA"));
        vxossl::Owner<CONF, NCONF_free> conf(create_ext_nconf("ca", nullptr, nullptr, "CA:TRUE", nullptr, nullptr));
        vxossl::Owner<ASN1_INTEGER, ASN1_INTEGER_free> serial(scep_x509_int_create(1));
        // Serial 1, valid for 86400 seconds, SHA-256, with basic constraints CA:TRUE taken from
        // the config section named "ca".
        ca.reset(scep_x509_selfsigned_create(serial.get(), caName.get(), caKey.get(), 86400, SCEP_HASH_SHA256, conf.get(), "ca"));
        bundle = scep_cert_bundle_new(ca.get(), nullptr, nullptr);
        key.reset(rsa_keypair_new(2048));
        record = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle);
        if (!ca || bundle == nullptr || !key || record == nullptr ||
            scep_request_p10_subject_name_set(record, "/CN=bench.gw.test") != SCEP_OK ||
            scep_request_p10_challenge_password_set(record, "otp") != SCEP_OK ||
            scep_request_p10_keypair_set(record, key.get()) != SCEP_OK ||
            scep_request_p7_siginfo_set(record, key.get(), nullptr) != SCEP_OK ||
            scep_request_p7_wrap(record, SCEP_MSG_PKCSREQ) != SCEP_OK)
            std::abort();
        // Keeps the DER of the request's PKCS#10 so the OpenSSL baseline can envelope exactly the
        // same content bytes.
        vxossl::EncodeDer(record->p10.get(), [](const X509_REQ* r, unsigned char** o) { return i2d_X509_REQ(r, o); }, p10);

        // Serial 2, the request's subject and public key, valid for 3600 seconds, then signed by
        // the CA with SHA-256.
        vxossl::X509Ptr issued(scep_x509_create(2, X509_REQ_get_subject_name(record->p10.get()), key.get(), 3600, nullptr,
                                                nullptr, nullptr));
        scep_x509_sign_cert(issued.get(), ca.get(), caKey.get(), SCEP_HASH_SHA256);
        // A certs-only signed container holding the issued certificate; its DER becomes the
        // encrypted inner content of the CertRep.
        vxossl::Pkcs7Ptr certs(PKCS7_new());
        PKCS7_set_type(certs.get(), NID_pkcs7_signed);
        PKCS7_content_new(certs.get(), NID_pkcs7_data);
        PKCS7_add_certificate(certs.get(), issued.get());
        const Bytes inner = Der(certs.get());
        Bytes envelope;
        // Encrypted with 3DES to the request's signer certificate, so the baseline below decrypts
        // it with setup.key and record->signerCert.
        inner_pkcs7_encrypt(inner.data(), static_cast<int>(inner.size()), record->signerCert.get(), SCEP_CIPHER_DES3, envelope);
        scep_nonce* fresh = scep_nonce_create(16, nullptr);
        // The CertRep reuses the request's sender nonce and transaction ID and is signed by the
        // CA, so unwrapping it against record and verifying against the CA alone both succeed.
        if (pkcs7_wrap_data(envelope.data(), static_cast<int>(envelope.size()), fresh, record->senderNonce, 0, -1,
                            SCEP_HASH_SHA256, ca.get(), caKey.get(), record->transId.c_str(), nullptr, SCEP_MSG_CERTREP,
                            certRep) != SCEP_OK)
            std::abort();
        scep_nonce_destroy(fresh);
        std::free(fresh);
    }

    // Filled once by the constructor and never changed afterwards except record->p7, which the
    // wrap benchmark rewrites.
    vxossl::PKeyPtr caKey;
    vxossl::X509Ptr ca;
    scep_cert_bundle* bundle = nullptr;
    vxossl::PKeyPtr key;
    scep_request_t* record = nullptr;
    Bytes p10;
    Bytes certRep;
};

// A function-local static: built on the first call, before that benchmark's timed loop, so the
// 2048-bit key generation is never timed and every benchmark shares one setup.
ScepSetup& Shared()
{
    static ScepSetup setup;
    return setup;
}

void BM_ScepWrapPkcsReq(benchmark::State& state)
{
    ScepSetup& setup = Shared();
    for (auto _ : state) {
        // Wraps the same record on every pass, enveloping and signing again; the wrapped bytes are
        // read from record->p7 so the work is kept.
        if (scep_request_p7_wrap(setup.record, SCEP_MSG_PKCSREQ) != SCEP_OK) state.SkipWithError("wrap failed");
        benchmark::DoNotOptimize(setup.record->p7.data());
    }
}
BENCHMARK(BM_ScepWrapPkcsReq);

// The same envelope and a signed container with OpenSSL's own signed attributes.
void BM_Pkcs7EncryptAndSignBaseline(benchmark::State& state)
{
    ScepSetup& setup = Shared();
    for (auto _ : state) {
        vxossl::Owner<STACK_OF(X509), scep_free_borrowed_stack> recipients(sk_X509_new_null());
        sk_X509_push(recipients.get(), setup.ca.get());
        vxossl::BioPtr data(BIO_new_mem_buf(setup.p10.data(), static_cast<int>(setup.p10.size())));
        // PKCS7_BINARY leaves the content untranslated (no MIME line-ending conversion), as the
        // DER input needs; the envelope is then DER-encoded and signed with the request's key and
        // signer certificate.
        vxossl::Pkcs7Ptr envelope(PKCS7_encrypt(recipients.get(), data.get(), EVP_des_ede3_cbc(), PKCS7_BINARY));
        const Bytes enveloped = Der(envelope.get());
        vxossl::BioPtr content(BIO_new_mem_buf(enveloped.data(), static_cast<int>(enveloped.size())));
        vxossl::Pkcs7Ptr signedData(
            PKCS7_sign(setup.record->signerCert.get(), setup.key.get(), nullptr, content.get(), PKCS7_BINARY));
        const Bytes out = Der(signedData.get());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Pkcs7EncryptAndSignBaseline);

void BM_ScepUnwrapCertRep(benchmark::State& state)
{
    ScepSetup& setup = Shared();
    for (auto _ : state) {
        // A fresh reply in each pass, so whatever it holds is released at the end of every
        // iteration.
        scep_reply_t reply;
        if (pkcs7_unwrap_and_verify(setup.certRep.data(), setup.certRep.size(), &reply, setup.record) != SCEP_OK)
            state.SkipWithError("unwrap failed");
        benchmark::DoNotOptimize(reply.p7.get());
    }
}
BENCHMARK(BM_ScepUnwrapCertRep);

// Decode, verify against the CA alone, decrypt and decode the inner container.
void BM_Pkcs7VerifyAndDecryptBaseline(benchmark::State& state)
{
    ScepSetup& setup = Shared();
    for (auto _ : state) {
        const unsigned char* cursor = setup.certRep.data();
        // d2i_PKCS7 advances the cursor, so a copy of the data pointer is passed.
        vxossl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(setup.certRep.size())));
        vxossl::Owner<STACK_OF(X509), scep_free_borrowed_stack> signers(sk_X509_new_null());
        sk_X509_push(signers.get(), setup.ca.get());
        vxossl::BioPtr content(BIO_new(BIO_s_mem()));
        // PKCS7_NOINTERN limits the signer search to the one-entry stack holding the CA, and
        // PKCS7_NOVERIFY skips chain checks of that certificate; the signed content is written
        // into the memory BIO.
        PKCS7_verify(p7.get(), signers.get(), nullptr, nullptr, content.get(), PKCS7_NOINTERN | PKCS7_NOVERIFY);
        char* bytes = nullptr;
        // The pointer refers into the BIO's own buffer, so it stays valid only while content is
        // alive.
        const long length = BIO_get_mem_data(content.get(), &bytes);
        const unsigned char* inner = reinterpret_cast<const unsigned char*>(bytes);
        vxossl::Pkcs7Ptr envelope(d2i_PKCS7(nullptr, &inner, length));
        vxossl::BioPtr plain(BIO_new(BIO_s_mem()));
        // Decrypts with the request key and its signer certificate, the recipient the setup
        // encrypted to.
        PKCS7_decrypt(envelope.get(), setup.key.get(), setup.record->signerCert.get(), plain.get(), 0);
        char* plainBytes = nullptr;
        const long plainLength = BIO_get_mem_data(plain.get(), &plainBytes);
        const unsigned char* plainCursor = reinterpret_cast<const unsigned char*>(plainBytes);
        vxossl::Pkcs7Ptr certs(d2i_PKCS7(nullptr, &plainCursor, plainLength));
        // A null container here means some earlier step of the chain did not yield the inner
        // content.
        if (!certs) state.SkipWithError("baseline failed");
        benchmark::DoNotOptimize(certs.get());
    }
}
BENCHMARK(BM_Pkcs7VerifyAndDecryptBaseline);

}  // namespace
