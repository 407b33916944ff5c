// A TLS 1.3 handshake with client authentication whose client key is a key of the signing
// provider (every signature handed to a transport) beside the same handshake with the key loaded
// directly into OpenSSL, for an RSA and a P-256 client certificate, in one run. Both ends run in
// memory over a BIO pair, so only the TLS work is measured. Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "TlsSigning/CryptoProvider.h"
#include "TlsSigning/ITlsSigningTransport.h"

namespace {

// The first object of a PEM file of the stand-in PKI, read by reader; null when there is none.
template <typename Owner, typename Reader>
Owner ReadPem(const std::string& file, Reader reader)
{
    FILE* stream = std::fopen(vxstandin::CertFile(file).c_str(), "r");
    if (stream == nullptr) return nullptr;
    Owner object(reader(stream, nullptr, nullptr, nullptr));
    std::fclose(stream);
    return object;
}

vxossl::PKeyPtr ReadKey(const std::string& name)
{
    return ReadPem<vxossl::PKeyPtr>(name + ".key", PEM_read_PrivateKey);
}

vxossl::X509Ptr ReadCertificate(const std::string& name)
{
    return ReadPem<vxossl::X509Ptr>(name + ".pem", PEM_read_X509);
}

// A transport that signs with the key in memory, as the keychain would, so the run measures
// what the provider adds and not where the key lives.
class MemoryTransport final : public ITlsSigningTransport
{
public:
    explicit MemoryTransport(EVP_PKEY* key) : m_key(key) {}
    int EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding, eHashAlg hash,
                eCertKeyType keyType, const unsigned char* data, unsigned long dataLength) override
    {
        const char* digest = hash == HASH_ALG_SHA384 ? "SHA384" : hash == HASH_ALG_SHA512 ? "SHA512" : "SHA256";
        vxossl::MdCtxPtr context(EVP_MD_CTX_new());
        EVP_PKEY_CTX* keyContext = nullptr;
        if (EVP_DigestSignInit_ex(context.get(), &keyContext, digest, nullptr, nullptr, m_key, nullptr) != 1) return 0;
        if (keyType == CERT_KEY_TYPE_RSA && padding == RSA_PADDING_PSS &&
            (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
             EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) != 1))
            return 0;
        size_t length = *signatureLength;
        if (EVP_DigestSign(context.get(), signature, &length, data, dataLength) != 1) return 0;
        *signatureLength = length;
        ++signatures;
        return 1;
    }

    long signatures = 0;

private:
    EVP_PKEY* m_key;
};

struct SslCtxFree
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

int AcceptAny(int, X509_STORE_CTX*)
{
    return 1;
}

// Server asking for a client certificate; client presenting certificate and key.
bool MakeContexts(SslCtxPtr& server, SslCtxPtr& client, X509* clientCertificate, EVP_PKEY* clientKey)
{
    server.reset(SSL_CTX_new(TLS_server_method()));
    client.reset(SSL_CTX_new(TLS_client_method()));
    vxossl::X509Ptr serverCertificate = ReadCertificate("leaf");
    vxossl::PKeyPtr serverKey = ReadKey("leaf");
    if (!server || !client || !serverCertificate || !serverKey) return false;
    SSL_CTX_set_min_proto_version(server.get(), TLS1_3_VERSION);
    SSL_CTX_set_min_proto_version(client.get(), TLS1_3_VERSION);
    SSL_CTX_set_session_cache_mode(server.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_session_cache_mode(client.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(server.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAny);
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_NONE, nullptr);
    return SSL_CTX_use_certificate(server.get(), serverCertificate.get()) == 1 &&
           SSL_CTX_use_PrivateKey(server.get(), serverKey.get()) == 1 &&
           SSL_CTX_use_certificate(client.get(), clientCertificate) == 1 &&
           SSL_CTX_use_PrivateKey(client.get(), clientKey) == 1;
}

// One full handshake over a BIO pair; false when it does not complete.
bool Handshake(SSL_CTX* serverContext, SSL_CTX* clientContext)
{
    SslPtr server(SSL_new(serverContext));
    SslPtr client(SSL_new(clientContext));
    BIO* serverEnd = nullptr;
    BIO* clientEnd = nullptr;
    if (!server || !client || BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0) != 1) return false;
    SSL_set_bio(server.get(), serverEnd, serverEnd);
    SSL_set_bio(client.get(), clientEnd, clientEnd);
    SSL_set_accept_state(server.get());
    SSL_set_connect_state(client.get());
    bool serverDone = false;
    bool clientDone = false;
    for (int round = 0; round < 64 && !(serverDone && clientDone); ++round) {
        if (!clientDone) {
            const int rc = SSL_do_handshake(client.get());
            if (rc == 1) clientDone = true;
            else if (SSL_get_error(client.get(), rc) != SSL_ERROR_WANT_READ) return false;
        }
        if (!serverDone) {
            const int rc = SSL_do_handshake(server.get());
            if (rc == 1) serverDone = true;
            else if (SSL_get_error(server.get(), rc) != SSL_ERROR_WANT_READ) return false;
        }
    }
    // The server has the client's certificate only after its CertificateVerify was accepted.
    X509* peer = SSL_get0_peer_certificate(server.get());
    return serverDone && clientDone && peer != nullptr;
}

void BM_Tls13HandshakeDirectKey(benchmark::State& state, const char* name)
{
    vxossl::X509Ptr certificate = ReadCertificate(name);
    vxossl::PKeyPtr key = ReadKey(name);
    SslCtxPtr server;
    SslCtxPtr client;
    if (!certificate || !key || !MakeContexts(server, client, certificate.get(), key.get())) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state)
        if (!Handshake(server.get(), client.get())) state.SkipWithError("handshake failed");
}

void BM_Tls13HandshakeProviderKey(benchmark::State& state, const char* name)
{
    vxossl::X509Ptr certificate = ReadCertificate(name);
    vxossl::PKeyPtr key = ReadKey(name);
    if (!certificate || !key || CryptoProvider::Load() != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    MemoryTransport transport(key.get());
    vxossl::PKeyPtr providerKey(CryptoProvider::CreateProviderKey(&transport, X509_get0_pubkey(certificate.get())));
    SslCtxPtr server;
    SslCtxPtr client;
    if (!providerKey || !MakeContexts(server, client, certificate.get(), providerKey.get())) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state)
        if (!Handshake(server.get(), client.get())) state.SkipWithError("handshake failed");
    // One signature per handshake reached the transport.
    state.counters["signatures/handshake"] =
        static_cast<double>(transport.signatures) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tls13HandshakeDirectKey, rsa2048, "tc-client-rsa")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tls13HandshakeProviderKey, rsa2048, "tc-client-rsa")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tls13HandshakeDirectKey, ecP256, "cm-client")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tls13HandshakeProviderKey, ecP256, "cm-client")->Unit(benchmark::kMicrosecond);

#endif  // VX_HAVE_HTTP_STANDINS
