// Tests of the TLS signing provider: real handshakes with openssl s_server demanding a client
// certificate whose RSA or P-256 key lives only in the keychain stand-in, signatures checked by
// OpenSSL's own verifier, parameters handed to the transport, and the refusals of the provider.
// Part of tests/CommonCrypt/TlsSigning.
// ctest label: crypto
// ctest needs: seams
#include "TlsSigning/CryptoProvider.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/CMacCertificate.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "TlsSigning/CTlsCertificateSigner.h"

namespace {

using vxtest::KeychainFixture;

// Answers the provider's signature calls with a keychain certificate, recording what it was asked.
class TransportDouble final : public ITlsSigningTransport
{
public:
    explicit TransportDouble(CCertificate* certificate) : m_signer(certificate) {}
    int EVPSign(unsigned char* signature, unsigned long* signatureLength, eRSAPaddingType padding, eHashAlg hash,
                eCertKeyType keyType, const unsigned char* data, unsigned long dataLength) override
    {
        // The request is recorded before it is forwarded, so a failed signature is still counted
        // and inspectable.
        ++calls;
        lastPadding = padding;
        lastHash = hash;
        lastKeyType = keyType;
        return m_signer.EVPSign(signature, signatureLength, padding, hash, keyType, data, dataLength);
    }

    int calls = 0;
    // The initial values are what the tests read when the transport was never called.
    eRSAPaddingType lastPadding = RSA_PADDING_PKCS1;
    eHashAlg lastHash = HASH_ALG_NONE;
    eCertKeyType lastKeyType = CERT_KEY_TYPE_UNKNOWN;

private:
    CTlsCertificateSigner m_signer;
};

struct PKeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// A keychain identity of the stand-in PKI, opened as the certificate object a transport holds.
class KeychainClient
{
public:
    // Imports the identity, then picks the keychain identity whose certificate DER equals the PEM
    // file's, since the keychain may hold other identities from earlier cases.
    KeychainClient(const KeychainFixture& fixture, const std::string& name) : m_x509(vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem")))
    {
        EXPECT_TRUE(fixture.ImportIdentity(name));
        auto keychain = fixture.Open();
        std::vector<vxplatform::KeychainIdentityPtr> identities;
        EXPECT_EQ(keychain->CopyIdentities(identities), vxplatform::KEYCHAIN_OK);
        const auto der = KeychainFixture::Der(name);
        for (const auto& identity : identities) {
            if (identity->CertificateDer() != der) continue;
            long rc = 0;
            m_certificate = std::make_unique<CMacCertificate>(rc, CERT_STORE_MAC, identity);
            EXPECT_EQ(rc, 0);
        }
        EXPECT_TRUE(m_certificate);
        m_transport = std::make_unique<TransportDouble>(m_certificate.get());
        // The provider is loaded before the key is created from it; Load is expected to return 0
        // every time it is called.
        EXPECT_EQ(CryptoProvider::Load(), 0);
        // Only the certificate's public key is given; the private key stays in the keychain and is
        // reached through the transport.
        m_key.reset(CryptoProvider::CreateProviderKey(m_transport.get(), X509_get0_pubkey(m_x509.get())));
        EXPECT_TRUE(m_key);
    }

    X509* Certificate() const { return m_x509.get(); }
    EVP_PKEY* Key() const { return m_key.get(); }
    TransportDouble& Transport() { return *m_transport; }

private:
    vxossl::X509Ptr m_x509;
    std::unique_ptr<CMacCertificate> m_certificate;
    std::unique_ptr<TransportDouble> m_transport;
    // Members are destroyed in reverse order, so the provider key goes before the transport and
    // certificate it calls into.
    PKeyPtr m_key;
};

struct Handshake
{
    // Passed to curl as CURLOPT_SSL_CTX_DATA, so it must stay alive until curl_easy_perform
    // returns.
    KeychainClient* client;
    X509* intermediate;
};

// libcurl calls this with the SSL_CTX before the handshake; any failed step returns
// CURLE_SSL_CERTPROBLEM, which aborts the transfer.
CURLcode UseClientKey(CURL* /*curl*/, void* sslContext, void* user)
{
    auto* handshake = static_cast<Handshake*>(user);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    if (SSL_CTX_use_certificate(context, handshake->client->Certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context, handshake->client->Key()) != 1 ||
        SSL_CTX_add1_chain_cert(context, handshake->intermediate) != 1)
        return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    // Returning the full byte count tells libcurl every byte was taken; any other value would
    // abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The TLS version range of exactly one version, in the form CURLOPT_SSLVERSION takes.
long Only(long version, long maximum)
{
    // Both the lowest and the highest accepted version are packed into one value, so giving the
    // same version for both leaves exactly that one.
    return version | maximum;
}

// One GET over TLS of the given version to the server; the server's status page in body.
CURLcode Fetch(unsigned short port, long version, Handshake& handshake, std::string& body)
{
    CURL* curl = curl_easy_init();
    const std::string url = "https://gw.test:" + std::to_string(port) + "/";
    // CURLOPT_RESOLVE maps gw.test to the loopback address, so the server's name can be checked
    // against its certificate without DNS.
    const std::string resolve = "gw.test:" + std::to_string(port) + ":127.0.0.1";
    curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
    const std::string caFile = vxstandin::CertFile("root.pem");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, hosts);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, version);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, UseClientKey);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &handshake);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A stuck handshake fails the case after 20 seconds instead of hanging the test run.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(hosts);
    return result;
}

TEST(CryptoProvider, HandshakesSignWithKeysThatStayInTheKeychain)
{
    KeychainFixture fixture;
    vxtest::TempDir dir;
    // The server accepts client certificates of the stand-in PKI only, and fails the handshake
    // when none (or an unverifiable one) is sent.
    dir.write("clientca.pem", vxtest::ReadFile(vxstandin::CertFile("root.pem")) + vxtest::ReadFile(vxstandin::CertFile("inter.pem")));
    vxstandin::OpensslServer server;
    // "-Verify 1" demands a client certificate and "-verify_return_error" makes a missing or
    // unverifiable one fail the handshake, so CURLE_OK proves the provider's signature was
    // accepted.
    ASSERT_TRUE(server.Start({"-Verify", "1", "-verify_return_error", "-CAfile", dir.file("clientca.pem")}));
    vxossl::X509Ptr intermediate = vxtest::X509FromPemFile(vxstandin::CertFile("inter.pem"));

    struct Case
    {
        const char* identity;
        long version;
        const char* protocol;
        eCertKeyType keyType;
    } cases[] = {
        {"tc-client-rsa", Only(CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2), "TLSv1.2", CERT_KEY_TYPE_RSA},
        {"tc-client-rsa", Only(CURL_SSLVERSION_TLSv1_3, CURL_SSLVERSION_MAX_TLSv1_3), "TLSv1.3", CERT_KEY_TYPE_RSA},
        {"cm-client", Only(CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2), "TLSv1.2", CERT_KEY_TYPE_EC},
        {"cm-client", Only(CURL_SSLVERSION_TLSv1_3, CURL_SSLVERSION_MAX_TLSv1_3), "TLSv1.3", CERT_KEY_TYPE_EC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " " + c.protocol);
        // A new client per case gives fresh transport counters, and the RSA and P-256 identities
        // each run under TLS 1.2 and 1.3.
        KeychainClient client(fixture, c.identity);
        Handshake handshake{&client, intermediate.get()};
        std::string body;
        ASSERT_EQ(Fetch(server.port(), c.version, handshake, body), CURLE_OK);
        EXPECT_NE(body.find(std::string("New, ") + c.protocol), std::string::npos) << body;
        EXPECT_NE(body.find("Client certificate"), std::string::npos) << body;
        // The client's signature in the handshake must have gone through the transport at least
        // once.
        EXPECT_GE(client.Transport().calls, 1);
        EXPECT_EQ(client.Transport().lastKeyType, c.keyType);
        // TLS 1.3 signs RSA with PSS only.
        if (c.keyType == CERT_KEY_TYPE_RSA && std::string(c.protocol) == "TLSv1.3") {
            EXPECT_EQ(client.Transport().lastPadding, RSA_PADDING_PSS);
        }
    }
}

// Signs data through the provider key the way the TLS stack does; empty on failure.
std::vector<unsigned char> ProviderSign(EVP_PKEY* key, const char* digest, const std::vector<unsigned char>& data,
                                        int padding = 0)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    // keyContext is owned by the digest context and must not be freed separately.
    if (EVP_DigestSignInit_ex(context.get(), &keyContext, digest, nullptr, nullptr, key, nullptr) != 1) return {};
    // Padding 0 leaves the provider's default in place.
    if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(keyContext, padding) != 1) return {};
    // PSS salt length equal to the digest length, e.g. 32 bytes for SHA-256.
    if (padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) != 1)
        return {};
    size_t length = 0;
    // The first call with a null buffer only asks for the size; the second signs into a buffer of
    // that size.
    if (EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1) return {};
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1) return {};
    // The written length can be shorter than the queried maximum, so the vector is trimmed to it.
    signature.resize(length);
    return signature;
}

// OpenSSL's own verification with the certificate's public key.
bool OpensslVerifies(X509* certificate, const char* digest, const std::vector<unsigned char>& data,
                     const std::vector<unsigned char>& signature, int padding = 0)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    if (EVP_DigestVerifyInit_ex(context.get(), &keyContext, digest, nullptr, nullptr, X509_get0_pubkey(certificate),
                                nullptr) != 1)
        return false;
    if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(keyContext, padding) != 1) return false;
    // RSA_PSS_SALTLEN_AUTO lets the verifier accept whichever salt length the signature carries.
    if (padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_AUTO) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

TEST(CryptoProvider, SignaturesReachTheTransportAndVerify)
{
    KeychainFixture fixture;
    const std::vector<unsigned char> data(300, 0x5A);
    struct Case
    {
        const char* identity;
        const char* digest;
        int padding;
        eRSAPaddingType expectedPadding;
        eHashAlg expectedHash;
    } cases[] = {
        {"tc-client-rsa", "SHA256", RSA_PKCS1_PADDING, RSA_PADDING_PKCS1, HASH_ALG_SHA256},
        {"tc-client-rsa", "SHA384", RSA_PKCS1_PSS_PADDING, RSA_PADDING_PSS, HASH_ALG_SHA384},
        {"tc-client-rsa", "SHA256", RSA_PKCS1_PSS_PADDING, RSA_PADDING_PSS, HASH_ALG_SHA256},
        {"tc-client-rsa", "SHA512", 0, RSA_PADDING_PKCS1, HASH_ALG_SHA512},
        {"cm-client", "SHA256", 0, RSA_PADDING_PKCS1, HASH_ALG_SHA256},
        {"cm-client", "SHA384", 0, RSA_PADDING_PKCS1, HASH_ALG_SHA384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " " + c.digest + " " + std::to_string(c.padding));
        KeychainClient client(fixture, c.identity);
        const auto signature = ProviderSign(client.Key(), c.digest, data, c.padding);
        ASSERT_FALSE(signature.empty());
        // Exactly one call: the size query inside ProviderSign must not reach the transport.
        EXPECT_EQ(client.Transport().calls, 1);
        EXPECT_EQ(client.Transport().lastPadding, c.expectedPadding);
        EXPECT_EQ(client.Transport().lastHash, c.expectedHash);
        // OpenSSL's own verifier with the certificate's public key must accept the signature the
        // keychain produced.
        EXPECT_TRUE(OpensslVerifies(client.Certificate(), c.digest, data, signature, c.padding));
    }
}

TEST(CryptoProvider, KeysReportThePublicPartsOfTheCertificate)
{
    KeychainFixture fixture;
    for (const char* name : {"tc-client-rsa", "cm-client"}) {
        SCOPED_TRACE(name);
        KeychainClient client(fixture, name);
        EVP_PKEY* reference = X509_get0_pubkey(client.Certificate());
        EXPECT_EQ(EVP_PKEY_get_bits(client.Key()), EVP_PKEY_get_bits(reference));
        EXPECT_EQ(EVP_PKEY_get_size(client.Key()), EVP_PKEY_get_size(reference));
        EXPECT_EQ(EVP_PKEY_is_a(client.Key(), EVP_PKEY_get_base_id(reference) == EVP_PKEY_RSA ? "RSA" : "EC"), 1);
        // The TLS stack pairs the key with the certificate.
        EXPECT_EQ(X509_check_private_key(client.Certificate(), client.Key()), 1);
        // A size query answers without asking the transport.
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, client.Key(), nullptr), 1);
        size_t length = 0;
        const unsigned char byte = 1;
        EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &length, &byte, 1), 1);
        EXPECT_EQ(length, static_cast<size_t>(EVP_PKEY_get_size(reference)));
        EXPECT_EQ(client.Transport().calls, 0);
        // A buffer shorter than the signature size is refused before the transport is asked.
        std::vector<unsigned char> shortBuffer(length - 1);
        size_t shortLength = shortBuffer.size();
        vxtest::ScopedLogCapture capture;
        EXPECT_NE(EVP_DigestSign(context.get(), shortBuffer.data(), &shortLength, &byte, 1), 1);
        EXPECT_TRUE(capture.Contains("Buffer too small"));
        EXPECT_EQ(client.Transport().calls, 0);
        if (EVP_PKEY_get_base_id(reference) == EVP_PKEY_EC) {
            char group[64] = {};
            EXPECT_EQ(EVP_PKEY_get_utf8_string_param(client.Key(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr), 1);
            // The P-256 key reports its group under OpenSSL's name prime256v1.
            EXPECT_STREQ(group, "prime256v1");
        }
        // Clears the error left by the refused short buffer so it does not carry over to the next
        // identity.
        ERR_clear_error();
    }
}

TEST(CryptoProvider, RefusalsAreLoggedAndAnsweredAsOpenSSLExpects)
{
    KeychainFixture fixture;
    KeychainClient client(fixture, "tc-client-rsa");
    vxtest::ScopedLogCapture capture;

    // Keys of other kinds, and missing arguments.
    PKeyPtr ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ASSERT_TRUE(ed25519);
    // An Ed25519 key is neither RSA nor EC and is refused with a log message naming its type.
    EXPECT_EQ(CryptoProvider::CreateProviderKey(&client.Transport(), ed25519.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Unsupported certificate public key type: 1087"));
    EXPECT_EQ(CryptoProvider::CreateProviderKey(nullptr, X509_get0_pubkey(client.Certificate())), nullptr);
    EXPECT_TRUE(capture.Contains("No transport handle provided."));
    EXPECT_EQ(CryptoProvider::CreateProviderKey(&client.Transport(), nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("No certificate public key provided"));

    // SHA-224 and unknown digests.
    const std::vector<unsigned char> data(20, 1);
    // SHA-224 must fail before signing: the transport count below stays at 0.
    EXPECT_TRUE(ProviderSign(client.Key(), "SHA224", data).empty());
    EXPECT_TRUE(capture.Contains("Unsupported digest"));
    ERR_clear_error();
    EXPECT_EQ(client.Transport().calls, 0);

    // A key made with nothing pending holds no public parts: its signature size is 0.
    EVP_PKEY_CTX* raw = EVP_PKEY_CTX_new_from_name(CryptoProvider::LibraryContext(), "RSA", CryptoProvider::PROPERTY_QUERY);
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(raw, EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_fromdata_init(context.get()), 1);
    EVP_PKEY* created = nullptr;
    OSSL_PARAM none[] = {OSSL_PARAM_END};
    ASSERT_EQ(EVP_PKEY_fromdata(context.get(), &created, EVP_PKEY_KEYPAIR, none), 1);
    PKeyPtr empty(created);
    EXPECT_TRUE(capture.Contains("Creating new empty key data structure"));
    EXPECT_TRUE(ProviderSign(empty.get(), "SHA256", data).empty());
    // Such a key has no public parts, so signing fails on its signature size of 0.
    EXPECT_TRUE(capture.Contains("Signature size is 0"));
    ERR_clear_error();

    // A padding the transport cannot apply.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    ASSERT_EQ(EVP_DigestSignInit_ex(md.get(), &keyContext, "SHA256", nullptr, nullptr, client.Key(), nullptr), 1);
    // RSA_NO_PADDING is refused when set, before any signature is attempted.
    EXPECT_NE(EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_NO_PADDING), 1);
    EXPECT_TRUE(capture.Contains("Unexpected RSA padding type: 3"));
    ERR_clear_error();
}

TEST(CryptoProvider, ConcurrentLoadsMakeOneProvider)
{
    std::vector<long> results(4, -1);
    std::vector<std::thread> threads;
    // Four threads call Load at the same time; each must succeed and only one provider may result.
    for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&results, i] { results[i] = CryptoProvider::Load(); });
    for (std::thread& thread : threads) thread.join();
    for (const long rc : results) EXPECT_EQ(rc, 0);
    OSSL_LIB_CTX* context = CryptoProvider::LibraryContext();
    ASSERT_NE(context, nullptr);
    // A later Load must keep the same library context in which the provider is available.
    EXPECT_EQ(CryptoProvider::Load(), 0);
    EXPECT_EQ(CryptoProvider::LibraryContext(), context);
    EXPECT_EQ(OSSL_PROVIDER_available(context, CryptoProvider::PROVIDER_NAME), 1);
}

}  // namespace
